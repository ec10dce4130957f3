// ramp plan --kind fixed|free --model N --vi MPH --minutes T [--vo2 X]
//           [--exercise walk|run] [--vf MPH] [--if PCT] [--ii PCT]
//           [--sex M|F --age A --height CM --weight KG --formula NAME]
// ramp adjust … the same options … --at-minute B --op OP [--op OP …]
//
// The ramp planner without its window: the predicted VO2, the target, the
// final speed and grade, the 15-minute plan (speed in 0.1 MPH, grade in
// 0.5 %) and the stage halves the treadmill is sent, as one JSON object.
// `adjust` applies the exam's live adjustments in order, with minute B
// running (0: before the exercise).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "protocols/ramp_planner.h"
#include "ramp_tool.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

bool Number(const std::string& v, double& out) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end || !std::isfinite(d)) return false;
    out = d;
    return true;
}

std::string Fixed2(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", std::isfinite(v) ? v : 0.0);
    return buf;
}

std::string Half(const StageValues& v) {
    return "{\"label\": " + JsonString(QString::fromLatin1(v.label)) +
           ", \"speed_code\": " + std::to_string(v.speedCode) + ", \"grade_code\": " + std::to_string(v.gradeCode) +
           ", \"speed_digits\": \"" + std::string(v.speedDigits, 4) + "\", \"grade_digits\": \"" +
           std::string(v.gradeDigits, 4) + "\"}";
}

}  // namespace

