#ifndef THREATSCAN_SUPPORT_H
#define THREATSCAN_SUPPORT_H

// Helpers of the threat-scan GUI tests: one application object per test
// binary, answering modal dialogs and message boxes from a timer, and a
// prepared working directory ("run" with its network, "../models").

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "accumulator-file.h"
#include "kohonen.h"

// The font library keeps caches for the whole process, which the leak checker
// would report at exit; they are not ours.  (One definition per test binary:
// each includes this header from its one source.)
extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

inline QApplication* testApp()
{
    static int argc = 1;
    static char name[] = "threatscan-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

// Runs act on the first modal widget accepted by match, polled every 5 ms
// from the event loop (a modal exec() keeps that loop running).
inline void whenModal(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act)
{
    QTimer* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, match, act]() {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !match(w))
            return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start();
}

// The lines of a main window's log view.
template <class Window>
QStringList logLines(const Window& w)
{
    return w.logView()->toPlainText().split(QLatin1Char('\n'));
}

// What a message box showed.
struct SeenBox {
    QString caption;
    QString text;
    QWidget* parent = nullptr;
};

inline bool isMessageBox(QWidget* w)
{
    return qobject_cast<QMessageBox*>(w) != nullptr;
}

// Records the next message box into *seen and closes it.
inline void answerNextBox(std::vector<SeenBox>* seen)
{
    whenModal(isMessageBox, [seen](QWidget* w) {
        QMessageBox* box = qobject_cast<QMessageBox*>(w);
        seen->push_back({box->windowTitle(), box->text(), box->parentWidget()});
        box->done(QMessageBox::Ok);
    });
}

// Hands every visible modal dialog to act while it lives, polled every 5 ms
// from the event loop.
class ModalPoller {
public:
    explicit ModalPoller(std::function<void(QDialog*)> act)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [act]() {
            QDialog* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (d && d->isVisible())
                act(d);
        });
        timer.start();
    }

private:
    QTimer timer;
};

// The override cursor's shape (-1 for none) at every turn of the event loop
// while the object lives; the pumps of a run are such turns.
class CursorWatch {
public:
    CursorWatch()
    {
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            const QCursor* c = QApplication::overrideCursor();
            seen.push_back(c ? int(c->shape()) : -1);
        });
        timer.start();
    }
    std::vector<int> seen;

private:
    QTimer timer;
};

