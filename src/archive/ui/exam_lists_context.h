#pragma once
// What the windows of the exam lists are given by the main window: the
// tables, the records of the exam in memory, the set-up mode, and the
// commands of other rooms they run (the loader, the unsaved-exam question,
// the review sequence, the report windows, the print dialog, the ECG page,
// the export window).

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "archive/exam_archive.h"
#include "archive/exam_lists.h"

namespace zorv {

class ErrorDisplay;
class PatientDatabase;
class UiTextTable;

struct ExamListsContext {
    PatientDatabase& db;
    ExamHeader& header;
    ExamResults& results;
    const UiTextTable& texts;
    ErrorDisplay& errors;
    QString examRoot;    // host path of DirDefaultTrechos
    QString workingSet;  // host path of TMP
    int& setupMode;      // 0 new, 1 completing, 2 review
    // Loads an exam folder into the working set; true when it was loaded.
    std::function<bool(const QString& folder, LoadFiles files)> load;
    // The review sequence of the exam in memory in the current set-up mode;
    // true when its last window closed with OK.
    std::function<bool()> runReview;
    // A report window on the exam in memory; nullopt when it is not built
    // yet (a completion passes over it, a reading says so).
    std::function<std::optional<StepAnswer>(ReportStep)> showReport;
    // The print dialog with "Relatório" checked.
    std::function<void()> printExam;
    // Snapshot n of the working set as its register page.
    std::function<void(int snapshot)> showEcg;
    // "Exportar…" on an exam folder.
    std::function<void(const QString& folder)> exportExam;
    // The referring physicians (INDICA.TXT).
    QStringList physicians;
    // Test seam: answers a question box (true for Yes); unset: the error display's.
    std::function<bool(const QString& title, const QString& text)> ask;
};

}  // namespace zorv
