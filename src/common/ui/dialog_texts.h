#pragma once
// What the dialogs of the application frame share besides the numbered
// texts: the few texts the table does not hold (in both languages), the
// check that typed text fits the Windows-1252 records, Qt's own
// translations for the standard dialogs, and the button texts of our
// message boxes in the current language.

#include <QString>
#include <utility>
#include <vector>

class QFileDialog;
class QLabel;
class QWidget;
class QLineEdit;
class QMessageBox;

namespace zorv {

class ErrorDisplay;
class UiTextTable;

bool IsSpanish(const UiTextTable& texts);

// "This function is not available yet" for commands whose windows do not exist yet.
QString NotYetAvailableText(const UiTextTable& texts);
// The box `caption` holds characters a record cannot store.
QString UnstorableCharactersText(const UiTextTable& texts, const QString& caption, const QString& characters);
// A folder chosen outside the data folders, which no path of the
// configuration can name.
QString FolderOutsideDataRootText(const UiTextTable& texts, const QString& folder);
// The data folder cannot be written (start-up).
QString DataRootNotWritableText(bool spanish, const QString& folder);
// A patient typed while no patient table exists is not kept.
QString NoTableForNewPatientText(const UiTextTable& texts);
// "Criar BD" with an exam root that is missing or holds no folder: the
// tables would be left empty; asked before going on.
QString EmptyExamRootQuestionText(const UiTextTable& texts, const QString& root);
// Another rebuild of the same database folder is running.
QString RebuildRunningText(const UiTextTable& texts);
// One line under "Criar BD" on a first run without a database.
QString CreateDatabaseHintText(const UiTextTable& texts);

// Printing during the exam is on and no printer is available (said when
// the exam window opens).
QString NoPrinterText(const UiTextTable& texts);
// At the end of the exam: `count` registers found no printer; save them as a PDF?
QString UnprintedRegistersQuestionText(const UiTextTable& texts, int count);

// Checks that every box's text can be stored as Windows-1252; on the first
// that cannot, shows UnstorableCharactersText through `errors` (and in
// `inline` when given), puts the focus on the box and returns false.
// Each entry: the box and the caption the operator knows it by.
bool CheckStorableText(const std::vector<std::pair<QLineEdit*, QString>>& boxes, ErrorDisplay& errors,
                       const UiTextTable& texts, QLabel* inlineMessage = nullptr);

// Loads Qt 6's own translations (file dialogs, standard buttons, context
// menus of text boxes) for the language: 0 Portuguese, 1 Spanish, and makes
// that language's locale the default one (dates and month names the
// widgets format). False when the translations were not found.
bool SelectQtTranslations(int idioma);

// Qt's own file dialogs (not the desktop's), which speak the program's
// language: their texts come from Qt's translations and the dates and sizes
// of their detail view are written in the default locale (the host's own
// locale would show English month names). Empty when cancelled.
void LocalizeFileDialog(QFileDialog& dialog);
QString ChooseExistingFolder(QWidget* parent, const QString& title, const QString& start);
QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& start, const QString& filters);

// Sets the texts of a message box's standard buttons from the table (Sim,
// Não, OK, Cancelar / Sí, No, Aceptar, Cancelar).
void TranslateButtons(QMessageBox& box, const UiTextTable& texts);

// The red line inside a dialog where its refusals are said (hidden until
// there is something to say), named "lbMensagem".
QLabel* MakeInlineMessageLabel(QWidget* parent);

}  // namespace zorv
