#include "protocols/ramp_planner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/byte_record.h"

namespace zorv {
namespace {

using Row = std::pair<int, int>;  // speed 0.1 MPH, grade 0.5 %

std::vector<Row> Rows(const RampPlan& p) {
    std::vector<Row> out;
    for (int k = 0; k < kRampMinutes; ++k)
        out.emplace_back(p.speed[static_cast<std::size_t>(k)], p.grade[static_cast<std::size_t>(k)]);
    return out;
}

RampInputs Running(int model, double target, int minutes = 10, double vi = 5.0) {
    RampInputs in;
    in.kind = RampKind::Fixed;
    in.model = model;
    in.exercise = RampExercise::Running;
    in.vi = vi;
    in.minutes = minutes;
    in.targetVo2 = target;
    return in;
}

RampInputs Walking(double target, double vf = 3.7, int minutes = 10, double vi = 1.7) {
    RampInputs in;
    in.kind = RampKind::Fixed;
    in.exercise = RampExercise::Walking;
    in.vi = vi;
    in.vf = vf;
    in.minutes = minutes;
    in.targetVo2 = target;
    return in;
}

RampInputs Free(int model, double vi, double vf, double ii, double gf, int minutes) {
    RampInputs in;
    in.kind = RampKind::Free;
    in.model = model;
    in.vi = vi;
    in.vf = vf;
    in.gradeInitial = ii;
    in.gradeFinal = gf;
    in.minutes = minutes;
    return in;
}

// ---------------------------------------------------------------- final speed and grade

struct FinalCase {
    const char* what;
    RampInputs in;
    RampRefusal refusal;
    double vf, gradeFinal, target;  // expected after "Atualizar"
};

TEST(RampFinal, FromTheTargetByExerciseAndModel) {
    // clang-format off
    const std::vector<FinalCase> cases = {
        {"running 60 on model 0 holds 9.8 MPH and climbs", Running(0, 60), RampRefusal::None, 9.8, (60 - 56.07) * 0.42265426880811496, 60},
        {"running 60 on model 3 (same family)", Running(3, 60), RampRefusal::None, 9.8, 1.6610312764158917, 60},
        {"running 45 on model 0 stays level", Running(0, 45), RampRefusal::None, 41.5 * 0.18642803877703207, 0, 45},
        {"running 200 on model 0: grade cut to 26 %", Running(0, 200), RampRefusal::None, 9.8, 26, 200},
        {"running 80 on model 6 stays level", Running(6, 80), RampRefusal::None, 76.5 * 0.1864106626899059, 0, 80},
        {"running 110 on model 6 climbs from 18.6 MPH", Running(6, 110), RampRefusal::None, 18.6, 6.5 * 0.2222222222222222, 110},
        {"running 90 on model 5", Running(5, 90), RampRefusal::None, 14.9, 6.5 * 0.2777777777777778, 90},
        {"running 90 on model 7", Running(7, 90), RampRefusal::None, 14.9, 6.5 * 0.2777777777777778, 90},
        {"running 70 on model 8 stays level", Running(8, 70), RampRefusal::None, 66.5 * 0.1864106626899059, 0, 70},
        {"running under 35 refused", Running(0, 34.9), RampRefusal::RunningBelow35, 0, 0, 34.9},
        {"walking 13.43 at 3.7 MPH: all but level", Walking(13.43), RampRefusal::None, 3.7,
         (13.43 - 3.5 - 2.68278645 * 3.7) / (0.482805 * 3.7), 13.43},
        {"walking 12 at 3.7 MPH: level, target raised to the level value", Walking(12), RampRefusal::None, 3.7, 0,
         3.5 + 2.68278645 * 3.7},
        {"walking 30 at 3.7 MPH", Walking(30), RampRefusal::None, 3.7, (30 - 3.5 - 2.68278645 * 3.7) / (0.482805 * 3.7), 30},
        {"walking 40 at 3.0 MPH", Walking(40, 3.0), RampRefusal::None, 3.0, (40 - 3.5 - 2.68278645 * 3.0) / (0.482805 * 3.0), 40},
        {"walking 56 at 3.0 MPH: grade cut to 26 %", Walking(56, 3.0), RampRefusal::None, 3.0, 26, 56},
        {"walking over 56 refused", Walking(56.5), RampRefusal::WalkingAbove56, 0, 0, 56.5},
        {"initial speed under 1.0 MPH refused", Walking(30, 3.7, 10, 0.9), RampRefusal::InitialSpeedLow, 0, 0, 30},
        {"walking final speed 0 is raised to the initial speed", Walking(20, 0.0), RampRefusal::None, 1.7,
         (20 - 3.5 - 2.68278645 * 1.7) / (0.482805 * 1.7), 20},
    };
    // clang-format on
    for (const FinalCase& c : cases) {
        SCOPED_TRACE(c.what);
        RampInputs in = c.in;
        EXPECT_EQ(FixedRampFinal(in), c.refusal);
        if (c.refusal != RampRefusal::None) continue;
        EXPECT_NEAR(in.vf, c.vf, 1e-9);
        EXPECT_NEAR(in.gradeFinal, c.gradeFinal, 1e-9);
        EXPECT_NEAR(in.targetVo2, c.target, 1e-9);
    }
}

TEST(RampFinal, WalkingAt13Point43ShowsAndPlansLevel) {
    RampInputs in = Walking(13.43);
    ASSERT_EQ(FixedRampFinal(in), RampRefusal::None);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04.1f", in.gradeFinal);
    EXPECT_STREQ(buf, "00.0");
    const RampPlan p = PlanRamp(in);
    EXPECT_EQ(p.grade[9], 0);
}

TEST(RampFinal, TheDocumentedRunningExampleRoundsTo166) {
    RampInputs in = Running(0, 60);
    ASSERT_EQ(FixedRampFinal(in), RampRefusal::None);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.2f", in.gradeFinal);
    EXPECT_STREQ(buf, "1.66");
}

// ---------------------------------------------------------------- minute plans

struct PlanCase {
    const char* what;
    RampInputs in;
    int startSpeed, startGrade;
    std::vector<Row> rows;
};

TEST(RampPlan, MinutePlansByKind) {
    auto finalised = [](RampInputs in) {
        FixedRampFinal(in);
        return in;
    };
    // clang-format off
    const std::vector<PlanCase> cases = {
        {"running 60 on model 0, final grade above 0", finalised(Running(0, 60)), 50, 0,
         {{53, 0}, {58, 0}, {64, 0}, {70, 0}, {75, 0}, {81, 0}, {87, 0}, {92, 0}, {98, 0}, {98, 3}, {99, 5}, {99, 8}, {99, 11}, {99, 13}, {99, 16}}},
        {"running 45 on model 0, level", finalised(Running(0, 45)), 50, 0,
         {{51, 0}, {54, 0}, {57, 0}, {60, 0}, {63, 0}, {66, 0}, {69, 0}, {72, 0}, {74, 0}, {77, 0}, {80, 0}, {83, 0}, {86, 0}, {89, 0}, {92, 0}}},
        {"running 45 in 8 minutes: 15 minutes, rising to the cap", finalised(Running(0, 45, 8)), 50, 0,
         {{52, 0}, {55, 0}, {59, 0}, {63, 0}, {66, 0}, {70, 0}, {74, 0}, {77, 0}, {81, 0}, {85, 0}, {88, 0}, {92, 0}, {96, 0}, {99, 0}, {99, 2}}},
        {"running 110 on model 6", finalised(Running(6, 110)), 50, 0,
         {{58, 0}, {73, 0}, {89, 0}, {104, 0}, {120, 0}, {135, 0}, {151, 0}, {166, 0}, {182, 0}, {186, 3}, {186, 7}, {186, 10}, {186, 14}, {186, 18}, {186, 22}}},
        {"running 90 on model 5 in 12 minutes", finalised(Running(5, 90, 12)), 50, 0,
         {{55, 0}, {64, 0}, {74, 0}, {83, 0}, {92, 0}, {102, 0}, {111, 0}, {121, 0}, {130, 0}, {140, 0}, {149, 0}, {149, 4}, {149, 6}, {149, 9}, {149, 12}}},
        {"walking 30 at 3.7 MPH", finalised(Walking(30)), 18, 0,
         {{19, 2}, {21, 5}, {23, 8}, {25, 10}, {27, 12}, {29, 14}, {31, 15}, {33, 16}, {35, 18}, {37, 19}, {39, 19}, {41, 20}, {43, 21}, {45, 22}, {47, 22}}},
        {"free ramp 1.7 -> 3.7 MPH, 0 -> 10 %", Free(0, 1.7, 3.7, 0, 10, 10), 17, 0,
         {{19, 2}, {21, 4}, {23, 6}, {25, 8}, {27, 10}, {29, 12}, {31, 14}, {33, 16}, {35, 18}, {37, 20}, {39, 22}, {41, 24}, {43, 26}, {45, 28}, {47, 30}}},
        {"free ramp on model 6 held at its cap", Free(6, 5, 20, 0, 12, 8), 50, 0,
         {{69, 3}, {88, 6}, {106, 9}, {125, 12}, {144, 15}, {163, 18}, {181, 21}, {186, 24}, {186, 27}, {186, 30}, {186, 33}, {186, 36}, {186, 39}, {186, 42}, {186, 45}}},
        {"free ramp on model 0 held at 9.9 MPH and 26 %", Free(0, 5, 9.5, 10, 26, 8), 50, 20,
         {{56, 24}, {61, 28}, {67, 32}, {73, 36}, {78, 40}, {84, 44}, {89, 48}, {95, 52}, {99, 52}, {99, 52}, {99, 52}, {99, 52}, {99, 52}, {99, 52}, {99, 52}}},
    };
    // clang-format on
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.what);
        const RampPlan p = PlanRamp(c.in);
        EXPECT_EQ(p.startSpeed, c.startSpeed);
        EXPECT_EQ(p.startGrade, c.startGrade);
        EXPECT_EQ(Rows(p), c.rows);
    }
}

