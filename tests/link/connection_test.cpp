#include "link/connection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <deque>
#include <memory>

#include "acquisition/link_settings.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "link/inbound_packets.h"
#include "link/link_core.h"
#include "scripted_converter.h"

namespace zorv {
namespace {

using test::Bytes;
using test::ScriptedConverter;

class ConnectionTest : public ::testing::Test {
  protected:
    ConnectionTest() {
        EXPECT_TRUE(dir.isValid());
        program = dir.path() + QStringLiteral("/zorv88V2.bin");
        QFile f(program);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("\x01\x02\x03\x04\x05", 5));  // two words and an odd byte
        f.close();
        connection.SetProgramFile(program);
        connection.SetSettingsSender(&settings);
        converter.devices = {{"ZORV88 V2 - QTL"}};
    }
    int Count(int code) const {
        const auto codes = converter.Codes();
        return static_cast<int>(std::count(codes.begin(), codes.end(), code));
    }
    void OpenAndLoad() {
        ASSERT_TRUE(connection.OpenLink());
        ASSERT_TRUE(connection.LoadProgram(5));
        converter.writes.clear();
    }
    void PushFrames(int n, std::int16_t value = 100) {
        Bytes b;
        std::array<std::int16_t, 17> ch{};
        ch.fill(value);
        for (int i = 0; i < n; ++i) AppendFullFrame(b, ch, 0);
        converter.Push(b);
    }

    QTemporaryDir dir;
    QString program;
    ManualClock clock;
    RecordingErrorDisplay errors;
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(clock, nullptr);
    LinkState& link = core->link;
    LinkStores& stores = core->stores;
    PacketParser& parser = core->parser;
    LinkProtocol& protocol = core->protocol;
    ScriptedConverter converter;
    AmplifierConnection connection{link, stores, parser, protocol, converter, errors, PortugueseTexts(), clock, clock};
    LeadDisplayState leads;
    LinkSettings settings{protocol, leads, clock};
    std::unique_ptr<FrameBlock> block = std::make_unique<FrameBlock>();
};

TEST_F(ConnectionTest, IdentifiesTheAmplifierBehindAForeignConverter) {
    converter.devices = {{"FT232R USB UART"}, {"ZORV88 V2 - QTL"}};
    EXPECT_TRUE(connection.OpenLink());
    EXPECT_EQ(converter.opens, (std::vector<int>{0, 1}));
    EXPECT_EQ(converter.closes, 1);
    EXPECT_EQ(link.deviceType.load(), 2);
    EXPECT_EQ(converter.settings, (std::vector<std::string>{"usb 256 0", "latency 3", "timeouts 500 500"}));
    EXPECT_TRUE(errors.Entries().empty());
}

TEST_F(ConnectionTest, NoConverterAtStartUp) {
    converter.devices.clear();
    connection.StartUp(nullptr, 1, 8);
    EXPECT_EQ(converter.opens, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(link.linkOpen.load());
    const auto e = errors.Entries();
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].text, QStringLiteral("ZORV USB desconectado"));
    EXPECT_EQ(e[1].text, QStringLiteral("ZORV USB inacessível! Monitorização não disponível!"));
    EXPECT_EQ(e[2].kind, RecordingErrorDisplay::Entry::Message);
    EXPECT_EQ(e[2].caption, QStringLiteral("AVISO"));
    EXPECT_EQ(e[2].text, QStringLiteral("Versão de hardware obsoleta!\nMonitorização não disponível!"));
    EXPECT_TRUE(converter.writes.empty()) << "every sender is silent without a link";
}

TEST_F(ConnectionTest, FirstGenerationAmplifierGetsNoProgram) {
    converter.devices = {{"Zorv USB - QTL"}};
    connection.StartUp(nullptr, 0, 0);
    EXPECT_EQ(link.deviceType.load(), 1);
    EXPECT_TRUE(link.linkOpen.load());
    EXPECT_TRUE(converter.writes.empty());
    ASSERT_EQ(errors.Entries().size(), 1u);
    EXPECT_EQ(errors.Entries()[0].kind, RecordingErrorDisplay::Entry::Message);
}

