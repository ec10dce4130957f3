// The virtual patient: oxygen uptake of the ergometer's work, the heart's
// course through a Bruce test, a cycle test and recovery, and the amplifier's
// beats following it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "amp_rig.h"
#include "ergometer_sim.h"
#include "patient.h"

namespace zorv::vamp::test {
namespace {

// Bruce stages in the model-3 treadmill's language: mph and grade in tenths.
struct Stage {
    const char* mph10;
    const char* grade10;
};
constexpr Stage kBruce[] = {{"0017", "0100"}, {"0025", "0120"}, {"0034", "0140"}, {"0042", "0160"}};

std::vector<std::uint8_t> Bytes(std::initializer_list<int> head, const char* a, int mid, const char* b) {
    std::vector<std::uint8_t> v;
    for (int h : head) v.push_back(static_cast<std::uint8_t>(h));
    for (const char* p = a; *p; ++p) v.push_back(static_cast<std::uint8_t>(*p));
    v.push_back(static_cast<std::uint8_t>(mid));
    for (const char* p = b; *p; ++p) v.push_back(static_cast<std::uint8_t>(*p));
    return v;
}

// A patient on a simulated ergometer, in 0.1 s steps; keeps the highest rate seen.
struct Bench {
    explicit Bench(PatientSettings s, int model) : ergometer(model), patient(s) {
        ergometer.SetPortBaud(ergometer.ModelBaud());
    }
    void Run(double seconds) {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 10)); ++i) {
            ergometer.Advance(0.1);
            patient.Advance(0.1, WorkloadOf(ergometer.View()));
            highest = std::max(highest, patient.HeartRate());
        }
    }
    void Treadmill(const Stage& s) {
        ergometer.Receive({0xA1});
        ergometer.Receive(Bytes({0xA3}, s.mph10, 0xA4, s.grade10));
    }
    void Cycle(const char* watts) {
        ergometer.Receive({0xA0, 0x30, static_cast<std::uint8_t>(watts[0]), static_cast<std::uint8_t>(watts[1]),
                           static_cast<std::uint8_t>(watts[2])});
    }
    // Bruce from the first stage, `stages` stages of 3 minutes.
    void Bruce(int stages) {
        for (int i = 0; i < stages; ++i) {
            Treadmill(kBruce[i]);
            Run(180);
        }
    }
    ErgometerSim ergometer;
    VirtualPatient patient;
    double highest = 0;
};

PatientSettings Patient(double age, double vo2max) {
    PatientSettings s;
    s.age = age;
    s.vo2max = vo2max;
    return s;
}

TEST(VirtualPatient, AcsmOxygenUptakeOfEachKindOfWork) {
    // Values worked by hand from the ACSM equations (S in m/min, G a fraction).
    struct Case {
        const char* what;
        Workload w;
        double weight, vo2;
    };
    const Case cases[] = {
        {"rest", {0, 0, -1}, 80, 3.5},
        {"walk 4.8 km/h flat: S 80", {4.8, 0, -1}, 80, 3.5 + 8},
        {"Bruce 3: 3.4 mph 14 %", {3.4 * 1.60934, 14, -1}, 80, 3.5 + 9.1196 + 1.8 * 91.196 * 0.14},
        {"run 9 km/h 2 %: S 150", {9, 2, -1}, 80, 3.5 + 30 + 0.9 * 150 * 0.02},
        {"cycle 0 W: unloaded pedalling", {0, 0, 0}, 80, 7},
        {"cycle 100 W, 70 kg", {0, 0, 100}, 70, 7 + 1.8 * 612 / 70},
        {"cycle 150 W, 80 kg", {0, 0, 150}, 80, 7 + 1.8 * 918 / 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(OxygenUptake(c.w, c.weight), c.vo2, 0.05);
    }
}

TEST(VirtualPatient, SettingsFromTextAndTheirLimits) {
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    };
    const Case cases[] = {
        {"age", "62", true},     {"age", "7", false},      {"age", "sixty", false}, {"rest", "58", true},
        {"rest", "200", false},  {"vo2max", "45", true},   {"vo2max", "0", false},  {"sex", "f", true},
        {"sex", "x", false},     {"weight", "70.5", true}, {"weight", "", false},   {"max", "150", true},
        {"max", "60", false},    {"sbp", "140", true},     {"dbp", "300", false},   {"height", "180", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "=" << c.value);
        PatientSettings s;
        std::string error;
        EXPECT_EQ(s.Set(c.key, c.value, &error), c.ok) << error;
        EXPECT_EQ(error.empty(), c.ok);
    }
    PatientSettings s;
    EXPECT_DOUBLE_EQ(s.MaxHeartRate(), 165);  // 220 - 55
    ASSERT_TRUE(s.Set("sex", "female", nullptr));
    EXPECT_NEAR(s.MaxHeartRate(), 206 - 0.88 * 55, 1e-9);
    std::string error;
    ASSERT_TRUE(s.Set("rest", "110", &error));
    EXPECT_FALSE(s.Set("max", "115", &error)) << "a maximum within 10 bpm of the resting rate is refused";
    EXPECT_FALSE(s.Set("age", "100", &error)) << "so is an age whose maximum is that low";
    EXPECT_DOUBLE_EQ(s.maxHr, 0) << "a refused setting leaves the others as they were";
    EXPECT_DOUBLE_EQ(s.age, 55);
}

