#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/byte_record.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {
namespace {

// The fixed tables as published for the workstation: speed MPH / grade %,
// stage minutes, and the digit texts where they differ from the label.
struct FixedCase {
    const char* name;
    std::vector<std::pair<double, double>> stages;
    std::vector<int> minutes;
    int exceptionStage = -1;
    const char* speedDigits = nullptr;
    const char* gradeDigits = nullptr;
};

const std::vector<FixedCase>& FixedCases() {
    static const std::vector<FixedCase> cases = {
        {"Bruce", {{1.7, 10}, {2.5, 12}, {3.4, 14}, {4.2, 16}, {5.0, 18}, {5.5, 20}, {6.0, 22}}, {3, 3, 3, 3, 3, 3, 3}},
        {"Bruce modificado", {{1.7, 0}, {1.7, 10}, {2.5, 12}, {3.4, 14}, {4.2, 16}, {5.0, 18}, {5.5, 20}}, {3, 3, 3, 3, 3, 3, 3}},
        {"Ellestad", {{1.7, 10}, {3.0, 10}, {4.0, 10}, {5.0, 10}, {6.0, 15}, {7.0, 15}, {8.0, 15}}, {3, 2, 2, 3, 2, 2, 2}},
        {"Memorial Hospital", {{1.7, 10}, {3.0, 10}, {4.0, 10}, {5.0, 10}, {5.0, 15}, {6.0, 15}, {7.0, 15}}, {3, 2, 2, 2, 2, 2, 2}},
        {"Naughton", {{1.0, 0}, {2.0, 0}, {2.0, 3.5}, {2.0, 7}, {2.0, 10.5}, {2.0, 14}, {2.0, 17.5}}, {3, 3, 3, 3, 3, 3, 3},
         0, "0015", nullptr},
        {"Kattus", {{1.5, 10}, {2.0, 10}, {2.5, 10}, {3.0, 10}, {3.5, 10}, {4.0, 10}, {4.0, 14}}, {3, 3, 3, 3, 3, 3, 3}},
        {"Balke-Ware", {{3.4, 2}, {3.4, 4}, {3.4, 6}, {3.4, 8}, {3.4, 10}, {3.4, 12}, {3.4, 14}}, {2, 2, 2, 2, 2, 2, 2}},
        {"Balke", {{1.5, 0}, {2.0, 0}, {2.0, 5}, {2.0, 10}, {2.0, 15}, {2.0, 20}, {2.0, 25}}, {2, 2, 2, 2, 2, 2, 2},
         6, nullptr, "0220"},
        {"Est. Astrand", {{7.0, 0}, {7.0, 2.5}, {7.0, 5}, {7.0, 7.5}, {7.0, 10}, {7.0, 12.5}, {7.0, 15}}, {2, 2, 2, 2, 2, 2, 2}},
        {"Servier",
         {{1.7, 0}, {1.7, 5}, {1.7, 10}, {2.5, 12}, {3.4, 14}, {4.2, 16}, {5.0, 18}, {5.5, 20}, {6.0, 22}},
         {1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    return cases;
}

// The speed codes listed for the fixed tables.
int ListedSpeedCode(double mph) {
    const std::pair<double, int> listed[] = {{1.0, 24}, {1.5, 36}, {1.7, 41}, {2.0, 48}, {2.5, 60}, {3.0, 72},
                                             {3.4, 82}, {3.5, 84}, {4.0, 97}, {4.2, 101}, {5.0, 121}, {5.5, 133},
                                             {6.0, 145}, {7.0, 169}, {8.0, 193}};
    for (auto [s, code] : listed)
        if (std::fabs(s - mph) < 1e-9) return code;
    ADD_FAILURE() << "no listed code for " << mph;
    return -1;
}

TEST(FixedTreadmill, EveryTableHoldsTheListedStages) {
    for (const FixedCase& c : FixedCases()) {
        SCOPED_TRACE(c.name);
        const auto t = FixedTreadmillTable(c.name);
        ASSERT_TRUE(t.has_value());
        ASSERT_EQ(t->count, static_cast<int>(c.stages.size()));
        EXPECT_EQ(ProtocolStageCount(c.name), t->count);
        EXPECT_EQ(t->unit, DurationUnit::Minutes);
        for (int i = 0; i < t->count; ++i) {
            SCOPED_TRACE(i + 1);
            const auto [mph, grade] = c.stages[static_cast<std::size_t>(i)];
            const StageValues& s = t->stage[static_cast<std::size_t>(i)];
            char label[32];
            std::snprintf(label, sizeof label, "%3.1fMPH-%04.1f%%", mph, grade);
            EXPECT_EQ(FieldBytes(s.label), std::string(label));
            EXPECT_EQ(s.speedCode, ListedSpeedCode(mph));
            EXPECT_EQ(s.gradeCode, static_cast<int>(std::lround(grade * 2)));
            char sd[8], gd[8];
            std::snprintf(sd, sizeof sd, "%04ld", std::lround(mph * 10));
            std::snprintf(gd, sizeof gd, "%04ld", std::lround(grade * 10));
            const bool ex = i == c.exceptionStage;
            EXPECT_STREQ(s.speedDigits, ex && c.speedDigits ? c.speedDigits : sd);
            EXPECT_STREQ(s.gradeDigits, ex && c.gradeDigits ? c.gradeDigits : gd);
            EXPECT_EQ(t->DurationOfStage(i), c.minutes[static_cast<std::size_t>(i)]);
        }
    }
}

// The Bruce protocol as published in the exercise-testing literature
// (ACC/AHA exercise testing guideline; Bruce 1973): seven 3-minute stages.
TEST(FixedTreadmill, BruceMatchesThePublishedProtocol) {
    const double published[7][2] = {{1.7, 10}, {2.5, 12}, {3.4, 14}, {4.2, 16}, {5.0, 18}, {5.5, 20}, {6.0, 22}};
    const auto t = FixedTreadmillTable("Bruce");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->count, 7);
    for (int i = 0; i < 7; ++i) {
        const StageValues& s = t->stage[static_cast<std::size_t>(i)];
        // Read the speed and grade back from the digit texts the treadmill receives.
        EXPECT_DOUBLE_EQ(std::stoi(s.speedDigits) / 10.0, published[i][0]) << i;
        EXPECT_DOUBLE_EQ(std::stoi(s.gradeDigits) / 10.0, published[i][1]) << i;
        // The code-command treadmills: 1/15 km/h, within half a code of the published speed.
        EXPECT_NEAR(s.speedCode / 15.0, published[i][0] * 1.609344, 0.5 / 15 + 0.001) << i;
        EXPECT_DOUBLE_EQ(s.gradeCode / 2.0, published[i][1]) << i;
        EXPECT_EQ(t->DurationOfStage(i), 3);
    }
}

TEST(FixedTreadmill, StageDurationIsLookedUpAtNextStage) {
    const auto e = FixedTreadmillTable("Ellestad");
    ASSERT_TRUE(e);
    // nextStage = k + 1 wrapped after the seventh stage: slot 0 holds stage 7.
    const int expectedSlots[7] = {2, 3, 2, 2, 3, 2, 2};
    for (int slot = 0; slot < 7; ++slot) EXPECT_EQ(e->DurationAtNextStage(slot), expectedSlots[slot]) << slot;
    EXPECT_FALSE(e->StageEnded(0, 179));
    EXPECT_TRUE(e->StageEnded(0, 180));
    EXPECT_TRUE(e->StageEnded(1, 120));
}

TEST(ProtocolIdentity, FamiliesByName) {
    const std::pair<const char*, ProtocolFamily> cases[] = {
        {"Bruce", ProtocolFamily::FixedTreadmill},
        {"Bruce ", ProtocolFamily::Free},  // whole-name comparison
        {"Servier", ProtocolFamily::FixedTreadmill},
        {"PROG_sem_nome", ProtocolFamily::ProgrammedTreadmill},
        {"PROG_", ProtocolFamily::ProgrammedTreadmill},
        {"RAMPA", ProtocolFamily::Ramp},
        {"RAMPA LIVRE", ProtocolFamily::Ramp},
        {"Astrand", ProtocolFamily::Cycle},
        {"_Balke", ProtocolFamily::Cycle},
        {"Atleta Astrand", ProtocolFamily::Cycle},
        {"PROB_x", ProtocolFamily::Cycle},
        {"Est. Astrand", ProtocolFamily::FixedTreadmill},
        {"minha rampa", ProtocolFamily::Free},
        {"", ProtocolFamily::Free},
    };
    for (auto [name, family] : cases) EXPECT_EQ(ProtocolFamilyOf(name), family) << name;
    EXPECT_TRUE(IsRampaLivre("RAMPA LIVRE"));
    EXPECT_FALSE(IsRampaLivre("RAMPA"));
    EXPECT_EQ(ProtocolStageCount("Servier"), 9);
    EXPECT_EQ(ProtocolStageCount("Kattus"), 7);
    EXPECT_EQ(ProtocolStageCount("PROB_a"), 15);
    EXPECT_EQ(ProtocolStageCount("RAMPA LIVRE"), 15);
    EXPECT_EQ(ProtocolStageCount("livre"), 0);
}

TEST(ProgrammedProtocol, DefaultRecordAndLayout) {
    const ProgrammedProtocol p = DefaultProgrammedProtocol();
    const auto* b = reinterpret_cast<const std::uint8_t*>(&p);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b)), "PROG_sem_nome");
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(ReadLE16s(b + 25 + 2 * i), 20 + 5 * i);  // 2.0 … 9.0 MPH
        EXPECT_EQ(ReadLE16s(b + 55 + 2 * i), 2 * (i + 1));  // 1 % … 15 %
        EXPECT_EQ(ReadLE16s(b + 85 + 2 * i), 2);           // 1 minute
    }
    const StageTable t = DeriveProgrammedTable(p);
    EXPECT_EQ(FieldBytes(t.stage[0].label), "2.0MPH-01.0%");
    EXPECT_EQ(FieldBytes(t.stage[14].label), "9.0MPH-15.0%");
    EXPECT_EQ(t.count, 15);
    EXPECT_EQ(t.unit, DurationUnit::HalfMinutes);
}

