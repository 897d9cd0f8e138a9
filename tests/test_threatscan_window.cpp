// threat-scan's windows without an engine run: the main window's menus,
// enabling and slots, the meta-objects, the three parameter dialogs, the
// image chooser and the image view's painting and overlays.

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QButtonGroup>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_report.h"
#include "dlg_ght.h"
#include "interactive.h"
#include "params.h"
#include "path.h"
#include "rtable.h"
#include "threatscan.h"
#include "gui_support.h"
#include "message_capture.h"
#include "threatscan_support.h"
#include "wimgwindow.h"
#include "window_checks.h"
#include "wmainwindow.h"
#include "filedialogs.h"
#include "numbers.h"
#include "openfront.h"
#include "openimages.h"
#include "paramdialogs.h"
#include "placement.h"
#include "runguard.h"
#include "syscall_filter.h"

namespace {

// Puts the core parameters, len and intens back to their defaults before and after each test. The
// GHT dialog test expects the default texts such as "[0.55]" and "[96]".
void resetParams()
{
    resetCoreParams();
    params::len = params::defaults::len;
    params::intens = params::defaults::intens;
}

class WindowTest : public ::testing::Test {
protected:
    // Done in the constructor, so the application exists before SetUp and before any widget in the
    // test body.
    WindowTest() { testApp(); }
    void SetUp() override { resetParams(); }
    void TearDown() override
    {
        // The asker lambdas capture test locals by reference, so they are dropped before those
        // locals go out of scope.
        workbench::setFileNameAsker(nullptr);
        resetParams();
    }
};

QImage filled(int w, int h, QRgb c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Lets a shown window get its size and paint.
void settle(QWidget& w)
{
    // Events run before and after the forced repaint, so the size set by setImage and the paint
    // are both done before a grab.
    QApplication::processEvents();
    w.repaint();
    QApplication::processEvents();
}

int redPixelsIn(const QImage& img, const QRect& r)
{
    // valid() skips points of r outside the image, so a caller may pass a rectangle that overruns
    // an edge.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (img.valid(x, y) && isRed(img.pixel(x, y)))
                ++n;
    return n;
}

// A picture whose PNG is some 200 KB: its pixels do not compress.
QImage noise(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    quint32 x = 1;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i) {
            // A linear congruential step per pixel. The top 24 bits of x become the RGB value with
            // alpha set, giving data the PNG encoder cannot shrink much.
            x = x * 1664525u + 1013904223u;
            img.setPixel(i, y, 0xff000000u | (x >> 8));
        }
    return img;
}

QByteArray contents(const QString& name)
{
    QFile f(name);
    // A missing or unreadable file gives an empty array, which compares unequal to any expected
    // contents.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& name, const QByteArray& bytes, mode_t mode)
{
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    // chmod after writing sets the exact mode, whatever the umask would have left.
    ASSERT_EQ(chmod(QFile::encodeName(name).constData(), mode), 0);
}

mode_t modeOf(const QString& name)
{
    struct stat st;
    // Only the permission bits, 07777. A failed stat gives 0, which no expected mode equals.
    return stat(QFile::encodeName(name).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<QString> entriesOf(const QTemporaryDir& dir)
{
    // Names only, hidden ones included and . and .. left out. Comparing these before and after a
    // save shows whether a temporary file was left behind.
    const QStringList names = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden |
                                                         QDir::System | QDir::NoDotAndDotDot);
    return {names.begin(), names.end()};
}

// What a file holds, short: its text, or its size and a digest.
std::string summary(const QByteArray& bytes)
{
    // Any byte outside printable ASCII switches to the size and the first 12 hex digits of an MD5
    // digest. Signed chars at or above 0x80 test below ' ' and so count as such bytes.
    for (const char c : bytes)
        if (c < ' ' || c > '~')
            return std::to_string(bytes.size()) + " bytes " +
                   QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().left(12).toStdString();
    return '"' + bytes.toStdString() + '"';
}

// Every entry under root, links not followed, by its path below root: a
// link's target, a file's mode and contents, or a directory's mark.
std::map<std::string, std::string> treeOf(const QString& root)
{
    // lstat is used, so a link is recorded by its target and never followed. Keys are paths
    // relative to root.
    std::map<std::string, std::string> tree;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray local = QFile::encodeName(path);
        struct stat st;
        EXPECT_EQ(lstat(local.constData(), &st), 0) << local.constData();
        std::string what;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(local.constData(), target, sizeof target);
            // readlink does not terminate its output, so only n bytes are taken, and none on
            // failure.
            what = "link to " + std::string(target, n > 0 ? std::size_t(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            what = "directory";
        } else {
            what = "file " + QByteArray::number(st.st_mode & 07777, 8).toStdString() + ' ' +
                   summary(contents(path));
        }
        // Strips root and the slash after it, so the trees of two runs compare by relative path.
        tree[path.mid(root.size() + 1).toStdString()] = what;
    }
    return tree;
}

// The file the kernel opens for name, every link followed; empty if none.
QString realPathOf(const QString& name)
{
    // With a null buffer realpath allocates the result, which is freed after copying. A name that
    // does not resolve gives an empty string.
    char* real = realpath(QFile::encodeName(name).constData(), nullptr);
    const QString path = real ? QFile::decodeName(real) : QString();
    std::free(real);
    return path;
}

// The file dialog answers name to every question.
void answerFileDialogWith(const QString& name)
{
    // The lambda ignores the parent, the mode, the default name and the filter.
    workbench::setFileNameAsker([name](QWidget*, bool, const QString&, const QString&) { return name; });
}

// The image the save tests show in the view.
QImage showImageToSave()
{
    const QImage image = filled(40, 30, qRgb(10, 200, 30));
    // saveImage writes what the global image view shows, so the save tests set that view's image
    // and keep the same image to compare against.
    imageView->setImage(image);
    return image;
}

// A complete PNG ends with its IEND chunk.
bool endsAsPng(const QByteArray& bytes)
{
    // Only the final 12 bytes are compared, so a file cut short or left with an old tail fails.
    return bytes.endsWith(QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12));
}

// While it lives, no file of this process grows beyond bytes, as on a disk
// without room for more.  SIGXFSZ keeps its default action, which ends the
// process: the save must keep it off itself.  Qt's warnings (a box shown)
// are held back, since the error stream may be a file too.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit lim = saved;
        // Only the soft limit is lowered, and the hard limit stays as it was, so the destructor
        // can raise the soft limit back without privilege.
        lim.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    }
    // Restores both limits as read at construction.
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    MessageCapture quiet;
    struct rlimit saved;
};

}  // namespace

// ------------------------------------------------------------ meta-objects

TEST_F(WindowTest, metaObjectsCarryTheClassNamesSuperclassesAndSlots)
{
    using A = QMetaMethod::Access;
    // expectMetaObject checks the class name, the superclass and each listed slot with its access
    // level. The main window's own list adds doght() as a private slot.
    expectMetaObject(&WMainWindow::staticMetaObject, "WMainWindow", "QMainWindow",
                     mainWindowSlots({{"doght()", A::Private}}));
    expectMetaObject(&WImageWindow::staticMetaObject, "WImageWindow", "QWidget",
                     {{"setImage(const QImage&)", A::Public},
                      {"setPaths(std::vector<QTransform>*,std::vector<GHXform>*)", A::Public}});
    expectMetaObject(&Interactive::staticMetaObject, "Interactive", "QDialog",
                     {{"imgclick(int)", A::Private}});
    expectParameterDialogMetaObjects();
    expectMetaObject(&DLG_ght::staticMetaObject, "DLG_ght", "QDialog", {{"accept()", A::Protected}});

    // A live main window reports the same meta-object as its class, and so does the global image
    // view.
    WMainWindow w;
    EXPECT_EQ(w.metaObject(), &WMainWindow::staticMetaObject);
    EXPECT_EQ(imageView->metaObject(), &WImageWindow::staticMetaObject);
}