TEST(VirtualPatient, OptionTextsAsTheCommandLineAndTheAmplifierChoiceGiveThem) {
    struct Case {
        const char* text;
        bool ok, on;
        double age, vo2max;
    };
    const Case cases[] = {
        {"", true, true, 55, 40},
        {"age=62&vo2max=45", true, true, 62, 45},
        {"age=62,vo2max=45,sex=f", true, true, 62, 45},
        {"patient=off", true, false, 55, 40},
        {"patient=off&age=70", true, false, 70, 40},
        {"age=62&vo2max=900", false, true, 55, 40},  // refused as a whole: nothing changes
        {"age", false, true, 55, 40},
        {"patient=no", false, true, 55, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool on = true;
        PatientSettings s;
        s.vo2max = 40;
        std::string error;
        EXPECT_EQ(ParsePatientOptions(c.text, &on, &s, &error), c.ok) << error;
        EXPECT_EQ(on, c.on);
        EXPECT_DOUBLE_EQ(s.age, c.age);
        EXPECT_DOUBLE_EQ(s.vo2max, c.vo2max);
    }
}

TEST(VirtualPatient, BruceReachesItsShareOfTheMaximumAndTheFitPatientLess) {
    struct Case {
        const char* who;
        double age, vo2max;
        double lowPercent, highPercent;  // of the age-predicted maximum at 9 minutes
    };
    const Case cases[] = {
        {"default 55-year-old", 55, PatientSettings{}.vo2max, 75, 95},
        {"fit 55-year-old", 55, 45, 75, 95},
        {"unfit 55-year-old", 55, 25, 99, 100},  // past his VO2max in stage 3: at his maximum
    };
    std::vector<double> atNine, atSix;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        Bench b(Patient(c.age, c.vo2max), 3);
        const double max = b.patient.Settings().MaxHeartRate();
        EXPECT_NEAR(b.patient.HeartRate(), 70, 1e-9);
        b.Treadmill(kBruce[0]);
        b.Run(30);
        const double early = b.patient.HeartRate();
        b.Run(150);
        const double stage1 = b.patient.HeartRate();
        EXPECT_GT(early, 72) << "the heart starts rising at once";
        EXPECT_LT(early - 70, 0.75 * (stage1 - 70)) << "but lags the work by tens of seconds";
        b.Treadmill(kBruce[1]);
        b.Run(180);
        atSix.push_back(b.patient.HeartRate());
        b.Treadmill(kBruce[2]);
        b.Run(180);
        const double nine = b.patient.HeartRate();
        atNine.push_back(nine);
        EXPECT_GE(100 * nine / max, c.lowPercent);
        EXPECT_LE(100 * nine / max, c.highPercent);
        EXPECT_LE(b.highest, max + 1e-9);
    }
    EXPECT_LT(atNine[1], atNine[0] - 3) << "the fit patient's heart works less at the same stage";
    EXPECT_LT(atSix[1], atSix[0] - 3);
    EXPECT_GT(atSix[2], atSix[0] + 3);
}