TEST_F(ConnectionTest, StartUpLoadsTheProgramThenBeepOffAndPortSpeed) {
    bool splash = false;
    connection.StartUp([&] { splash = true; }, 1, 8);
    EXPECT_TRUE(splash);
    EXPECT_TRUE(link.programRunning.load());
    EXPECT_FALSE(link.programLoading.load());
    // Probe, upload (two words: the odd fifth byte is not sent), BeepOff, port speed 4800.
    ASSERT_EQ(converter.Codes(), (std::vector<int>{-1, 0, 0x1D, 0x20}));
    EXPECT_EQ(converter.writes[1], (Bytes{0x00, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(converter.writes[3], (Bytes{0x00, 0x55, 0xAA, 0x20, 0x90, 0xC0, 0x12, 0x00}));
    EXPECT_TRUE(errors.Entries().empty());
}

TEST_F(ConnectionTest, SilentAmplifierIsSentToItsLoader) {
    converter.answersProbe = false;
    ASSERT_TRUE(connection.OpenLink());
    EXPECT_TRUE(connection.LoadProgram(1));
    EXPECT_EQ(converter.Codes(), (std::vector<int>{-1, -1, -1, -1, 0x01, 0}));
}

TEST_F(ConnectionTest, MissingProgramFileGivesOneMessageWithoutRetries) {
    QFile::remove(program);
    ASSERT_TRUE(connection.OpenLink());
    EXPECT_FALSE(connection.LoadProgram(5));
    EXPECT_EQ(errors.Errors(),
              QStringList{QStringLiteral("Erro na leitura do arquivo: zorv88V2.bin : Programa do DSP")});
    EXPECT_EQ(converter.opens.size(), 1u) << "no reopen";
    EXPECT_FALSE(link.programLoading.load());
}

TEST_F(ConnectionTest, AmplifierThatNeverAnswersIsReopenedAfterFirstAndThirdFailure) {
    converter.answersProbe = converter.answersLoader = false;
    ASSERT_TRUE(connection.OpenLink());
    EXPECT_FALSE(connection.LoadProgram(5));
    EXPECT_EQ(converter.opens.size(), 3u);  // the first open, then at retries 4 and 2
    EXPECT_EQ(Count(0x01), 5) << "EnterLoader on every attempt";
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("Não iniciou o programa no DSP")});
    EXPECT_FALSE(link.programLoading.load());
    EXPECT_FALSE(link.programRunning.load()) << "a load nobody answered is not a running program";
}

TEST_F(ConnectionTest, ProgramThatDoesNotStart) {
    converter.startsProgram = false;
    ASSERT_TRUE(connection.OpenLink());
    EXPECT_FALSE(connection.LoadProgram(2));
    EXPECT_EQ(Count(0), 2) << "two uploads";
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("Não iniciou o programa no DSP")});
    EXPECT_EQ(converter.opens.size(), 1u);
}

TEST_F(ConnectionTest, LinkErrorMessagesAndReopens) {
    struct Case {
        int status;
        const char* text;
        bool reopens;
    };
    const Case cases[] = {
        {1, "USB ERROR: Invalid Handle", true},
        {2, "ZORV USB desconectado", false},
        {3, "USB ERROR: Device not opened", true},
        {4, "USB ERROR: I/O error", true},
        {5, "USB ERROR: Insufficient Resources", true},
        {6, "USB ERROR: Invalid Parameter", false},
        {21, "Hardware de processamento de sinais inativo", false},
        {0, "USB ERROR: 0", false},
        {18, "USB ERROR: 18", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        errors.Clear();
        converter.opens.clear();
        connection.ReportLinkError(c.status);
        EXPECT_EQ(errors.Errors(), QStringList{QString::fromUtf8(c.text)});
        EXPECT_EQ(!converter.opens.empty(), c.reopens);
    }
}

TEST_F(ConnectionTest, ReopenChainStopsAfterOneReopen) {
    converter.devices = {{"ZORV88 V2 - QTL", FT_IO_ERROR}, {"", FT_IO_ERROR}, {"", FT_IO_ERROR}, {"", FT_IO_ERROR}};
    connection.ReportLinkError(FT_IO_ERROR);
    EXPECT_EQ(converter.opens.size(), 4u) << "one pass over the converters, not an endless chain";
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("USB ERROR: I/O error")}) << "one bar per failure";
}

TEST_F(ConnectionTest, ReadFramesHandsWholeColumnsOfThree) {
    OpenAndLoad();
    ASSERT_TRUE(protocol.StartAcquisition());
    // 2000 frames already parsed and waiting in the ring.
    PushFrames(2000);
    const std::vector<std::uint8_t> bytes(converter.incoming.begin(), converter.incoming.end());
    converter.incoming.clear();
    parser.Parse(bytes.data(), bytes.size());
    ASSERT_TRUE(connection.ReadFrames(*block));
    EXPECT_EQ(block->count, 1023u);
    ASSERT_TRUE(connection.ReadFrames(*block));
    EXPECT_EQ(block->count, 975u);
    ASSERT_TRUE(connection.ReadFrames(*block));
    EXPECT_EQ(block->count, 0u) << "two frames left";
    PushFrames(1, 7);
    ASSERT_TRUE(connection.ReadFrames(*block));
    ASSERT_EQ(block->count, 3u);
    EXPECT_EQ(block->frames[2][5], 7);
    EXPECT_EQ(block->frames[0][5], 100) << "frame 1998 is past the settling zeros";
}