// ------------------------------------------------------------------ menus

TEST_F(WindowTest, menusHoldTheirItemsInOrderWithSaveImageGreyedOut)
{
    WMainWindow w;
    // The last argument lists the actions expected disabled; only Save image starts greyed out.
    expectMenus(w, {"&Open", "Save &image", "&Close", "E&xit"}, {w.saveImageAction()});
    EXPECT_EQ(imageView->windowTitle(), QStringLiteral("Image view"));
    EXPECT_EQ(w.interactive()->windowTitle(), QStringLiteral("Displayed image"));
    // Building the main window shows neither the image view nor the chooser.
    EXPECT_FALSE(imageView->isVisible());
    EXPECT_FALSE(w.interactive()->isVisible());
}

TEST_F(WindowTest, closeWithoutAnImageChangesNothing)
{
    WMainWindow w;
    expectCloseWithoutAnImageKeepsAll(w);
    EXPECT_FALSE(imageView->isVisible());
    EXPECT_FALSE(w.interactive()->isVisible());
}

TEST_F(WindowTest, logAppendsAfterTheLastLineAndKeepsEarlierText)
{
    WMainWindow w;
    expectLogAppendsAfterTheLastLine(w);
}

TEST_F(WindowTest, aboutBoxesCarryTheCaptionAndText)
{
    WMainWindow w;
    expectAboutBoxes(w);
}

TEST_F(WindowTest, openIsRefusedWhileAnImageIsOpenAndCancelChangesNothing)
{
    WMainWindow w;
    // Text already in the log that neither a cancelled open nor a refused one may change.
    w.log("earlier run");
    int asked = 0;
    // Counts how often a file name is asked for and checks the open filter. The empty answer acts
    // as Cancel.
    workbench::setFileNameAsker([&asked](QWidget*, bool, const QString&, const QString& filter) {
        ++asked;
        EXPECT_EQ(filter, QStringLiteral("Images (*.png *.ppm)"));
        return QString();
    });

    // Cancelled file dialog: the log stays, no cursor is left behind.
    w.openAction()->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.logView()->toPlainText(), QStringLiteral("earlier run"));
    // No override cursor is left behind, so a cancelled open does not leave a busy cursor set.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(originalImage, nullptr);

    // An image open: the information box, and nothing else.
    originalImage = new QImage(filled(8, 8, qRgb(1, 2, 3)));
    // A non-null originalImage counts as an open image. The open action must then show only the
    // box: asked stays at 1 and the log keeps its text.
    std::vector<SeenBox> seen;
    answerNextBox(&seen);
    w.openAction()->trigger();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, QStringLiteral("Threat detection"));
    EXPECT_EQ(seen[0].text,
              QStringLiteral("An image is already being edited.\nClose this one before opening another."));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.logView()->toPlainText(), QStringLiteral("earlier run"));
    // Clears the global so later tests see no open image.
    delete originalImage;
    originalImage = nullptr;
}

TEST_F(WindowTest, saveWritesAPngUnderExactlyTheChosenName)
{
    WMainWindow w;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.path() + QStringLiteral("/result.image");
    QString givenName;
    QString givenFilter;
    // Checks that the dialog is asked in save mode with "image.png" as the default name and a
    // PNG-only filter. It then answers with a name that does not end in .png.
    workbench::setFileNameAsker([&](QWidget*, bool save, const QString& name, const QString& filter) {
        EXPECT_TRUE(save);
        givenName = name;
        givenFilter = filter;
        return target;
    });
    showImageToSave();
    w.saveImage();
    EXPECT_EQ(givenName, QStringLiteral("image.png"));
    EXPECT_EQ(givenFilter, QStringLiteral("Images (*.png)"));
    ASSERT_TRUE(QFile::exists(target));
    // No ".png" is appended to the chosen name.
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".png")));
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The file starts with the PNG signature, so the format follows the filter and not the
    // ".image" suffix.
    EXPECT_EQ(f.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
    QImage back(target, "PNG");
    ASSERT_EQ(back.size(), QSize(40, 30));
    // Alpha is masked off, so only the RGB of a pixel inside the fill is compared.
    EXPECT_EQ(back.pixel(5, 5) & 0xffffff, qRgb(10, 200, 30) & 0xffffff);

    // Cancel writes nothing.
    QFile::remove(target);
    // An empty answer is a cancel, and nothing is written.
    workbench::setFileNameAsker([](QWidget*, bool, const QString&, const QString&) { return QString(); });
    w.saveImage();
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(WindowTest, aSaveReplacesTheWholeFileAndKeepsItsMode)
{
    // The umask can only be read by setting it, so it is set to 0 and restored at once. A newly
    // created file is then expected to get 0666 without the masked bits.
    const mode_t mask = umask(0);
    umask(mask);
    const mode_t fresh = 0666 & ~mask;
    // "shot.png" is chosen; written is the file that holds the image then.
    struct Case {
        const char* what;
        std::function<void(const QTemporaryDir&)> prepare;
        const char* written;
        mode_t mode;
    } const cases[] = {
        {"a new name", [](const QTemporaryDir&) {}, "shot.png", fresh},
        {"a larger file",
         [](const QTemporaryDir& d) {
             // 300000 bytes is more than the PNG, so a save that wrote over the old file without
             // cutting it would leave a tail of 'o's, and endsAsPng would fail.
             writeFile(d.filePath(QStringLiteral("shot.png")), QByteArray(300000, 'o'), 0640);
         },
         "shot.png", 0640},
        {"a link to a larger file",
         [](const QTemporaryDir& d) {
             writeFile(d.filePath(QStringLiteral("target")), QByteArray(300000, 'o'), 0604);
             QFile::link(QStringLiteral("target"), d.filePath(QStringLiteral("shot.png")));
         },
         "target", 0604},
        {"a dangling link",
         [](const QTemporaryDir& d) {
             QFile::link(QStringLiteral("target"), d.filePath(QStringLiteral("shot.png")));
         },
         "target", fresh},
    };
    WMainWindow w;
    const QImage image = showImageToSave();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        c.prepare(dir);
        const QString chosen = dir.filePath(QStringLiteral("shot.png"));
        // Whether the chosen name was a link before the save; it must still be one afterwards.
        const bool link = QFileInfo(chosen).isSymLink();
        // The entries before the save plus the written file. A temporary file left behind would
        // make one entry too many.
        std::set<QString> expected = entriesOf(dir);
        expected.insert(QLatin1String(c.written));
        answerFileDialogWith(chosen);
        BoxAnswerer boxes;
        w.saveImage();
        EXPECT_TRUE(boxes.seen.empty());
        const QString written = dir.filePath(QLatin1String(c.written));
        EXPECT_TRUE(endsAsPng(contents(written)));
        // Decoded and converted to RGB32, so the comparison is on pixels, not on encoder bytes.
        EXPECT_EQ(QImage(written, "PNG").convertToFormat(QImage::Format_RGB32), image);
        EXPECT_EQ(modeOf(written), c.mode);
        EXPECT_EQ(QFileInfo(chosen).isSymLink(), link);
        EXPECT_EQ(entriesOf(dir), expected);  // no temporary file
    }
}

