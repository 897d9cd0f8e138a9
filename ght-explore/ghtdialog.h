#ifndef GHTDIALOG_H
#define GHTDIALOG_H

#include <QDialog>

class QLineEdit;
class QPushButton;

// "GHT parameters" of ght-explore: the model file, chosen with "...", and the
// engine's pres, sres, accs, smin, smax.  A chosen model takes effect at once,
// also when the dialog then ends with Cancel; Ok stores the five values after
// checking them, and values the engine cannot use are refused with a note.
class DLG_ght : public QDialog {
    Q_OBJECT
public:
    DLG_ght(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~DLG_ght() override;

    // Rebuilds modelTable from modelPath with the current pres.
    void buildRTable();

    QPushButton* sel;
    QLineEdit* model;
    QLineEdit* pres;
    QLineEdit* smin;
    QLineEdit* smax;
    QLineEdit* sres;
    QLineEdit* accs;

private slots:
    void modelSelected();

protected slots:
    void accept() override;
};

#endif
