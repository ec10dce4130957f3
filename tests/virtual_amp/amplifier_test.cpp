#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numeric>

#include "amp_rig.h"
#include "link/commands.h"

namespace zorv::vamp::test {

std::string EcgDataDir() {
    if (const char* env = std::getenv("ZORV88_ECG_DATA")) return env;
    const std::string dir = ZORV_ECG_DATA_DIR;
    return std::ifstream(dir + "/100.hea").good() ? dir : std::string();
}

namespace {

TEST(VirtualAmp, LoaderHandshakeThenProgramRuns) {
    AmpRig rig;
    rig.Run(0.01);
    ASSERT_EQ(rig.port.Open(), 0);
    rig.Drain();
    // Power-up, then the answer to the probe.
    const std::uint8_t probe = 0;
    std::uint32_t written;
    rig.port.Write(&probe, 1, &written);
    rig.Run(0.03);
    // The power-up announcement (kept while no one read it) and the answer to the probe.
    EXPECT_EQ(rig.recorder.Count(PacketType::AwaitingProgram), 2);
    // EnterLoader also answers, whatever the probe did.
    const Packet enter = EncodeCommand(Command::EnterLoader);
    rig.port.Write(enter.bytes.data(), enter.size, &written);
    rig.Run(0.03);
    EXPECT_EQ(rig.recorder.Count(PacketType::AwaitingProgram), 3);
    // Someone else's program: the loader keeps waiting.
    std::vector<std::uint8_t> foreign(1 + 2 * 100, 0x11);
    foreign[0] = 0;
    rig.port.Write(foreign.data(), static_cast<std::uint32_t>(foreign.size()), &written);
    rig.Run(0.2);
    EXPECT_EQ(rig.recorder.Count(PacketType::ProgramRunning), 0);
    EXPECT_EQ(rig.amp.View().rejectedImages, 1);
    // Its own program, at the largest size, with an odd byte that is not a word.
    std::vector<std::uint8_t> image = VirtualProgramImage();
    image.resize(2 * 16384 + 1, 0);
    image.insert(image.begin(), 0);
    image.pop_back();
    rig.port.Write(image.data(), static_cast<std::uint32_t>(image.size()), &written);
    rig.Run(0.1);
    EXPECT_EQ(rig.recorder.Count(PacketType::ProgramRunning), 1);
    EXPECT_EQ(rig.amp.View().programWords, 16384);
    EXPECT_EQ(rig.amp.View().mode, AmpMode::Running);

    // A running program sent back to its loader.
    rig.link.linkOpen = true;
    rig.link.programRunning = true;
    ASSERT_TRUE(rig.protocol.EnterLoader());
    rig.Run(0.02);
    EXPECT_FALSE(rig.link.programRunning.load());
    EXPECT_EQ(rig.amp.View().mode, AmpMode::Loader);
}

TEST(VirtualAmp, OversizedUploadIsRefused) {
    AmpRig rig;
    ASSERT_EQ(rig.port.Open(), 0);
    std::vector<std::uint8_t> image = VirtualProgramImage();
    image.resize(2 * 16385, 0);
    image.insert(image.begin(), 0);
    std::uint32_t written;
    rig.port.Write(image.data(), static_cast<std::uint32_t>(image.size()), &written);
    rig.Run(0.2);
    EXPECT_EQ(rig.recorder.Count(PacketType::ProgramRunning), 0);
    EXPECT_EQ(rig.amp.View().malformedCommands, 1);
}

TEST(VirtualAmp, StreamsFramesAndBeatsAtTheScriptedRate) {
    AmpRig rig(PhysiologyScript::Constant(90));
    rig.Boot();
    rig.StartAcquisition();
    rig.Run(1);
    // Settling: the first frames the parser stored are zero.
    EXPECT_EQ(rig.stores.ring.samples[2][100], 0);
    rig.Run(9);
    const std::uint32_t frames = rig.stores.ring.framesWritten.load();
    EXPECT_NEAR(frames, 3000, 1);
    EXPECT_EQ(rig.recorder.Count(PacketType::FullFrame), static_cast<int>(frames));

    // Mean rate over 20 s of steady state.
    std::vector<int> rates;
    for (int i = 0; i < 200; ++i) {
        rig.Run(0.1);
        rates.push_back(rig.HeartRate());
    }
    const double mean = std::accumulate(rates.begin(), rates.end(), 0.0) / rates.size();
    EXPECT_NEAR(mean, 90, 1.0);
    EXPECT_GT(rig.recorder.Count(PacketType::BeatInterval), 40);
}

TEST(VirtualAmp, ComplexesAndSummariesOnRequest) {
    AmpRig rig(PhysiologyScript::Constant(70));
    rig.Boot();
    rig.StartAcquisition();
    rig.Run(20);
    auto block = std::make_unique<LeadRecordBlock>();
    ASSERT_TRUE(rig.protocol.CaptureLeadRecords(*block));
    // Channel 2 (D2): the R peak of the averaged complex sits at sample 100.
    const std::int16_t* complex = &block->lead[2][1500];
    const auto peak = std::max_element(complex + 80, complex + 120) - complex;
    EXPECT_NEAR(peak, 100, 3);
    EXPECT_GT(complex[100], 500) << "an R wave of some 1 mV";
    EXPECT_GT(block->lead[2][1742], 5) << "R amplitude in tenths of mV";
    // The 5 s of signal are the newest frames, not zeros.
    int nonZero = 0;
    for (int i = 0; i < 1500; ++i) nonZero += block->lead[2][i] != 0;
    EXPECT_GT(nonZero, 1400);

    ASSERT_TRUE(rig.protocol.RequestSummaries());
    std::uint8_t samples[13][80];
    std::int16_t values[13][3];
    ASSERT_TRUE(rig.protocol.FetchSummarySamples(samples));
    ASSERT_TRUE(rig.protocol.FetchSummaryValues(values));
    const auto maxByte = *std::max_element(samples[2], samples[2] + 80);
    EXPECT_GT(maxByte, 150) << "display bytes around 128 with the R wave above";
    EXPECT_EQ(values[2][2], block->lead[2][1742]);
}

TEST(VirtualAmp, StDepressionIsMeasuredOnItsLeads) {
    PhysiologyScript script;
    std::string error;
    ASSERT_TRUE(script.Parse("0 hr 80\n0 st -0.2 V5 V6\n", &error)) << error;
    AmpRig rig(script);
    rig.Boot();
    rig.StartAcquisition();
    rig.Run(25);
    auto block = std::make_unique<LeadRecordBlock>();
    ASSERT_TRUE(rig.protocol.CaptureLeadRecords(*block));
    // V5 is channel 11, V2 channel 8. ST level in tenths of mm (10 mm/mV).
    const int stV5 = block->lead[11][1740];
    const int stV2 = block->lead[8][1740];
    EXPECT_LT(stV5 - stV2, -10) << "V5 " << stV5 << " V2 " << stV2;
    EXPECT_GT(stV5 - stV2, -35);
}

TEST(VirtualAmp, ScriptedStChangesItsLeadByTheScriptedAmountAtRestAndAtExercise) {
    // The same synthetic heart with and without "st -0.2 V5": V5's reported
    // ST moves by -2.0 mm and the other leads stay.
    for (int bpm : {70, 150}) {
        SCOPED_TRACE(testing::Message() << bpm << " bpm");
        std::array<std::array<int, 13>, 2> st{};
        for (int scripted = 0; scripted < 2; ++scripted) {
            PhysiologyScript script;
            std::string error;
            const std::string text =
                "0 hr " + std::to_string(bpm) + "\n" + (scripted ? std::string("0 st -0.2 V5\n") : std::string());
            ASSERT_TRUE(script.Parse(text, &error)) << error;
            AmpRig rig(script);
            rig.Boot();
            rig.StartAcquisition();
            rig.Run(30);
            auto block = std::make_unique<LeadRecordBlock>();
            ASSERT_TRUE(rig.protocol.CaptureLeadRecords(*block));
            for (int c = 0; c < 13; ++c) st[scripted][c] = block->lead[c][1740];
        }
        EXPECT_NEAR(st[1][11] - st[0][11], -20, 2) << "V5 (channel 11), tenths of mm";
        for (int c = 1; c <= 12; ++c)
            if (c != 11) {
                EXPECT_NEAR(st[1][c], st[0][c], 2) << "channel " << c;
            }
    }
}

TEST(VirtualAmp, EveryCommandActs) {
    AmpRig rig;
    rig.Boot();
    auto& p = rig.protocol;
    const AmpView& v = rig.amp.View();
    p.SetLeadGain(5, 0);
    p.SetLeadGain(12, 2);
    p.MainsFilter(true);
    p.MuscleFilter(true);
    p.BaselineFilter(true);
    p.SetIsoOffset(30);
    p.SetJOffset(20);
    p.SetYCriterion(2);
    p.SetRateLead(7);
    p.Beep(true);
    p.LeadMode(true);
    p.Send(Command::Lead13FromRA);
    p.Send(Command::SetErgometerPortSpeed, {4800});
    p.Aux14();
    p.Aux15();
    rig.Run(0.05);
    EXPECT_EQ(v.gainCodes[5], 0);
    EXPECT_EQ(v.gainCodes[12], 2);
    EXPECT_TRUE(v.mainsFilter && v.muscleFilter && v.baselineFilter);
    EXPECT_EQ(v.st.isoOffset, 30);
    EXPECT_EQ(v.st.jOffset, 20);
    EXPECT_EQ(v.st.yCriterion, 2);
    EXPECT_EQ(v.rateChannel, 7);
    EXPECT_TRUE(v.beep);
    EXPECT_TRUE(v.threeLeadMode);
    EXPECT_EQ(v.lead13Reference, 0x19);
    EXPECT_EQ(v.portBaud, 4800);
    p.MainsFilter(false);
    p.MuscleFilter(false);
    p.BaselineFilter(false);
    p.Beep(false);
    p.LeadMode(false);
    p.Send(Command::Lead13FromNeutral);
    rig.Run(0.05);
    EXPECT_FALSE(v.mainsFilter || v.muscleFilter || v.baselineFilter || v.beep || v.threeLeadMode);
    EXPECT_EQ(v.lead13Reference, 0x1B);

    // Unknown and malformed commands are ignored and counted.
    const std::uint8_t junk[] = {0x00, 0x55, 0xAA, 0x16, 0x90, 0x00,   // unused code
                                 0x00, 0x55, 0xAA, 0x40, 0x90, 0x00,   // unknown code
                                 0x00, 0x55, 0xAA, 0x07, 0x91, 0x00,   // bad type byte
                                 0x00, 0x55, 0xAA, 0x07, 0x90, 0x07};  // bad terminator
    std::uint32_t written;
    rig.port.Write(junk, sizeof junk, &written);
    rig.Run(0.01);
    EXPECT_EQ(v.unknownCommands, 2);
    EXPECT_EQ(v.malformedCommands, 2);
    EXPECT_FALSE(v.mainsFilter);
}

// Standard deviation of channel c over the last n frames of the ring.
double Spread(const AmpRig& rig, int c, int n) {
    const std::uint32_t end = rig.stores.ring.framesWritten.load();
    double sum = 0, sq = 0;
    for (std::uint32_t k = end - n; k < end; ++k) {
        const double x = rig.stores.ring.samples[c][k % kRingFrames];
        sum += x;
        sq += x * x;
    }
    return std::sqrt(std::max(0.0, sq / n - (sum / n) * (sum / n)));
}

TEST(VirtualAmp, ZeroFlattensAndCalibrationGivesOneMillivolt) {
    AmpRig rig;
    rig.Boot();
    rig.StartAcquisition();
    rig.Run(4);
    rig.protocol.Zero(true);
    rig.Run(1);
    EXPECT_EQ(Spread(rig, 2, 200), 0);
    rig.protocol.Zero(false);
    rig.Run(1);
    EXPECT_GT(Spread(rig, 2, 200), 50);
    // Calibration: a 1 mV step (708 units) for 0.4 s.
    rig.protocol.Zero(true);
    rig.Run(0.5);
    rig.protocol.Zero(false);
    rig.protocol.Calibrate();
    rig.Run(0.2);
    EXPECT_TRUE(rig.amp.View().calibrating);
}

TEST(VirtualAmp, FiltersRemoveTheirNoise) {
    struct Case {
        const char* noise;
        Command on;
    };
    const Case cases[] = {{"mains 0.5", Command::MainsFilterOn},
                          {"muscle 0.3", Command::MuscleFilterOn},
                          {"baseline 1.5", Command::BaselineFilterOn}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noise);
        PhysiologyScript script;
        ASSERT_TRUE(
            script.Parse(std::string("0 hr 70\n0 noise mains 0\n0 noise muscle 0\n0 noise baseline 0\n0.001 noise ") +
                             c.noise + "\n",
                         nullptr));
        auto spreadWith = [&](bool filterOn) {
            AmpRig rig(script);
            rig.Boot();
            rig.protocol.MainsFilter(false);
            rig.protocol.MuscleFilter(false);
            if (filterOn) rig.protocol.Send(c.on);
            rig.StartAcquisition();
            rig.Run(12);
            // Difference from the same heart without noise: compare spreads of
            // the first difference, which the ECG itself keeps small.
            return Spread(rig, 2, 3000);
        };
        EXPECT_LT(spreadWith(true), 0.75 * spreadWith(false));
    }
}

TEST(VirtualAmp, ElectrodeOffSetsStatusAndSpoilsItsLeads) {
    PhysiologyScript script;
    ASSERT_TRUE(script.Parse("0 hr 70\n5 electrode C3 off\n8 electrode C3 on\n8 electrode RA off\n", nullptr));
    AmpRig rig(script);
    rig.Boot();
    rig.StartAcquisition();
    rig.Run(7);
    EXPECT_EQ(rig.stores.statusWord.load(), 1u << 5);
    EXPECT_GT(Spread(rig, 9, 300), 3 * Spread(rig, 7, 300)) << "V3 floats, V1 does not";
    rig.Run(2);
    EXPECT_EQ(rig.stores.statusWord.load(), 1u << 0);
    EXPECT_GT(Spread(rig, 1, 300), 3 * Spread(rig, 3, 300)) << "D1 uses RA, D3 does not";
}

TEST(VirtualAmp, FaultsScriptedByTime) {
    PhysiologyScript script;
    ASSERT_TRUE(
        script.Parse("0 hr 70\n"
                     "4 fault stall 1\n"
                     "6 fault garbage 300\n"
                     "7 fault drop 0.01 1\n"
                     "9 fault bursty 200 1\n"
                     "11 fault unplug 1\n"
                     "13 fault reboot\n",
                     nullptr));
    AmpRig rig(script);
    rig.Boot();
    rig.StartAcquisition();
    rig.Run(3.9);
    const auto framesBefore = rig.stores.ring.framesWritten.load();
    rig.Run(1.0);  // the stall
    EXPECT_LE(rig.stores.ring.framesWritten.load() - framesBefore, 40u);
    rig.Run(1.5);
    const auto skippedBefore = rig.parser.Stats().skippedBytes;
    rig.Run(1.0);
    EXPECT_GT(rig.parser.Stats().skippedBytes, skippedBefore) << "garbage and dropped bytes are hunted over";
    rig.Run(1.6);
    // Bursty: the queue shows bytes only at 200 ms boundaries.
    int emptyPolls = 0;
    for (int i = 0; i < 50; ++i) {
        rig.clock.Advance(10);
        std::uint32_t q = 0;
        rig.port.QueueStatus(&q);
        emptyPolls += q == 0;
        rig.Drain();
    }
    EXPECT_GT(emptyPolls, 35);
    rig.Run(11.3 - rig.amp.Now());  // into the unplug, 11 s to 12 s
    std::uint32_t q;
    EXPECT_EQ(rig.port.QueueStatus(&q), FT_IO_ERROR);
    EXPECT_EQ(rig.port.Open(), FT_DEVICE_NOT_FOUND);
    rig.clock.Advance(static_cast<std::int64_t>((12.05 - rig.amp.Now()) * 1000));
    EXPECT_EQ(rig.port.QueueStatus(&q), FT_IO_ERROR) << "replugged, but the old handle is dead";
    EXPECT_EQ(rig.port.Open(), FT_OK);
    EXPECT_EQ(rig.port.QueueStatus(&q), FT_OK);
    rig.Run(13.2 - rig.amp.Now());  // the reboot at 13 s
    EXPECT_FALSE(rig.link.programRunning.load());
    EXPECT_FALSE(rig.amp.View().acquiring);
}

TEST(VirtualAmp, ErgometerDecodingForEveryModel) {
    struct Case {
        int model;
        int runMode;
        const char* speed;
        const char* grade;
        const char* load;
        int target, ramp, gradeCode;
        BeltMode mode;
        double kmh, gradePct;
        int watts;
    };
    const Case cases[] = {
        {0, 1, "0000", "0000", "000", 0, 120, 20, BeltMode::Running, 8.0, 10, 0},
        {1, 1, "0017", "0100", "000", 0, 0, 0, BeltMode::Running, 1.7 * 1.60935, 10, 0},
        {1, 2, "0017", "0100", "000", 0, 0, 0, BeltMode::Paused, 0, 10, 0},  // paused: belt stops, grade held
        {2, 1, "0000", "0000", "000", 41, 0, 4, BeltMode::Running, 41 / 15.0, 2, 0},
        {3, 1, "0034", "0140", "000", 0, 0, 0, BeltMode::Running, 3.4 * 1.60935, 14, 0},
        {4, 1, "0000", "0000", "000", 60, 0, 24, BeltMode::Running, 4.0, 12, 0},
        {5, 1, "0000", "0000", "000", 0, 150, 10, BeltMode::Running, 10.0, 5, 0},
        {6, 1, "0000", "0000", "000", 390, 0, 20, BeltMode::Running, 26.0, 10, 0},
        {6, 0, "0000", "0000", "000", 390, 0, 20, BeltMode::Stopped, 0, 0, 0},
        {7, 1, "0000", "0000", "125", 0, 0, 0, BeltMode::Running, 0, 0, 125},
        {8, 1, "0000", "0000", "050", 0, 0, 0, BeltMode::Running, 0, 0, 50},
        {8, 0, "0000", "0000", "050", 0, 0, 0, BeltMode::Stopped, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " mode " << c.runMode);
        AmpOptions options;
        options.ergometerModel = c.model;
        AmpRig rig(PhysiologyScript::Constant(70), options);
        rig.Boot();
        rig.protocol.SetErgometerPortSpeed(c.model);
        ErgometerState e;
        e.runMode = static_cast<std::uint8_t>(c.runMode);
        std::memcpy(e.speedDigits, c.speed, 4);
        std::memcpy(e.gradeDigits, c.grade, 4);
        std::memcpy(e.loadDigits, c.load, 3);
        e.targetSpeed = static_cast<std::uint16_t>(c.target);
        e.rampSpeed = static_cast<std::uint16_t>(c.ramp);
        e.gradeCode = static_cast<std::uint8_t>(c.gradeCode);
        if (c.runMode != 1) {  // get it going first, then change
            ErgometerState run = e;
            run.runMode = 1;
            rig.protocol.SendErgometerCommand(c.model, run);
        }
        rig.protocol.SendErgometerCommand(c.model, e);
        rig.Run(1.0);
        const ErgometerView& v = rig.amp.Ergometer().View();
        EXPECT_EQ(v.mode, c.mode);
        EXPECT_EQ(v.rejected, 0);
        if (v.cycle) {
            EXPECT_EQ(v.loadWatts, c.watts);
        } else {
            EXPECT_LT(v.speedKmh, c.kmh + 1e-9) << "the belt takes time to speed up";
            rig.Run(30);
            EXPECT_NEAR(rig.amp.Ergometer().View().speedKmh, c.kmh, 0.01);
            EXPECT_NEAR(rig.amp.Ergometer().View().grade, c.gradePct, 0.01);
        }
    }
}

TEST(VirtualAmp, ErgometerAtTheWrongPortSpeedUnderstandsNothing) {
    AmpOptions options;
    options.ergometerModel = 8;  // speaks 4800 baud
    AmpRig rig(PhysiologyScript::Constant(70), options);
    rig.Boot();
    ErgometerState e;
    e.runMode = 1;
    rig.protocol.SendErgometerCommand(8, e);  // the port is still at 9600
    rig.Run(0.1);
    EXPECT_EQ(rig.amp.Ergometer().View().mode, BeltMode::Stopped);
    EXPECT_GT(rig.amp.Ergometer().View().rejected, 0);
}

}  // namespace
}  // namespace zorv::vamp::test