TEST(ProgrammedProtocol, DerivedStageValues) {
    struct Case {
        int speed, grade;
        const char* label;
        int speedCode, gradeCode;
        const char* speedDigits;
        const char* gradeDigits;
    };
    const Case cases[] = {
        {50, 20, "5.0MPH-10.0%", 120, 20, "0050", "0100"},   // 120.70 truncated; the fixed tables hold 121
        {99, 52, "9.9MPH-26.0%", 238, 52, "0099", "0260"},
        {100, 0, "10.0MPH-00.0%", 241, 0, "0099", "0000"},
        {186, 1, "18.6MPH-00.5%", 449, 1, "0099", "0005"},
        {187, 60, "18.7MPH-30.0%", 450, 52, "0099", "0300"},  // code capped at 450, grade code at 52
        {15, 0, "1.5MPH-00.0%", 36, 0, "0015", "0000"},
        {14, -1, "1.4MPH--0.5%", 33, 0, "0014", "0000"},     // a row left empty is sent level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ProgrammedProtocol p = DefaultProgrammedProtocol();
        p.Velocidade[3] = static_cast<std::int16_t>(c.speed);
        p.Inclinacao[3] = static_cast<std::int16_t>(c.grade);
        const StageValues s = DeriveProgrammedTable(p).stage[3];
        EXPECT_EQ(FieldBytes(s.label), std::string(c.label));
        EXPECT_EQ(s.speedCode, c.speedCode);
        EXPECT_EQ(s.gradeCode, c.gradeCode);
        EXPECT_STREQ(s.speedDigits, c.speedDigits);
        EXPECT_STREQ(s.gradeDigits, c.gradeDigits);
    }
}

