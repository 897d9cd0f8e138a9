#ifndef DLG_GHT_H
#define DLG_GHT_H

#include <QDialog>

class QLineEdit;

// "GHT parameters": the engine's pres, sres, accs, smin, smax and the search's
// len and intens.  Ok stores them after checking them; values the engine
// cannot use are refused with a note and the dialog stays open.
class DLG_ght : public QDialog {
    Q_OBJECT
public:
    DLG_ght(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    ~DLG_ght() override;

    QLineEdit* pres;
    QLineEdit* smin;
    QLineEdit* smax;
    QLineEdit* sres;
    QLineEdit* accs;
    QLineEdit* len;
    QLineEdit* intens;

protected slots:
    void accept() override;
};

#endif
