#ifndef GUI_SUPPORT_H
#define GUI_SUPPORT_H

// Helpers of the GUI tests of both programs: menu texts, meta-object tables,
// dialog rows and children, colour tests and the shared parameter defaults.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <vector>

#include "params.h"

inline QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (QAction* a : actions)
        texts << a->text();
    return texts;
}

struct SlotInfo {
    const char* signature;
    QMetaMethod::Access access;
};

// The class's own methods (beyond its superclass's): all slots, in order; no
// properties of its own.
inline void expectMetaObject(const QMetaObject* mo, const char* name, const char* super,
                             std::vector<SlotInfo> table)
{
    EXPECT_STREQ(mo->className(), name);
    ASSERT_NE(mo->superClass(), nullptr);
    EXPECT_STREQ(mo->superClass()->className(), super);
    ASSERT_EQ(mo->methodCount() - mo->methodOffset(), int(table.size())) << name;
    for (size_t i = 0; i < table.size(); ++i) {
        QMetaMethod m = mo->method(mo->methodOffset() + int(i));
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot) << name;
        EXPECT_EQ(m.methodSignature(), QMetaObject::normalizedSignature(table[i].signature)) << name;
        EXPECT_EQ(m.access(), table[i].access) << table[i].signature;
    }
    EXPECT_EQ(mo->propertyCount(), mo->propertyOffset()) << name;
}

// Text of every widget in a dialog's rows, row by row ("" for an empty row):
// "text@name" for labels, "[text]@name" for edits, "<text>@name" for buttons.
inline std::vector<QStringList> dialogRows(QDialog* d)
{
    std::vector<QStringList> rows;
    QVBoxLayout* v = qobject_cast<QVBoxLayout*>(d->layout());
    if (!v)
        return rows;
    for (int i = 0; i < v->count(); ++i) {
        QStringList row;
        QHBoxLayout* h = qobject_cast<QHBoxLayout*>(v->itemAt(i)->layout());
        if (!h) {
            rows.push_back({QStringLiteral("<not a row>")});
            continue;
        }
        EXPECT_EQ(h->spacing(), 5);
        for (int j = 0; j < h->count(); ++j) {
            QWidget* w = h->itemAt(j)->widget();
            if (auto* l = qobject_cast<QLabel*>(w))
                row << l->text() + QStringLiteral("@") + l->objectName();
            else if (auto* e = qobject_cast<QLineEdit*>(w))
                row << QStringLiteral("[") + e->text() + QStringLiteral("]@") + e->objectName();
            else if (auto* b = qobject_cast<QPushButton*>(w))
                row << QStringLiteral("<") + b->text() + QStringLiteral(">@") + b->objectName();
        }
        rows.push_back(row);
    }
    return rows;
}

template <class T>
bool isA(QWidget* w)
{
    return qobject_cast<T*>(w) != nullptr;
}

inline QLineEdit* edit(QDialog* d, const char* name)
{
    return d->findChild<QLineEdit*>(QString::fromLatin1(name));
}

inline QPushButton* button(QDialog* d, const char* name)
{
    return d->findChild<QPushButton*>(QString::fromLatin1(name));
}

// The application's event loop, ended with status 2 after ms milliseconds if
// nothing else ends it.  The deadline dies with the loop: left pending it
// would end whatever loop runs when it fires, in a later test too.
inline int execWithDeadline(int ms = 3000)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    deadline.start(ms);
    return QApplication::exec();
}

inline bool isRed(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

// The eight parameters both programs have, back to their defaults.
inline void resetCoreParams()
{
    params::sigma = params::defaults::sigma;
    params::tlow = params::defaults::tlow;
    params::thigh = params::defaults::thigh;
    params::pres = params::defaults::pres;
    params::sres = params::defaults::sres;
    params::accs = params::defaults::accs;
    params::smin = params::defaults::smin;
    params::smax = params::defaults::smax;
}

#endif
