#include "protocols/ramp_planner.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byte_record.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {
namespace {

// Coefficients of the VO2 formulas (speed in MPH, grade in %).
constexpr double kWalkSpeed = 2.68278645;
constexpr double kWalkGrade = 0.482805;
constexpr double kRunSpeed = 5.36396355;
constexpr double kRunGrade = 0.2414025;
// Running speed per VO2 above rest, in the plan and for the faster models.
constexpr double kRunSpeedPerVo2 = 0.1864106626899059;
// The walking default grade per VO2 above 13.4.
constexpr double kWalkDefaultGradePerVo2 = 0.5599104143337066;
constexpr double kKmhPerMph = 1.60935;
constexpr double kMphPerKmh = 0.6213688756330196;
constexpr double kMphPerSpeedCode = 0.04142459170886797;

// x + 0.5 truncated toward zero; a value that is not finite gives `fallback`.
int R(double x, int fallback) {
    if (!std::isfinite(x)) return fallback;
    const double r = std::trunc(x + 0.5);
    if (r > 32767.0) return 32767;
    if (r < -32768.0) return -32768;
    return static_cast<int>(r);
}

int TruncTenths(double mph) {
    if (!std::isfinite(mph)) return 0;
    return static_cast<int>(std::trunc(std::clamp(mph, -3000.0, 3000.0) * 10.0));
}

double Finite(double x, double fallback) { return std::isfinite(x) ? x : fallback; }

int ClampMinutes(int t) { return std::clamp(t, 8, 12); }

// The lowest planned speed: the initial speed in tenths, never below 0.
int LowSpeed(const RampInputs& in, int cap) { return std::clamp(TruncTenths(in.vi), 0, cap); }

std::int16_t S16(int v) { return static_cast<std::int16_t>(v); }

void Digits(char (&out)[5], int value) {
    value = std::clamp(value, 0, 9999);
    std::snprintf(out, sizeof out, "%04d", value);
}

RampPlan PlanFixed(const RampInputs& in) {
    const RampModelLimits lim = RampLimitsOf(in.model);
    const int T = ClampMinutes(in.minutes);
    const double vi = Finite(in.vi, 0);
    const double vf = Finite(in.vf, vi);
    const double gf = Finite(in.gradeFinal, 0);
    const double target = Finite(in.targetVo2, 0);
    RampPlan plan;
    if (in.exercise == RampExercise::Running) {
        const int low = LowSpeed(in, lim.capTenths);
        const double vo2i = 3.5 + kRunSpeed * vi;
        plan.startSpeed = S16(low);
        plan.startGrade = 0;
        const double p = (target - vo2i) / (T - 0.5);
        auto capGrade = [&](int k) {
            double g = ((k - T + 1) * p + target - lim.planVo2AtTop) * lim.planGradePerVo2;
            g = std::clamp(Finite(g, 0), 0.0, 26.0);
            return R(g * 2, 0);
        };
        if (gf > 0) {
            double vx = (target - (target - vo2i) / (T - 1) - 3.5) * kRunSpeedPerVo2;
            vx = std::min(vx, lim.highestSpeedMph);
            const double m = (vx - vi) / (T - 1.5);
            for (int k = 0; k < kRampMinutes; ++k) {
                int speed = R((0.5 * m + vi + m * k) * 10, low);
                int grade = 0;
                if (k == T - 1) {
                    speed = R(vf * 10, low);
                    grade = R(gf * 2, 0);
                } else if (speed >= lim.reachTenths) {
                    grade = capGrade(k);
                    speed = lim.capTenths;
                }
                plan.speed[static_cast<std::size_t>(k)] = S16(std::clamp(speed, low, lim.capTenths));
                plan.grade[static_cast<std::size_t>(k)] = S16(std::clamp(grade, 0, kRampMaxGradeHalf));
            }
        } else {
            const double m = (vf - vi) / (T - 0.5);
            for (int k = 0; k < kRampMinutes; ++k) {
                int speed = R((0.5 * m + vi + m * k) * 10, low);
                int grade = 0;
                if (speed >= lim.capTenths) {
                    grade = capGrade(k);
                    speed = lim.capTenths;
                }
                plan.speed[static_cast<std::size_t>(k)] = S16(std::clamp(speed, low, lim.capTenths));
                plan.grade[static_cast<std::size_t>(k)] = S16(std::clamp(grade, 0, kRampMaxGradeHalf));
            }
        }
        return plan;
    }
    // Walking: never faster than 9.9 MPH, the final speed not below the
    // initial one (a final speed of 0 would divide by zero).
    const int cap = std::min(99, lim.capTenths);
    const int low = LowSpeed(in, cap);
    const double vo2i = (vi + 0.1) * kWalkSpeed + 3.5;
    plan.startSpeed = S16(std::min(low + 1, cap));
    plan.startGrade = 0;
    const double p = std::max(0.0, Finite((target - vo2i) / (T - 0.5), 0));
    const double m = (std::max(vf, vi) - vi) / T;
    for (int k = 0; k < kRampMinutes; ++k) {
        const double v = (k + 1) * m + vi;
        const int speed = std::clamp(R(v * 10, low), low, cap);
        int grade = 0;
        if (v > 0) grade = R(((k + 0.5) * p + vo2i - 3.5 - 2.68225 * v) / (0.482 * v) * 2, 0);
        plan.speed[static_cast<std::size_t>(k)] = S16(speed);
        plan.grade[static_cast<std::size_t>(k)] = S16(std::clamp(grade, 0, kRampMaxGradeHalf));
    }
    return plan;
}

RampPlan PlanFree(const RampInputs& in) {
    const RampModelLimits lim = RampLimitsOf(in.model);
    const int T = ClampMinutes(in.minutes);
    const double vi = Finite(in.vi, 0);
    const double ii = Finite(in.gradeInitial, 0);
    const int low = LowSpeed(in, lim.capTenths);
    const double speedStep = (std::max(Finite(in.vf, vi), vi) - vi) / T;
    const double gradeStep = (Finite(in.gradeFinal, ii) - ii) / T;
    RampPlan plan;
    plan.startSpeed = S16(low);
    plan.startGrade =
        S16(std::clamp(static_cast<int>(std::trunc(std::clamp(ii, 0.0, 26.0) * 2)), 0, kRampMaxGradeHalf));
    for (int k = 0; k < kRampMinutes; ++k) {
        const int speed = R(((k + 1) * speedStep + vi) * 10, low);
        const int grade = R(((k + 1) * gradeStep + ii) * 2, 0);
        plan.speed[static_cast<std::size_t>(k)] = S16(std::clamp(speed, low, lim.capTenths));
        plan.grade[static_cast<std::size_t>(k)] = S16(std::clamp(grade, 0, kRampMaxGradeHalf));
    }
    return plan;
}

}  // namespace