// Every plan of a wide sweep stays finite and within the model's range.
TEST(RampPlan, EveryValueWithinTheModelRange) {
    for (int model = 0; model <= 8; ++model) {
        const RampModelLimits lim = RampLimitsOf(model);
        for (int minutes = 8; minutes <= 12; ++minutes) {
            for (double target = 10; target <= 130; target += 7.5) {
                for (int ex = 0; ex < 2; ++ex) {
                    RampInputs in = ex ? Running(model, target, minutes) : Walking(target, 0.5 + target / 20, minutes);
                    in.model = model;
                    if (FixedRampFinal(in) != RampRefusal::None) continue;
                    const RampPlan p = PlanRamp(in);
                    for (const auto& [s, g] : Rows(p)) {
                        EXPECT_GE(s, static_cast<int>(in.vi * 10)) << model << " " << target;
                        EXPECT_LE(s, lim.capTenths);
                        EXPECT_GE(g, 0);
                        EXPECT_LE(g, kRampMaxGradeHalf);
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------- stage tables

TEST(RampStages, HalvesMeansLabelsCodesAndDigits) {
    RampPlan plan;
    plan.startSpeed = 17;
    plan.startGrade = 0;
    const int speeds[kRampMinutes] = {19, 22, 25, 99, 100, 104, 120, 140, 160, 186, 10, 12, 14, 15, 17};
    const int grades[kRampMinutes] = {1, 4, 7, 43, 44, 52, 52, 0, 0, 0, 1, 2, 3, 4, 5};
    for (int k = 0; k < kRampMinutes; ++k) {
        plan.speed[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(speeds[k]);
        plan.grade[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(grades[k]);
    }
    const RampStages st = BuildRampStages(plan);
    EXPECT_EQ(st.table.count, 15);
    EXPECT_EQ(st.table.unit, DurationUnit::HalfMinutes);
    struct Expect {
        int stage;
        bool second;
        const char* label;
        int speedCode, gradeCode;
        const char* speedDigits;
        const char* gradeDigits;
    };
    // clang-format off
    const std::vector<Expect> expect = {
        {0, false, "1.7MPH-00.0%", 41, 0, "0017", "0000"},   // the initial values
        {0, true, "1.9MPH-00.5%", 45, 1, "0019", "0005"},    // minute 1
        {1, false, "2.0MPH-01.5%", 48, 3, "0020", "0015"},   // (19 + 22) / 2 = 20, (1 + 4 + 1) / 2 = 3
        {2, false, "2.3MPH-03.0%", 55, 6, "0023", "0030"},   // 23, (4 + 7 + 1) / 2 = 6
        {3, true, "9.9MPH-21.5%", 238, 43, "0099", "0215"},
        {4, false, "9.9MPH-22.0%", 238, 44, "0099", "0220"}, // 99, 44: 22.0 % and above sent as 22.0 %
        {4, true, "10.0MPH-22.0%", 241, 44, "0099", "0220"},
        {5, true, "10.4MPH-26.0%", 251, 52, "0099", "0220"},
        {9, true, "18.6MPH-00.0%", 449, 0, "0099", "0000"},
        {10, true, "1.0MPH-00.5%", 24, 1, "0015", "0005"},   // under 1.5 MPH the digits say 1.5
        {11, true, "1.2MPH-01.0%", 28, 2, "0015", "0010"},
        {13, true, "1.5MPH-02.0%", 36, 4, "0015", "0020"},
        {14, false, "1.6MPH-02.5%", 38, 5, "0016", "0025"},  // (15 + 17) / 2, (4 + 5 + 1) / 2
    };
    // clang-format on
    for (const Expect& e : expect) {
        SCOPED_TRACE(std::to_string(e.stage) + (e.second ? " second" : " first"));
        const StageValues& v =
            e.second ? st.second[static_cast<std::size_t>(e.stage)] : st.table.stage[static_cast<std::size_t>(e.stage)];
        EXPECT_EQ(FieldBytes(v.label), e.label);
        EXPECT_EQ(v.speedCode, e.speedCode);
        EXPECT_EQ(v.gradeCode, e.gradeCode);
        EXPECT_EQ(std::string(v.speedDigits, 4), e.speedDigits);
        EXPECT_EQ(std::string(v.gradeDigits, 4), e.gradeDigits);
        if (!e.second) {
            EXPECT_EQ(st.labels.Get(e.stage), e.label);
        }
    }
    for (int k = 0; k < 15; ++k) EXPECT_EQ(st.table.DurationOfStage(k), 2);
}

TEST(RampStages, DigitModelsNeverLeaveTheirRange) {
    for (int model = 0; model <= 8; ++model) {
        for (double target = 15; target <= 120; target += 5) {
            RampInputs in = target > 47 ? Running(model, target, 8) : Walking(target, 4.5, 8, 1.0);
            if (FixedRampFinal(in) != RampRefusal::None) continue;
            const RampStages st = BuildRampStages(PlanRamp(in));
            for (int k = 0; k < 15; ++k) {
                for (const StageValues* v :
                     {&st.table.stage[static_cast<std::size_t>(k)], &st.second[static_cast<std::size_t>(k)]}) {
                    const std::string sd(v->speedDigits, 4), gd(v->gradeDigits, 4);
                    EXPECT_GE(sd, "0015");
                    EXPECT_LE(sd, "0099");
                    EXPECT_GE(gd, "0000");
                    EXPECT_LE(gd, "0220");
                    EXPECT_LE(v->speedCode, 450);
                    EXPECT_LE(v->gradeCode, 52);
                }
            }
        }
    }
}

TEST(RampStages, LabelRebuiltFromCodes) {
    EXPECT_EQ(RampLabelFromCodes(41, 0), "1.7MPH-00.0%");
    EXPECT_EQ(RampLabelFromCodes(120, 7), "5.0MPH-03.5%");
    EXPECT_EQ(RampLabelFromCodes(241, 20), "10.0MPH-10.0%");
}

// ---------------------------------------------------------------- predicted VO2

struct PredictCase {
    Vo2Formula formula;
    PatientBody body;
    double vo2;
    Vo2Refusal refusal;
};

TEST(RampPredicted, EachFormulaBySex) {
    const PatientBody man{false, 40, 175, 80}, lightMan{false, 40, 175, 60};
    const PatientBody woman{true, 40, 162, 60}, heavyWoman{true, 40, 162, 80};
    const PatientBody boy{false, 16, 170, 60}, girl{true, 16, 160, 50};
    // clang-format off
    const std::vector<PredictCase> cases = {
        {Vo2Formula::Tradicional, man, 42.18, Vo2Refusal::None},
        {Vo2Formula::Tradicional, woman, 36.852, Vo2Refusal::None},
        {Vo2Formula::Wasserman, man, 38.7680, Vo2Refusal::None},        // above the predicted weight
        {Vo2Formula::Wasserman, lightMan, 45.6006, Vo2Refusal::None},   // below it
        {Vo2Formula::Wasserman, woman, 30.8194, Vo2Refusal::None},      // below it
        {Vo2Formula::Wasserman, heavyWoman, 24.8486, Vo2Refusal::None}, // above it
        {Vo2Formula::Wasserman, boy, 56.832, Vo2Refusal::Minors},       // refused: the traditional value
        {Vo2Formula::Wasserman, girl, 46.7088, Vo2Refusal::Minors},
        {Vo2Formula::Neder, man, 30.5625, Vo2Refusal::None},
        {Vo2Formula::Neder, woman, 24.5467, Vo2Refusal::None},
        {Vo2Formula::Cooper, boy, 47.7433, Vo2Refusal::None},
        {Vo2Formula::Cooper, girl, 34.2640, Vo2Refusal::None},
        {Vo2Formula::Cooper, man, 42.18, Vo2Refusal::Adults},
        {Vo2Formula::Cooper, woman, 36.852, Vo2Refusal::Adults},
        {Vo2Formula::Jones1, man, 36.25, Vo2Refusal::None},
        {Vo2Formula::Jones1, woman, 28.0333, Vo2Refusal::None},
        {Vo2Formula::Jones2, man, 36.5, Vo2Refusal::None},
        {Vo2Formula::Jones2, woman, 34.0, Vo2Refusal::None},
        {Vo2Formula::Blackie, man, 51.2820, Vo2Refusal::None},
        {Vo2Formula::Blackie, woman, 38.2507, Vo2Refusal::None},
    };
    // clang-format on
    for (const PredictCase& c : cases) {
        SCOPED_TRACE(std::string(Vo2FormulaName(c.formula)) + (c.body.female ? " F " : " M ") +
                     std::to_string(c.body.ageYears));
        const PredictedVo2 p = PredictVo2(c.formula, c.body);
        EXPECT_NEAR(p.vo2, c.vo2, 1e-3);
        EXPECT_EQ(p.refusal, c.refusal);
        EXPECT_EQ(p.used, c.refusal == Vo2Refusal::None ? c.formula : Vo2Formula::Tradicional);
    }
    // Wasserman takes an age under 30 as 30.
    EXPECT_NEAR(PredictVo2(Vo2Formula::Wasserman, {false, 20, 175, 80}).vo2,
                PredictVo2(Vo2Formula::Wasserman, {false, 30, 175, 80}).vo2, 1e-12);
    EXPECT_EQ(PredictVo2(Vo2Formula::Neder, {false, 40, 175, 0}).vo2, 0);  // no weight: no value
    EXPECT_EQ(Vo2FormulaByName("jones1"), Vo2Formula::Jones1);
    EXPECT_EQ(Vo2FormulaByName("Jones 2"), Vo2Formula::Jones2);
    EXPECT_FALSE(Vo2FormulaByName("Astrand"));
}

// Jones' published equations give VO2max in litres per minute; divided by
// the weight they must agree with the planner's per-kilogram values.
TEST(RampPredicted, JonesAgainstThePublishedLitresPerMinute) {
    for (const PatientBody b : {PatientBody{false, 25, 180, 75}, PatientBody{false, 65, 168, 90},
                                PatientBody{true, 30, 158, 55}, PatientBody{true, 70, 150, 72}}) {
        const double l1 =
            b.female ? 0.046 * b.heightCm - 0.021 * b.ageYears - 4.93 : 0.046 * b.heightCm - 0.021 * b.ageYears - 4.31;
        const double l2 = b.female ? 2.6 - 0.014 * b.ageYears : 4.2 - 0.032 * b.ageYears;
        EXPECT_NEAR(PredictVo2(Vo2Formula::Jones1, b).vo2, l1 * 1000 / b.weightKg, 1e-9);
        EXPECT_NEAR(PredictVo2(Vo2Formula::Jones2, b).vo2, l2 * 1000 / b.weightKg, 1e-9);
    }
}

// ---------------------------------------------------------------- independent: ACSM

// The ACSM metabolic equations: speed S in m/min, grade G as a fraction.
double AcsmWalking(double mph, double pct) {
    const double s = mph * 1609.344 / 60;
    return 0.1 * s + 1.8 * s * pct / 100 + 3.5;
}
double AcsmRunning(double mph, double pct) {
    const double s = mph * 1609.344 / 60;
    return 0.2 * s + 0.9 * s * pct / 100 + 3.5;
}

TEST(RampAcsm, FinalSpeedAndGradeReachTheTarget) {
    int checked = 0;
    for (int model : {0, 2, 5, 6, 8}) {
        const double top = model == 6 ? 110 : model == 5 || model == 8 ? 95 : 65;
        for (double target = 35; target <= top; target += 2.5) {
            RampInputs in = Running(model, target);
            ASSERT_EQ(FixedRampFinal(in), RampRefusal::None);
            EXPECT_NEAR(AcsmRunning(in.vf, in.gradeFinal), target, 1.0) << "model " << model;
            // The plan's minute T, as the treadmill runs it.
            const RampPlan p = PlanRamp(in);
            const auto t = static_cast<std::size_t>(in.minutes - 1);
            EXPECT_NEAR(AcsmRunning(p.speed[t] / 10.0, p.grade[t] / 2.0), target, 1.0) << "model " << model;
            ++checked;
        }
    }
    for (double vf : {2.5, 3.0, 3.7, 4.2}) {
        for (double target = 15; target <= 40; target += 2.5) {
            RampInputs in = Walking(target, vf);
            ASSERT_EQ(FixedRampFinal(in), RampRefusal::None);
            if (in.gradeFinal >= 26) continue;
            EXPECT_NEAR(AcsmWalking(in.vf, in.gradeFinal), in.targetVo2, 1.0) << vf;
            const RampPlan p = PlanRamp(in);
            const auto t = static_cast<std::size_t>(in.minutes - 1);
            EXPECT_NEAR(AcsmWalking(p.speed[t] / 10.0, p.grade[t] / 2.0), in.targetVo2, 1.0) << vf << " " << target;
            ++checked;
        }
    }
    EXPECT_GT(checked, 60);
}

// ---------------------------------------------------------------- defaults, header text, units

TEST(RampDefaults, OpeningValues) {
    const RampInputs run = DefaultRampInputs(RampKind::Fixed, 0, 50);
    EXPECT_EQ(run.exercise, RampExercise::Running);
    EXPECT_DOUBLE_EQ(run.vi, 5.0);
    EXPECT_NEAR(run.vf, 46.5 * 0.18642803877703207, 1e-12);
    EXPECT_EQ(run.minutes, 10);
    const RampInputs walk = DefaultRampInputs(RampKind::Fixed, 0, 30);
    EXPECT_EQ(walk.exercise, RampExercise::Walking);
    EXPECT_DOUBLE_EQ(walk.vi, 1.7);
    EXPECT_DOUBLE_EQ(walk.vf, 3.7);
    EXPECT_NEAR(walk.gradeFinal, 16.6 * 0.5599104143337066, 1e-12);
    EXPECT_EQ(DefaultRampInputs(RampKind::Fixed, 0, 12).gradeFinal, 0);  // not below 0
    const RampInputs free = DefaultRampInputs(RampKind::Free, 0, 30);
    EXPECT_DOUBLE_EQ(free.gradeInitial, 0);
    EXPECT_NEAR(free.gradeFinal, 16.6 * 0.5599104143337066, 1e-12);
}

TEST(RampText, Vo2TextAndUnits) {
    EXPECT_EQ(RampVo2Text(31.25), "31.25");
    EXPECT_EQ(RampVo2Text(8.5), "8.50");
    EXPECT_EQ(RampVo2Text(103.456), "103.4");
    EXPECT_NEAR(RampMphToKmh(3.7), 5.954595, 1e-9);
    EXPECT_NEAR(RampKmhToMph(8.0), 4.97095100506, 1e-9);
    EXPECT_NEAR(FreeRampVo2(3.7, 10), (0.1 + 0.073) * 3.7 * 1.8 * 26.8225, 1e-12);
    EXPECT_NEAR(Mets(35), 10, 1e-12);
}

// ---------------------------------------------------------------- live adjustments

TEST(RampAdjust, RunningUpAndDownWithinLimits) {
    RampInputs in = Running(0, 45);
    ASSERT_EQ(FixedRampFinal(in), RampRefusal::None);
    RampPlan plan = PlanRamp(in);
    const RampPlan before = plan;
    ASSERT_TRUE(AdjustFixedRamp(in, plan, RampOp::Up));
    EXPECT_DOUBLE_EQ(in.targetVo2, 48);
    EXPECT_NEAR(in.vf, 44.5 * 0.18642803877703207, 1e-12);
    for (int k = 4; k < 15; ++k)
        EXPECT_GT(plan.speed[static_cast<std::size_t>(k)], before.speed[static_cast<std::size_t>(k)]);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(AdjustFixedRamp(in, plan, RampOp::Down));
    EXPECT_DOUBLE_EQ(in.targetVo2, 35);  // not below 35
    EXPECT_FALSE(AdjustFixedRamp(in, plan, RampOp::SpeedUp));
}

TEST(RampAdjust, TenDiminuirInAWalkingRampStopAtTheLevelValue) {
    RampInputs in = Walking(20);
    ASSERT_EQ(FixedRampFinal(in), RampRefusal::None);
    RampPlan plan = PlanRamp(in);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(AdjustFixedRamp(in, plan, RampOp::Down));
    EXPECT_NEAR(in.targetVo2, WalkingFloor(3.7), 1e-9);
    EXPECT_EQ(in.gradeFinal, 0);
    for (const auto& [s, g] : Rows(plan)) {
        EXPECT_GE(s, 17);
        EXPECT_GE(g, 0);
        EXPECT_LE(g, 52);
    }
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(AdjustFixedRamp(in, plan, RampOp::Up));
    EXPECT_DOUBLE_EQ(in.targetVo2, 56);  // walking limit
}

struct FreeAdjustCase {
    const char* what;
    int running;  // running stage, 0-based
    RampOp op;
    int targetIndex;
    std::vector<Row> rows;
};

TEST(RampAdjust, FreeRampRedrawsFromTheRunningMinute) {
    // 1.7 -> 3.7 MPH and 0 -> 10 % in 10 minutes.
    // clang-format off
    const std::vector<FreeAdjustCase> cases = {
        {"speed up at minute 4: (43 - 25) / 6 per minute", 3, RampOp::SpeedUp, 9,
         {{19, 2}, {21, 4}, {23, 6}, {25, 8}, {28, 10}, {31, 12}, {34, 14}, {37, 16}, {40, 18}, {43, 20}, {46, 22}, {49, 24}, {52, 26}, {55, 28}, {58, 30}}},
        {"grade down at minute 4", 3, RampOp::GradeDown, 9,
         {{19, 2}, {21, 4}, {23, 6}, {25, 8}, {27, 10}, {29, 11}, {31, 13}, {33, 15}, {35, 16}, {37, 18}, {39, 20}, {41, 21}, {43, 23}, {45, 25}, {47, 26}}},
        {"minute T - 1: the target is the next minute", 8, RampOp::SpeedUp, 9,
         {{19, 2}, {21, 4}, {23, 6}, {25, 8}, {27, 10}, {29, 12}, {31, 14}, {33, 16}, {35, 18}, {43, 20}, {51, 22}, {59, 24}, {67, 26}, {75, 28}, {83, 30}}},
        {"after minute T: the next minute, its step continued", 11, RampOp::SpeedDown, 12,
         {{19, 2}, {21, 4}, {23, 6}, {25, 8}, {27, 10}, {29, 12}, {31, 14}, {33, 16}, {35, 18}, {37, 20}, {39, 22}, {41, 24}, {37, 26}, {33, 28}, {29, 30}}},
        {"the last minute takes the target itself", 14, RampOp::GradeUp, 14,
         {{19, 2}, {21, 4}, {23, 6}, {25, 8}, {27, 10}, {29, 12}, {31, 14}, {33, 16}, {35, 18}, {37, 20}, {39, 22}, {41, 24}, {43, 26}, {45, 28}, {47, 32}}},
    };
    // clang-format on
    for (const FreeAdjustCase& c : cases) {
        SCOPED_TRACE(c.what);
        RampInputs in = Free(0, 1.7, 3.7, 0, 10, 10);
        RampPlan plan = PlanRamp(in);
        EXPECT_EQ(FreeRampTargetIndex(in, c.running), c.targetIndex);
        ASSERT_TRUE(AdjustFreeRamp(in, plan, c.op, c.running));
        EXPECT_EQ(Rows(plan), c.rows);
        const auto t = static_cast<std::size_t>(c.targetIndex);
        EXPECT_DOUBLE_EQ(in.vf, plan.speed[t] / 10.0);
        EXPECT_DOUBLE_EQ(in.gradeFinal, plan.grade[t] / 2.0);
    }
}

TEST(RampAdjust, FreeRampDownNeverBelowTheStart) {
    RampInputs in = Free(0, 1.7, 3.7, 0, 10, 10);
    RampPlan plan = PlanRamp(in);
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(AdjustFreeRamp(in, plan, RampOp::SpeedDown, 2));
        ASSERT_TRUE(AdjustFreeRamp(in, plan, RampOp::GradeDown, 2));
    }
    for (const auto& [s, g] : Rows(plan)) {
        EXPECT_GE(s, 17);
        EXPECT_GE(g, 0);
    }
    EXPECT_DOUBLE_EQ(in.vf, 1.7);
    EXPECT_DOUBLE_EQ(in.gradeFinal, 0);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(AdjustFreeRamp(in, plan, RampOp::SpeedUp, -1));
    EXPECT_DOUBLE_EQ(in.vf, 9.9);  // the cap of model 0
    EXPECT_FALSE(AdjustFreeRamp(in, plan, RampOp::Up, 2));
}

}  // namespace
}  // namespace zorv
