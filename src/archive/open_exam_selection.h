#pragma once
// The rules of the open-exam dialog without the window: the selection of
// exam folders by exam number and the patient's first letters, and where
// the folder list stands each time the dialog is shown.

#include <QString>
#include <QStringList>

namespace zorv {

struct ExamFolderSelection {
    QString exam;     // 10 characters, '?' = any
    QString patient;  // 3 characters, '?' = any
};

// The exam number upper-cased and padded on the left with '0' to 10 (empty:
// "??????????"); the patient text upper-cased, padded on the right with '?'
// and cut to 3.
ExamFolderSelection MakeExamFolderSelection(const QString& examText, const QString& patientText);

// An unaccented capital for a letter (À..Ä -> A, Ç -> C, ..., Ý, Ÿ -> Y, and
// the small forms likewise); other characters upper-cased.
QChar FoldToUnaccentedCapital(QChar c);

// A folder name "nnnnnnnnnn_NAME…" matches when its first 10 characters
// (upper-cased) equal the exam pattern where that is not '?', and its
// characters 12 to 14, folded, equal the patient letters where those are
// not '?'.
bool MatchesExamFolderSelection(const QString& folderName, const ExamFolderSelection& s);
QStringList FilterExamFolders(const QStringList& folderNames, const ExamFolderSelection& s);

// Folder the list shows when the dialog is shown: the exam root the first
// time; later the current folder, or its parent when it holds an exam
// header (*.ROS), or the root again when the folder is gone (resetBoxes).
struct OpenDialogStart {
    QString folder;
    bool resetBoxes = false;  // the selection boxes go back to "??????????" and "???"
    bool reselect = false;    // the selection runs again
};
OpenDialogStart OpenDialogFolder(bool firstActivation, const QString& currentFolder, const QString& examRoot);

}  // namespace zorv
