#ifndef DIALOGROWS_H
#define DIALOGROWS_H

// Building blocks of the parameter dialogs' layout: a vertical layout with
// border 5, rows of spacing 5, labels and edits with their object names, and
// the Ok/Cancel row.

class QDialog;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QString;
class QVBoxLayout;

namespace workbench {

// Gives the dialog its object name (when name is set) and modality, then its
// vertical layout with border 5 and default spacing.
QVBoxLayout* dialogLayout(QDialog* dialog, const char* name, bool modal);
QHBoxLayout* addRow(QVBoxLayout* layout);
QLabel* addLabel(QDialog* dialog, QHBoxLayout* row, const char* text, const char* name);
QLineEdit* addEdit(QDialog* dialog, QHBoxLayout* row, const char* name, const QString& text);
// "Ok" (the default button, connected to accept()) and "Cancel" (to
// reject()); the names are the full object names ("DLG_ght::ok").
void addOkCancel(QDialog* dialog, QHBoxLayout* row, const char* okName, const char* cancelName);

}  // namespace workbench

#endif
