#pragma once
// The recording analysis window TfrmAnaGrava as a step: of the exam loops
// (after the exam window; "ENCERRAR" finishes the exam) and of the review
// of an opened exam. It reads the working set's recording files.

#include "app/ui/results_steps.h"

namespace zorv {

// The step's window on the records in memory; Ok for "Avança", Cancel for
// "Volta", Finish for "ENCERRAR".
StepResult RunRecordingStep(const ResultsStepsContext& ctx);

// Adds the step to `steps` unless a window for it is there already.
void AddRecordingStep(ExamLoopSteps& steps, const ResultsStepsContext& ctx);

}  // namespace zorv
