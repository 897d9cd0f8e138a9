#ifndef WINDOW_CHECKS_H
#define WINDOW_CHECKS_H

// Checks of what both programs' main windows share (their base class): the
// slots, the menus and their enabling, the log, the About boxes, "&Close"
// without an image, and the end of the event loop.  Each test binary links
// one program and runs these on its window.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTimer>

#include <vector>

#include "gui_support.h"
#include "mainwindowbase.h"
#include "paramdialogs.h"
#include "threatscan_support.h"

// Every main window's slots, then the program's own.
inline std::vector<SlotInfo> mainWindowSlots(std::vector<SlotInfo> own)
{
    using A = QMetaMethod::Access;
    std::vector<SlotInfo> all = {{"docanny()", A::Private}, {"donwork()", A::Private},
                                   {"open()", A::Public},     {"close()", A::Public},
                                   {"saveImage()", A::Public}, {"about()", A::Public},
                                   {"aboutQt()", A::Public}};
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

inline void expectParameterDialogMetaObjects()
{
    expectMetaObject(&DLG_canny::staticMetaObject, "DLG_canny", "QDialog",
                     {{"accept()", QMetaMethod::Protected}});
    expectMetaObject(&DLG_nwork16::staticMetaObject, "DLG_nwork16", "QDialog", {});
}

// The caption, the read-only log as the central widget, the three menus with
// their items in order ("&File" holding fileItems), "Save &image" second with
// identifier 1; every item enabled but greyed, none with a shortcut.
inline void expectMenus(MainWindowBase& w, const QStringList& fileItems, const QList<QAction*>& greyed)
{
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Threat detection"));
    EXPECT_EQ(w.centralWidget(), w.logView());
    EXPECT_TRUE(w.logView()->isReadOnly());

    EXPECT_EQ(actionTexts(w.menuBar()->actions()), (QStringList{"&File", "&Options", "&Help"}));
    EXPECT_EQ(actionTexts(w.fileMenu()->actions()), fileItems);
    EXPECT_EQ(actionTexts(w.optionsMenu()->actions()),
              (QStringList{"Kohonen neural network", "Canny edge detector", "Generalized HT"}));
    EXPECT_EQ(actionTexts(w.helpMenu()->actions()), (QStringList{"&About", "About &Qt"}));
    EXPECT_EQ(w.fileMenu()->actions()[1], w.saveImageAction());
    EXPECT_EQ(w.saveImageAction()->data().toInt(), 1);
    for (QMenu* m : {w.fileMenu(), w.optionsMenu(), w.helpMenu()})
        for (QAction* a : m->actions()) {
            EXPECT_EQ(a->isEnabled(), !greyed.contains(a)) << a->text().toStdString();
            EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
        }
}

// "&Close" without an image, twice: the window stays, "Save &image" stays
// greyed and the log keeps its text.
inline void expectCloseWithoutAnImageKeepsAll(MainWindowBase& w)
{
    w.show();
    w.log("kept");
    w.closeAction()->trigger();
    w.closeAction()->trigger();
    EXPECT_TRUE(w.isVisible()) << "\"&Close\" closes the image, not the window";
    EXPECT_FALSE(w.saveImageAction()->isEnabled());
    EXPECT_EQ(w.logView()->toPlainText(), QStringLiteral("kept"));
}

inline void expectLogAppendsAfterTheLastLine(MainWindowBase& w)
{
    w.log("first %d", 1);
    w.log("second %s", "line");
    EXPECT_EQ(w.logView()->toPlainText(), QStringLiteral("first 1\nsecond line"));
}

inline void expectAboutBoxes(MainWindowBase& w)
{
    std::vector<SeenBox> seen;
    answerNextBox(&seen);
    w.aboutAction()->trigger();
    answerNextBox(&seen);
    w.aboutQtAction()->trigger();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].caption, QStringLiteral("Threat detection"));
    EXPECT_EQ(seen[0].text, QStringLiteral("This is only a RESEARCH PROJECT!"));
    EXPECT_EQ(seen[0].parent, &w);
    EXPECT_EQ(seen[1].caption, QStringLiteral("Threat detection"));
    EXPECT_EQ(seen[1].parent, &w);
}

// With the other windows shown, "E&xit" (viaExit) or closing the main window
// ends the event loop with status 0; the other windows do not hold it.
inline void expectTheLoopEnds(MainWindowBase& w, bool viaExit, const QList<QWidget*>& others)
{
    w.show();
    for (QWidget* other : others)
        other->show();
    if (viaExit)
        QTimer::singleShot(0, w.exitAction(), &QAction::trigger);
    else
        QTimer::singleShot(0, &w, [&w] { static_cast<QWidget&>(w).close(); });
    EXPECT_EQ(execWithDeadline(), 0) << (viaExit ? "E&xit" : "window close");
}

#endif
