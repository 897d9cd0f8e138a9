#ifndef INTERACTIVE_H
#define INTERACTIVE_H

#include <QDialog>

class QButtonGroup;

// "Displayed image": chooses which of the three images the image view shows.
// Visible from the end of an open to the next close; the user cannot close it.
class Interactive : public QDialog {
    Q_OBJECT
public:
    Interactive(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~Interactive() override;

    // Escape asks a dialog to close; this one stays.
    void reject() override;

    QButtonGroup* viewGroup;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void imgclick(int id);
};

#endif