TEST_F(WindowTest, aSaveThroughLinksReplacesTheFileTheNameOpensAndNothingElse)
{
    const mode_t mask = umask(0);
    umask(mask);
    // Paths below a fresh directory; a link target starting with '/' is
    // taken from that directory.  Each file holds its own name.
    struct Case {
        const char* what;
        std::vector<const char*> dirs;
        std::vector<std::pair<const char*, const char*>> links;
        std::vector<const char*> files;
        // Chain example: a/shot.png leads to ../L/next.png, which is real/deep/next.png. That
        // leads to root/b/last.png, whose ../L/../t.png resolves from b through L (real/deep) and
        // its parent to real/t.png.
        const char* chosen;
        // Worked: L points to real/deep, so L/shot.png is real/deep/shot.png, and its target
        // ../t.png counts from real/deep to real/t.png. Joining "L/shot.png" and "../t.png" as
        // text would give the root's t.png instead.
        const char* written;  // what chosen opens
    } const cases[] = {
        {"a relative link inside a linked directory",
         {"real", "real/deep"},
         {{"L", "real/deep"}, {"real/deep/shot.png", "t.png"}},
         {"real/deep/t.png", "real/t.png", "t.png"},
         "L/shot.png", "real/deep/t.png"},
        // Read as text, the ".." would take the name back out of L.
        {"a link with a .. inside a linked directory",
         {"real", "real/deep"},
         {{"L", "real/deep"}, {"real/deep/shot.png", "../t.png"}},
         {"real/t.png", "t.png"},
         "L/shot.png", "real/t.png"},
        {"the same with nothing where the text leads",
         {"real", "real/deep"},
         {{"L", "real/deep"}, {"real/deep/shot.png", "../t.png"}},
         {"real/t.png"},
         "L/shot.png", "real/t.png"},
        {"the same with a directory where the text leads",
         {"real", "real/deep", "t.png"},
         {{"L", "real/deep"}, {"real/deep/shot.png", "../t.png"}},
         {"real/t.png"},
         "L/shot.png", "real/t.png"},
        {"a .. after a linked directory in the name",
         {"real", "real/deep"},
         {{"L", "real/deep"}},
         {"real/shot.png", "shot.png"},
         "L/../shot.png", "real/shot.png"},
        {"a chain of links across directories",
         {"a", "b", "real", "real/deep"},
         {{"L", "real/deep"},
          {"a/shot.png", "../L/next.png"},
          {"real/deep/next.png", "/b/last.png"},
          {"b/last.png", "../L/../t.png"}},
         {"real/t.png", "real/deep/t.png", "a/t.png", "b/t.png", "t.png"},
         "a/shot.png", "real/t.png"},
        {"a dangling link inside a linked directory",
         {"real", "real/deep"},
         {{"L", "real/deep"}, {"real/deep/shot.png", "../new.png"}},
         {},
         "L/shot.png", "real/new.png"},
        {"a dangling chain across directories",
         {"a", "real", "real/deep"},
         {{"L", "real/deep"}, {"shot.png", "a/next.png"}, {"a/next.png", "../L/../new.png"}},
         {},
         "shot.png", "real/new.png"},
    };
    WMainWindow w;
    const QImage image = showImageToSave();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString root = dir.path();
        for (const char* d : c.dirs)
            ASSERT_TRUE(QDir(root).mkpath(QLatin1String(d)));
        for (const auto& [name, target] : c.links) {
            // Targets beginning with '/' get root put in front, so every chain stays inside the
            // temporary directory.
            const QString to = target[0] == '/' ? root + QLatin1String(target) : QLatin1String(target);
            ASSERT_EQ(symlink(QFile::encodeName(to).constData(),
                              QFile::encodeName(root + QLatin1Char('/') + QLatin1String(name)).constData()),
                      0);
        }
        // Each file holds its own relative path as text, so summary() shows exactly which file a
        // save changed.
        for (const char* f : c.files)
            writeFile(root + QLatin1Char('/') + QLatin1String(f), QByteArray(f), 0640);
        const QString chosen = root + QLatin1Char('/') + QLatin1String(c.chosen);
        const QString written = root + QLatin1Char('/') + QLatin1String(c.written);
        // For an existing target, the case is first checked for the right setup: chosen and
        // written must resolve to the same file.
        const bool existed = QFileInfo::exists(written);
        if (existed) {
            ASSERT_EQ(realPathOf(chosen), realPathOf(written));
        }
        std::map<std::string, std::string> expected = treeOf(root);

        answerFileDialogWith(chosen);
        BoxAnswerer boxes;
        w.saveImage();
        // Any box at all is a failure, reported with its text.
        for (const SeenBox& b : boxes.seen)
            ADD_FAILURE() << b.text.toStdString();
        EXPECT_EQ(realPathOf(chosen), realPathOf(written));
        EXPECT_EQ(QImage(written, "PNG").convertToFormat(QImage::Format_RGB32), image);
        // A replaced file keeps the 0640 it was written with, and a created one gets the umask
        // default.
        EXPECT_EQ(modeOf(written), existed ? mode_t(0640) : mode_t(0666 & ~mask));
        // Every other file, link and directory as it was; no temporary file.
        expected[c.written] = "file " + QByteArray::number(modeOf(written), 8).toStdString() + ' ' +
                              summary(contents(written));
        // Apart from the written file, every entry under root is unchanged and no temporary file
        // is left.
        EXPECT_EQ(treeOf(root), expected);
    }
}

TEST_F(WindowTest, aNameAsLongAsTheFileSystemTakesIsSavedNewOrOver)
{
    WMainWindow w;
    const QImage image = showImageToSave();
    // 255 bytes is the longest name the file system takes here, and 249 is one shorter case; each
    // is saved both as a new file and over an existing one.
    for (const int length : {249, 255})
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (existing ? " bytes, over a file" : " bytes, new"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            // length - 4 letters plus ".png" make a name of exactly length bytes.
            const QString name = QString(length - 4, QLatin1Char('n')) + QStringLiteral(".png");
            const QString target = dir.filePath(name);
            if (existing)
                writeFile(target, QByteArray("the previous image"), 0640);
            answerFileDialogWith(target);
            BoxAnswerer boxes;
            w.saveImage();
            for (const SeenBox& b : boxes.seen)
                ADD_FAILURE() << b.text.toStdString();
            EXPECT_EQ(QImage(target, "PNG").convertToFormat(QImage::Format_RGB32), image);
            if (existing) {
                EXPECT_EQ(modeOf(target), 0640u);
            }
            // The chosen name is the only entry afterwards, so no temporary file was left even at
            // full length.
            EXPECT_EQ(entriesOf(dir), std::set<QString>{name});
        }
    // One byte more is refused, and the box says why.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 252 + 4 = 256 bytes, one more than the 255 that were accepted.
    const QString target = dir.filePath(QString(252, QLatin1Char('n')) + QStringLiteral(".png"));
    answerFileDialogWith(target);
    BoxAnswerer boxes;
    w.saveImage();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text,
              QStringLiteral("The image could not be saved as %1:\nFile name too long").arg(target));
    // The refused save creates nothing in the directory.
    EXPECT_TRUE(entriesOf(dir).empty());
}

