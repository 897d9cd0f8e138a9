#ifndef GHTDIALOG_H
#define GHTDIALOG_H

#include "ghtdialogbase.h"

class QLineEdit;

// ght-explore's "GHT parameters": the model file, chosen with "...", above
// the engine's five.  A chosen model takes effect at once, also when the
// dialog then ends with Cancel.
class DLG_ght : public GhtDialogBase {
    Q_OBJECT
public:
    DLG_ght(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);

    // Rebuilds modelTable from modelPath with the current pres.
    void buildRTable();

private slots:
    void modelSelected();

private:
    QLineEdit* model;
};

#endif
