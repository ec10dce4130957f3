// `ramp plan` and `ramp adjust`: the JSON object read back with Qt's JSON
// parser, its keys in the documented order, and the values of the plans.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "tool_capture.h"
#include "ramp_tool.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// A parse failure is reported without stopping the test, with the raw output attached; the object
// is then empty, so the later value checks fail instead of crashing.
QJsonObject Json(const Result& r) {
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.out;
    return d.object();
}

std::vector<std::string> Args(std::initializer_list<const char*> a) { return {a.begin(), a.end()}; }

// The keys in the order printed.
std::vector<std::string> KeysInOrder(const std::string& text, const std::vector<std::string>& keys) {
    // QJsonObject returns keys sorted by name, so the printed order is read from the raw text.
    // Each key's first "key": is located and the pairs are sorted by position. Keys not found
    // (npos, the largest size_t, so sorted last) are dropped. A nested key of the same name
    // printed earlier would be matched instead.
    std::vector<std::pair<std::size_t, std::string>> at;
    for (const std::string& k : keys) at.emplace_back(text.find("\"" + k + "\":"), k);
    std::sort(at.begin(), at.end());
    std::vector<std::string> out;
    for (const auto& [pos, k] : at)
        if (pos != std::string::npos) out.push_back(k);
    return out;
}

// A fixed plan whose target comes from --vo2 with no --formula, so predicted_vo2 is null and
// target_vo2 echoes 60.
TEST(RampCommand, RunningPlanOnModel0) {
    const Result r = Capture(RunRamp, Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "5.0", "--minutes", "10",
                                            "--vo2", "60", "--exercise", "run"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> keys{"predicted_vo2", "target_vo2", "final_speed_mph", "final_grade_pct",
                                        "final_vo2",     "minutes",    "stages",          "refused"};
    // All eight keys must appear, and in exactly this order.
    EXPECT_EQ(KeysInOrder(r.out, keys), keys);
    const QJsonObject o = Json(r);
    EXPECT_EQ(o.keys().size(), 8);
    EXPECT_TRUE(o.value("predicted_vo2").isNull());
    EXPECT_DOUBLE_EQ(o.value("target_vo2").toDouble(), 60.0);
    EXPECT_DOUBLE_EQ(o.value("final_speed_mph").toDouble(), 9.8);
    EXPECT_DOUBLE_EQ(o.value("final_grade_pct").toDouble(), 1.66);
    EXPECT_TRUE(o.value("refused").isNull());
    const QJsonArray minutes = o.value("minutes").toArray();
    // A 10-minute request yields 15 minute entries and 15 stages; index 0 holds minute 1.
    ASSERT_EQ(minutes.size(), 15);
    EXPECT_EQ(minutes[0].toObject().value("minute").toInt(), 1);
    EXPECT_EQ(minutes[0].toObject().value("speed").toInt(), 53);
    EXPECT_EQ(minutes[9].toObject().value("grade").toInt(), 3);
    EXPECT_EQ(minutes[14].toObject().value("speed").toInt(), 99);
    const QJsonArray stages = o.value("stages").toArray();
    ASSERT_EQ(stages.size(), 15);
    const QJsonObject first = stages[0].toObject().value("first").toObject();
    EXPECT_EQ(first.value("label").toString(), QStringLiteral("5.0MPH-00.0%"));
    EXPECT_EQ(first.value("speed_code").toInt(), 120);
    EXPECT_EQ(first.value("grade_code").toInt(), 0);
    // The speed digits are the speed in tenths, zero-padded to four: 5.0 mph gives "0050".
    EXPECT_EQ(first.value("speed_digits").toString(), QStringLiteral("0050"));
    EXPECT_EQ(first.value("grade_digits").toString(), QStringLiteral("0000"));
    EXPECT_EQ(stages[1].toObject().value("second").toObject().value("speed_code").toInt(), 140);  // 5.8 MPH
}

TEST(RampCommand, PredictedAndRefusals) {
    // refused holds what the command prints: null for an accepted plan, otherwise a numeric code
    // or a message text; predicted uses -1 for an expected null.
    struct Case {
        std::vector<std::string> args;
        QJsonValue refused;
        double predicted;  // -1: null
    };
    // Cases: a Jones2 prediction from sex, age, height and weight; a run target of 30 from 5 mph,
    // refused with 570; a walk target of 57 from 1.7 mph, refused with 571; a start speed of 0.8,
    // refused with a message; and Wasserman for a 16-year-old in a free plan.
    const std::vector<Case> cases = {
        {Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "1.7", "--minutes", "10", "--sex", "M", "--age", "40",
               "--height", "175", "--weight", "80", "--formula", "Jones2"}),
         QJsonValue(), 36.5},
        {Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "10", "--vo2", "30", "--exercise",
               "run"}),
         QJsonValue(570), -1},
        {Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "1.7", "--minutes", "10", "--vo2", "57", "--exercise",
               "walk"}),
         QJsonValue(571), -1},
        {Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "0.8", "--minutes", "10", "--vo2", "30"}),
         QJsonValue(QStringLiteral("Use Vel. Inicial >= 1.0 MPH")), -1},
        // Wasserman for a 16-year-old: the traditional value.
        {Args({"plan", "--kind", "free", "--model", "0", "--vi", "1.7", "--minutes", "10", "--sex", "M", "--age", "16",
               "--height", "170", "--weight", "60", "--formula", "Wasserman"}),
         QJsonValue(), 56.83},
    };
    for (const Case& c : cases) {
        const Result r = Capture(RunRamp, c.args);
        // Refusals still exit 0 and are reported only through the refused key.
        ASSERT_EQ(r.code, 0) << r.err;
        const QJsonObject o = Json(r);
        // QJsonValue() is Null, while a missing key reads as Undefined and compares unequal, so
        // refused must be printed even when it is null.
        EXPECT_EQ(o.value("refused"), c.refused) << r.out;
        if (c.predicted < 0) {
            EXPECT_TRUE(o.value("predicted_vo2").isNull());
        } else {
            EXPECT_DOUBLE_EQ(o.value("predicted_vo2").toDouble(), c.predicted);
        }
        // A refused plan carries no minutes; a missing minutes key would also pass, since toArray
        // on it gives an empty array.
        if (!c.refused.isNull()) {
            EXPECT_TRUE(o.value("minutes").toArray().isEmpty());
        }
    }
}