TEST_F(ConnectionTest, ReadFramesRefusesWhileLoadingOrFailed) {
    OpenAndLoad();
    PushFrames(10);
    const auto slept = clock.TotalSleptMs();
    link.programLoading = true;
    EXPECT_FALSE(connection.ReadFrames(*block));
    link.programLoading = false;
    link.linkFailed = true;
    EXPECT_FALSE(connection.ReadFrames(*block));
    EXPECT_EQ(converter.incoming.size(), 400u) << "nothing was read";
    EXPECT_EQ(clock.TotalSleptMs() - slept, 20) << "10 ms per refusal";
}

TEST_F(ConnectionTest, FallingARingBehindSkipsToWholeFrames) {
    OpenAndLoad();
    ASSERT_TRUE(protocol.StartAcquisition());
    // The parser got 3000 frames ahead of the reader.
    PushFrames(3000);
    const std::vector<std::uint8_t> all(converter.incoming.begin(), converter.incoming.end());
    converter.incoming.clear();
    parser.Parse(all.data(), all.size());
    ASSERT_TRUE(connection.ReadFrames(*block));
    EXPECT_EQ(block->count, 1023u);
    EXPECT_EQ(connection.Counters().framesOverrun.load(), 3000u - (2048u - 48u));
}

TEST_F(ConnectionTest, EmptyReadsFailTheLinkAndTheSupervisorRecovers) {
    OpenAndLoad();
    settings.InitialSettings();
    ASSERT_TRUE(protocol.StartAcquisition());
    link.failureReported = true;  // the exam window activates
    PushFrames(900);
    ASSERT_TRUE(connection.ReadFrames(*block));
    EXPECT_FALSE(link.failureReported.load()) << "bytes arrived";
    while (!converter.incoming.empty()) connection.ReadFrames(*block);
    const std::int64_t lastBytes = clock.NowMs();
    for (int i = 0; i < 100 && !link.linkFailed.load(); ++i) connection.ReadFrames(*block);
    EXPECT_TRUE(link.linkFailed.load());
    EXPECT_GE(clock.NowMs() - lastBytes, 90) << "about 100 ms without a byte";
    EXPECT_LE(clock.NowMs() - lastBytes, 150);
    converter.writes.clear();

    connection.LinkSupervisor();
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("Hardware de processamento de sinais inativo")});
    EXPECT_FALSE(link.linkFailed.load());
    EXPECT_EQ(converter.opens.size(), 2u) << "reopened";
    EXPECT_EQ(Count(0), 0) << "no reload on a first failure";
    EXPECT_EQ(Count(0x10), 13) << "the settings pass re-sends every gain";
    EXPECT_EQ(converter.Codes().back(), 0x02) << "and restarts acquisition";
    EXPECT_EQ(connection.Counters().recoveries.load(), 1);

    // Traces are flat again for 636 frames.
    PushFrames(700, 300);
    std::vector<std::int16_t> channel3;
    while (!converter.incoming.empty()) {
        ASSERT_TRUE(connection.ReadFrames(*block));
        for (std::uint32_t f = 0; f < block->count; ++f) channel3.push_back(block->frames[f][3]);
    }
    ASSERT_EQ(channel3.size(), 699u);
    EXPECT_EQ(channel3[635], 0);
    EXPECT_EQ(channel3[636], 300);

    // A second failure with no data in between reloads the program, silently.
    errors.Clear();
    converter.writes.clear();
    link.failureReported = true;
    connection.LinkSupervisor();  // hold-off
    connection.LinkSupervisor();  // hold-off
    link.linkFailed = true;
    connection.LinkSupervisor();
    EXPECT_TRUE(errors.Errors().isEmpty());
    EXPECT_EQ(Count(0), 1) << "the program went up again";
    EXPECT_EQ(connection.Counters().reloads.load(), 1);
    EXPECT_EQ(connection.Counters().recoveries.load(), 2);
}

TEST_F(ConnectionTest, SupervisorReloadsAProgramThatStopped) {
    OpenAndLoad();
    converter.Push(ScriptedConverter::Header(0x8001));  // the amplifier rebooted
    connection.ReadFrames(*block);
    EXPECT_FALSE(link.programRunning.load());
    connection.LinkSupervisor();
    EXPECT_TRUE(link.programRunning.load());
    EXPECT_EQ(Count(0), 1);
    EXPECT_EQ(converter.Codes().back(), 0x02);
}

