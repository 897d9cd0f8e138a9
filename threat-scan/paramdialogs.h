#ifndef PARAMDIALOGS_H
#define PARAMDIALOGS_H

// The two parameter dialogs both programs show alike: "Canny parameters" and
// "Kohonen parameters (read-only)".

#include <QDialog>

class QLineEdit;

// "Canny parameters": sigma, tlow, thigh.  Ok stores the three values after
// checking them; a value that does not convert, or a sigma outside the
// dialog's range, is refused with a note and the dialog stays open.
class DLG_canny : public QDialog {
    Q_OBJECT
public:
    // Beyond this the detector's kernel is larger than any image worth
    // opening on a desktop machine.
    static constexpr float maxSigma = 100.0f;

    DLG_canny(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~DLG_canny() override;

protected slots:
    void accept() override;

private:
    QLineEdit* sigma;
    QLineEdit* tlow;
    QLineEdit* thigh;
};

// "Kohonen parameters (read-only)": the network file and the dangerous
// classes, both fixed and disabled.
class DLG_nwork16 : public QDialog {
    Q_OBJECT
public:
    DLG_nwork16(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~DLG_nwork16() override;
};

#endif