TEST_F(WindowTest, aSaveThatFailsMidwayKeepsTheOldFileAsItWas)
{
    WMainWindow w;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("shot.png"));
    answerFileDialogWith(target);
    const QImage image = noise(256, 256);
    imageView->setImage(image);
    QByteArray png;
    QBuffer buffer(&png);
    // Encoding to memory gives the exact bytes a successful save must leave, compared after the
    // retry below.
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    ASSERT_GT(png.size(), 100000);
    // 19 characters times 1000: old contents that must survive every failed save byte for byte.
    const QByteArray old = QByteArray("the previous image ").repeated(1000);
    // The file stops growing: at once, within the writes, before the last
    // byte (which the final flush writes).
    for (const qint64 limit : {qint64(0), png.size() / 2, png.size() - 1}) {
        // The limits make the write fail at once, midway through the data, or only at the final
        // byte.
        SCOPED_TRACE(limit);
        // Rewritten each round, so each limit starts from the old contents and mode 0640.
        writeFile(target, old, 0640);
        BoxAnswerer boxes;
        {
            // The limit holds only inside this block; the retry below runs without it.
            FileSizeLimit full(static_cast<rlim_t>(limit));
            w.saveImage();
        }
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Threat detection"));
        // The box is parented to the main window.
        EXPECT_EQ(boxes.seen[0].parent, &w);
        EXPECT_EQ(boxes.seen[0].text,
                  QStringLiteral("The image could not be saved as %1:\nFile too large").arg(target));
        // The old file is untouched, so the failed save did not write into it in place.
        EXPECT_TRUE(contents(target) == old) << "now " << contents(target).size() << " bytes";
        EXPECT_EQ(modeOf(target), 0640u);
        EXPECT_EQ(entriesOf(dir), std::set<QString>{QStringLiteral("shot.png")});

        // With room again the save goes through.
        w.saveImage();
        // Still one box: the retry shows none.
        EXPECT_EQ(boxes.seen.size(), 1u);
        // The retry leaves exactly the bytes encoded in memory, with the old mode and no extra
        // entry.
        EXPECT_TRUE(contents(target) == png) << "now " << contents(target).size() << " bytes";
        EXPECT_EQ(modeOf(target), 0640u);
        EXPECT_EQ(entriesOf(dir), std::set<QString>{QStringLiteral("shot.png")});
    }
}

TEST_F(WindowTest, aFailedSaveGivesTheSystemsReasonUnlessTheNameIsNoRegularFile)
{
    WMainWindow w;
    showImageToSave();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    writeFile(dir.filePath(QStringLiteral("old.png")), QByteArray("the previous image"), 0640);
    // An open file whose name is gone, reached through /proc.
    const QString gone = dir.filePath(QStringLiteral("gone.png"));
    writeFile(gone, QByteArray("removed"), 0640);
    // Kept open so that /proc/self/fd/N still reaches the file after its name is removed.
    const int goneFd = ::open(QFile::encodeName(gone).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(goneFd, 0);
    ASSERT_EQ(unlink(QFile::encodeName(gone).constData()), 0);
    // The file system refuses the rename or the naming (a FAT stick
    // refuses names with a ':' so) in a child process of its own.
    const auto renameRefused = [] {
        // In the child, the rename calls fail with EINVAL instead of running. The filter is set
        // only there, so the test process keeps them.
        return filterSystemCalls({SYS_rename, SYS_renameat, SYS_renameat2}, SECCOMP_RET_ERRNO | EINVAL);
    };
    const auto namingRefused = [] {
        // For a new name, link and linkat are refused as well, so none of these calls can give the
        // written file its name.
        return filterSystemCalls({SYS_link, SYS_linkat, SYS_rename, SYS_renameat, SYS_renameat2},
                                 SECCOMP_RET_ERRNO | EINVAL);
    };
    // A name ending in '/' gets the system's "Is a directory". A FIFO or a file with no directory
    // entry gets the program's own wording. The two filtered cases show the system's EINVAL text.
    const struct {
        QString chosen;
        std::function<bool()> prepare;
        const char* reason;
    } cases[] = {
        {dir.filePath(QStringLiteral("new.png/")), nullptr, "Is a directory"},
        {fifo, nullptr, "Not a regular file"},
        {QStringLiteral("/proc/self/fd/%1").arg(goneFd), nullptr,
         "A file that no directory holds (deleted, or never named)"},
        {dir.filePath(QStringLiteral("old.png")), renameRefused, "Invalid argument"},
        {dir.filePath(QStringLiteral("new.png")), namingRefused, "Invalid argument"},
    };
    const std::set<QString> before = entriesOf(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.toStdString() + ": " + c.reason);
        answerFileDialogWith(c.chosen);
        QString text;
        if (!c.prepare) {
            BoxAnswerer boxes;
            w.saveImage();
            ASSERT_EQ(boxes.seen.size(), 1u);
            text = boxes.seen[0].text;
        } else {
            // The save runs in a forked child, so the filter cannot reach the test process. The
            // child returns the box text, "no box" if there was not exactly one, or exits with 1
            // when the filter could not be set.
            const ChildReport child = inForkedChild([&] {
                if (!c.prepare())
                    _exit(1);
                BoxAnswerer boxes;
                w.saveImage();
                return boxes.seen.size() == 1 ? boxes.seen[0].text.toStdString() : std::string("no box");
            });
            // Status 0 means the filter was set and the save ran to its box.
            ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << "the child could not save";
            text = QString::fromStdString(child.text);
        }
        EXPECT_EQ(text, QStringLiteral("The image could not be saved as %1:\n%2").arg(c.chosen, QLatin1String(c.reason)));
        // After each case the directory holds the same names, and old.png keeps its contents.
        EXPECT_EQ(entriesOf(dir), before);
        EXPECT_EQ(contents(dir.filePath(QStringLiteral("old.png"))), QByteArray("the previous image"));
    }
    close(goneFd);
}

TEST_F(WindowTest, exitEndsTheLoopWhileTheOtherWindowsAreShown)
{
    WMainWindow w;
    // The second argument picks the Exit item (true) or closing the main window (false). The list
    // names the windows shown while the loop runs.
    expectTheLoopEnds(w, true, {imageView, w.interactive()});
}

TEST_F(WindowTest, closingTheMainWindowEndsTheLoopWhileTheOthersStay)
{
    WMainWindow w;
    expectTheLoopEnds(w, false, {imageView, w.interactive()});
    // After the main window closes, the image view is still visible.
    EXPECT_TRUE(imageView->isVisible());
}

// ---------------------------------------------------------------- dialogs