// A free ramp from 1.7 to 3.7 mph and 0 to 10% over 10 minutes. Both repeated --op flags are
// applied at minute 4, and the plan ends at 4.9 mph although --vf is 3.7. Index 3 holds minute 4
// and index 9 holds minute 10.
TEST(RampCommand, AdjustRepeatsItsOperations) {
    const Result r =
        Capture(RunRamp, Args({"adjust", "--kind",      "free", "--model", "0",        "--vi", "1.7",
                               "--vf",   "3.7",         "--ii", "0",       "--if",     "10",   "--minutes",
                               "10",     "--at-minute", "4",    "--op",    "speed-up", "--op", "speed-up"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const QJsonObject o = Json(r);
    EXPECT_DOUBLE_EQ(o.value("final_speed_mph").toDouble(), 4.9);
    const QJsonArray minutes = o.value("minutes").toArray();
    EXPECT_EQ(minutes[3].toObject().value("speed").toInt(), 25);
    EXPECT_EQ(minutes[9].toObject().value("speed").toInt(), 49);
    // Ten down operations at minute 3 on a walking plan: target_vo2 comes back as 13.43 rather
    // than the requested 20, and the grade stops at 0, both at the end and in every minute.
    const Result walk = Capture(
        RunRamp, Args({"adjust", "--kind", "fixed",      "--model", "0",           "--vi", "1.7",  "--minutes", "10",
                       "--vo2",  "20",     "--exercise", "walk",    "--at-minute", "3",    "--op", "down",      "--op",
                       "down",   "--op",   "down",       "--op",    "down",        "--op", "down", "--op",      "down",
                       "--op",   "down",   "--op",       "down",    "--op",        "down", "--op", "down"}));
    ASSERT_EQ(walk.code, 0) << walk.err;
    const QJsonObject w = Json(walk);
    EXPECT_DOUBLE_EQ(w.value("target_vo2").toDouble(), 13.43);
    EXPECT_DOUBLE_EQ(w.value("final_grade_pct").toDouble(), 0);
    for (const QJsonValue m : w.value("minutes").toArray()) EXPECT_GE(m.toObject().value("grade").toInt(), 0);
}

// Each list must exit 2 with empty stdout and a message on stderr: no options, no target, model 9,
// 13 minutes, a non-numeric VO2, the unknown formula Astrand, adjust without --op, speed-up on a
// fixed plan, and --op given to plan.
TEST(RampCommand, BadArguments) {
    const std::vector<std::vector<std::string>> bad = {
        Args({"plan"}),
        Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "10"}),  // no target
        Args({"plan", "--kind", "fixed", "--model", "9", "--vi", "5", "--minutes", "10", "--vo2", "40"}),
        Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "13", "--vo2", "40"}),
        Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "10", "--vo2", "x"}),
        Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "10", "--vo2", "40", "--formula",
              "Astrand"}),
        Args({"adjust", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "10", "--vo2", "40"}),  // no op
        Args({"adjust", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "10", "--vo2", "40", "--op",
              "speed-up"}),
        Args({"plan", "--kind", "fixed", "--model", "0", "--vi", "5", "--minutes", "10", "--vo2", "40", "--op", "up"}),
    };
    for (const auto& a : bad) {
        const Result r = Capture(RunRamp, a);
        EXPECT_EQ(r.code, 2) << r.out;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
}

}  // namespace
}  // namespace zorv::tool
