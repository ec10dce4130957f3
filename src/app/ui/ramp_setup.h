#pragma once
// The exam set-up's ramp planners, between the data windows and the header.

#include "app/ui/exam_data_windows.h"

namespace zorv {

// The set-up's ramp planner for "RAMPA" / "RAMPA LIVRE": opens with the
// header's earlier plan or the predicted defaults of the patient in the
// header; on "Iniciar Teste" the header takes the inputs and `rampLabels`
// the plan's first-half labels. False when the planner was closed.
bool RunSetupRampPlanner(SetupWindowContext& ctx, const QString& protocol, StageLabels& rampLabels, QWidget* parent);

}  // namespace zorv