TEST_F(WindowTest, cannyDialogShowsTheRowsAndStoresConvertedValues)
{
    WMainWindow w;
    // whenModal runs its action on the next modal dialog that matches the test. dialogRows lists
    // each layout row as text@objectName, with [..] for an edit and <..> for a button. An empty
    // list is a row with no such items.
    whenModal(isA<DLG_canny>, [](QWidget* d0) {
        auto* d = static_cast<DLG_canny*>(d0);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Canny parameters"));
        EXPECT_EQ(d->layout()->contentsMargins(), QMargins(5, 5, 5, 5));
        const std::vector<QStringList> expected = {
            {"sigma@DLG_canny::", "[1.6]@DLG_canny::sigma"},
            {"tlow@DLG_canny::", "[0.25]@DLG_canny::tlow", "thigh@DLG_canny::", "[0.4]@DLG_canny::thigh"},
            {},
            {"<Ok>@DLG_canny::ok", "<Cancel>@DLG_canny::cancel"},
        };
        EXPECT_EQ(dialogRows(d), expected);
        EXPECT_TRUE(button(d, "DLG_canny::ok")->isDefault());
        // Looking up an edit twice gives the same widget.
        EXPECT_EQ(edit(d, "DLG_canny::sigma"), edit(d, "DLG_canny::sigma"));
        // The edits follow the toFloat rules: "12e-1" stores 1.2 and "  0.5px" stores 0.5.
        edit(d, "DLG_canny::sigma")->setText(QStringLiteral("2.345678"));
        edit(d, "DLG_canny::tlow")->setText(QStringLiteral("12e-1"));
        edit(d, "DLG_canny::thigh")->setText(QStringLiteral("  0.5px"));
        button(d, "DLG_canny::ok")->click();
    });
    w.cannyAction()->trigger();
    // The typed sigma is stored at full float precision, not cut to six digits.
    EXPECT_EQ(params::sigma, 2.345678f);
    EXPECT_EQ(params::tlow, 1.2f);
    EXPECT_EQ(params::thigh, 0.5f);

    // Reopened, it shows six digits; Ok without editing stores that value.
    QString shown;
    whenModal(isA<DLG_canny>, [&shown](QWidget* d0) {
        auto* d = static_cast<DLG_canny*>(d0);
        // The edit shows formatNumber's six digits, so Ok without an edit stores 2.34568, the
        // shown value, rather than 2.345678.
        shown = edit(d, "DLG_canny::sigma")->text();
        // Return in an edit acts as Ok.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // Return in the tlow edit goes to the default Ok button.
        QApplication::sendEvent(edit(d, "DLG_canny::tlow"), &press);
    });
    w.cannyAction()->trigger();
    EXPECT_EQ(shown, QStringLiteral("2.34568"));
    EXPECT_EQ(params::sigma, 2.34568f);
    // numberText holds the last value formatted while the dialog was filled, which is thigh's 0.5.
    EXPECT_EQ(numberText, QStringLiteral("0.5"));
}

TEST_F(WindowTest, cannyDialogCancelAndEscapeStoreNothingAndShowNoNote)
{
    WMainWindow w;
    BoxAnswerer boxes;
    // how 0 presses Cancel and how 1 sends Escape to the dialog; both must leave the defaults in
    // place.
    for (int how = 0; how < 2; ++how) {
        whenModal(isA<DLG_canny>, [how](QWidget* d0) {
            auto* d = static_cast<DLG_canny*>(d0);
            edit(d, "DLG_canny::sigma")->setText(QStringLiteral("3"));
            edit(d, "DLG_canny::tlow")->setText(QStringLiteral("0.1"));
            if (how == 0) {
                button(d, "DLG_canny::cancel")->click();
            } else {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(d, &esc);
            }
        });
        w.cannyAction()->trigger();
        EXPECT_EQ(params::sigma, params::defaults::sigma) << how;
        EXPECT_EQ(params::tlow, params::defaults::tlow) << how;
    }
    // Ok while an image is open shows no note either.
    originalImage = new QImage(filled(4, 4, 0));
    whenModal(isA<DLG_canny>, [](QWidget* d) { button(static_cast<QDialog*>(d), "DLG_canny::ok")->click(); });
    w.cannyAction()->trigger();
    delete originalImage;
    originalImage = nullptr;
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(WindowTest, cannyDialogRefusesValuesTheDetectorCannotUse)
{
    struct Case {
        const char* sigma;
        const char* tlow;
        const char* thigh;
    };
    // Refused: a non-number in any field, sigma at or below 0, NaN, infinity, and sigma above 100
    // (100.5 and 1e9). Accepted below: sigma exactly 100, and thigh at -2.
    const Case refused[] = {
        {"abc", "0.25", "0.4"}, {"0", "0.25", "0.4"},   {"-1", "0.25", "0.4"},
        {"nan", "0.25", "0.4"}, {"inf", "0.25", "0.4"}, {"100.5", "0.25", "0.4"},
        {"1e9", "0.25", "0.4"}, {"1.6", "x", "0.4"},    {"1.6", "0.25", ""},
    };
    WMainWindow w;
    for (const Case& c : refused) {
        BoxAnswerer boxes;
        bool stayedOpen = false;
        whenModal(isA<DLG_canny>, [&c, &stayedOpen](QWidget* d0) {
            auto* d = static_cast<DLG_canny*>(d0);
            edit(d, "DLG_canny::sigma")->setText(QString::fromLatin1(c.sigma));
            edit(d, "DLG_canny::tlow")->setText(QString::fromLatin1(c.tlow));
            edit(d, "DLG_canny::thigh")->setText(QString::fromLatin1(c.thigh));
            button(d, "DLG_canny::ok")->click();
            // A refusal keeps the dialog open. Cancel then closes it, so trigger returns and the
            // next case can run.
            stayedOpen = d->isVisible();
            button(d, "DLG_canny::cancel")->click();
        });
        w.cannyAction()->trigger();
        EXPECT_TRUE(stayedOpen) << c.sigma << " " << c.tlow << " " << c.thigh;
        // Exactly one box per refusal, with the caption "Canny".
        ASSERT_EQ(boxes.seen.size(), 1u) << c.sigma;
        EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("Canny"));
        EXPECT_EQ(params::sigma, params::defaults::sigma);
        EXPECT_EQ(params::tlow, params::defaults::tlow);
        EXPECT_EQ(params::thigh, params::defaults::thigh);
    }
    // The largest sigma accepted.
    whenModal(isA<DLG_canny>, [](QWidget* d0) {
        auto* d = static_cast<DLG_canny*>(d0);
        edit(d, "DLG_canny::sigma")->setText(QStringLiteral("100"));
        // -2 is taken for thigh: no range check turns it away.
        edit(d, "DLG_canny::thigh")->setText(QStringLiteral("-2"));
        button(d, "DLG_canny::ok")->click();
    });
    w.cannyAction()->trigger();
    EXPECT_EQ(params::sigma, 100.0f);
    EXPECT_EQ(params::thigh, -2.0f);
}

TEST_F(WindowTest, kohonenDialogShowsTheFixedDisabledTexts)
{
    WMainWindow w;
    // Each round closes the dialog with one of the buttons. The dialog is expected either way, and
    // none of its edits can be changed.
    for (const char* press : {"DLG_nwork16::ok", "DLG_nwork16::cancel"}) {
        bool seen = false;
        whenModal(isA<DLG_nwork16>, [press, &seen](QWidget* d0) {
            auto* d = static_cast<DLG_nwork16*>(d0);
            seen = true;
            EXPECT_EQ(d->windowTitle(), QStringLiteral("Kohonen parameters (read-only)"));
            const std::vector<QStringList> expected = {
                {"Network file@DLG_nwork16::", "[nwork-16]@DLG_nwork16::"},
                {"Dangerous colors@DLG_nwork16::", "[0,1,2,3,5,7]@DLG_nwork16::colors"},
                {},
                {"<Ok>@DLG_nwork16::ok", "<Cancel>@DLG_nwork16::cancel"},
            };
            EXPECT_EQ(dialogRows(d), expected);
            // Every line edit of the dialog is disabled.
            for (QLineEdit* e : d->findChildren<QLineEdit*>())
                EXPECT_FALSE(e->isEnabled());
            EXPECT_NE(edit(d, "DLG_nwork16::colors"), nullptr);
            EXPECT_TRUE(button(d, "DLG_nwork16::ok")->isDefault());
            button(d, press)->click();
        });
        w.nworkAction()->trigger();
        EXPECT_TRUE(seen);
    }
}