// Runs run (an open) and checks that the wait cursor was on at every turn
// of the event loop meanwhile, that there were such turns, and that it is
// off after the run.
inline void expectWaitCursorThroughout(const std::function<void()>& run)
{
    std::vector<int> during;
    {
        CursorWatch cursor;
        run();
        during = cursor.seen;
    }
    ASSERT_FALSE(during.empty()) << "the run pumps";
    EXPECT_EQ(std::count(during.begin(), during.end(), int(Qt::WaitCursor)), long(during.size()));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Keeps answering message boxes while it lives.
class BoxAnswerer {
public:
    BoxAnswerer()
        : poller([this](QDialog* d) {
              QMessageBox* box = qobject_cast<QMessageBox*>(d);
              if (!box)
                  return;
              seen.push_back({box->windowTitle(), box->text(), box->parentWidget()});
              box->done(QMessageBox::Ok);
          })
    {
    }
    std::vector<SeenBox> seen;

private:
    ModalPoller poller;
};

// Records ("caption: text") and closes every modal dialog while it lives.
class ModalRecorder {
public:
    ModalRecorder()
        : poller([this](QDialog* d) {
              QMessageBox* box = qobject_cast<QMessageBox*>(d);
              seen << d->windowTitle() + QStringLiteral(": ") + (box ? box->text() : QString());
              d->done(QDialog::Rejected);
          })
    {
    }
    QStringList seen;

private:
    ModalPoller poller;
};

// Chooses every item of the window's menus but except, as a user would
// (a disabled item does nothing); returns the texts of the enabled ones.
inline QStringList chooseEveryMenuItem(QMainWindow* window, QAction* except)
{
    QStringList enabled;
    for (QAction* menu : window->menuBar()->actions())
        for (QAction* item : menu->menu()->actions()) {
            if (item == except)
                continue;
            if (item->isEnabled())
                enabled << item->text();
            item->trigger();
        }
    return enabled;
}

// Lets the window system's activations arrive; true when window is the
// active window then.
inline bool endsActive(QWidget* window)
{
    for (int i = 0; i < 20 && QApplication::activeWindow() != window; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return QApplication::activeWindow() == window;
}

// Ends the test process (SIGALRM) when what runs meanwhile blocks for a
// minute: a hang would otherwise hold up the test run for ever.
class HangGuard {
public:
    HangGuard() { alarm(60); }
    ~HangGuard() { alarm(0); }
    HangGuard(const HangGuard&) = delete;
    HangGuard& operator=(const HangGuard&) = delete;
};

// Another program's hold on the accumulator file (this test process's own,
// named by accumulatorFilePath()): a descriptor of its own, whose lock it
// takes when asked and keeps until it is destroyed.
class AccumulatorHolder {
public:
    AccumulatorHolder() : fd(open(accumulatorFilePath(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
    ~AccumulatorHolder()
    {
        if (fd >= 0)
            close(fd);
    }
    AccumulatorHolder(const AccumulatorHolder&) = delete;
    AccumulatorHolder& operator=(const AccumulatorHolder&) = delete;

    bool lock() { return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0; }
    // The file's contents, replaced (under the lock) or read.
    void fill(const QByteArray& bytes)
    {
        if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes.constData(), bytes.size(), 0) != bytes.size())
            perror("AccumulatorHolder::fill");
    }
    QByteArray contents() const
    {
        QByteArray bytes;
        char buf[4096];
        ssize_t n;
        for (off_t at = 0; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
            bytes.append(buf, int(n));
        return bytes;
    }

private:
    int fd;
};

// A symbolic link planted at the accumulator file's name (this test
// process's own) in place of the file, pointing at target, which holds bytes
// of its own; both are removed at the end, and the next engine makes a new
// file.
class PlantedAccumulatorLink {
public:
    explicit PlantedAccumulatorLink(const QString& targetName)
        : target(QFile::encodeName(targetName)), bytes(4096, 'T')
    {
        QFile f(targetName);
        planted = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
        unlink(accumulatorFilePath());
        planted = planted && symlink(target.constData(), accumulatorFilePath()) == 0;
    }
    ~PlantedAccumulatorLink()
    {
        unlink(accumulatorFilePath());
        unlink(target.constData());
    }
    PlantedAccumulatorLink(const PlantedAccumulatorLink&) = delete;
    PlantedAccumulatorLink& operator=(const PlantedAccumulatorLink&) = delete;

    bool isPlanted() const { return planted; }
    // The log line of an engine that finds the link.
    static QString note()
    {
        return QStringLiteral("Cannot use %1 (a symbolic link): this GHT votes into a private "
                              "scratch file.")
            .arg(QString::fromLatin1(accumulatorFilePath()));
    }
    // Still a link to the target, and the target still holds its bytes.
    bool leftAsItWas() const
    {
        char to[4096];
        const ssize_t n = readlink(accumulatorFilePath(), to, sizeof to);
        QFile f(QFile::decodeName(target));
        return n >= 0 && QByteArray(to, int(n)) == target && f.open(QIODevice::ReadOnly) &&
               f.readAll() == bytes;
    }

private:
    QByteArray target;
    QByteArray bytes;
    bool planted = false;
};

// A temporary tree: root/run (the working directory while the object lives)
// and root/models.
class WorkTree {
public:
    WorkTree()
    {
        // Without it every path below would start at "/": stop here instead.
        if (!dir.isValid()) {
            fprintf(stderr, "WorkTree: no temporary directory: %s\n", qPrintable(dir.errorString()));
            abort();
        }
        char buf[4096];
        oldDir = getcwd(buf, sizeof buf) ? buf : "/";
        QDir(dir.path()).mkpath(QStringLiteral("run"));
        QDir(dir.path()).mkpath(QStringLiteral("models"));
        if (chdir(run().toLocal8Bit().constData()) != 0)
            perror("chdir");
    }
    ~WorkTree()
    {
        if (chdir(oldDir.c_str()) != 0)
            perror("chdir");
    }
    QString root() const { return dir.path(); }
    QString run() const { return dir.path() + QStringLiteral("/run"); }
    QString models() const { return dir.path() + QStringLiteral("/models"); }

    void writeModel(const QString& name, const QByteArray& text) const
    {
        QFile f(models() + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }

    // A 4 x 4 network in "nwork-16": black pixels fall into class 0
    // (dangerous, shade 0), everything lighter than mid-grey into class 15
    // (shade 255).
    void writeNetwork() const
    {
        KohonenNetwork net(4, 4, 3, 0.5f, 2.0f, 1000.0f, 1000.0f);
        for (int k = 0; k < 16; ++k)
            for (int i = 0; i < 3; ++i)
                net.neurons[k].weights[i] = k == 15 ? 1.0f : 0.0f;
        net.write((run() + QStringLiteral("/nwork-16")).toLocal8Bit().constData());
    }

private:
    QTemporaryDir dir;
    std::string oldDir;
};

// Contour text of a 32 x 32 square outline, one point every 2 pixels,
// centroid (16, 16).
inline QByteArray squareContour()
{
    QByteArray text;
    auto add = [&text](int x, int y) { text += QByteArray::number(x) + ' ' + QByteArray::number(y) + '\n'; };
    for (int x = 0; x < 32; x += 2)
        add(x, 0);
    for (int y = 0; y < 32; y += 2)
        add(32, y);
    for (int x = 32; x > 0; x -= 2)
        add(x, 32);
    for (int y = 32; y > 0; y -= 2)
        add(0, y);
    return text;
}

#endif
