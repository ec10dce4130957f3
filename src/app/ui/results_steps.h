#pragma once
// The windows that close an exam in the exam loops: the exercise results
// (TfrmResultT), the calculations (TfrmCalculos) and the resting-ECG
// results (TfrmResultR), each created on the records in memory when its
// step comes, and the resting-ECG report its "IMPRIME" prints.

#include <QDialog>
#include <functional>
#include <memory>

#include "analysis/exercise_results.h"
#include "app/exam_setup.h"
#include "exam/exam_session.h"

namespace zorv {

namespace report {
class ReportDocument;
}

struct ResultsStepsContext {
    Workstation& ws;
    const ExamSetupState& setup;  // the set-up mode (0 new, 1 incomplete, 2 review)
    // The end of the exercise of the exam window this run showed (mode 0).
    const ExerciseEnd& exerciseEnd;
    // Proposals once per exam run: one memo for the whole run.
    ResultsProposalMemo& proposals;
    QWidget* parent = nullptr;
    // Runs a window modally (tests replace it); by default exec().
    std::function<int(QDialog&)> run;
    // The document the resting-ECG report is printed on; unset: the
    // default printer (none: the operator is told).
    std::function<std::unique_ptr<report::ReportDocument>()> openReport;
};

// Adds the ResultT, Calculos and ResultR windows to `steps`.
void AddResultsSteps(ExamLoopSteps& steps, const ResultsStepsContext& ctx);

// The live values the results form proposes from, for an ended exercise.
std::optional<LiveExerciseValues> LiveValuesOf(const ExerciseEnd& end);

// Prints the resting-ECG report of the working set (its rest registers) on
// `doc`; false when the working set holds no exam.
bool PrintRestingReport(Workstation& ws, report::ReportDocument& doc);

}  // namespace zorv
