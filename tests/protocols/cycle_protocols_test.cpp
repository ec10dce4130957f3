#include <gtest/gtest.h>

#include <string>

#include "common/byte_record.h"
#include "protocols/cycle_protocols.h"

namespace zorv {
namespace {

TEST(CycleProtocols, LabelsAreThreeCharacterWatts) {
    EXPECT_EQ(CycleStageLabel(5), "  5 WATTS");
    EXPECT_EQ(CycleStageLabel(25), " 25 WATTS");
    EXPECT_EQ(CycleStageLabel(100), "100 WATTS");
}

TEST(CycleProtocols, FixedTables) {
    struct Case {
        const char* name;
        int minutes;
        int loads[7];
    };
    const Case cases[] = {
        {"Astrand", 3, {25, 50, 75, 100, 125, 150, 175}},
        {"_Balke", 2, {25, 50, 75, 100, 125, 150, 175}},
        {"Atleta Astrand", 3, {50, 100, 150, 200, 250, 300, 350}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto t = FixedCycleTable(c.name);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->count, 7);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(std::stoi(std::string(FieldBytes(t->stage[static_cast<std::size_t>(i)].label))), c.loads[i]);
            EXPECT_EQ(t->DurationOfStage(i), c.minutes);
        }
    }
    EXPECT_FALSE(FixedCycleTable("Astrand "));
    EXPECT_FALSE(FixedCycleTable("Bruce"));
}

TEST(CycleProtocols, ProgrammedRecordLayoutDefaultAndDerivedTables) {
    ProgrammedCycleProtocol p = DefaultProgrammedCycleProtocol();
    const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b)), "PROB_sem_nome");
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(ReadLE16s(b + 25 + 2 * i), 25 * (i + 1));
        EXPECT_EQ(ReadLE16s(b + 55 + 2 * i), 2);
    }
    p.Potencia[0] = 5;
    p.Duracao[1] = 0;
    p.Duracao[14] = 7;
    const StageTable t = DeriveProgrammedCycleTable(p);
    EXPECT_EQ(t.count, 15);
    EXPECT_EQ(FieldBytes(t.stage[0].label), "  5 WATTS");
    EXPECT_EQ(FieldBytes(t.stage[3].label), "100 WATTS");
    EXPECT_EQ(FieldBytes(t.stage[14].label), "375 WATTS");
    EXPECT_EQ(t.DurationAtNextStage(0), 7);  // stage 15 in slot 0
    EXPECT_EQ(t.DurationAtNextStage(1), 2);
    EXPECT_TRUE(t.StageEnded(1, 0));  // a 0-duration stage ends as soon as it starts
    EXPECT_FALSE(t.StageEnded(0, 59));
    EXPECT_TRUE(t.StageEnded(0, 60));
}