TEST_F(WindowTest, ghtDialogShowsTheDefaultsAndStoresSevenValues)
{
    WMainWindow w;
    BoxAnswerer boxes;
    // The intens edit has no object name ("[96]@"), so it is reached as the last QLineEdit.
    whenModal(isA<DLG_ght>, [](QWidget* d0) {
        auto* d = static_cast<DLG_ght*>(d0);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("GHT parameters"));
        const std::vector<QStringList> expected = {
            {"Angle quantization@DLG_ght::", "[16]@DLG_ght::pres"},
            {"Scaling:@DLG_ght::", "Min@DLG_ght::", "[0.5]@DLG_ght::smin", "Max@DLG_ght::",
             "[1.5]@DLG_ght::smax", "Quantization@DLG_ght::", "[10]@DLG_ght::sres"},
            {"Pixel quantization@DLG_ght::", "[4]@DLG_ght::accs"},
            {"Min len@DLG_ght::", "[0.55]@DLG_ght::len", "Max intens@DLG_ght::", "[96]@"},
            {"<Ok>@DLG_ght::ok", "<Cancel>@DLG_ght::cancel"},
        };
        EXPECT_EQ(dialogRows(d), expected);
        EXPECT_TRUE(button(d, "DLG_ght::ok")->isDefault());
        edit(d, "DLG_ght::pres")->setText(QStringLiteral(" 8 "));
        edit(d, "DLG_ght::sres")->setText(QStringLiteral("5"));
        edit(d, "DLG_ght::accs")->setText(QStringLiteral("2"));
        // "0.00001" stores 1e-05 and "2.5x" reads 2.5. len at -1 and intens at 300 are taken as
        // they are.
        edit(d, "DLG_ght::smin")->setText(QStringLiteral("0.00001"));
        edit(d, "DLG_ght::smax")->setText(QStringLiteral("2.5x"));
        edit(d, "DLG_ght::len")->setText(QStringLiteral("-1"));
        d->findChildren<QLineEdit*>().last()->setText(QStringLiteral("300"));
        button(d, "DLG_ght::ok")->click();
    });
    w.ghtAction()->trigger();
    // With no image open, storing shows no note.
    EXPECT_TRUE(boxes.seen.empty()) << "no note while no image is open";
    EXPECT_EQ(params::pres, 8);
    EXPECT_EQ(params::sres, 5);
    EXPECT_EQ(params::accs, 2);
    EXPECT_EQ(params::smin, 1e-05f);
    EXPECT_EQ(params::smax, 2.5f);
    EXPECT_EQ(params::len, -1.0f);
    EXPECT_EQ(params::intens, 300.0f);

    QString shownMin;
    whenModal(isA<DLG_ght>, [&shownMin](QWidget* d0) {
        auto* d = static_cast<DLG_ght*>(d0);
        shownMin = edit(d, "DLG_ght::smin")->text();
        edit(d, "DLG_ght::pres")->setText(QStringLiteral("32"));
        button(d, "DLG_ght::cancel")->click();
    });
    w.ghtAction()->trigger();
    // The reopened dialog shows smin as formatNumber gives it, in exponent form.
    EXPECT_EQ(shownMin, QStringLiteral("1e-05"));
    EXPECT_EQ(params::pres, 8) << "Cancel stores nothing";
    EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(WindowTest, ghtDialogNotesAnOpenImageBeforeStoring)
{
    WMainWindow w;
    // A non-null originalImage counts as an open image, which makes Ok show the note.
    originalImage = new QImage(filled(4, 4, 0));
    int presWhileNoted = -1;
    int notes = 0;
    whenModal(isA<DLG_ght>, [&](QWidget* d0) {
        auto* d = static_cast<DLG_ght*>(d0);
        // A nested whenModal catches the note box opened over the GHT dialog, with the dialog as
        // its parent.
        whenModal(isMessageBox, [&](QWidget* b0) {
            auto* b = static_cast<QMessageBox*>(b0);
            ++notes;
            EXPECT_EQ(b->windowTitle(), QStringLiteral("GHT"));
            EXPECT_EQ(b->text(), QStringLiteral("You need to reopen the image\nfor changes to take effect."));
            EXPECT_EQ(b->parentWidget(), d);
            // pres is read while the note is still showing; 16 proves nothing was stored yet.
            presWhileNoted = params::pres;
            b->done(QMessageBox::Ok);
        });
        edit(d, "DLG_ght::pres")->setText(QStringLiteral("24"));
        button(d, "DLG_ght::ok")->click();
    });
    w.ghtAction()->trigger();
    delete originalImage;
    originalImage = nullptr;
    EXPECT_EQ(notes, 1);
    EXPECT_EQ(presWhileNoted, 16) << "the note comes before anything is stored";
    EXPECT_EQ(params::pres, 24);
}

TEST_F(WindowTest, ghtDialogRefusesValuesTheEngineCannotUse)
{
    struct Case {
        const char* field;
        const char* text;
    };
    // Each field is refused alone. smin "2" fails against the default smax of 1.5, and smax "0.4"
    // fails against the default smin of 0.5.
    const Case refused[] = {
        {"DLG_ght::pres", "16.5"}, {"DLG_ght::pres", "0"},    {"DLG_ght::pres", "721"},
        {"DLG_ght::sres", "2.5"},  {"DLG_ght::sres", "0"},    {"DLG_ght::sres", "101"},
        {"DLG_ght::accs", "abc"},  {"DLG_ght::accs", "-4"},   {"DLG_ght::accs", "65"},
        {"DLG_ght::smin", "0"},    {"DLG_ght::smin", "-0.5"}, {"DLG_ght::smin", "2"},
        {"DLG_ght::smax", "x"},    {"DLG_ght::smax", "0.4"},  {"DLG_ght::len", "none"},
    };
    WMainWindow w;
    originalImage = new QImage(filled(4, 4, 0));  // a refusal comes before the note
    for (const Case& c : refused) {
        BoxAnswerer boxes;
        bool stayedOpen = false;
        whenModal(isA<DLG_ght>, [&c, &stayedOpen](QWidget* d0) {
            auto* d = static_cast<DLG_ght*>(d0);
            edit(d, c.field)->setText(QString::fromLatin1(c.text));
            button(d, "DLG_ght::ok")->click();
            stayedOpen = d->isVisible();
            button(d, "DLG_ght::cancel")->click();
        });
        w.ghtAction()->trigger();
        EXPECT_TRUE(stayedOpen) << c.field << "=" << c.text;
        ASSERT_EQ(boxes.seen.size(), 1u) << c.field << "=" << c.text;
        EXPECT_EQ(boxes.seen[0].caption, QStringLiteral("GHT"));
        // With an image open, a case that got past the checks would show the reopen note. This
        // check tells that apart from a refusal.
        EXPECT_NE(boxes.seen[0].text, QStringLiteral("You need to reopen the image\nfor changes to take effect."));
        EXPECT_EQ(params::pres, 16);
        EXPECT_EQ(params::sres, 10);
        EXPECT_EQ(params::accs, 4);
        EXPECT_EQ(params::smin, 0.5f);
        EXPECT_EQ(params::smax, 1.5f);
        EXPECT_EQ(params::len, 0.55f);
    }
    delete originalImage;
    originalImage = nullptr;
}