TEST_F(ConnectionTest, InitialSettingsSequence) {
    OpenAndLoad();
    settings.SetConfiguration(1, 3);
    settings.InitialSettings();
    std::vector<int> expected = {0x0D, 0x0E, 0x0F};
    for (int c = 0; c < 13; ++c) expected.push_back(0x10);
    for (int code : {0x07, 0x0C, 0x09, 0x14, 0x12, 0x18, 0x06, 0x15, 0x19}) expected.push_back(code);
    EXPECT_EQ(converter.Codes(), expected);
    EXPECT_EQ(settings.YOffset(), 18);
    EXPECT_EQ(converter.writes[2], (Bytes{0x00, 0x55, 0xAA, 0x0F, 0x90, 0x01, 0x00, 0x00}));
}

TEST_F(ConnectionTest, SettingsPassFollowsTheWindow) {
    OpenAndLoad();
    settings.SetConfiguration(0, 5);
    leads.filters.mains = false;
    leads.baselineDown = true;
    leads.baselineEnabled = false;  // held back below 72 bpm
    leads.threeLead = true;
    leads.rateChannel = 8;
    leads.sensitivity[0] = leads.sensitivity[12] = kSens2N;  // C5
    leads.sensitivity[7] = kSensHalf;                         // V2M
    leads.sensitivity[2] = kSens2N;                           // D3, not shown in 3-lead mode
    const auto slept = clock.TotalSleptMs();
    settings.SettingsPass();
    EXPECT_EQ(clock.TotalSleptMs() - slept, 1000);
    std::vector<int> expected = {0x0D, 0x0E, 0x0F};
    for (int c = 0; c < 13; ++c) expected.push_back(0x10);
    for (int code : {0x08, 0x0C, 0x09, 0x14, 0x12, 0x17, 0x06, 0x15, 0x1B}) expected.push_back(code);
    EXPECT_EQ(converter.Codes(), expected);
    EXPECT_EQ(converter.writes[15], (Bytes{0x00, 0x55, 0xAA, 0x10, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00}))
        << "channel 0 at C5's 2N";
    EXPECT_EQ(converter.writes[5], (Bytes{0x00, 0x55, 0xAA, 0x10, 0x90, 0x03, 0x00, 0x02, 0x00, 0x00}))
        << "channel 3 carries V2M in 3-lead mode: its N/2, not D3's 2N";
    EXPECT_EQ(ChannelDivisors(leads)[3], Divisor(kSensHalf)) << "and the display divides it the same way";
    EXPECT_FALSE(leads.filters.baseline);
}