TEST(CycleProtocols, SetUpCutsNamesAndFillsLabels) {
    const StageTable programmed = DeriveProgrammedCycleTable(DefaultProgrammedCycleProtocol());
    struct Case {
        const char* typed;
        const char* stored;
        bool known;
        int filled;
        const char* first;
    };
    const Case cases[] = {
        {"Astrand modificado", "Astrand", true, 7, " 25 WATTS"},
        {"_Balke", "_Balke", true, 7, " 25 WATTS"},
        {"Atleta Astrand X", "Atleta Astrand", true, 7, " 50 WATTS"},
        {"PROB_meu", "PROB_meu", true, 15, " 25 WATTS"},
        {"livre", "livre", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string name = c.typed;
        StageLabels labels;
        for (int i = 0; i < 15; ++i) labels.Set(i, "old");
        EXPECT_EQ(NormaliseCycleProtocol(name, labels, programmed), c.known);
        EXPECT_EQ(name, c.stored);
        EXPECT_EQ(labels.Get(0), std::string_view(c.first));
        for (int i = 0; i < 15; ++i) EXPECT_EQ(labels.Get(i).empty(), i >= c.filled) << i;
    }
}

TEST(CycleProtocols, PreEvaluation) {
    struct Case {
        const char* protocol;
        const char* choice;
        bool female;
        const char* stored;
        int vo2, dc;  // -1: unchanged
        int loads[7];
    };
    const Case cases[] = {
        {"Astrand", "Cardiopata", false, "Cardiopata", 1, 2, {10, 50, 75, 100, 125, 150, 175}},
        {"Astrand", "Cardiopata", true, "Cardiopata", 1, 2, {10, 50, 75, 100, 125, 150, 175}},
        {"_Balke", "Sadio", false, "Sadio", -1, 1, {50, 75, 100, 125, 150, 175, 200}},
        {"_Balke", "Sadio", true, "Sadio", 4, 3, {25, 50, 75, 100, 125, 150, 175}},
        {"Astrand", "", false, "Sadio", -1, 1, {50, 75, 100, 125, 150, 175, 200}},  // anything else is "Sadio"
    };
    const StageTable programmed = DeriveProgrammedCycleTable(DefaultProgrammedCycleProtocol());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + "/" + c.choice + (c.female ? "/F" : "/M"));
        std::string name = c.protocol;
        StageLabels labels;
        ASSERT_TRUE(NormaliseCycleProtocol(name, labels, programmed));
        ASSERT_TRUE(PreEvaluationApplies(false, name, true));
        const PreEvaluationResult r = ApplyPreEvaluation(c.choice, c.female, labels);
        EXPECT_EQ(r.stored, c.stored);
        EXPECT_EQ(r.grupoVO2.value_or(-1), c.vo2);
        EXPECT_EQ(r.grupoDC.value_or(-1), c.dc);
        for (int i = 0; i < 7; ++i) EXPECT_EQ(labels.Get(i), CycleStageLabel(c.loads[i])) << i;
        EXPECT_TRUE(labels.Get(7).empty());
    }
    EXPECT_FALSE(PreEvaluationApplies(false, "Atleta Astrand", true));
    EXPECT_FALSE(PreEvaluationApplies(false, "PROB_x", true));
    EXPECT_FALSE(PreEvaluationApplies(true, "Astrand", true));
    EXPECT_FALSE(PreEvaluationApplies(false, "Astrand", false));
}

TEST(OtherExamProtocol, LayoutAndStageTable) {
    OtherExamProtocol p{};
    SetFieldBytes(p.Titulo, "Tilt test");
    SetFieldBytes(p.Estagio[0], "SUPINO");
    SetFieldBytes(p.Estagio[1], "INCLINADO 70");
    SetFieldBytes(p.Estagio[2], "");
    p.Duracao[0] = 20;
    p.Duracao[1] = 3;
    const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 41)), "SUPINO");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 41 + 13)), "INCLINADO 70");
    EXPECT_EQ(ReadLE16s(b + 236), 20);
    EXPECT_EQ(ReadLE16s(b + 238), 3);

    StageLabels labels;
    labels.Set(5, "old");
    StageTable t = OtherExamStageTable(p, labels);
    EXPECT_TRUE(HasStageTable(p));
    EXPECT_EQ(t.count, 15);
    EXPECT_EQ(labels.Get(0), "SUPINO");
    EXPECT_EQ(labels.Get(1), "INCLINADO 70");
    EXPECT_TRUE(labels.Get(5).empty());
    EXPECT_EQ(t.DurationAtNextStage(1), 20);
    EXPECT_EQ(t.DurationAtNextStage(2), 3);
    EXPECT_EQ(t.DurationAtNextStage(3), 0);  // the table ends after stage 2
    std::string protocol = "Tilt";
    EXPECT_EQ(StartOtherExam(t, protocol, labels), "SUPINO");
    EXPECT_EQ(protocol, "Tilt");

    // A first duration of 0: an exam without stages.
    p.Duracao[0] = 0;
    t = OtherExamStageTable(p, labels);
    EXPECT_FALSE(HasStageTable(p));
    EXPECT_EQ(t.count, 0);
    // ... and its name leaves the header when the exam starts.
    EXPECT_EQ(StartOtherExam(t, protocol, labels), "");
    EXPECT_EQ(protocol, "");
    for (int i = 0; i < 15; ++i) EXPECT_TRUE(labels.Get(i).empty()) << i;
}

}  // namespace
}  // namespace zorv
