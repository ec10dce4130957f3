#pragma once
// The ramp protocols "RAMPA" (planned from a target VO2) and "RAMPA LIVRE"
// (planned from initial and final speed and grade): the model limits, the
// VO2 formulas, the predicted maximal VO2, the final speed and grade of the
// fixed ramp, the 15-minute plan, the stage tables built from it (first and
// second half of every one-minute stage) and the live adjustments of the
// exam. No widgets: the planner windows and the exam session share it.
//
// Units: speeds in MPH (double) at the inputs, in 0.1 MPH in the plan;
// grades in % at the inputs, in 0.5 % in the plan.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocols/stage_table.h"

namespace zorv {

inline constexpr int kRampMinutes = 15;
inline constexpr int kRampMaxGradeHalf = 52;  // 26 %

// What the planner and the plan know of an ergometer model.
struct RampModelLimits {
    double highestSpeedMph;     // 9.8, 18.6, 14.9
    int capTenths;              // 99, 186, 149: the highest planned speed
    int reachTenths;            // 100, 187, 150: a running minute at or above it runs at the cap
    double plannerVo2AtTop;     // VO2 at the highest running speed (final speed and grade)
    double plannerGradePerVo2;  // grade (%) per VO2 above it
    double planVo2AtTop;        // the same two in the minute plan
    double planGradePerVo2;
    double runSpeedPerVo2;  // running speed (MPH) per VO2 above rest below the top
};
RampModelLimits RampLimitsOf(int model);

// VO2 in ml/(kg·min); v in MPH, grade in %.
double WalkingVo2(double mph, double gradePct);
double RunningVo2(double mph, double gradePct);
double FreeRampVo2(double mph, double gradePct);
double Mets(double vo2);

// Predicted maximal VO2.
enum class Vo2Formula { Tradicional = 0, Wasserman, Neder, Cooper, Jones1, Jones2, Blackie };
inline constexpr int kVo2FormulaCount = 7;
const char* Vo2FormulaName(Vo2Formula f);                             // "Tradicional", "Wasserman", … as listed
std::optional<Vo2Formula> Vo2FormulaByName(const std::string& name);  // also "jones1", case-insensitive

// Why a formula was not used: it does not apply under 18 ("menores") or
// over 18 years ("adultos").
enum class Vo2Refusal { None, Minors, Adults };

struct PatientBody {
    bool female = false;
    double ageYears = 0;
    double heightCm = 0;
    double weightKg = 0;
};

struct PredictedVo2 {
    double vo2 = 0;
    Vo2Formula used = Vo2Formula::Tradicional;  // the traditional one when refused
    Vo2Refusal refusal = Vo2Refusal::None;
};
// The formula's value, or the traditional one with the refusal when the
// formula does not apply. A value that is not finite (weight 0) is 0.
PredictedVo2 PredictVo2(Vo2Formula formula, const PatientBody& body);

enum class RampKind { Fixed, Free };
enum class RampExercise { Walking = 0, Running = 1 };

// The planner's inputs, as the header stores them.
struct RampInputs {
    RampKind kind = RampKind::Fixed;
    int model = 0;            // ergometer model index
    double vi = 1.7;          // initial speed, MPH
    double vf = 3.7;          // final speed, MPH
    double gradeFinal = 0;    // %, RampaIf
    double gradeInitial = 0;  // %, RampaIi (free ramp)
    int minutes = 10;         // 8 … 12
    RampExercise exercise = RampExercise::Walking;
    double targetVo2 = 0;  // fixed ramp
};

// Refusals of the fixed ramp's final speed and grade: UiText 570 (running
// under 35), 571 (walking over 56), and the initial speed under 1.0 MPH
// ("Use Vel. Inicial >= 1.0 MPH").
enum class RampRefusal { None = 0, RunningBelow35 = 570, WalkingAbove56 = 571, InitialSpeedLow = 1 };
inline constexpr const char* kRampInitialSpeedText = "Use Vel. Inicial >= 1.0 MPH";

// The opening defaults of the planners (no earlier plan) for a predicted
// VO2: fixed ramp, running above 47 (5.0 MPH, final speed and grade from
// the target), else walking 1.7 → 3.7 MPH with the grade (VO2 − 13.4) ·
// 0.5599…; free ramp 1.7 → 3.7 MPH, 0 % → the same grade. 10 minutes.
RampInputs DefaultRampInputs(RampKind kind, int model, double predictedVo2);

// The fixed ramp's final speed and grade from the target ("Atualizar"):
// running by the model's limits, walking from the operator's final speed
// (the target raised to the grade-0 value when it is below it). The final
// speed is kept between the initial speed and the model's highest speed
// and the grade within 0 … 26 %.
RampRefusal FixedRampFinal(RampInputs& in);
// The walking target recomputed from a changed final speed or grade.
double WalkingTargetFrom(double vf, double gradePct);
// The lowest walking target at a final speed (grade 0).
inline double WalkingFloor(double vf) { return WalkingVo2(vf, 0); }
// The final VO2 of a free ramp (from its final speed and grade).
inline double FreeRampFinalVo2(const RampInputs& in) { return FreeRampVo2(in.vf, in.gradeFinal); }

// The minute plan: speed (0.1 MPH) and grade (0.5 %) at the end of minutes
// 1 … 15, and the values the first half of minute 1 runs at.
struct RampPlan {
    std::array<std::int16_t, kRampMinutes> speed{};
    std::array<std::int16_t, kRampMinutes> grade{};
    std::int16_t startSpeed = 0;
    std::int16_t startGrade = 0;
};
// The plan of the inputs (fixed or free). Every value is finite and kept
// between the initial speed and the model's cap, grades within 0 … 52.
RampPlan PlanRamp(const RampInputs& in);

// Stage values of one plan entry (speed 0.1 MPH, grade 0.5 %): label,
// codes (speed × 0.1 × 1.60935 × 15 truncated, at most 450; grade at most
// 52), digits ("0015" … "0099", grade "0000" … "0220").
StageValues RampStageValues(int speedTenths, int gradeHalf);
// The label rebuilt from the codes the code models are sent (MPH).
std::string RampLabelFromCodes(int speedCode, int gradeCode);

// The 15 stages of a plan: `table` holds the first halves (what a stage
// starts with, half-minute durations of 2) and `second` the second halves.
struct RampStages {
    StageTable table;
    std::array<StageValues, kStageSlots> second{};
    StageLabels labels;  // the first-half labels
};
RampStages BuildRampStages(const RampPlan& plan);

// The target VO2 as the header stores it: "%6.2f" without its leading
// blank, at most 5 characters.
std::string RampVo2Text(double vo2);

// km/h boxes: "%4.1f" of mph × 1.60935; a typed km/h value to MPH.
double RampMphToKmh(double mph);
double RampKmhToMph(double kmh);

// Live adjustments.
enum class RampOp { Up, Down, SpeedUp, SpeedDown, GradeUp, GradeDown };
std::optional<RampOp> RampOpByName(const std::string& name);  // up, down, speed-up, …

// "AUMENTAR" / "DIMINUIR" of the fixed ramp: the target ±3 (running, not
// below 35) or ±1.5 (walking, at most 56, not below the grade-0 value of
// the final speed); final speed and grade recomputed, the whole plan
// replanned. Returns false when the op does not apply to the kind.
bool AdjustFixedRamp(RampInputs& in, RampPlan& plan, RampOp op);

// " ALVO " of the free ramp. `running` is the running stage (0-based; −1
// before the exercise). The target minute is minute T, or the minute after
// the running one from minute T − 1 on.
int FreeRampTargetIndex(const RampInputs& in, int running);
// Speed ±6 tenths (within the initial speed and the cap), grade ±2
// half-percent (0 … 52); the header's final values take the new target and
// the minutes after the running one are redrawn towards it (its step
// continued after it). Returns false when the op does not apply.
bool AdjustFreeRamp(RampInputs& in, RampPlan& plan, RampOp op, int running);

}  // namespace zorv
