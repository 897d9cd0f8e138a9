// File dialogs and PNG saving.

#include "filedialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>

#include "caption.h"

namespace workbench {

namespace {
FileNameAsker& asker()
{
    static FileNameAsker a;
    return a;
}
}  // namespace

void setFileNameAsker(FileNameAsker a)
{
    asker() = std::move(a);
}

QString askOpenFileName(QWidget* parent, const QString& filter)
{
    if (asker())
        return asker()(parent, false, QString(), filter);
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

QString askSaveFileName(QWidget* parent, const QString& name, const QString& filter)
{
    if (asker())
        return asker()(parent, true, name, filter);
    return QFileDialog::getSaveFileName(parent, QString(), name, filter);
}

QString askImageToOpen(QWidget* parent)
{
    return askOpenFileName(parent, QStringLiteral("Images (*.png *.ppm)"));
}

QString askImageToSave(QWidget* parent)
{
    return askSaveFileName(parent, QStringLiteral("image.png"), QStringLiteral("Images (*.png)"));
}

bool savePng(QWidget* parent, const QString& name, const QImage& image)
{
    QFile file(name);
    QString reason;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        reason = file.errorString();
    } else {
        QImageWriter writer(&file, "PNG");
        const bool written = writer.write(image);
        // The file buffers what the writer gives it: a full disk shows here.
        const bool flushed = file.flush();
        if (file.error() != QFileDevice::NoError)
            reason = file.errorString();
        else if (!written || !flushed)
            reason = writer.errorString();
        file.close();
    }
    if (reason.isEmpty())
        return true;
    QMessageBox::warning(parent, QString::fromLatin1(mainCaption),
                         QStringLiteral("The image could not be saved as %1:\n%2")
                             .arg(QDir::toNativeSeparators(name), reason));
    return false;
}

}  // namespace workbench