// Bytes arriving on the converter at given times of the test clock, while
// the acquisition loop reads. A live stream with bursts and jitter never
// fails; only a real silence does, within about 100-150 ms.
TEST_F(ConnectionTest, SilenceIsJudgedByTimeNotByEmptyReads) {
    struct Arrival {
        std::int64_t atMs;
        int frames;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::int64_t failAfterMs;  // expected detection time; -1: never fails
    };
    auto every = [](std::int64_t from, std::int64_t to, std::int64_t period, int frames) {
        std::vector<Arrival> a;
        for (std::int64_t t = from; t < to; t += period) a.push_back({t, frames});
        return a;
    };
    auto join = [](std::vector<Arrival> a, const std::vector<Arrival>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<Case> cases = {
        {"steady 300 frames/s", every(0, 2000, 10, 3), -1},
        // A summary reply's 1.2 kB at once, then 35 ms of quiet, two frames left over each time.
        {"bursts with 35 ms of quiet", every(0, 2000, 37, 11), -1},
        {"60 ms of jitter", every(0, 2000, 60, 18), -1},
        {"300 ms of silence", join(every(0, 1000, 10, 3), every(1300, 2000, 10, 3)), 990},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core = nullptr;  // a fresh link for each pattern
        ManualClock local;
        LinkCore fresh(local, nullptr);
        ScriptedConverter conv;
        conv.devices = {{"ZORV88 V2 - QTL"}};
        RecordingErrorDisplay shown;
        AmplifierConnection conn{fresh.link, fresh.stores, fresh.parser,    fresh.protocol, conv,
                                 shown,      PortugueseTexts(), local, local};
        conn.SetProgramFile(program);
        ASSERT_TRUE(conn.OpenLink());
        ASSERT_TRUE(conn.LoadProgram(1));
        ASSERT_TRUE(fresh.protocol.StartAcquisition());
        conn.BeginDelivery();
        std::size_t next = 0;
        auto arrive = [&] {
            while (next < c.arrivals.size() && c.arrivals[next].atMs <= local.NowMs()) {
                Bytes b;
                std::array<std::int16_t, 17> ch{};
                for (int i = 0; i < c.arrivals[next].frames; ++i) AppendFullFrame(b, ch, 0);
                conv.Push(b);
                ++next;
            }
        };
        local.onSleep = [&](int) { arrive(); };
        arrive();
        std::int64_t failedAt = -1;
        while (local.NowMs() < 2000 && failedAt < 0) {
            conn.ReadFrames(*block);
            if (fresh.link.linkFailed.load()) failedAt = local.NowMs();
        }
        if (c.failAfterMs < 0) {
            EXPECT_EQ(failedAt, -1) << "a live stream failed at " << failedAt << " ms";
        } else {
            EXPECT_GE(failedAt - c.failAfterMs, 100);
            EXPECT_LE(failedAt - c.failAfterMs, 150);
        }
    }
}

TEST_F(ConnectionTest, AnOutageReachesTheRecordingAsAGapOfItsLength) {
    OpenAndLoad();
    settings.InitialSettings();
    ASSERT_TRUE(protocol.StartAcquisition());
    connection.BeginDelivery();
    std::uint64_t delivered = 0, gaps = 0;
    for (int i = 0; i < 100; ++i) {  // one second of stream
        PushFrames(3);
        connection.ReadFrames(*block);
        delivered += block->count;
        gaps += block->gapBefore;
    }
    EXPECT_EQ(gaps, 0u) << "a healthy stream has no gap";
    // The cable is out for 5 s: the link fails, the supervisor recovers.
    const std::int64_t before = clock.NowMs();
    while (!link.linkFailed.load()) connection.ReadFrames(*block);
    clock.Advance(5000 - (clock.NowMs() - before));
    connection.LinkSupervisor();
    ASSERT_FALSE(link.linkFailed.load());
    for (int i = 0; i < 10; ++i) {
        PushFrames(3);
        connection.ReadFrames(*block);
        delivered += block->count;
        gaps += block->gapBefore;
    }
    // Recording time = frames / 300: the gap covers the outage and the
    // supervisor's own waits, to within a couple of columns.
    const double outageFrames = (clock.NowMs() - before) * 0.3;
    EXPECT_NEAR(static_cast<double>(gaps), outageFrames, 6);
    EXPECT_EQ(connection.Counters().gapFrames.load(), gaps);
}

TEST_F(ConnectionTest, AFailedLinkClearsTheHeartRate) {
    OpenAndLoad();
    ASSERT_TRUE(protocol.StartAcquisition());
    Bytes beat;
    AppendBeatInterval(beat, 240);
    converter.Push(beat);
    PushFrames(3);
    connection.ReadFrames(*block);
    EXPECT_EQ(protocol.CurrentHeartRate(), 75);
    while (!link.linkFailed.load()) connection.ReadFrames(*block);
    EXPECT_EQ(protocol.CurrentHeartRate(), 0) << "no stale rate after a failure";
    stores.lastBeatInterval = 240;
    link.linkFailed = false;
    ASSERT_TRUE(protocol.StartAcquisition());
    EXPECT_EQ(protocol.CurrentHeartRate(), 0) << "nor after acquisition starts";
}

TEST_F(ConnectionTest, AnUnpluggedAmplifierIsAnnouncedOnceAndTriedOncePerRun) {
    OpenAndLoad();
    ASSERT_TRUE(protocol.StartAcquisition());
    converter.devices.clear();  // unplugged
    converter.readStatus = FT_IO_ERROR;
    connection.ReadFrames(*block);
    ASSERT_TRUE(link.linkFailed.load());
    errors.Clear();
    for (int run = 0; run < 5; ++run) {
        const std::size_t opensBefore = converter.opens.size();
        connection.LinkSupervisor();
        EXPECT_LE(converter.opens.size() - opensBefore, 4u) << "one pass over the converters per run";
    }
    EXPECT_EQ(errors.Errors(), QStringList{PortugueseTexts().Text(558)}) << "one bar for the unplug";
    // Plugged back: found again, and a later unplug is announced again.
    converter.devices = {{"ZORV88 V2 - QTL"}};
    converter.readStatus = FT_OK;
    connection.LinkSupervisor();
    EXPECT_TRUE(link.linkOpen.load());
    converter.devices.clear();
    EXPECT_FALSE(connection.OpenLink());
    EXPECT_EQ(errors.Errors().count(PortugueseTexts().Text(558)), 2) << errors.Errors().join(QLatin1Char('|')).toStdString();
}

}  // namespace
}  // namespace zorv
