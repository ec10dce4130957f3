// The exercise-test calculation: the worked cases, each VO2 and cardiac
// output group against the published equations they come from, the score
// definitions, aptitude rows, text formats and the field-fit rule.

#include "analysis/exercise_parameters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "analysis/field_format.h"
#include "common/byte_record.h"
#include "common/ui_text.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv {
namespace {

// One exam's inputs; defaults: active man of 45, 80 kg, Bruce group 3, 9:30.
struct In {
    const char* sex = "Masculino";
    const char* activity = "Ativo";
    const char* age = "45";
    const char* weight = "80";
    const char* protocol = "Bruce";
    int ergometer = 2;
    int groupVO2 = 3;
    int groupDC = 1;
    int minutes = 9;
    int seconds = 30;
    float mph = 0;
    float grade = 0;
    const char* load = "0";
    const char* hr = "170";
    const char* psPre = "120";
    const char* psMax = "180";
    const char* st = "  0.0";
    int angina = 0, hicc = 0, hist = 0, diabetes = 0, hipercol = 0, fumo = 0, estrogeno = 0;
    const char* fcMax = "175";
    int rampRunning = 0;
};

struct Out {
    ExamHeader h{};
    ExamResults r{};
    CalculationDetail d;
};

template <std::size_t N>
std::string T(const char (&f)[N]) {
    return std::string(FieldBytes(f));
}

Out Compute(const In& in, ExerciseParameters& p, const UiTextTable& texts = PortugueseTexts()) {
    Out o;
    SetFieldText(o.h.Sexo, QString::fromUtf8(in.sex));
    SetFieldText(o.h.Individuo, QString::fromUtf8(in.activity));
    SetFieldBytes(o.h.Idade, in.age);
    SetFieldBytes(o.h.Peso, in.weight);
    SetFieldBytes(o.h.Protocolo, in.protocol);
    SetFieldBytes(o.h.FCMaxima, in.fcMax);
    o.h.RampaExercicio = static_cast<std::uint8_t>(in.rampRunning);
    o.r.TipoErgometro = static_cast<std::uint8_t>(in.ergometer);
    o.r.GrupoVO2 = static_cast<std::uint8_t>(in.groupVO2);
    o.r.GrupoDC = static_cast<std::uint8_t>(in.groupDC);
    SetFieldBytes(o.r.Durmin, std::to_string(in.minutes));
    SetFieldBytes(o.r.Durseg, std::to_string(in.seconds));
    o.r.VelMaxNum = in.mph;
    o.r.IncMaxNum = in.grade;
    SetFieldBytes(o.r.CargaMax, in.load);
    SetFieldBytes(o.r.FreqMax, in.hr);
    SetFieldBytes(o.r.PSPre, in.psPre);
    SetFieldBytes(o.r.PSmaxEsf, in.psMax);
    SetFieldBytes(o.r.STEsf, in.st);
    o.r.Angina = static_cast<std::int16_t>(in.angina);
    o.r.HICCDig = static_cast<std::int16_t>(in.hicc);
    o.r.HistDor = static_cast<std::int16_t>(in.hist);
    o.r.Diabetes = static_cast<std::int16_t>(in.diabetes);
    o.r.Hipercol = static_cast<std::int16_t>(in.hipercol);
    o.r.Fumo = static_cast<std::int16_t>(in.fumo);
    o.r.Estrogeno = static_cast<std::int16_t>(in.estrogeno);
    o.d = ComputeExerciseParameters(o.h, o.r, p, texts);
    return o;
}

Out Compute(const In& in) {
    ExerciseParameters p;
    return Compute(in, p);
}

// ---------------------------------------------------------------------------
// The worked cases.

TEST(ExerciseCalc, WorkedCases) {
    {  // Bruce, active man (group 3), 9 min 30 s, no ST depression, no angina.
        ExerciseParameters p;
        const Out o = Compute(In{}, p);
        EXPECT_FLOAT_EQ(p.Tempo, 9.5f);
        EXPECT_EQ(T(o.r.VO2max), "36.10");
        EXPECT_NEAR(p.METs, 36.1 / 3.5, 1e-5);
        EXPECT_EQ(T(o.r.METs), "10.31");
        EXPECT_EQ(T(o.r.ScoreDuke), "9");
        EXPECT_EQ(Unpacked(o.r.FreqMaxNum), 170);
        EXPECT_EQ(Unpacked(o.r.PSmaxEsfNum), 180);
        EXPECT_EQ(Unpacked(o.r.PSPreNum), 120);
    }
    {  // Cycle ergometer, 150 W, 75 kg.
        In in;
        in.ergometer = 1;
        in.load = "150";
        in.weight = "75";
        EXPECT_EQ(T(Compute(in).r.VO2max), "28.00");
    }
    {  // ST elevation counts as no depression in both scores.
        In in;
        in.st = "  1.5";
        const Out o = Compute(in);
        EXPECT_EQ(o.d.stTerm, 0);
        EXPECT_EQ(T(o.r.ScoreDuke), "9");
        // 0 + 0 + p(60 -> 0) - 10.31 -> trunc(-10.31) = -10
        EXPECT_EQ(T(o.r.ScoreVA), "-10");
    }
    {  // Systolic pressure falling during exercise.
        In in;
        in.psPre = "140";
        in.psMax = "120";
        EXPECT_EQ(Compute(in).d.pressureScore, 5);
    }
    {  // A woman with estrogen status 0 gets -5.
        In in;
        in.sex = "Feminino";
        in.estrogeno = 0;
        const Out o = Compute(in);
        EXPECT_EQ(o.d.codes.estrogen, -5);
        in.estrogeno = 1;
        EXPECT_EQ(Compute(in).d.raxwal, o.d.raxwal + 10);
    }
    {  // Unanswered angina: no Duke, no Raxwal, Veterans still written.
        In in;
        in.angina = -1;
        const Out o = Compute(in);
        EXPECT_EQ(T(o.r.ScoreDuke), "");
        EXPECT_EQ(T(o.r.ScoreRaxwal), "");
        EXPECT_EQ(T(o.r.ScoreVA), "-10");  // 5 x 0 + 0 + p(rise 60 -> 0) - 10.31
    }
}

// ---------------------------------------------------------------------------
// VO2max against the published equations.

// Bruce, Kusumi & Hosmer (Am Heart J 1973): maximal oxygen intake from the
// duration of the Bruce protocol, by group.
double PublishedBruce(int group, double t) {
    switch (group) {
        case 1: return 2.327 * t + 9.48;  // cardiac patients
        case 2: return 3.288 * t + 4.07;  // sedentary healthy men
        case 3: return 3.778 * t + 0.19;  // active healthy men
        case 4: return 3.36 * t + 1.06;   // healthy women
    }
    return NAN;
}

constexpr double kMetresPerMinutePerMph = 1609.344 / 60.0;

TEST(ExerciseCalc, BruceGroupsFollowPublishedRegressions) {
    for (int group = 1; group <= 4; ++group) {
        for (int minutes : {3, 9, 15, 21}) {
            In in;
            in.groupVO2 = group;
            in.minutes = minutes;
            in.seconds = 45;
            ExerciseParameters p;
            Compute(in, p);
            const double t = minutes + 0.75;
            // The product rounds the published slopes to two decimals
            // (2.327 -> 2.33, 3.288 -> 3.29, 3.778 -> 3.78).
            EXPECT_NEAR(p.VO2max, PublishedBruce(group, t), 0.004 * t + 1e-4) << "group " << group << " t " << t;
            EXPECT_NEAR(p.METs, p.VO2max / 3.5, 1e-4);
        }
    }
    // Group 5 and any treadmill protocol other than Bruce or RAMPA: 1.8 x
    // speed in m/min x (grade fraction + 0.073).
    for (const char* protocol : {"Bruce", "Ellestad", "Bruce modificado", "Naughton"}) {
        In in;
        in.protocol = protocol;
        in.groupVO2 = 5;
        in.mph = 4.2f;
        in.grade = 16;
        ExerciseParameters p;
        Compute(in, p);
        const double reference = 1.8 * 4.2 * kMetresPerMinutePerMph * (0.16 + 0.073);
        EXPECT_NEAR(p.VO2max, reference, 1e-3) << protocol;
    }
}

// ACSM metabolic equations: walking VO2 = 3.5 + 0.1 S + 1.8 S G, running
// VO2 = 3.5 + 0.2 S + 0.9 S G, S in m/min, G the grade fraction.
TEST(ExerciseCalc, RampFollowsAcsmWalkingAndRunningEquations) {
    struct Case {
        int running;
        float mph, grade;
    } cases[] = {{0, 2.0f, 0}, {0, 3.4f, 12}, {0, 4.0f, 20}, {1, 5.0f, 0}, {1, 6.5f, 6}, {1, 8.0f, 10}};
    for (const Case& c : cases) {
        In in;
        in.protocol = "RAMPA";
        in.rampRunning = c.running;
        in.mph = c.mph;
        in.grade = c.grade;
        ExerciseParameters p;
        Compute(in, p);
        const double s = c.mph * kMetresPerMinutePerMph, g = c.grade / 100.0;
        const double reference = c.running ? 3.5 + 0.2 * s + 0.9 * s * g : 3.5 + 0.1 * s + 1.8 * s * g;
        // The product's speed factors differ from 26.8224 in the 4th digit.
        EXPECT_NEAR(p.VO2max, reference, 0.005 * c.mph + 1e-3) << "running " << c.running << " mph " << c.mph;
    }
}

TEST(ExerciseCalc, VO2maxIsLeftAsItWasOutsideTheKnownCases) {
    ExerciseParameters p;
    p.VO2max = 41.5f;
    In bruceWithoutGroup;
    bruceWithoutGroup.groupVO2 = 0;
    EXPECT_EQ(T(Compute(bruceWithoutGroup, p).r.VO2max), "41.50");
    In otherErgometer;
    otherErgometer.ergometer = 3;
    EXPECT_EQ(T(Compute(otherErgometer, p).r.VO2max), "41.50");
    In bruce;  // a known case replaces it
    EXPECT_EQ(T(Compute(bruce, p).r.VO2max), "36.10");
}

// ---------------------------------------------------------------------------
// Cardiac output and the Bruce-equivalent time, each group by sex and
// activity. VO2max = (12 x 200 + 300) / 80 = 33.75 (2.7 l/min at 80 kg).

TEST(ExerciseCalc, CardiacOutputAndTimeEquivalentByGroup) {
    struct Case {
        int group;
        const char* sex;
        const char* activity;
        const char* output;  // l/min
        double slope, icpt;  // the Bruce regression whose inverse is the time equivalent
    } cases[] = {
        {1, "Masculino", "Ativo", "17.7", 3.78, 0.19},  // 2.7 x 4.6 + 5.31
        {1, "Masculino", "Sedentario", "17.7", 3.29, 4.07}, {1, "Feminino", "Ativo", "17.7", 3.78, 0.19},
        {2, "Masculino", "Ativo", "19.0", 2.33, 9.48},  // 2.7 x 5.9 + 3.1
        {2, "Feminino", "Ativo", "15.7", 2.33, 9.48},   // 2.7 x 4.07 + 4.72
        {3, "Feminino", "Sedentario", "15.7", 3.36, 1.06},  {3, "Feminino", "Ativo", "17.7", 3.36, 1.06},
        {0, "Masculino", "Ativo", "17.7", 3.78, 0.19},  // other groups count as 1
        {9, "Masculino", "Sedentario", "17.7", 3.29, 4.07},
    };
    for (const Case& c : cases) {
        In in;
        in.ergometer = 1;
        in.load = "200";
        in.weight = "80";
        in.protocol = "Ciclo";
        in.groupDC = c.group;
        in.sex = c.sex;
        in.activity = c.activity;
        const Out o = Compute(in);
        const double minutes = (33.75 - c.icpt) / c.slope;
        EXPECT_EQ(T(o.r.DebitoCardiaco), c.output) << c.group << c.sex << c.activity;
        EXPECT_NEAR(static_cast<double>(o.d.timeEquivalent), minutes, 1e-6) << c.group << c.sex << c.activity;
        // Not Bruce: the Duke-type score uses the time equivalent.
        EXPECT_EQ(T(o.r.ScoreDuke), std::to_string(static_cast<int>(minutes))) << c.group;
    }
}

// ---------------------------------------------------------------------------
// The scores against their published definitions.

TEST(ExerciseCalc, DukeTreadmillScoreIsTimeLessFiveStLessFourAngina) {
    struct Case {
        int minutes, seconds;
        const char* st;  // mm, negative = depression
        int angina;      // 0 none, 1 non-limiting, 2 limiting
    } cases[] = {{9, 30, "-2.0", 0},  {9, 30, "  0.0", 2}, {12, 0, "-1.5", 1}, {6, 0, "-3.0", 2},
                 {3, 15, "  0.0", 0}, {15, 0, " -0.5", 1}, {9, 0, "  2.0", 1}};
    for (const Case& c : cases) {
        In in;
        in.minutes = c.minutes;
        in.seconds = c.seconds;
        in.st = c.st;
        in.angina = c.angina;
        const double time = c.minutes + c.seconds / 60.0;
        const double deviation = std::max(0.0, -std::atof(c.st));  // ST depression only
        const long expected = static_cast<long>(std::trunc(time - 5 * deviation - 4 * c.angina));
        EXPECT_EQ(T(Compute(in).r.ScoreDuke), std::to_string(expected)) << c.minutes << ":" << c.seconds << " " << c.st;
    }
    // Whole-number results worked out on paper: typed tenths of a millimetre
    // have no exact binary form and must not cost the score a point.
    struct Whole {
        int minutes, seconds;
        const char* st;
        int angina;
        const char* duke;
    } whole[] = {{17, 30, " -1.7", 0, "9"},   // 17.5 - 8.5
                 {5, 30, " -2.3", 2, "-14"},  // 5.5 - 11.5 - 8
                 {12, 30, " -0.3", 1, "7"},   // 12.5 - 1.5 - 4
                 {8, 30, " -1.3", 0, "2"}};   // 8.5 - 6.5
    for (const Whole& c : whole) {
        In in;
        in.minutes = c.minutes;
        in.seconds = c.seconds;
        in.st = c.st;
        in.angina = c.angina;
        EXPECT_EQ(T(Compute(in).r.ScoreDuke), c.duke) << c.minutes << ":" << c.seconds << " " << c.st;
    }
}

// Veterans Affairs score: 5 x (CHF or digoxin) + ST depression (mm) +
// change in systolic pressure score - METs.
TEST(ExerciseCalc, VeteransScoreAndPressureScore) {
    struct Case {
        const char *psPre, *psMax;
        int score;
    } pressure[] = {{"120", "161", 0}, {"120", "160", 1}, {"120", "151", 1}, {"120", "150", 2}, {"120", "141", 2},
                    {"120", "140", 3}, {"120", "131", 3}, {"120", "130", 4}, {"120", "120", 4}, {"120", "119", 5}};
    for (const Case& c : pressure) {
        In in;
        in.psPre = c.psPre;
        in.psMax = c.psMax;
        in.hicc = 1;
        in.st = " -2.0";
        ExerciseParameters p;
        const Out o = Compute(in, p);
        EXPECT_EQ(o.d.pressureScore, c.score) << c.psMax;
        const double reference = 5 * 1 + 2.0 + c.score - p.METs;
        EXPECT_EQ(T(o.r.ScoreVA), std::to_string(static_cast<long>(std::trunc(reference)))) << c.psMax;
    }
}

TEST(ExerciseCalc, RaxwalCodesAndSumsBySex) {
    {  // Man of 45, 170 bpm, 2 mm depression, typical history, hypercholesterolaemia, non-limiting angina.
        In in;
        in.st = " -2.0";
        in.hist = 2;
        in.hipercol = 1;
        in.angina = 1;
        const Out o = Compute(in);
        EXPECT_EQ(o.d.codes.heartRate, 2);
        EXPECT_EQ(o.d.codes.st, 3);
        EXPECT_EQ(o.d.codes.age, 3);
        EXPECT_EQ(o.d.codes.anginaHistory, 5);
        EXPECT_EQ(o.d.codes.exertionalAngina, 3);
        EXPECT_EQ(T(o.r.ScoreRaxwal), std::to_string(6 * 2 + 5 * 3 + 4 * 3 + 5 + 5 + 0 + 3));
    }
    {  // Woman of 70, 95 bpm, 3 mm depression, smoker, diabetic, limiting angina, estrogen negative.
        In in;
        in.sex = "Feminino";
        in.age = "70";
        in.hr = "95";
        in.st = " -3.0";
        in.fumo = 1;
        in.diabetes = 1;
        in.angina = 2;
        in.hist = 0;
        in.estrogeno = 1;
        const Out o = Compute(in);
        EXPECT_EQ(T(o.r.ScoreRaxwal), std::to_string(4 * 5 + 2 * 5 + 5 * 5 + 2 * 1 + 2 * 5 + 2 * 5 + 3 * 5 + 5));
    }
    // Boundaries of the heart-rate and age codes.
    struct Hr {
        const char* hr;
        int code;
    } hrs[] = {{"99", 5},  {"100", 4}, {"129", 4}, {"130", 3}, {"159", 3},
               {"160", 2}, {"189", 2}, {"190", 1}, {"219", 1}, {"220", 0}};
    for (const Hr& c : hrs) {
        In in;
        in.hr = c.hr;
        EXPECT_EQ(Compute(in).d.codes.heartRate, c.code) << c.hr;
    }
    struct Age {
        const char* sex;
        const char* age;
        int code;
    } ages[] = {{"Masculino", "39", 0}, {"Masculino", "40", 3}, {"Masculino", "55", 3}, {"Masculino", "56", 5},
                {"Feminino", "49", 0},  {"Feminino", "50", 3},  {"Feminino", "65", 3},  {"Feminino", "66", 5}};
    for (const Age& c : ages) {
        In in;
        in.sex = c.sex;
        in.age = c.age;
        EXPECT_EQ(Compute(in).d.codes.age, c.code) << c.sex << c.age;
    }
}

TEST(ExerciseCalc, ScoreTextsWaitForTheAnswersTheyNeed) {
    struct Case {
        const char* sex;
        int In::*item;
        bool duke, va, raxwal;
    } cases[] = {
        {"Masculino", &In::angina, false, true, false},  {"Masculino", &In::hicc, true, false, true},
        {"Masculino", &In::hipercol, true, true, false}, {"Masculino", &In::fumo, true, true, true},
        {"Masculino", &In::estrogeno, true, true, true}, {"Feminino", &In::fumo, true, true, false},
        {"Feminino", &In::estrogeno, true, true, false}, {"Feminino", &In::hipercol, true, true, true},
        {"Feminino", &In::diabetes, true, true, false},  {"Feminino", &In::hist, true, true, false},
    };
    for (const Case& c : cases) {
        In in;
        in.sex = c.sex;
        in.*c.item = -1;
        const Out o = Compute(in);
        EXPECT_EQ(!T(o.r.ScoreDuke).empty(), c.duke) << c.sex;
        EXPECT_EQ(!T(o.r.ScoreVA).empty(), c.va) << c.sex;
        EXPECT_EQ(!T(o.r.ScoreRaxwal).empty(), c.raxwal) << c.sex;
    }
}

// ---------------------------------------------------------------------------
// Deficits, impairments, predicted values and zero divisors.

TEST(ExerciseCalc, DeficitsAndImpairments) {
    ExerciseParameters p;
    In in;  // man 45 active, VO2 36.1, HR 170 of 175, DP 170 x 180
    const Out o = Compute(in, p);
    EXPECT_NEAR(p.DeficitCronotropico, (175.0 - 170) * 100 / 175, 1e-4);
    EXPECT_FLOAT_EQ(p.DuploProduto, 30600);
    EXPECT_NEAR(p.MVO2, 30600 * 0.0014 - 6.3, 1e-4);
    EXPECT_NEAR(p.DeficitFuncionalVE, (36000.0 - 54 * 45 - 30600) * 100 / (36000.0 - 54 * 45), 1e-4);
    EXPECT_NEAR(p.VariacaoPA, 60 / p.METs, 1e-4);
    const double predicted = 69.7 - 0.6142 * 45;
    EXPECT_NEAR(p.FAIValor, (predicted - 36.1) * 100 / predicted, 1e-3);
    EXPECT_NEAR(p.MAIValor, (44.1 - 0.0756 * 45 - p.MVO2) * 100 / (44.1 - 0.0756 * 45), 1e-3);
    EXPECT_EQ(T(o.r.DuploProduto), "30600");
    EXPECT_EQ(T(o.r.MVO2), "36.54");

    struct Predicted {
        const char *sex, *activity, *protocol;
        double vo2;
    } predictions[] = {
        {"Masculino", "Sedentario", "Bruce", 57.8 - 0.445 * 45},
        {"Masculino", "Ativo", "RAMPA X", (60 - 0.55 * 45) * 1.11},
        {"Feminino", "Ativo", "Bruce", 44.4 - 0.343 * 45},
        {"Feminino", "Sedentario", "Bruce", 41.2 - 0.343 * 45},
        {"Feminino", "Ativo", "RAMPA", (48 - 0.37 * 45) * 1.11},
    };
    for (const Predicted& c : predictions) {
        In x;
        x.sex = c.sex;
        x.activity = c.activity;
        x.protocol = c.protocol;
        EXPECT_NEAR(static_cast<double>(Compute(x).d.predictedVO2), c.vo2, 1e-9) << c.sex << c.activity << c.protocol;
    }
}

TEST(ExerciseCalc, ZeroDivisorsGiveZero) {
    {  // no weight on the cycle
        In in;
        in.ergometer = 1;
        in.load = "150";
        in.weight = "";
        ExerciseParameters p;
        const Out o = Compute(in, p);
        EXPECT_EQ(p.VO2max, 0);
        EXPECT_EQ(p.METs, 0);
        EXPECT_EQ(p.VariacaoPA, 0);  // METs 0
        EXPECT_EQ(T(o.r.VO2max), "0.00");
        EXPECT_EQ(T(o.r.VariacaoPA), "0.0");
    }
    {  // no predicted maximal rate
        In in;
        in.fcMax = "000";
        ExerciseParameters p;
        Compute(in, p);
        EXPECT_EQ(p.DeficitCronotropico, 0);
    }
}

// ---------------------------------------------------------------------------
// Functional class and aptitude rows.

TEST(ExerciseCalc, FunctionalClassBoundaries) {
    struct Case {
        float vo2;
        const char* cls;
    } cases[] = {{24.5f, "I   "}, {24.49f, "II  "}, {17.5f, "II  "}, {17.49f, "III "}, {5.6f, "III "}, {5.59f, "IV  "}};
    for (const Case& c : cases) {
        ExerciseParameters p;
        p.VO2max = c.vo2;  // kept: ergometer kind 0 leaves VO2max as it was
        In in;
        in.ergometer = 0;
        EXPECT_EQ(T(Compute(in, p).r.GrupoFuncional), c.cls) << c.vo2;
    }
}

TEST(ExerciseCalc, AptitudeRowBoundaries) {
    const int women[5][4] = {{49, 38, 31, 24}, {45, 34, 28, 20}, {42, 31, 24, 17}, {38, 28, 21, 15}, {35, 24, 18, 13}};
    const int men[5][4] = {{53, 43, 34, 25}, {49, 39, 31, 23}, {45, 36, 27, 20}, {43, 34, 25, 18}, {41, 31, 23, 16}};
    const char* names[] = {"Excelente", "Boa", "Regular", "Baixa", "Muito Baixa"};
    for (int female = 0; female <= 1; ++female) {
        for (int row = 0; row < 5; ++row) {
            for (int age : {20 + 10 * row, 29 + 10 * row}) {
                for (int k = 0; k < 4; ++k) {
                    const int limit = (female ? women : men)[row][k];
                    for (const auto& [vo2, cls] : {std::pair{static_cast<float>(limit), k},
                                                   std::pair{static_cast<float>(limit) - 0.01f, k + 1}}) {
                        ExerciseParameters p;
                        p.VO2max = vo2;
                        In in;
                        in.ergometer = 0;
                        in.sex = female ? "Feminino" : "Masculino";
                        const std::string a = std::to_string(age);
                        in.age = a.c_str();
                        const Out o = Compute(in, p);
                        EXPECT_EQ(T(o.r.Aptidao), names[cls]) << in.sex << " " << age << " " << vo2;
                    }
                }
            }
        }
    }
    // Outside 20-69 both texts are blank; the Spanish table gives Spanish texts.
    for (const char* age : {"19", "70", "0", ""}) {
        In in;
        in.age = age;
        const Out o = Compute(in);
        EXPECT_EQ(T(o.r.GrupoFuncional), "     ") << age;
        EXPECT_EQ(T(o.r.Aptidao), "           ") << age;
    }
    ExerciseParameters p;
    In es;
    es.sex = "Femenino";
    es.activity = "Sedentario";
    const Out o = Compute(es, p, SpanishTexts());
    EXPECT_TRUE(o.d.female);
    EXPECT_EQ(T(o.r.Aptidao), "Buena");  // 36.1 at 45: women 40-49, at or above 31
}

// ---------------------------------------------------------------------------
// Formats: the switches at 100 and -10 and the field-fit rule.

TEST(ExerciseCalc, StoredFormatsSwitchAt100AndMinus10) {
    struct Case {
        const char *vo2, *fai, *deficitVE;
        const char *vo2Text, *faiText, *deficitVEText;
    } cases[] = {
        {"99.99", "99.9", "99.9", "99.99", "99.9", "99.9"},    {"100", "100", "100", "100.0", "100", "100"},
        {"99.996", "99.96", "99.96", "100.0", "100", "100.0"},  // rounding up past the switch is shortened
        {"123.46", "-9.9", "-9.9", "123.5", "-9.9", "-9.9"},   {"5", "-10", "-10", "5.00", "-10", "-10"},
        {"5", "-9.96", "-9.96", "5.00", "-10", "-10.0"},       {"1000", "-123", "-123.4", "1000", "-123", "-123"},
    };
    for (const Case& c : cases) {
        CalculationFormValues v;
        v.vo2max = QString::fromLatin1(c.vo2);
        v.fai = v.mai = QString::fromLatin1(c.fai);
        v.deficitFuncionalVE = QString::fromLatin1(c.deficitVE);
        ExerciseParameters p;
        ExamResults r{};
        StoreFormValues(v, p, r);
        EXPECT_EQ(T(r.VO2max), c.vo2Text) << c.vo2;
        // "%-4.0f" pads to four characters.
        std::string fai = T(r.FAI), deficit = T(r.DeficitFuncionalVE);
        while (!fai.empty() && fai.back() == ' ') fai.pop_back();
        while (!deficit.empty() && deficit.back() == ' ') deficit.pop_back();
        EXPECT_EQ(fai, c.faiText) << c.fai;
        EXPECT_EQ(T(r.MAI), T(r.FAI));
        EXPECT_EQ(deficit, c.deficitVEText) << c.deficitVE;
    }
}

TEST(FieldFit, ShortensDecimalsThenMarksOverflow) {
    struct Case {
        double value;
        NumberFormat format;
        std::size_t field;
        const char* text;
    } cases[] = {
        {36.1f, {false, 0, 2}, 6, "36.10"},
        {-12.34, {false, 0, 2}, 6, "-12.3"},
        {-10.0, {true, 0, 1}, 5, "-10"},  // chronotropic deficit of -10.0 in 5 bytes
        {-123.45, {true, 0, 1}, 5, "-123"},
        {-1234.5, {true, 0, 1}, 5, "****"},
        {100.04, {true, 0, 1}, 5, "100"},  // cardiac output of 100 or more
        {9999.4, {true, 0, 1}, 5, "9999"},
        {99999.6, {true, 0, 1}, 5, "****"},  // rounds to 100000: never "1000" nor "9999"
        {123456, {true, 5, 0}, 6, "*****"},  // double product
        {12345, {true, 5, 0}, 6, "12345"},
        {1234, {true, 5, 0}, 6, "1234 "},
        {NAN, {true, 0, 2}, 6, "*****"},
        {INFINITY, {true, 0, 2}, 6, "*****"},
    };
    for (const Case& c : cases) {
        const std::string text = FitNumber(c.value, c.format, c.field);
        EXPECT_EQ(text, c.text) << c.value;
        EXPECT_LT(text.size(), c.field);
    }
    EXPECT_EQ(FitWholeNumber(-9999, 6), "-9999");
    EXPECT_EQ(FitWholeNumber(-99999, 6), "*****");
    EXPECT_EQ(FitWholeNumber(NAN, 6), "*****");
    EXPECT_EQ(TruncTowardZero(-0.5L), 0);
    EXPECT_EQ(TruncTowardZero(-1.9L), -1);
    EXPECT_EQ(TruncTowardZero(1e30L), std::numeric_limits<long long>::max());
}

// Extreme inputs: every text stays inside its field, the bytes after each
// field are untouched, and each number text reads back as the value (to its
// shown precision) or is the overflow mark.
TEST(FieldFit, ExtremeExamNeverOverrunsAField) {
    In in;
    in.ergometer = 1;
    in.load = "9999";
    in.weight = "0.1";  // VO2max about 1.2 million
    in.hr = "999";
    in.psMax = "999";
    in.psPre = "-99";
    in.fcMax = "1";
    in.age = "999";
    in.angina = 32767;
    ExerciseParameters p;
    Out o;
    std::memset(&o.r, 0x55, sizeof o.r);
    const ExamResults before = o.r;
    ExamResults& r = o.r;
    // Run over the pre-filled record.
    SetFieldText(o.h.Sexo, QStringLiteral("Masculino"));
    SetFieldBytes(o.h.Idade, in.age);
    SetFieldBytes(o.h.Peso, in.weight);
    SetFieldBytes(o.h.FCMaxima, in.fcMax);
    r.TipoErgometro = 1;
    r.GrupoDC = 1;
    SetFieldBytes(r.CargaMax, in.load);
    SetFieldBytes(r.FreqMax, in.hr);
    SetFieldBytes(r.PSmaxEsf, in.psMax);
    SetFieldBytes(r.PSPre, in.psPre);
    SetFieldBytes(r.Durmin, "9");
    SetFieldBytes(r.Durseg, "0");
    SetFieldBytes(r.STEsf, "-99.9");
    r.Angina = 32767;
    r.HICCDig = r.HistDor = r.Diabetes = r.Hipercol = r.Fumo = r.Estrogeno = 0;
    ComputeExerciseParameters(o.h, r, p, PortugueseTexts());

    struct Field {
        const char* name;
        std::size_t offset, width;
        double value;
    } fields[] = {
        {"VO2max", offsetof(ExamResults, VO2max), 6, p.VO2max},
        {"METs", offsetof(ExamResults, METs), 6, p.METs},
        {"MVO2", offsetof(ExamResults, MVO2), 6, p.MVO2},
        {"DuploProduto", offsetof(ExamResults, DuploProduto), 6, p.DuploProduto},
        {"DebitoCardiaco", offsetof(ExamResults, DebitoCardiaco), 5, p.DebitoCardiaco},
        {"VariacaoPA", offsetof(ExamResults, VariacaoPA), 5, p.VariacaoPA},
        {"DeficitCronotropico", offsetof(ExamResults, DeficitCronotropico), 5, p.DeficitCronotropico},
        {"DeficitFuncionalVE", offsetof(ExamResults, DeficitFuncionalVE), 7, p.DeficitFuncionalVE},
        {"FAI", offsetof(ExamResults, FAI), 5, p.FAIValor},
        {"MAI", offsetof(ExamResults, MAI), 5, p.MAIValor},
    };
    const char* base = reinterpret_cast<const char*>(&r);
    int marks = 0;
    for (const Field& f : fields) {
        const std::string_view text = FieldBytes(base + f.offset, f.width);
        ASSERT_LT(text.size(), f.width) << f.name;
        if (IsOverflowMark(text)) {
            ++marks;
            EXPECT_EQ(text, std::string(f.width - 1, '*')) << f.name;
        } else {
            EXPECT_NEAR(LenientToDouble(text), f.value, 0.5 + 1e-4 * std::fabs(f.value)) << f.name << " " << text;
        }
    }
    EXPECT_GE(marks, 3);
    // Duke-type: time equivalent of about 318000 less 500 less 131068 does not fit.
    EXPECT_EQ(T(r.ScoreDuke), "*****");
    // Reserved bytes around the computed fields are untouched.
    EXPECT_EQ(std::memcmp(r.Reserved3682, before.Reserved3682, sizeof r.Reserved3682), 0);
    EXPECT_EQ(std::memcmp(r.Reserved3436, before.Reserved3436, sizeof r.Reserved3436), 0);
    EXPECT_EQ(std::memcmp(r.PAS, before.PAS, sizeof r.PAS), 0);
    EXPECT_EQ(std::memcmp(r.TxtParCli, before.TxtParCli, sizeof r.TxtParCli), 0);
}

// ---------------------------------------------------------------------------
// The form's texts.

TEST(CalculationForm, FillAndStore) {
    ExerciseParameters p;
    Out o = Compute(In{}, p);
    const CalculationFormValues v = FormValuesAfterCompute(o.r, p);
    EXPECT_EQ(v.vo2max, QStringLiteral("36.10"));
    EXPECT_EQ(v.mets, QStringLiteral("10.31"));
    EXPECT_EQ(v.duploProduto, QStringLiteral("30600"));
    EXPECT_EQ(v.debitoCardiaco, QStringLiteral("18.6"));  // 80 x 0.0361 x 4.6 + 5.31
    EXPECT_EQ(v.deficitCronotropico, QStringLiteral(" 2.9"));
    EXPECT_EQ(v.grupoFuncional, QStringLiteral("I   "));
    EXPECT_EQ(v.aptidao, QStringLiteral("Boa"));
    EXPECT_EQ(v.scoreDuke, QStringLiteral("9"));

    CalculationFormValues typed = v;
    typed.vo2max = QStringLiteral("40,5");
    typed.duploProduto = QStringLiteral("31000");
    typed.scoreDuke = QStringLiteral("12345678");
    typed.aptidao = QStringLiteral("Excelente");
    StoreFormValues(typed, p, o.r);
    EXPECT_EQ(T(o.r.VO2max), "40.50");
    EXPECT_FLOAT_EQ(p.VO2max, 40.5f);
    EXPECT_EQ(T(o.r.DuploProduto), "31000");
    EXPECT_EQ(T(o.r.ScoreDuke), "12345");  // cut to the field
    EXPECT_EQ(T(o.r.Aptidao), "Excelente");

    // An overflow mark in FAI reads back as the kept value, not as 0.
    SetFieldBytes(o.r.FAI, "****");
    p.FAIValor = 12345.6f;
    EXPECT_EQ(FormValuesAfterCompute(o.r, p).fai, QStringLiteral("12345.6"));
    SetFieldBytes(o.r.FAI, "");
    EXPECT_EQ(FormValuesAfterCompute(o.r, p).fai, QStringLiteral("  0.0"));
}

TEST(CalculationForm, FormulaLabels) {
    const UiTextTable& pt = PortugueseTexts();
    struct Case {
        int ergometer, group;
        const char* protocol;
        int running;
        const char* label;
    } cases[] = {
        {1, 0, "Ciclo", 0, "( 12 x Carga + 300 ) / Peso"}, {2, 1, "Bruce", 0, "2.33 x Tempo + 9.48"},
        {2, 2, "Bruce", 0, "3.29 x Tempo + 4.07"},         {2, 3, "Bruce", 0, "3.78 x Tempo + 0.19"},
        {2, 4, "Bruce", 0, "3.36 x Tempo + 1.06"},         {2, 5, "Bruce", 0, "1.8xVelx(0.073+Inc/100)"},
        {2, 3, "RAMPA", 0, "3.5+0.1xVel+1.8xVelxInc"},     {2, 3, "RAMPA", 1, "3.5+0.2xVel+0.9xVelxInc"},
        {2, 3, "Ellestad", 0, "1.8xVelx(0.073+Inc/100)"},
    };
    for (const Case& c : cases) {
        ExamHeader h{};
        ExamResults r{};
        r.TipoErgometro = static_cast<std::uint8_t>(c.ergometer);
        r.GrupoVO2 = static_cast<std::uint8_t>(c.group);
        SetFieldBytes(h.Protocolo, c.protocol);
        h.RampaExercicio = static_cast<std::uint8_t>(c.running);
        EXPECT_EQ(VO2FormulaLabel(h, r, pt), QString::fromUtf8(c.label)) << c.protocol << c.group;
    }
    ExamHeader h{};
    ExamResults r{};
    SetFieldText(h.Sexo, QStringLiteral("Feminino"));
    SetFieldText(h.Individuo, QStringLiteral("Sedentario"));
    r.GrupoDC = 2;
    EXPECT_EQ(CardiacOutputFormulaLabel(h, r, pt), QStringLiteral("VO2max x Peso x 4.07 + 4.72"));
    r.GrupoDC = 3;
    EXPECT_EQ(CardiacOutputFormulaLabel(h, r, pt), QStringLiteral("VO2max x Peso x 4.07 + 4.72"));
    r.GrupoDC = 1;
    EXPECT_EQ(CardiacOutputFormulaLabel(h, r, pt), QStringLiteral("VO2max x Peso x 4.6 + 5.31"));
    SetFieldText(h.Sexo, QStringLiteral("Masculino"));
    r.GrupoDC = 2;
    EXPECT_EQ(CardiacOutputFormulaLabel(h, r, pt), QStringLiteral("VO2max x Peso x 5.9 + 3.1"));
}

// ---------------------------------------------------------------------------
// Distance covered on the treadmill.

struct Point {
    const char* label;
    int minutes, seconds;
};

int Distance(std::initializer_list<Point> points, const UiTextTable& texts = PortugueseTexts(), int numGraf = -1) {
    ExamResults r{};
    int k = 0;
    for (const Point& pt : points) {
        SetFieldText(r.GrafFase[k], QString::fromUtf8(pt.label));
        SetFieldBytes(r.GrafMin[k], std::to_string(pt.minutes));
        SetFieldBytes(r.GrafSeg[k], std::to_string(pt.seconds));
        ++k;
    }
    r.NumGraf = static_cast<std::int16_t>(numGraf >= 0 ? numGraf : k);
    return DistanceCoveredMetres(r, texts);
}

TEST(Distance, SumsTimeAtEachStageSpeed) {
    // Stage speeds as shown in km/h: 1.7 MPH -> 2.7, 2.5 -> 4.0, 3.4 -> 5.5, 6.5 -> 10.5 (one decimal).
    // Metres = seconds x km/h / 3.6.
    EXPECT_EQ(Distance({{"PRÉ ESFORÇO", 0, 0},
                        {"1.7MPH-10.0%", 3, 0},
                        {"2.5MPH-12.0%", 6, 0},
                        {"3.4MPH-14.0%", 9, 0},
                        {"RECUPERAÇÃO", 10, 0},
                        {"1.7MPH-10.0%", 12, 0}}),
              static_cast<int>(180 * 2.7 / 3.6 + 180 * 4.0 / 3.6 + 180 * 5.5 / 3.6));
    EXPECT_EQ(Distance({{"6.5MPH-24.0%", 0, 40}}), static_cast<int>(40 * 10.5 / 3.6));
    // A point whose time did not grow adds nothing but sets the new start.
    EXPECT_EQ(Distance({{"1.7MPH-10.0%", 2, 0}, {"2.5MPH-12.0%", 1, 0}, {"2.5MPH-12.0%", 2, 0}}),
              static_cast<int>(120 * 2.7 / 3.6 + 60 * 4.0 / 3.6));
    // No points, only pre-exercise points, labels that are no speeds.
    EXPECT_EQ(Distance({}), 0);
    EXPECT_EQ(Distance({{"PRÉ ESFORÇO", 0, 0}, {"RECUPERAÇÃO", 1, 0}}), 0);
    EXPECT_EQ(Distance({{"", 3, 0}}), 0);
    // NumGraf limits the points; the Spanish labels are the Spanish table's.
    EXPECT_EQ(Distance({{"1.7MPH-10.0%", 3, 0}, {"2.5MPH-12.0%", 6, 0}}, PortugueseTexts(), 1), 135);
    EXPECT_EQ(Distance({{"PRE ESFUERZO", 0, 0}, {"1.7MPH-10.0%", 3, 0}, {"RECUPERACIÓN", 6, 0}}, SpanishTexts()), 135);
}

TEST(Distance, StopsAtPoint32) {
    ExamResults r{};
    for (int k = 0; k < 32; ++k) {
        SetFieldBytes(r.GrafFase[k], "1.7MPH-10.0%");
        SetFieldBytes(r.GrafMin[k], std::to_string(k + 1));
        SetFieldBytes(r.GrafSeg[k], "0");
    }
    r.NumGraf = 40;  // points 32-39 never count
    EXPECT_EQ(DistanceCoveredMetres(r, PortugueseTexts()), static_cast<int>(32 * 60 * 2.7 / 3.6));
    r.NumGraf = -3;  // a damaged count reads as none
    EXPECT_EQ(DistanceCoveredMetres(r, PortugueseTexts()), 0);
}

}  // namespace
}  // namespace zorv