// ---------------------------------------------------------------- chooser

TEST_F(WindowTest, chooserSwitchesTheViewAndRefusesToClose)
{
    WMainWindow w;
    Interactive* chooser = w.interactive();
    // Three buttons with ids 0 to 2, titled Original, Segmented and Edges.
    QButtonGroup* group = imageGroup(chooser);
    ASSERT_EQ(group->buttons().size(), 3);
    const char* const texts[] = {"Original", "Segmented", "Edges"};
    for (int id = 0; id < 3; ++id) {
        ASSERT_NE(group->button(id), nullptr);
        EXPECT_EQ(group->button(id)->text(), QLatin1String(texts[id]));
        EXPECT_FALSE(group->button(id)->isChecked()) << "nothing selected by the constructor";
    }
    QGroupBox* box = chooser->findChild<QGroupBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->title(), QStringLiteral("Image view"));

    originalImage = new QImage(filled(30, 20, qRgb(255, 0, 0)));
    segmentedImage = new QImage(filled(30, 20, qRgb(128, 128, 128)));
    edgeImage = new QImage(filled(30, 20, qRgb(0, 0, 0)));
    imageView->setImage(*originalImage);

    int clicks = 0;
    // Counts the group's clicks, so that selecting a button in code can be told apart from a
    // click.
    QObject::connect(group, &QButtonGroup::idClicked, [&clicks](int) { ++clicks; });
    // checkImageButton selects a button without emitting idClicked.
    chooser->checkImageButton(0);
    EXPECT_TRUE(group->button(0)->isChecked());
    EXPECT_EQ(clicks, 0) << "selecting is not a click";

    chooser->show();
    const QRgb expected[] = {qRgb(128, 128, 128), qRgb(0, 0, 0), qRgb(255, 0, 0)};
    // The order 1, 2, 0 makes each click change the shown image: grey segmented, black edges, then
    // the red original.
    const int order[] = {1, 2, 0};
    for (int k = 0; k < 3; ++k) {
        group->button(order[k])->click();
        EXPECT_EQ(imageView->pixmap().toImage().pixel(3, 3), expected[k]) << "button " << order[k];
    }
    EXPECT_EQ(clicks, 3);

    // close() is refused and returns false, so the chooser stays visible.
    EXPECT_FALSE(chooser->close());
    EXPECT_TRUE(chooser->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(chooser, &esc);
    EXPECT_TRUE(chooser->isVisible()) << "Escape does not close it either";

    delete originalImage;
    delete segmentedImage;
    delete edgeImage;
    originalImage = segmentedImage = edgeImage = nullptr;
}

// ------------------------------------------------------------- image view

TEST_F(WindowTest, emptyViewShowsTheCrossedPlaceholder)
{
    // The empty view is 320x200 with a cross. Corners and centre lie on the diagonals and take the
    // foreground colour. Midpoints near the sides lie off them and show the background.
    WImageWindow view;
    view.show();
    settle(view);
    EXPECT_EQ(view.size(), QSize(320, 200));
    const QImage shot = view.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(320, 200));
    const QRgb fg = view.palette().color(view.foregroundRole()).rgb();
    const QRgb bg = view.palette().color(view.backgroundRole()).rgb();
    ASSERT_NE(fg, bg);
    for (QPoint p : {QPoint(0, 0), QPoint(319, 199), QPoint(0, 199), QPoint(319, 0), QPoint(160, 100)})
        EXPECT_EQ(shot.pixel(p), fg) << p.x() << "," << p.y();
    for (QPoint p : {QPoint(160, 20), QPoint(20, 100), QPoint(300, 100)})
        EXPECT_EQ(shot.pixel(p), bg) << p.x() << "," << p.y();
    // The cross is drawn only on screen; image() stays null.
    EXPECT_TRUE(view.image().isNull()) << "the placeholder is not part of the image";

    // A null image leaves the pixmap empty: the placeholder again.
    view.setImage(filled(50, 40, 0));
    settle(view);
    EXPECT_EQ(view.size(), QSize(50, 40));
    // A null image empties the pixmap, and the window returns to the placeholder's 320x200.
    view.setImage(QImage());
    settle(view);
    EXPECT_EQ(view.size(), QSize(320, 200));
}

TEST_F(WindowTest, viewTakesThePicturesSizeAndDrawsItUnscaled)
{
    WImageWindow view;
    QImage img = filled(640, 480, qRgb(250, 250, 250));
    img.setPixel(17, 23, qRgb(1, 2, 3));
    // The manual size is replaced by the image's own size once setImage runs.
    view.resize(100, 100);
    view.show();
    view.setImage(img);
    settle(view);
    EXPECT_EQ(view.size(), QSize(640, 480));
    const QImage shot = view.grab().toImage();
    EXPECT_EQ(shot.pixel(17, 23), qRgb(1, 2, 3));
    EXPECT_EQ(shot.pixel(18, 23), qRgb(250, 250, 250));
    // The view refuses to close, like the chooser.
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(view.isVisible());
}

TEST_F(WindowTest, viewScrollsWhenThePictureDoesNotFitOnTheScreen)
{
    WImageWindow view;
    view.show();
    settle(view);
    // What the screen leaves for the window inside its frame.
    const QSize room = view.screen()->availableGeometry().size() - (view.frameGeometry().size() - view.size());
    QScrollArea* area = view.findChild<QScrollArea*>();
    const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A picture that fits sizes the window to match. Past the room in both directions, the window
    // fills the room with both bars. One pixel too wide or too tall gives a single bar, and the
    // other side grows by the bar's thickness.
    struct Case {
        QSize picture;
        QSize window;
        bool across, down;  // scroll bars
    } const cases[] = {
        {QSize(200, 150), QSize(200, 150), false, false},
        {room, room, false, false},
        {QSize(2400, 1800), room, true, true},
        {QSize(room.width() + 1, 100), QSize(room.width(), 100 + bar), true, false},
        {QSize(100, room.height() + 1), QSize(100 + bar, room.height()), false, true},
    };
    for (const Case& c : cases) {
        // Width * 10000 + height, so a failure names its picture.
        SCOPED_TRACE(c.picture.width() * 10000 + c.picture.height());
        view.setImage(filled(c.picture.width(), c.picture.height(), qRgb(255, 255, 255)));
        settle(view);
        EXPECT_EQ(view.size(), c.window);
        // The canvas keeps the picture's size whether or not the window scrolls.
        EXPECT_EQ(canvasOf(&view)->size(), c.picture);
        EXPECT_EQ(area->horizontalScrollBar()->isVisible(), c.across);
        EXPECT_EQ(area->verticalScrollBar()->isVisible(), c.down);
    }
}