bool ParseRampOptions(const std::vector<std::string>& args, std::size_t from, bool adjust, RampRequest& r,
                      std::string& error) {
    bool haveKind = false, haveModel = false, haveVi = false, haveMinutes = false;
    std::optional<double> vo2, vf, gf, gi;
    std::optional<RampExercise> exercise;
    bool haveBody = false;
    std::string formula = "Tradicional";
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (i + 1 >= args.size()) {
            error = "option " + a + " needs a value";
            return false;
        }
        const std::string& v = args[++i];
        double d = 0;
        auto num = [&](double lo, double hi) {
            if (!Number(v, d) || d < lo || d > hi) {
                error = "option " + a + ": " + v + " is not a number from " + Fixed2(lo) + " to " + Fixed2(hi);
                return false;
            }
            return true;
        };
        if (a == "--kind") {
            if (v != "fixed" && v != "free") return error = "--kind is fixed or free", false;
            r.in.kind = v == "free" ? RampKind::Free : RampKind::Fixed;
            haveKind = true;
        } else if (a == "--model") {
            if (!num(0, 8) || d != std::trunc(d)) return error = "--model is 0 … 8", false;
            r.in.model = static_cast<int>(d);
            haveModel = true;
        } else if (a == "--vi") {
            if (!num(0, 20)) return false;
            r.in.vi = d;
            haveVi = true;
        } else if (a == "--minutes") {
            if (!num(8, 12) || d != std::trunc(d)) return error = "--minutes is 8 … 12", false;
            r.in.minutes = static_cast<int>(d);
            haveMinutes = true;
        } else if (a == "--vo2") {
            if (!num(0, 200)) return false;
            vo2 = d;
        } else if (a == "--exercise") {
            if (v != "walk" && v != "run") return error = "--exercise is walk or run", false;
            exercise = v == "run" ? RampExercise::Running : RampExercise::Walking;
        } else if (a == "--vf") {
            if (!num(0, 20)) return false;
            vf = d;
        } else if (a == "--if") {
            if (!num(0, 26)) return false;
            gf = d;
        } else if (a == "--ii") {
            if (!num(0, 26)) return false;
            gi = d;
        } else if (a == "--sex") {
            if (v != "M" && v != "F") return error = "--sex is M or F", false;
            r.body.female = v == "F";
            haveBody = true;
        } else if (a == "--age") {
            if (!num(1, 120)) return false;
            r.body.ageYears = d;
            haveBody = true;
        } else if (a == "--height") {
            if (!num(30, 250)) return false;
            r.body.heightCm = d;
            haveBody = true;
        } else if (a == "--weight") {
            if (!num(1, 400)) return false;
            r.body.weightKg = d;
            haveBody = true;
        } else if (a == "--formula") {
            formula = v;
        } else if (adjust && a == "--at-minute") {
            if (!num(0, 15) || d != std::trunc(d)) return error = "--at-minute is 0 … 15", false;
            r.atMinute = static_cast<int>(d);
        } else if (adjust && a == "--op") {
            const auto op = RampOpByName(v);
            if (!op) return error = "--op is up, down, speed-up, speed-down, grade-up or grade-down", false;
            r.ops.push_back(*op);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    if (!haveKind || !haveModel || !haveVi || !haveMinutes) {
        error = "--kind, --model, --vi and --minutes are needed";
        return false;
    }
    if (adjust && r.ops.empty()) {
        error = "--op is needed";
        return false;
    }
    const auto f = Vo2FormulaByName(formula);
    if (!f) {
        error = "--formula is one of Tradicional, Wasserman, Neder, Cooper, Jones1, Jones2, Blackie";
        return false;
    }
    if (haveBody) {
        if (r.body.ageYears <= 0 || r.body.heightCm <= 0 || r.body.weightKg <= 0) {
            error = "--sex, --age, --height and --weight go together";
            return false;
        }
        r.predicted = PredictVo2(*f, r.body);
    }
    if (r.in.kind == RampKind::Fixed && !vo2 && !r.predicted) {
        error = "a fixed ramp needs --vo2 or the patient (--sex --age --height --weight)";
        return false;
    }
    // The planner's opening values for the target, then what was given.
    const double target = vo2 ? *vo2 : r.predicted ? r.predicted->vo2 : 0.0;
    const RampInputs given = r.in;
    r.in = DefaultRampInputs(given.kind, given.model, target);
    r.in.vi = given.vi;
    r.in.minutes = given.minutes;
    if (exercise && *exercise != r.in.exercise) {
        r.in.exercise = *exercise;
        r.in.vf = 3.7;  // walking: the planner's final speed; running computes its own
        r.in.gradeFinal = 0;
    }
    if (vf) r.in.vf = *vf;
    if (gf) r.in.gradeFinal = *gf;
    if (gi) r.in.gradeInitial = *gi;
    // "Atualizar": the fixed ramp's final speed and grade from the target;
    // a walking ramp given its final grade and no target takes the target
    // from its final speed and grade.
    if (r.in.kind == RampKind::Fixed) {
        if (r.in.exercise == RampExercise::Walking && gf && !vo2) {
            r.in.targetVo2 = WalkingTargetFrom(r.in.vf, r.in.gradeFinal);
            if (!(r.in.vi >= 1.0)) r.refusal = RampRefusal::InitialSpeedLow;
        } else {
            r.refusal = FixedRampFinal(r.in);
        }
    } else if (!(r.in.vi >= 1.0)) {
        r.refusal = RampRefusal::InitialSpeedLow;
    }
    return true;
}

std::string RampJson(const RampRequest& r, const RampPlan& plan) {
    const RampInputs& in = r.in;
    const bool refused = r.refusal != RampRefusal::None;
    const double finalVo2 = in.kind == RampKind::Free              ? FreeRampVo2(in.vf, in.gradeFinal)
                            : in.exercise == RampExercise::Running ? RunningVo2(in.vf, in.gradeFinal)
                                                                   : WalkingVo2(in.vf, in.gradeFinal);
    const double target = in.kind == RampKind::Free ? finalVo2 : in.targetVo2;
    std::string s = "{\"predicted_vo2\": " + (r.predicted ? Fixed2(r.predicted->vo2) : std::string("null")) +
                    ", \"target_vo2\": " + Fixed2(target) + ", \"final_speed_mph\": " + Fixed2(in.vf) +
                    ", \"final_grade_pct\": " + Fixed2(in.gradeFinal) + ", \"final_vo2\": " + Fixed2(finalVo2) +
                    ", \"minutes\": [";
    if (!refused) {
        for (int k = 0; k < kRampMinutes; ++k) {
            const auto i = static_cast<std::size_t>(k);
            s += (k ? ", " : "") + std::string("{\"minute\": ") + std::to_string(k + 1) +
                 ", \"speed\": " + std::to_string(plan.speed[i]) + ", \"grade\": " + std::to_string(plan.grade[i]) +
                 "}";
        }
    }
    s += "], \"stages\": [";
    if (!refused) {
        const RampStages st = BuildRampStages(plan);
        for (int k = 0; k < kStageSlots; ++k) {
            const auto i = static_cast<std::size_t>(k);
            s += (k ? ", " : "") + std::string("{\"stage\": ") + std::to_string(k + 1) +
                 ", \"first\": " + Half(st.table.stage[i]) + ", \"second\": " + Half(st.second[i]) + "}";
        }
    }
    s += "], \"refused\": ";
    switch (r.refusal) {
        case RampRefusal::None: s += "null"; break;
        case RampRefusal::RunningBelow35: s += "570"; break;
        case RampRefusal::WalkingAbove56: s += "571"; break;
        case RampRefusal::InitialSpeedLow: s += JsonString(QString::fromLatin1(kRampInitialSpeedText)); break;
    }
    return s + "}";
}

bool ParseRampOptionText(const std::string& text, RampRequest& r, std::string& error) {
    std::istringstream words(text);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    return ParseRampOptions(args, 0, false, r, error);
}

int RunRamp(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    const bool plan = !args.empty() && args[0] == "plan";
    const bool adjust = !args.empty() && args[0] == "adjust";
    if (!plan && !adjust) {
        std::fprintf(err, "zorv88-tool ramp plan|adjust --kind fixed|free --model N --vi MPH --minutes T …\n");
        return 2;
    }
    RampRequest r;
    std::string error;
    if (!ParseRampOptions(args, 1, adjust, r, error)) {
        std::fprintf(err, "zorv88-tool ramp %s: %s\n", args[0].c_str(), error.c_str());
        return 2;
    }
    RampPlan p = PlanRamp(r.in);
    if (adjust && r.refusal == RampRefusal::None) {
        for (const RampOp op : r.ops) {
            const bool done = r.in.kind == RampKind::Fixed ? AdjustFixedRamp(r.in, p, op)
                                                           : AdjustFreeRamp(r.in, p, op, r.atMinute - 1);
            if (!done) {
                std::fprintf(err, "zorv88-tool ramp adjust: this operation does not apply to a %s ramp\n",
                             r.in.kind == RampKind::Fixed ? "fixed" : "free");
                return 2;
            }
        }
    }
    std::fprintf(out, "%s\n", RampJson(r, p).c_str());
    return 0;
}

}  // namespace zorv::tool
