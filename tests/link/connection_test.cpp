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
    AmplifierConnection connection{link, stores, parser, protocol, converter, errors, PortugueseTexts(), clock};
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
    EXPECT_TRUE(link.programRunning.load()) << "nothing said otherwise";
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
    EXPECT_EQ(errors.Errors(),
              (QStringList{QStringLiteral("USB ERROR: I/O error"), QStringLiteral("USB ERROR: I/O error")}));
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
    for (int i = 0; i < 9; ++i) connection.ReadFrames(*block);
    EXPECT_FALSE(link.linkFailed.load());
    connection.ReadFrames(*block);  // the tenth empty read
    EXPECT_TRUE(link.linkFailed.load());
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
    leads.sensitivity[12] = kSens2N;
    const auto slept = clock.TotalSleptMs();
    settings.SettingsPass();
    EXPECT_EQ(clock.TotalSleptMs() - slept, 1000);
    std::vector<int> expected = {0x0D, 0x0E, 0x0F};
    for (int c = 0; c < 13; ++c) expected.push_back(0x10);
    for (int code : {0x08, 0x0C, 0x09, 0x14, 0x12, 0x17, 0x06, 0x15, 0x1B}) expected.push_back(code);
    EXPECT_EQ(converter.Codes(), expected);
    EXPECT_EQ(converter.writes[15], (Bytes{0x00, 0x55, 0xAA, 0x10, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00}))
        << "position 12 (channel 0) at 2N";
    EXPECT_FALSE(leads.filters.baseline);
}

}  // namespace
}  // namespace zorv