RampModelLimits RampLimitsOf(int model) {
    if (model == 6) return {18.6, 186, 187, 103.5, 0.2222222222222222, 103.5, 0.2222222222222222, kRunSpeedPerVo2};
    if (model == 5 || model == 7 || model == 8)
        return {14.9, 149, 150, 83.5, 0.2777777777777778, 83.5, 0.2777777777777778, kRunSpeedPerVo2};
    return {9.8, 99, 100, 56.07, 0.42265426880811496, 56.61, 0.41841004184100417, 0.18642803877703207};
}

double WalkingVo2(double mph, double g) { return 3.5 + kWalkSpeed * mph + kWalkGrade * mph * g; }
double RunningVo2(double mph, double g) { return 3.5 + kRunSpeed * mph + kRunGrade * mph * g; }
double FreeRampVo2(double mph, double g) { return (g * 0.01 + 0.073) * (mph * 1.8 * 26.8225); }
double Mets(double vo2) { return vo2 * 0.2857142857142857; }

const char* Vo2FormulaName(Vo2Formula f) {
    switch (f) {
        case Vo2Formula::Tradicional: return "Tradicional";
        case Vo2Formula::Wasserman: return "Wasserman";
        case Vo2Formula::Neder: return "Neder";
        case Vo2Formula::Cooper: return "Cooper";
        case Vo2Formula::Jones1: return "Jones 1";
        case Vo2Formula::Jones2: return "Jones 2";
        case Vo2Formula::Blackie: return "Blackie";
    }
    return "Tradicional";
}