TEST(VirtualPatient, CycleFiftyThenOneHundredFiftyWatts) {
    // 80 kg, VO2max 40: 50 W asks 13.885 ml/kg/min, 150 W 27.655; heart-rate
    // reserve 95 bpm over a VO2 reserve of 36.5.
    Bench b(PatientSettings{}, 7);
    b.Cycle("050");
    b.Run(60);
    const double oneMinute = b.patient.HeartRate();
    b.Run(240);
    EXPECT_NEAR(b.patient.HeartRate(), 70 + 95 * (13.885 - 3.5) / 36.5, 1.0);
    EXPECT_LT(oneMinute, b.patient.HeartRate() - 2);
    EXPECT_NEAR(Mets(b.patient.DemandVo2()), 13.885 / 3.5, 0.01);
    b.Cycle("150");
    b.Run(300);
    EXPECT_NEAR(b.patient.HeartRate(), 70 + 95 * (27.655 - 3.5) / 36.5, 1.0);
    // Blood pressure expected at the heart's workload: 10 mmHg per MET above 1.
    const double mets = b.patient.EffectiveMets();
    EXPECT_NEAR(mets, 27.655 / 3.5, 0.1);
    EXPECT_NEAR(b.patient.ExpectedSystolic(), 125 + 10 * (mets - 1), 1e-6);
    EXPECT_NEAR(b.patient.ExpectedDiastolic(), 80, 5);
    b.ergometer.Receive({0xAA});
    b.Run(600);
    EXPECT_LT(b.patient.HeartRate(), 85);
    EXPECT_GE(b.patient.HeartRate(), 70);
}

TEST(VirtualPatient, RecoveryFallsFastThenSlowAfterNineMinutesOfBruce) {
    struct Case {
        const char* who;
        double vo2max;
    };
    for (const Case& c : {Case{"default", PatientSettings{}.vo2max}, Case{"fit", 45}, Case{"unfit", 25}}) {
        SCOPED_TRACE(c.who);
        Bench b(Patient(55, c.vo2max), 3);
        b.Bruce(3);
        const double peak = b.patient.HeartRate();
        b.ergometer.Receive({0xAA});  // the belt stops: recovery
        b.Run(30);
        const double half = b.patient.HeartRate();
        b.Run(30);
        const double one = b.patient.HeartRate();
        b.Run(120);
        const double three = b.patient.HeartRate();
        EXPECT_GE(peak - one, 15);
        EXPECT_LE(peak - one, 25);
        EXPECT_GT(peak - half, 0.5 * (peak - one)) << "the first half minute falls fastest";
        EXPECT_GT(one - three, 10) << "and the fall goes on";
        EXPECT_GT(three, 70);
        EXPECT_LE(b.highest, b.patient.Settings().MaxHeartRate() + 1e-9);
    }
}

TEST(VirtualPatient, NeverAboveTheMaximumWhateverTheWork) {
    for (double age : {30.0, 55.0, 80.0}) {
        SCOPED_TRACE(age);
        Bench b(Patient(age, 20), 3);
        b.Bruce(4);
        EXPECT_NEAR(b.patient.HeartRate(), b.patient.Settings().MaxHeartRate(), 0.5);
        EXPECT_LE(b.highest, b.patient.Settings().MaxHeartRate() + 1e-9);
    }
}

