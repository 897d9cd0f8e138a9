#ifndef DLG_GHT_H
#define DLG_GHT_H

#include "ghtdialogbase.h"

class QLineEdit;

// threat-scan's "GHT parameters": the engine's five and the search's len and
// intens, which must be numbers.
class DLG_ght : public GhtDialogBase {
    Q_OBJECT
public:
    DLG_ght(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);

protected:
    bool readOwnValues() override;
    void storeOwnValues() override;

private:
    QLineEdit* len;
    QLineEdit* intens;
    float lenValue = 0;
    float intensValue = 0;
};

#endif