std::optional<Vo2Formula> Vo2FormulaByName(const std::string& name) {
    auto squeeze = [](const std::string& s) {
        std::string out;
        for (const char c : s)
            if (c != ' ' && c != '_' && c != '-') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    const std::string wanted = squeeze(name);
    for (int i = 0; i < kVo2FormulaCount; ++i) {
        const auto f = static_cast<Vo2Formula>(i);
        if (squeeze(Vo2FormulaName(f)) == wanted) return f;
    }
    return std::nullopt;
}

PredictedVo2 PredictVo2(Vo2Formula formula, const PatientBody& b) {
    const double A = b.ageYears, H = b.heightCm, W = b.weightKg;
    const bool f = b.female;
    PredictedVo2 out;
    out.used = formula;
    double v = 0;
    switch (formula) {
        case Vo2Formula::Tradicional: break;
        case Vo2Formula::Wasserman: {
            if (A < 18) {
                out.refusal = Vo2Refusal::Minors;
                break;
            }
            const double a = std::max(A, 30.0);
            if (!f) {
                const double wp = 0.79 * H - 60.7;
                v = W >= wp ? ((50.72 - 0.372 * a) * wp + (W - wp) * 6) * 1.11 / W
                            : (50.72 - 0.372 * a) * ((W + wp) / 2) * 1.11 / W;
            } else {
                const double wp = 0.65 * H - 42.8;
                v = W >= wp ? ((22.78 - 0.17 * a) * (wp + 43) + (W - wp) * 6) * 1.11 / W
                            : (22.78 - 0.17 * a) * ((W + wp + 86) / 2) * 1.11 / W;
            }
            break;
        }
        case Vo2Formula::Neder:
            v = f ? (7.4 * H + 372 + 7.5 * W - 13.7 * A) / W : (9.8 * H + 702 + 12.5 * W - 24.3 * A) / W;
            break;
        case Vo2Formula::Cooper:
            if (A > 18) {
                out.refusal = Vo2Refusal::Adults;
                break;
            }
            v = f ? (28.5 * W + 288.2) / W : (52.8 * W - 303.4) / W;
            break;
        case Vo2Formula::Jones1: v = f ? (46 * H - 21 * A - 4930) / W : (46 * H - 21 * A - 4310) / W; break;
        case Vo2Formula::Jones2: v = f ? (2600 - 14 * A) / W : (4200 - 32 * A) / W; break;
        case Vo2Formula::Blackie:
            v = f ? (12.6 * H + 429 + 9.27 * W - 23.5 * A) * 1.1 / W
                  : (14.2 * H + 3015 + 2.57 * W - 49.4 * A) * 1.1 / W;
            break;
    }
    if (formula == Vo2Formula::Tradicional || out.refusal != Vo2Refusal::None) {
        out.used = Vo2Formula::Tradicional;
        v = f ? (48 - 0.37 * A) * 1.11 : (60 - 0.55 * A) * 1.11;
    }
    out.vo2 = std::isfinite(v) ? v : 0;
    return out;
}

RampInputs DefaultRampInputs(RampKind kind, int model, double predicted) {
    RampInputs in;
    in.kind = kind;
    in.model = model;
    in.minutes = 10;
    in.targetVo2 = predicted;
    const double walkGrade = std::clamp(Finite((predicted - 13.4) * kWalkDefaultGradePerVo2, 0), 0.0, 26.0);
    if (kind == RampKind::Free) {
        in.vi = 1.7;
        in.vf = 3.7;
        in.gradeInitial = 0;
        in.gradeFinal = walkGrade;
        return in;
    }
    if (predicted > 47) {
        in.exercise = RampExercise::Running;
        in.vi = 5.0;
        FixedRampFinal(in);
    } else {
        in.exercise = RampExercise::Walking;
        in.vi = 1.7;
        in.vf = 3.7;
        in.gradeFinal = walkGrade;
    }
    return in;
}

RampRefusal FixedRampFinal(RampInputs& in) {
    if (!(in.vi >= 1.0)) return RampRefusal::InitialSpeedLow;
    const RampModelLimits lim = RampLimitsOf(in.model);
    const double t = in.targetVo2;
    if (in.exercise == RampExercise::Running) {
        if (!(t >= 35)) return RampRefusal::RunningBelow35;
        // Models 0–4 keep the grade 0 up to 56.7; the speed is then held at
        // the model's highest one.
        const double flat = lim.capTenths == 99 ? 56.7 : lim.plannerVo2AtTop;
        if (t < flat) {
            in.vf = (t - 3.5) * lim.runSpeedPerVo2;
            in.gradeFinal = 0;
        } else {
            in.vf = lim.highestSpeedMph;
            in.gradeFinal = (t - lim.plannerVo2AtTop) * lim.plannerGradePerVo2;
        }
        in.vf = std::clamp(Finite(in.vf, in.vi), in.vi, std::max(in.vi, lim.highestSpeedMph));
        in.gradeFinal = std::clamp(Finite(in.gradeFinal, 0), 0.0, 26.0);
        return RampRefusal::None;
    }
    if (!(t <= 56)) return RampRefusal::WalkingAbove56;
    const double v = std::clamp(Finite(in.vf, in.vi), in.vi, std::max(in.vi, 9.9));
    in.vf = v;
    const double g = (t - 3.5 - kWalkSpeed * v) / (kWalkGrade * v);
    if (!(g >= 0)) {
        in.gradeFinal = 0;
        in.targetVo2 = WalkingFloor(v);
    } else {
        in.gradeFinal = std::min(g, 26.0);
    }
    return RampRefusal::None;
}

double WalkingTargetFrom(double vf, double gradePct) { return WalkingVo2(vf, gradePct); }

RampPlan PlanRamp(const RampInputs& in) { return in.kind == RampKind::Free ? PlanFree(in) : PlanFixed(in); }

StageValues RampStageValues(int speed, int grade) {
    speed = std::clamp(speed, 0, 999);
    grade = std::clamp(grade, 0, kRampMaxGradeHalf);
    StageValues s;
    SetFieldBytes(s.label, StageLabelFor(speed / 10.0, grade / 2.0));
    // speed × 0.1 × 1.60935 × 15, truncated, in exact integers.
    s.speedCode = static_cast<std::uint16_t>(std::min(450L, static_cast<long>(speed) * 2414025L / 1000000L));
    s.gradeCode = static_cast<std::uint8_t>(grade);
    // The digit-command models take 1.5 … 9.9 MPH and at most 22.0 %.
    if (speed >= 100)
        std::memcpy(s.speedDigits, "0099", 5);
    else
        Digits(s.speedDigits, std::max(speed, 15));
    if (grade >= 44)
        std::memcpy(s.gradeDigits, "0220", 5);
    else
        Digits(s.gradeDigits, grade * 5);
    s.speedTenths = S16(speed);
    s.gradeTenths = S16(grade * 5);
    return s;
}

std::string RampLabelFromCodes(int speedCode, int gradeCode) {
    return StageLabelFor(speedCode * kMphPerSpeedCode, gradeCode / 2.0);
}

RampStages BuildRampStages(const RampPlan& plan) {
    RampStages out;
    out.table.count = kStageSlots;
    out.table.unit = DurationUnit::HalfMinutes;
    for (int k = 0; k < kStageSlots; ++k) {
        const auto i = static_cast<std::size_t>(k);
        int speed = plan.startSpeed, grade = plan.startGrade;
        if (k > 0) {
            speed = (plan.speed[i - 1] + plan.speed[i]) / 2;
            grade = (plan.grade[i - 1] + plan.grade[i] + 1) / 2;
        }
        out.table.stage[i] = RampStageValues(speed, grade);
        out.table.SetDuration(k, 2);
        out.second[i] = RampStageValues(plan.speed[i], plan.grade[i]);
        out.labels.Set(k, FieldBytes(out.table.stage[i].label));
    }
    return out;
}

std::string RampVo2Text(double vo2) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%6.2f", Finite(vo2, 0));
    std::string s = buf;
    s.erase(0, s.find_first_not_of(' '));
    if (s.size() > 5) s.resize(5);
    return s;
}

