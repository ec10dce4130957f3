#pragma once
// What the exam start hands the exam window, from the records as the set-up
// left them: the exam settings of the configuration, the exam set-up (kind,
// protocol, stage table, predicted rates, recovery re-entry) and the
// patient line of the window's header strip. The main window and
// zorv88-tool build the window's run from these.

#include <QString>

#include "exam/exam_session.h"

namespace zorv {

struct ExamHeader;
struct ExamSetupState;
struct SystemConfig;

// The configuration values the exam runs with: ergometer control and model,
// automatic snapshots (effort, recovery schedule, kind), speed unit,
// operating mode, QRS beep.
ExamSettings ExamSettingsFromConfig(const SystemConfig& config);

// The exam as the set-up prepared it: kind, protocol and title of the
// header, the stage table and labels of the set-up state, the predicted
// heart rates, and whether the window reopens in Recovery.
ExamSetup ExamSetupFromRecords(const ExamHeader& header, const ExamSetupState& state);

// "NAME   58 a   71 kg   PHYSICIAN": the patient, age, weight and
// responsible physician; a part the header does not hold is left out.
QString ExamPatientLine(const ExamHeader& header);

}  // namespace zorv
