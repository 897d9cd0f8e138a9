// Building blocks of the parameter dialogs' layout.

#include "dialogrows.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace workbench {

// Passing the dialog to the layout's constructor installs it as the dialog's top layout, so the
// caller only adds rows to the returned layout.
QVBoxLayout* dialogLayout(QDialog* dialog, const char* name, bool modal)
{
    if (name)
        dialog->setObjectName(QString::fromLatin1(name));
    dialog->setModal(modal);
    QVBoxLayout* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(5, 5, 5, 5);
    return layout;
}

QHBoxLayout* addRow(QVBoxLayout* layout)
{
    // The row has no parent until addLayout hands it to layout; rows stack top to bottom in call
    // order.
    QHBoxLayout* row = new QHBoxLayout();
    row->setSpacing(5);
    layout->addLayout(row);
    return row;
}

QLabel* addLabel(QDialog* dialog, QHBoxLayout* row, const char* text, const char* name)
{
    // Parented to the dialog, so it dies with it; it joins the row right of the widgets added
    // before.
    QLabel* label = new QLabel(QString::fromLatin1(text), dialog);
    label->setObjectName(QString::fromLatin1(name));
    row->addWidget(label);
    return label;
}

QLineEdit* addEdit(QDialog* dialog, QHBoxLayout* row, const char* name, const QString& text)
{
    // The text is the value shown first, usually the current parameter formatted.
    QLineEdit* edit = new QLineEdit(dialog);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setText(text);
    row->addWidget(edit);
    return edit;
}

void addOkCancel(QDialog* dialog, QHBoxLayout* row, const char* okName, const char* cancelName)
{
    QPushButton* ok = new QPushButton(QStringLiteral("Ok"), dialog);
    ok->setObjectName(QString::fromLatin1(okName));
    row->addWidget(ok);
    QPushButton* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QString::fromLatin1(cancelName));
    row->addWidget(cancel);
    // accept is virtual, so this connection reaches a subclass override such as
    // GhtDialogBase::accept; setDefault lets Enter press Ok.
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    ok->setDefault(true);
}

}  // namespace workbench
