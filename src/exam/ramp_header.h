#pragma once
// The ramp plan's inputs as the exam header keeps them (RampaVi, RampaVf,
// RampaIf, RampaIi, RampaTempo, RampaExercicio, RampaVO2), read back and
// written by the set-up's planners and by the live adjustments.

#include <string_view>

#include "exam/exam_header.h"
#include "protocols/ramp_planner.h"

namespace zorv {

// The header holds an earlier plan of this exam: a target VO2 is stored.
bool HeaderHasRampPlan(const ExamHeader& h);
// The inputs held by the header for `protocol` ("RAMPA LIVRE" is the free
// ramp) on `model`; values that are not finite read as 0, a duration
// outside 8 … 12 as 10.
RampInputs RampInputsFromHeader(const ExamHeader& h, std::string_view protocol, int model);
// Writes the inputs: RampaVi, RampaVf, RampaIf, RampaTempo, RampaVO2 and,
// fixed ramp, RampaExercicio, free ramp, RampaIi (RampaVO2 the final VO2).
void StoreRampInHeader(const RampInputs& in, ExamHeader& h);
// The patient's body from the header: sex (UiText 116 "Feminino" given as
// `femaleText`), age, height (Estatura in metres × 100) and weight.
PatientBody PatientBodyFromHeader(const ExamHeader& h, std::string_view femaleText);

}  // namespace zorv