TEST_F(WindowTest, aScrolledViewDrawsAndSavesInImageCoordinates)
{
    WImageWindow view;
    view.setImage(filled(2400, 1800, qRgb(255, 255, 255)));
    Path line;
    line.push_back({0, 0});
    line.push_back({40, 0});
    RTable model;
    model.cx = 0;
    model.cy = 0;
    // A 40 px line from a centroid at (0, 0), placed at (2300, 1700), so (2320, 1700) lies on the
    // drawn contour.
    std::vector<GHXform> dets = {GHXform(&line, &model, 2300, 1700, 1, 0, 0, 1)};
    std::vector<QTransform> mats = {workbench::placement(2300, 1700, 1, 0, 0, 0)};
    view.setPaths(&mats, &dets);
    // The saved image is the whole picture.
    const QImage saved = view.image();
    ASSERT_EQ(saved.size(), QSize(2400, 1800));
    // image() draws the overlays onto the whole picture, independent of any scrolling.
    EXPECT_TRUE(isRed(saved.pixel(2320, 1700)));

    // On screen, after scrolling to the far corner, at the same image pixel.
    view.show();
    settle(view);
    QScrollArea* area = view.findChild<QScrollArea*>();
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    settle(view);
    // Maps the image pixel through the scrolled canvas to view coordinates, where the grab must
    // show the same red.
    const QPoint at = canvasOf(&view)->mapTo(&view, QPoint(2320, 1700));
    ASSERT_TRUE(view.rect().contains(at));
    EXPECT_TRUE(isRed(view.grab().toImage().pixel(at)));
    // Detached, so the view keeps no pointers to this test's locals.
    view.setPaths(nullptr, nullptr);
}

TEST_F(WindowTest, viewDrawsContoursAndLabelsOfEveryDetection)
{
    WImageWindow view;
    view.setImage(filled(200, 150, qRgb(255, 255, 255)));

    Path line;  // from the centroid 20 px to the right, open
    line.push_back({20, 30});
    line.push_back({40, 30});
    RTable model;
    model.cx = 20;
    model.cy = 30;
    // Detection 0 sits at (100, 50) at scale 1 with no turn. Detection 1 sits at (50, 110) at half
    // size with a quarter turn.
    std::vector<GHXform> dets = {GHXform(&line, &model, 100, 50, 1, 0, 0, 2),
                                 GHXform(&line, &model, 50, 110, 0.5f, 1.5707963f, 0, 1)};
    std::vector<QTransform> mats;
    // One matrix per detection, built with placement, so matrix i places detection i.
    for (const GHXform& d : dets)
        mats.push_back(workbench::placement(d.x, d.y, d.scale, workbench::matchDegrees(d.angle), model.cx, model.cy));

    EXPECT_TRUE(redPixelsIn(view.image(), QRect(0, 0, 200, 150)) == 0) << "no paths yet";
    view.setPaths(&mats, &dets);
    const QImage out = view.image();
    ASSERT_EQ(out.size(), QSize(200, 150));
    // Detection 0: shifted by (80, 20), from (100, 50) to (120, 50).
    EXPECT_TRUE(isRed(out.pixel(110, 50)));
    EXPECT_TRUE(isRed(out.pixel(118, 50)));
    // 6 px below the line the picture is still white, so the line is thin.
    EXPECT_FALSE(isRed(out.pixel(110, 56)));
    // Detection 1: a quarter turn at half size: from (50, 110) down to (50, 120).
    EXPECT_TRUE(isRed(out.pixel(50, 115)));
    // Worked: the 20 px offset halves to 10 and the quarter turn points it down, from (50, 110) to
    // (50, 120). (55, 110) is off that line.
    EXPECT_FALSE(isRed(out.pixel(55, 110)));
    // The labels "0" and "1" start at the placed centroids, above the baseline.
    EXPECT_GT(redPixelsIn(out, QRect(101, 38, 10, 10)), 0);
    // The label boxes start one pixel right of the placed centroid and end above it.
    EXPECT_GT(redPixelsIn(out, QRect(51, 98, 10, 10)), 0);
    // The view's own picture stays clean.
    EXPECT_EQ(redPixelsIn(view.pixmap().toImage(), QRect(0, 0, 200, 150)), 0);

    // On screen the same overlays, over whichever picture is shown.
    view.show();
    // A new image after setPaths still gets the overlays on screen.
    view.setImage(filled(200, 150, qRgb(0, 0, 0)));
    settle(view);
    QImage shot = view.grab().toImage();
    EXPECT_TRUE(isRed(shot.pixel(110, 50)));

    // Detached: no overlays although the vectors still hold the detections.
    view.setPaths(nullptr, nullptr);
    // setPaths(nullptr, nullptr) detaches the overlays, and the next paint shows none.
    settle(view);
    shot = view.grab().toImage();
    EXPECT_EQ(redPixelsIn(shot, QRect(0, 0, 200, 150)), 0);

    // Placeholder: never an overlay.
    view.setImage(QImage());
    // With the placeholder showing, attached paths draw nothing.
    view.setPaths(&mats, &dets);
    settle(view);
    shot = view.grab().toImage();
    EXPECT_EQ(redPixelsIn(shot, shot.rect()), 0);
}

TEST_F(WindowTest, viewContourIsAnOpenPolylineOfWidthTwo)
{
    WImageWindow view;
    view.setImage(filled(100, 100, qRgb(255, 255, 255)));
    Path u;  // three sides of a square: no side from the last point back to the first
    u.push_back({10, 10});
    u.push_back({10, 60});
    u.push_back({60, 60});
    u.push_back({60, 10});
    RTable model;
    model.cx = 0;
    model.cy = 0;
    // The identity matrix places the points as given, so the drawn sides stay at x = 10, y = 60
    // and x = 60.
    std::vector<GHXform> dets = {GHXform(&u, nullptr, 0, 0, 1, 0, 0, 1)};
    std::vector<QTransform> mats = {QTransform()};
    view.setPaths(&mats, &dets);
    const QImage out = view.image();
    EXPECT_TRUE(isRed(out.pixel(10, 35)));
    EXPECT_TRUE(isRed(out.pixel(35, 60)));
    EXPECT_TRUE(isRed(out.pixel(60, 35)));
    // No fourth side from (60, 10) back to (10, 10).
    EXPECT_FALSE(isRed(out.pixel(35, 10))) << "the polyline is left open";
    // Width 2: the line covers two pixel columns.
    int across = 0;
    // Counts red pixels on row 35 across the side at x = 10. Width 2 covers exactly two columns.
    for (int x = 7; x <= 13; ++x)
        across += isRed(out.pixel(x, 35));
    EXPECT_EQ(across, 2);
}

TEST_F(WindowTest, viewDoubleClickRepaints)
{
    WImageWindow view;
    view.show();
    settle(view);
    // Counts paint events reaching the canvas.
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++paints;
            return false;
        }
    } counter;
    canvasOf(&view)->installEventFilter(&counter);
    QApplication::processEvents();
    // Paints still pending from showing the view are flushed first, then the count starts from 0.
    counter.paints = 0;
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    // The double click goes to the view, not the canvas, and must still repaint the canvas.
    QApplication::sendEvent(&view, &dbl);
    QApplication::processEvents();
    EXPECT_GE(counter.paints, 1);
}

TEST(ImageViewDeath, pathsOfDifferentLengthsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Vectors of different sizes trip the assertion in wimgwindow.h. The asserted condition only
    // compares sizes when both pointers are given, so a single null pointer passes it.
    EXPECT_DEATH(
        {
            testApp();
            WImageWindow view;
            std::vector<QTransform> two(2);
            std::vector<GHXform> one(1);
            view.setPaths(&two, &one);
        },
        "wimgwindow.h:44: .*setPaths.*Assertion `!\\(wm && gh\\) \\|\\| wm->size\\(\\) == gh->size\\(\\)' failed");
}