double RampMphToKmh(double mph) { return mph * kKmhPerMph; }
double RampKmhToMph(double kmh) { return kmh * kMphPerKmh; }

std::optional<RampOp> RampOpByName(const std::string& name) {
    if (name == "up") return RampOp::Up;
    if (name == "down") return RampOp::Down;
    if (name == "speed-up") return RampOp::SpeedUp;
    if (name == "speed-down") return RampOp::SpeedDown;
    if (name == "grade-up") return RampOp::GradeUp;
    if (name == "grade-down") return RampOp::GradeDown;
    return std::nullopt;
}

bool AdjustFixedRamp(RampInputs& in, RampPlan& plan, RampOp op) {
    if (in.kind != RampKind::Fixed || (op != RampOp::Up && op != RampOp::Down)) return false;
    const bool up = op == RampOp::Up;
    double t = in.targetVo2;
    if (in.exercise == RampExercise::Running) {
        t += up ? 3.0 : -3.0;
        t = std::max(t, 35.0);
    } else {
        t += up ? 1.5 : -1.5;
        // Never above the walking limit, never below what the final speed
        // gives on the level.
        const double v = std::clamp(Finite(in.vf, in.vi), in.vi, std::max(in.vi, 9.9));
        t = std::clamp(t, WalkingFloor(v), 56.0);
    }
    RampInputs next = in;
    next.targetVo2 = t;
    if (FixedRampFinal(next) != RampRefusal::None) return false;
    in = next;
    plan = PlanRamp(in);
    return true;
}