TEST(ProgrammedProtocol, HalfMinuteDurations) {
    ProgrammedProtocol p = DefaultProgrammedProtocol();
    p.Duracao[0] = 1;   // 30 s
    p.Duracao[1] = 0;   // ends as soon as it starts
    p.Duracao[14] = 19;  // 9.5 minutes, in slot 0
    const StageTable t = DeriveProgrammedTable(p);
    EXPECT_FALSE(t.StageEnded(0, 29));
    EXPECT_TRUE(t.StageEnded(0, 30));
    EXPECT_TRUE(t.StageEnded(1, 0));
    EXPECT_EQ(t.DurationAtNextStage(0), 19);
    EXPECT_EQ(t.DurationAtNextStage(1), 1);
    EXPECT_FALSE(t.StageEnded(14, 569));
    EXPECT_TRUE(t.StageEnded(14, 570));
}

TEST(StageLabelToKmh, ConvertsSpeedLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.7MPH-10.0%", "2.7km/h-10.0%"},
        {"5.0MPH-10.0%", "8.0km/h-10.0%"},
        {"6.0MPH-22.0%", "9.7km/h-22.0%"},
        {"8.0MPH-15.0%", "12.9km/h-15.0%"},
        {"10.0MPH-00.0%", "16.0km/h-00.0%"},  // 16.09: below .1 above the whole number
        {"2.5MPH-12.0%", "4.0km/h-12.0%"},  // 4.023: below .1 above the whole number
        {"", ""},
        {" 25 WATTS", " 25 WATTS"},
        {"ESTAGIO 1", "ESTAGIO 1"},
    };
    for (auto [in, out] : cases) EXPECT_EQ(StageLabelToKmh(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
}

TEST(NormaliseTreadmillProtocol, PrefixOrderCutsAndFillsLabels) {
    const StageTable programmed = DeriveProgrammedTable(DefaultProgrammedProtocol());
    StageLabels ramp;
    for (int i = 0; i < 15; ++i) ramp.Set(i, "R" + std::to_string(i));
    struct Case {
        const char* typed;
        const char* stored;
        ProtocolFamily family;
        int filled;
        const char* first;
    };
    const Case cases[] = {
        {"Bruce modificado (hosp.)", "Bruce modificado", ProtocolFamily::FixedTreadmill, 7, "1.7MPH-00.0%"},
        {"Bruce xyz", "Bruce", ProtocolFamily::FixedTreadmill, 7, "1.7MPH-10.0%"},
        {"Balke-Ware 2", "Balke-Ware", ProtocolFamily::FixedTreadmill, 7, "3.4MPH-02.0%"},
        {"Balke", "Balke", ProtocolFamily::FixedTreadmill, 7, "1.5MPH-00.0%"},
        {"Servier", "Servier", ProtocolFamily::FixedTreadmill, 9, "1.7MPH-00.0%"},
        {"PROG_teste", "PROG_teste", ProtocolFamily::ProgrammedTreadmill, 15, "2.0MPH-01.0%"},
        {"RAMPA LIVRE", "RAMPA LIVRE", ProtocolFamily::Ramp, 15, "R0"},
        {"livre", "livre", ProtocolFamily::Free, 0, ""},
        {"bruce", "bruce", ProtocolFamily::Free, 0, ""},  // the comparison is case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string name = c.typed;
        StageLabels labels;
        for (int i = 0; i < 15; ++i) labels.Set(i, "old");
        EXPECT_EQ(NormaliseTreadmillProtocol(name, labels, programmed, &ramp), c.family);
        EXPECT_EQ(name, c.stored);
        EXPECT_EQ(labels.Get(0), std::string_view(c.first));
        for (int i = 0; i < 15; ++i) EXPECT_EQ(labels.Get(i).empty(), i >= c.filled) << i;
    }
}

}  // namespace
}  // namespace zorv
