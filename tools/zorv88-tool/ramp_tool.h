#pragma once
// zorv88-tool's ramp commands and the ramp options the exam commands share.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "protocols/ramp_planner.h"

namespace zorv::tool {

// The ramp options of `ramp plan` / `ramp adjust` and of `exam simulate
// --ramp`: the inputs after the planner's "Atualizar", the predicted VO2
// when the patient was given, the refusal, and for `adjust` the running
// minute and the operations.
struct RampRequest {
    RampInputs in;
    PatientBody body;
    std::optional<PredictedVo2> predicted;
    RampRefusal refusal = RampRefusal::None;
    int atMinute = 0;
    std::vector<RampOp> ops;
};
bool ParseRampOptions(const std::vector<std::string>& args, std::size_t from, bool adjust, RampRequest& r,
                      std::string& error);
// The options given as one text ("--kind fixed --model 0 …").
bool ParseRampOptionText(const std::string& text, RampRequest& r, std::string& error);
// The JSON object of a plan.
std::string RampJson(const RampRequest& r, const RampPlan& plan);
int RunRamp(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace zorv::tool
