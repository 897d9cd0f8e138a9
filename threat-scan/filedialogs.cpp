// File dialogs and PNG saving.

#include "filedialogs.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QImageWriter>
#include <QMessageBox>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "caption.h"
#include "replacefile.h"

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

namespace {

// Why the image could not be written under name, or an empty string once it
// is.  The file's old contents stay until the new ones are complete.
QString writePng(const QString& name, const QImage& image)
{
    // Encoded first, so that what fails later is the file alone.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    if (!writer.write(image))
        return writer.errorString();
    const int replaced =
        replaceFile(QFile::encodeName(name).constData(), png.constData(), std::size_t(png.size()));
    if (replaced == replaceFileNotRegular)
        return QStringLiteral("Not a regular file");
    if (replaced == replaceFileNoName)
        return QStringLiteral("A file that no directory holds (deleted, or never named)");
    if (replaced != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

}  // namespace

bool savePng(QWidget* parent, const QString& name, const QImage& image)
{
    const QString reason = writePng(name, image);
    if (reason.isEmpty())
        return true;
    QMessageBox::warning(parent, QString::fromLatin1(mainCaption),
                         QStringLiteral("The image could not be saved as %1:\n%2")
                             .arg(QDir::toNativeSeparators(name), reason));
    return false;
}

}  // namespace workbench
