#include <QTemporaryDir>
#include <cmath>
#include <fstream>

#include "amp_rig.h"
#include "averager.h"
#include "qrs_detector.h"
#include "resample.h"
#include "wfdb.h"

namespace zorv::vamp::test {
namespace {

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class WfdbTest : public ::testing::Test {
  protected:
    std::string Dir() const { return dir.path().toStdString() + "/"; }
    QTemporaryDir dir;
};

TEST_F(WfdbTest, ReadsFormats16_212And80WithCommentsAndBaselines) {
    // Format 16: two signals interleaved, gains with a baseline and units.
    std::string f16;
    for (int v : {100, -200, 300, 0, -100, 50}) {
        f16 += static_cast<char>(v & 0xFF);
        f16 += static_cast<char>((v >> 8) & 0xFF);
    }
    WriteFile(Dir() + "a.dat", f16);
    // Format 212: samples 1000, -1000, 2047, -2048 of one signal.
    auto pack = [](int a, int b) {
        const unsigned ua = a & 0xFFF, ub = b & 0xFFF;
        return std::string{static_cast<char>(ua & 0xFF), static_cast<char>(((ub >> 8) << 4) | (ua >> 8)),
                           static_cast<char>(ub & 0xFF)};
    };
    WriteFile(Dir() + "b.dat", pack(1000, -1000) + pack(2047, -2048));
    WriteFile(Dir() + "c.dat", std::string{static_cast<char>(128 + 10), static_cast<char>(128 - 20),
                                           static_cast<char>(128), static_cast<char>(128 + 1)});
    WriteFile(Dir() + "rec.hea",
              "# a comment before the record line\n"
              "rec 4 500 3\n"
              "a.dat 16 200(100)/mV 16 0 0 0 0 ii\n"
              "\n"
              "a.dat 16 1000/uV 16 0 0 0 0 V5\n"
              "b.dat 212 500 12 0 0 0 0 i\n"
              "c.dat 80 10 8 0 0 0 0 avf\n"
              "# age: 81\n");
    WfdbRecord r;
    std::string error;
    ASSERT_TRUE(ReadWfdb(Dir() + "rec", r, &error)) << error;
    EXPECT_EQ(r.frequency, 500);
    ASSERT_EQ(r.signals.size(), 4u);
    EXPECT_EQ(r.signals[0].description, "ii");
    EXPECT_EQ(r.samplesPerSignal, 3) << "as the header says, though b.dat and c.dat hold 4";
    EXPECT_FLOAT_EQ(r.millivolts[0][0], 0.0f);      // (100 - 100) / 200
    EXPECT_FLOAT_EQ(r.millivolts[0][1], 1.0f);      // (300 - 100) / 200
    EXPECT_FLOAT_EQ(r.millivolts[1][0], -0.0002f);  // -200 / 1000 uV
    EXPECT_FLOAT_EQ(r.millivolts[2][0], 2.0f);      // 1000 / 500
    EXPECT_FLOAT_EQ(r.millivolts[2][1], -2.0f);
    EXPECT_FLOAT_EQ(r.millivolts[3][0], 1.0f);  // 10 / 10
    EXPECT_FLOAT_EQ(r.millivolts[3][1], -2.0f);
}

TEST_F(WfdbTest, ClearErrors) {
    WfdbRecord r;
    std::string error;
    EXPECT_FALSE(ReadWfdb(Dir() + "missing", r, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    struct Case {
        const char* header;
        const char* says;
    };
    const Case cases[] = {
        {"x 1 250 10\nx.dat 311 200 0 0 0 0 0 i\n", "format 311"},
        {"x 2 250 10\nx.dat 16 200 0 0 0 0 0 i\n", "missing signal lines"},
        {"x 1 250 10\nnothere.dat 16 200 0 0 0 0 0 i\n", "cannot open signal file"},
        {"x/2 2 250 10\n", "multi-segment"},
        {"x 1 0 10\nx.dat 16 200 0 0 0 0 0 i\n", "frequency"},
        {"x 1 0.0000001 10\nx.dat 16 200 0 0 0 0 0 i\n", "outside 50..20000 Hz"},  // divided by zero
        {"x 1 49 10\nx.dat 16 200 0 0 0 0 0 i\n", "outside 50..20000 Hz"},
        {"x 1 1e9 10\nx.dat 16 200 0 0 0 0 0 i\n", "outside 50..20000 Hz"},
        {"x 1 250 10\nx.dat 16 abc 0 0 0 0 0 i\n", "bad gain"},
        {"x 1 250 10\n../x.dat 16 200 0 0 0 0 0 i\n", "plain names"},
        {"x 1 250 10\n/etc/passwd 16 200 0 0 0 0 0 i\n", "plain names"},
        {"x 1 250 10\n. 16 200 0 0 0 0 0 i\n", "plain names"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        WriteFile(Dir() + "x.hea", c.header);
        WriteFile(Dir() + "x.dat", std::string(20, '\0'));
        EXPECT_FALSE(ReadWfdb(Dir() + "x", r, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(Resample, KeepsThePassbandAndRemovesWhatWouldAlias) {
    struct Case {
        int rateIn;
        double hz;
        double minGain, maxGain;
    };
    const Case cases[] = {
        {1000, 10, 0.99, 1.01},  // kept
        {360, 40, 0.99, 1.01},   // kept
        {1000, 200, 0, 0.01},    // would fold to 100 Hz if samples were just dropped
        {360, 170, 0, 0.01},     // would fold to 130 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rateIn << " Hz, tone " << c.hz);
        std::vector<float> x(c.rateIn * 4);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2 * M_PI * c.hz * i / c.rateIn));
        const std::vector<float> y = Resample(x, c.rateIn, 300);
        EXPECT_EQ(y.size(), x.size() * 300 / c.rateIn);
        double peak = 0;
        for (std::size_t i = 300; i + 300 < y.size(); ++i) peak = std::max(peak, std::fabs(static_cast<double>(y[i])));
        EXPECT_GE(peak, c.minGain);
        EXPECT_LE(peak, c.maxGain);
    }
}

// Sensitivity and positive predictivity of detections against reference
// beats, matched within 150 ms.
struct Accuracy {
    int truePositives = 0, reference = 0, detected = 0;
    double Se() const { return 100.0 * truePositives / reference; }
    double PPlus() const { return 100.0 * truePositives / detected; }
};
Accuracy Match(const std::vector<double>& detections, const std::vector<double>& reference, double tolerance) {
    Accuracy a;
    a.reference = static_cast<int>(reference.size());
    a.detected = static_cast<int>(detections.size());
    std::size_t j = 0;
    std::vector<bool> used(detections.size());
    for (double ref : reference) {
        while (j < detections.size() && detections[j] < ref - tolerance) ++j;
        for (std::size_t k = j; k < detections.size() && detections[k] <= ref + tolerance; ++k) {
            if (!used[k]) {
                used[k] = true;
                ++a.truePositives;
                break;
            }
        }
    }
    return a;
}

TEST(QrsDetector, FindsEveryBeatOfTheSyntheticHeartAtAnyRate) {
    for (double bpm : {45.0, 70.0, 120.0, 180.0}) {
        SCOPED_TRACE(bpm);
        auto source = MakeSyntheticSource(7);
        std::vector<float> ii;
        std::array<float, 12> st{};
        LeadSample s;
        const int seconds = 60;
        for (int i = 0; i < seconds * 300; ++i) {
            source->Next(60 / bpm, st, s);
            ii.push_back(s[II]);
        }
        const auto beats = DetectBeats(ii, 300);
        EXPECT_NEAR(static_cast<double>(beats.size()), bpm * seconds / 60.0, 2.0);
    }
}

TEST(QrsDetector, MitBihRecord100FirstTenMinutes) {
    const std::string dir = EcgDataDir();
    if (dir.empty()) GTEST_SKIP() << "reference recordings not beside this checkout";
    WfdbRecord rec;
    std::string error;
    ASSERT_TRUE(ReadWfdb(dir + "/100", rec, &error)) << error;
    std::vector<float> mlii(rec.millivolts[0].begin(), rec.millivolts[0].begin() + 216000);
    const auto beats = DetectBeats(Resample(mlii, 360, 300), 300);
    std::vector<double> det;
    for (auto b : beats) det.push_back(b * 360.0 / 300.0);
    std::ifstream ann(dir + "/100_first10min_beats.txt");
    std::vector<double> ref;
    long sample;
    std::string symbol;
    while (ann >> sample >> symbol)
        if (symbol != "+") ref.push_back(static_cast<double>(sample));
    ASSERT_GT(ref.size(), 700u);
    const Accuracy a = Match(det, ref, 0.150 * 360);
    EXPECT_GE(a.Se(), 99.5);
    EXPECT_GE(a.PPlus(), 99.5);
    // The annotations sit on the R peak: so does every detection, within 10 ms.
    EXPECT_GE(Match(det, ref, 0.010 * 360).truePositives, a.truePositives);
}

// Beats of known geometry on one lead: Gaussian waves (time from the
// fiducial point in s, width sigma in s, amplitude in mV). The fiducial
// point each morphology should get is where the QRS departs most from the
// baseline, found here on the analytic waveform.
struct Wave {
    double at, sigma, mv;
};
struct Morphology {
    const char* name;
    std::vector<Wave> qrs;
};
double BeatValue(const Morphology& m, double u, double rr) {
    double v = 0;
    std::vector<Wave> waves = m.qrs;
    waves.push_back({-0.16, 0.025, 0.12});             // P
    waves.push_back({0.40 * std::sqrt(rr) - 0.12, 0.045, 0.25});  // T
    for (const Wave& w : waves) v += w.mv * std::exp(-0.5 * (u - w.at) * (u - w.at) / (w.sigma * w.sigma));
    return v;
}
double DominantPeakTime(const Morphology& m) {
    double best = 0, at = 0;
    for (double u = -0.08; u <= 0.08; u += 1e-4) {
        double v = 0;
        for (const Wave& w : m.qrs) v += w.mv * std::exp(-0.5 * (u - w.at) * (u - w.at) / (w.sigma * w.sigma));
        if (std::fabs(v) > best) {
            best = std::fabs(v);
            at = u;
        }
    }
    return at;
}
const Morphology kMorphologies[] = {
    {"tall R", {{-0.025, 0.008, -0.1}, {0, 0.010, 1.2}, {0.03, 0.010, -0.3}}},
    {"QS", {{0, 0.016, -1.0}}},
    {"notched R (M)", {{-0.022, 0.010, 0.65}, {0.012, 0.010, 0.85}}},
    {"biphasic RS", {{-0.018, 0.010, 0.55}, {0.016, 0.012, -0.9}}},
    {"wide (bundle-branch block)", {{-0.03, 0.025, 0.7}, {0.03, 0.028, 0.9}}},
    {"ventricular, wide and negative", {{0, 0.035, -1.4}, {0.07, 0.03, 0.4}}},
    {"paced, spike before a wide QRS", {{-0.06, 0.002, 0.7}, {0.01, 0.03, -1.1}}},
};

TEST(QrsDetector, FiducialPointOnTheDominantPeakOfEveryMorphology) {
    for (const Morphology& m : kMorphologies) {
        const double peak = DominantPeakTime(m);
        for (double bpm : {75.0, 150.0}) {
            SCOPED_TRACE(testing::Message() << m.name << " at " << bpm << " bpm");
            const double rr = 60 / bpm;
            std::vector<float> x(40 * 300);
            std::vector<double> truth;
            for (double r = 0.5; r < 40; r += rr) truth.push_back((r + peak) * 300);
            for (std::size_t i = 0; i < x.size(); ++i) {
                const double t = i / 300.0;
                const double r = 0.5 + std::round((t - 0.5) / rr) * rr;
                x[i] = static_cast<float>(BeatValue(m, t - r, rr) + BeatValue(m, t - r + rr, rr) +
                                          BeatValue(m, t - r - rr, rr) + 0.01 * std::sin(2 * M_PI * 0.3 * t));
            }
            const auto beats = DetectBeats(x, 300);
            std::vector<double> det(beats.begin(), beats.end());
            const Accuracy found = Match(det, truth, 0.150 * 300);
            const Accuracy onPeak = Match(det, truth, 0.010 * 300);
            EXPECT_GE(found.truePositives, static_cast<int>(truth.size()) - 1);
            EXPECT_EQ(found.detected, found.truePositives) << "no T wave or P wave taken for a beat";
            EXPECT_GE(onPeak.truePositives, found.truePositives - 1) << "fiducial point within 10 ms of the peak";

            // Averaged on all channels: the complex has that peak at sample 100.
            BeatAverager avg;
            std::size_t next = 0;
            for (std::int64_t f = 0; f < static_cast<std::int64_t>(x.size()); ++f) {
                std::array<double, kAvgChannels> ch;
                ch.fill(x[static_cast<std::size_t>(f)] * 1000 / 1.4129638);
                avg.PushFrame(ch);
                while (next < beats.size() && beats[next] < f) avg.AddBeat(beats[next++], 2);
            }
            const auto c = avg.Complex(2);
            const auto at = std::max_element(c.begin() + 70, c.begin() + 130,
                                             [](int a, int b) { return std::abs(a) < std::abs(b); }) -
                            c.begin();
            EXPECT_NEAR(at, kRAt, 1);
            EXPECT_GT(avg.BeatsAveraged(), 30);
        }
    }
}

TEST(BeatAverager, MeasuresAtTheIsoelectricJAndYPoints) {
    // A beat whose level is known everywhere: 0 before R - 40 ms, a 1.0 mV R
    // at the fiducial point, then a straight ST ramp from -0.05 mV at R + 40 ms
    // rising 1 mV/s (until R + 400 ms), then 0 again.
    auto level = [](double u) {  // mV, u in seconds from R
        if (u < -0.04 || u > 0.4) return 0.0;
        if (std::fabs(u) <= 0.02) return 1.0 - std::fabs(u) / 0.02 * 0.9;
        if (u < 0.04) return u < 0 ? 0.0 : -0.05;
        return -0.05 + (u - 0.04) * 1.0;
    };
    const double rr = 0.8;
    BeatAverager avg;
    std::int64_t r = 300;
    std::vector<std::int64_t> rs;
    for (; r < 300 * 30; r += static_cast<std::int64_t>(rr * 300)) rs.push_back(r);
    std::size_t next = 0;
    for (std::int64_t f = 0; f < r; ++f) {
        double mv = 0;
        for (std::int64_t b : rs) mv += level(static_cast<double>(f - b) / 300);
        std::array<double, kAvgChannels> ch;
        ch.fill(mv * 1000 / 1.4129638);
        avg.PushFrame(ch);
        while (next < rs.size() && rs[next] < f) avg.AddBeat(rs[next++], 2);
    }
    struct Case {
        StSettings st;
        double yAfterR;  // s
    };
    const Case cases[] = {
        {{24, 24, 0}, 0.160},                 // J + 80 ms
        {{24, 24, 1}, 0.140},                 // J + 60 ms
        {{24, 24, 2}, 0.080 + 2 * rr / 16},   // J + 2RR/16
        {{30, 18, 0}, 0.140},                 // other offsets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "iso " << c.st.isoOffset << " J " << c.st.jOffset << " Y " << c.st.yCriterion);
        const Measurements m = avg.Measure(2, c.st);
        const double j = c.st.jOffset / 300.0;
        const double st = level(c.yAfterR) - level(-c.st.isoOffset / 300.0);  // mV
        const double slope = (level(c.yAfterR) - level(j)) / (c.yAfterR - j);  // mV/s
        EXPECT_NEAR(m.stLevel, st * 100, 1.01) << "tenths of mm at 10 mm/mV";
        EXPECT_NEAR(m.stSlope, slope * 10, 1.01) << "tenths of mV/s";
        EXPECT_EQ(m.rAmplitude, 10) << "tenths of mV";
    }
}

TEST(RecordSource, PlaysARecordAtTheScriptedRate) {
    const std::string dir = EcgDataDir();
    if (dir.empty()) GTEST_SKIP() << "reference recordings not beside this checkout";
    std::string notes, error;
    for (double bpm : {60.0, 150.0, 165.0}) {
        SCOPED_TRACE(bpm);
        auto source = MakeRecordSource(dir + "/s0010_re", &notes, &error);
        ASSERT_TRUE(source) << error;
        EXPECT_EQ(notes, "") << "all 12 leads and X, Y, Z are in the record";
        std::vector<float> ii;
        std::array<float, 12> st{};
        LeadSample s;
        for (int i = 0; i < 60 * 300; ++i) {
            source->Next(60 / bpm, st, s);
            ii.push_back(s[II]);
        }
        const auto beats = DetectBeats(ii, 300);
        EXPECT_NEAR(static_cast<double>(beats.size()), bpm, 3.0);
        // Every beat where the script puts it: no T wave taken for a beat,
        // no beat folded away by the warping.
        int off = 0;
        for (std::size_t k = 1; k < beats.size(); ++k) off += std::fabs(18000.0 / (beats[k] - beats[k - 1]) - bpm) > 25;
        EXPECT_EQ(off, 0);
    }
    auto twoLeads = MakeRecordSource(dir + "/100", &notes, &error);
    ASSERT_TRUE(twoLeads) << error;
    EXPECT_NE(notes.find("aVR copied from II"), std::string::npos) << notes;
}

TEST_F(WfdbTest, RecordSourceRefusesWhatItCannotPlay) {
    std::string notes, error;
    EXPECT_FALSE(MakeRecordSource("/nonexistent/rec", &notes, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    // A header with a tiny sampling rate once crashed the resampler.
    WriteFile(Dir() + "q.hea",
              "q 2 0.0000001\nsmall.dat 212 200 11 1024 995 0 0 MLII\nsmall.dat 212 200 11 1024 1011 0 0 V5\n");
    WriteFile(Dir() + "small.dat", std::string(3000, '\x11'));
    EXPECT_FALSE(MakeRecordSource(Dir() + "q", &notes, &error));
    EXPECT_NE(error.find("outside 50..20000 Hz"), std::string::npos) << error;
}

TEST(PhysiologyScript, ParsesAndInterpolates) {
    PhysiologyScript s;
    std::string error;
    ASSERT_TRUE(
        s.Parse("# exercise\n0 hr 70\n100 hr 170   # peak\n"
                "0 st-load -0.2 V5\n50 st 0.1 V1 V2\n"
                "10 electrode LA off\n20 electrode LA on\n15 electrode RL off\n"
                "0 noise mains 0.3\n",
                &error))
        << error;
    EXPECT_DOUBLE_EQ(s.HeartRate(50), 120);
    EXPECT_DOUBLE_EQ(s.HeartRate(500), 170);
    EXPECT_NEAR(s.St(100)[V5], -0.2, 1e-6);
    EXPECT_NEAR(s.St(50)[V5], -0.1, 1e-6);
    EXPECT_NEAR(s.St(60)[V1], 0.1, 1e-6);
    EXPECT_EQ(s.ElectrodesOff(12), 1u << 1);
    EXPECT_EQ(s.ElectrodesOff(25), 1u << 13);
    EXPECT_DOUBLE_EQ(s.Noise(0).mains, 0.3);

    struct Case {
        const char* text;
        const char* says;
    };
    const Case cases[] = {
        {"x hr 70", "line 1: expected a time"},
        {"0 hr 300", "20..250"},
        {"0\n1 st -0.1 V9", "line 1: expected an instruction"},
        {"1 st -0.1 V9", "unknown lead"},
        {"1 electrode C7 off", "unknown electrode"},
        {"1 fault unplug", "duration"},
        {"1 fault melt", "unknown fault"},
        {"1 dance", "unknown instruction"},
        {"-1 hr 70", "negative"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(s.Parse(c.text, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(PhysiologyScript, StLoadGrowsWithTheRate) {
    // The built-in exercise script: rest 72, peak 168 bpm, V5 -0.15 mV at the
    // peak workload, scaled by the rate's rise above its lowest value.
    const PhysiologyScript s = PhysiologyScript::BuiltIn("exercise");
    struct Case {
        double t, bpm;
    };
    const Case cases[] = {{0, 72}, {120, 78}, {390, 121.5}, {660, 165}, {720, 168}, {780, 130}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(s.HeartRate(c.t), c.bpm, 1e-9);
        EXPECT_NEAR(s.St(c.t)[V5], -0.15 * (c.bpm - 72) / (168 - 72), 1e-6);
        EXPECT_NEAR(s.St(c.t)[V1], 0, 1e-9);
    }
}

TEST(BeatAverager, LeavesEctopicBeatsOut) {
    // A clean beat shape every 250 frames, with a premature wide beat of
    // another shape after every fourth one.
    BeatAverager avg;
    std::vector<std::int64_t> rs;
    std::int64_t r = 300;
    for (int k = 0; k < 40; ++k) {
        rs.push_back(r);
        r += (k % 4 == 3) ? 150 : 250;
    }
    auto value = [&](std::int64_t f) {
        double v = 0;
        for (std::size_t k = 0; k < rs.size(); ++k) {
            const double u = static_cast<double>(f - rs[k]);
            const bool ectopic = k % 4 == 0 && k > 0;
            v += ectopic ? -600 * std::exp(-u * u / 200)
                         : 1000 * std::exp(-u * u / 8) + 150 * std::exp(-(u - 80) * (u - 80) / 300);
        }
        return v;
    };
    std::size_t next = 0;
    for (std::int64_t f = 0; f < r; ++f) {
        std::array<double, kAvgChannels> ch{};
        ch.fill(value(f));
        avg.PushFrame(ch);
        while (next < rs.size() && rs[next] + 1 <= f) avg.AddBeat(rs[next++], 2);
    }
    EXPECT_GE(avg.BeatsRejected(), 8);
    const auto c = avg.Complex(2);
    EXPECT_EQ(std::max_element(c.begin(), c.end()) - c.begin(), kRAt);
    EXPECT_NEAR(c[kRAt], 1000, 30);
    const Measurements m = avg.Measure(2, StSettings{});
    EXPECT_NEAR(m.rAmplitude, 14, 1);  // 1000 units = 1.41 mV
}

}  // namespace
}  // namespace zorv::vamp::test