TEST(VirtualPatient, StScriptedPerMetGrowsWithTheHeartsWorkload) {
    PhysiologyScript s;
    std::string error;
    ASSERT_TRUE(s.Parse("0 st-mets -0.15 10 V4 V5 V6\n", &error)) << error;
    EXPECT_FALSE(s.SetsHeartRate());
    EXPECT_NEAR(s.StPerMet()[V5], -0.15 / 9, 1e-12);
    EXPECT_EQ(s.StPerMet()[II], 0);
    EXPECT_FALSE(s.Parse("0 st-mets -0.15 V5\n", &error));
    EXPECT_FALSE(s.Parse("0 st-mets -0.15 1 V5\n", &error));
    ASSERT_TRUE(s.Parse("0 hr 80\n", &error));
    EXPECT_TRUE(s.SetsHeartRate());
}

TEST(VirtualPatient, AmplifierBeatsFollowThePatientThroughBruce) {
    AmpOptions options;
    options.ergometerModel = 3;
    std::vector<std::string> log;
    options.log = [&log](const std::string& line) { log.push_back(line); };
    AmpRig rig(PhysiologyScript{}, options);
    rig.Boot();
    rig.protocol.SetErgometerPortSpeed(3);
    rig.StartAcquisition();
    rig.Run(20);  // settling
    ASSERT_TRUE(rig.amp.View().patientDrivesRate);
    const std::uint64_t beatsBefore = rig.amp.View().beatsDetected;
    double expectedBeats = 0;
    std::vector<double> modelMinute, measuredMinute;
    double highest = 0;
    for (int stage = 0; stage < 2; ++stage) {
        ErgometerState e;
        e.runMode = 1;
        std::memcpy(e.speedDigits, kBruce[stage].mph10, 4);
        std::memcpy(e.gradeDigits, kBruce[stage].grade10, 4);
        std::memcpy(e.loadDigits, "000", 3);
        rig.protocol.SendErgometerCommand(3, e);
        for (int minute = 0; minute < 3; ++minute) {
            double model = 0, measured = 0;
            for (int i = 0; i < 600; ++i) {
                rig.Run(0.1);
                const double hr = rig.amp.View().targetHeartRate;
                highest = std::max(highest, hr);
                expectedBeats += hr / 600;
                model += hr / 600;
                measured += rig.HeartRate() / 600.0;
            }
            modelMinute.push_back(model);
            measuredMinute.push_back(measured);
        }
    }
    for (std::size_t m = 0; m < modelMinute.size(); ++m) {
        SCOPED_TRACE(m);
        EXPECT_NEAR(measuredMinute[m], modelMinute[m], 5);
    }
    EXPECT_GT(modelMinute.back(), modelMinute.front() + 30) << "the heart followed the work";
    EXPECT_LE(highest, rig.amp.Patient()->Settings().MaxHeartRate());
    const double beats = static_cast<double>(rig.amp.View().beatsDetected - beatsBefore);
    EXPECT_NEAR(beats, expectedBeats, 0.005 * expectedBeats + 2);
    // Each new workload was logged with the rate and pressure to expect there.
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log.back().find("expected BP"), std::string::npos) << log.back();
    EXPECT_NE(rig.amp.Describe().find("virtual patient"), std::string::npos);
}

TEST(VirtualPatient, OffOrAScriptedRateKeepsTheFixedRate) {
    struct Case {
        const char* what;
        PhysiologyScript script;
        bool patient;
        double rate;
    };
    Case cases[] = {
        {"patient off", PhysiologyScript{}, false, 70},
        {"rate scripted", PhysiologyScript::Constant(90), true, 90},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        AmpOptions options;
        options.ergometerModel = 3;
        options.patient = c.patient;
        AmpRig rig(std::move(c.script), options);
        rig.Boot();
        rig.protocol.SetErgometerPortSpeed(3);
        rig.StartAcquisition();
        ErgometerState e;
        e.runMode = 1;
        std::memcpy(e.speedDigits, "0034", 4);
        std::memcpy(e.gradeDigits, "0140", 4);
        std::memcpy(e.loadDigits, "000", 3);
        rig.protocol.SendErgometerCommand(3, e);
        rig.Run(90);
        EXPECT_FALSE(rig.amp.View().patientDrivesRate);
        EXPECT_DOUBLE_EQ(rig.amp.View().targetHeartRate, c.rate);
    }
}

}  // namespace
}  // namespace zorv::vamp::test
