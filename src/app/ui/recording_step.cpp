#include "app/ui/recording_step.h"

#include "analysis/exercise_results.h"
#include "analysis/ui/recording_analysis_window.h"
#include "app/workstation.h"
#include "common/error_display.h"
#include "common/ui/dialog_texts.h"
#include "protocols/treadmill_protocols.h"
#include "report/report_data.h"

namespace zorv {

StepResult RunRecordingStep(const ResultsStepsContext& ctx) {
    Workstation& ws = ctx.ws;
    const QString workingSet = ws.paths.WorkingSet();
    RecordingAnalysisContext analysis{WorkingSetRecording(workingSet), workingSet, ws.header, ws.results, ws.texts,
                                      ws.services.errors};
    analysis.deriv13 = ws.config.Deriv13;
    analysis.setupMode = ctx.setup.mode;
    const bool kmh = ws.config.UnVel != 0;
    if (kmh) analysis.stageToKmh = StageLabelToKmh;
    // "ENCERRAR" of a new exam keeps what the exercise reached: the current
    // stage's speed and grade, Bruce's duration or the cycle's load.
    const ExerciseEnd& end = ctx.exerciseEnd;
    analysis.storeReached = [&ws, &end, kmh](ExamResults& r) {
        const std::optional<LiveExerciseValues> live = LiveValuesOf(end);
        if (live) ProposeFromExerciseEnd(r, ResultsLayoutFor(ws.header, ws.texts, kmh), *live);
    };
    // Prints go to the document the loop was given (tests: a PDF), else the
    // default printer. The text and free-format report windows are not part
    // of the program yet: the report kind is set and the operator is told.
    AnaGravaContext context{analysis, report::SettingsFromConfig(ws.config, ws.paths), ctx.openReport,
                            [&ws](int) { ws.services.errors.ShowMessage(ws.texts.Text(47), NotYetAvailableText(ws.texts)); },
                            {}};
    TfrmAnaGrava window(context, ctx.parent);
    const int answer = ctx.run ? ctx.run(window) : window.exec();
    if (window.Result() == AnalysisResult::Finish) return StepResult::Finish;
    return answer == QDialog::Accepted ? StepResult::Ok : StepResult::Cancel;
}

void AddRecordingStep(ExamLoopSteps& steps, const ResultsStepsContext& c) {
    if (steps.windows.count(ReviewStep::AnaGrava) != 0 && steps.windows.at(ReviewStep::AnaGrava)) return;
    const ResultsStepsContext* ctx = &c;
    // The context lives as long as the loop that runs these steps.
    steps.windows[ReviewStep::AnaGrava] = [ctx] { return RunRecordingStep(*ctx); };
}

}  // namespace zorv