int FreeRampTargetIndex(const RampInputs& in, int running) {
    const int last = ClampMinutes(in.minutes) - 1;
    if (running < last) return last;
    return std::min(running + 1, kRampMinutes - 1);
}

bool AdjustFreeRamp(RampInputs& in, RampPlan& plan, RampOp op, int running) {
    if (in.kind != RampKind::Free || op == RampOp::Up || op == RampOp::Down) return false;
    const RampModelLimits lim = RampLimitsOf(in.model);
    const int low = LowSpeed(in, lim.capTenths);
    running = std::min(running, kRampMinutes - 1);
    const int ti = FreeRampTargetIndex(in, running);
    const auto t = static_cast<std::size_t>(ti);
    int tv = plan.speed[t], tg = plan.grade[t];
    switch (op) {
        case RampOp::SpeedUp: tv += 6; break;
        case RampOp::SpeedDown: tv -= 6; break;
        case RampOp::GradeUp: tg += 2; break;
        case RampOp::GradeDown: tg -= 2; break;
        default: break;
    }
    tv = std::clamp(tv, low, lim.capTenths);
    tg = std::clamp(tg, 0, kRampMaxGradeHalf);
    in.vf = tv / 10.0;
    in.gradeFinal = tg / 2.0;
    if (running < 0) {
        plan = PlanRamp(in);
        return true;
    }
    const auto b = static_cast<std::size_t>(running);
    const int d = ti - running;
    if (d <= 0) {  // the last minute runs: it takes the target itself
        plan.speed[b] = S16(tv);
        plan.grade[b] = S16(tg);
        return true;
    }
    const double speedStep = static_cast<double>(tv - plan.speed[b]) / d;
    const double gradeStep = static_cast<double>(tg - plan.grade[b]) / d;
    const int s0 = plan.speed[b], g0 = plan.grade[b];
    for (int idx = running + 1; idx < kRampMinutes; ++idx) {
        const auto i = static_cast<std::size_t>(idx);
        plan.speed[i] = S16(std::clamp(R(s0 + speedStep * (idx - running), s0), low, lim.capTenths));
        plan.grade[i] = S16(std::clamp(R(g0 + gradeStep * (idx - running), g0), 0, kRampMaxGradeHalf));
    }
    return true;
}

}  // namespace zorv
