/*
 * Tests the amplifier backends and the connection built on them. ChooseAmplifier turns a spec
 * string, or an environment variable when the spec is empty, into a converter with a reason, or
 * into an error. The virtual, TCP and, in FTDI builds, libftdi converters are each driven through
 * the same status-returning Open, Read, Write and GetQueueStatus calls. VirtualLink wires a
 * VirtualConverter into an AmplifierConnection over a LinkCore; the recovery tests alternate
 * ReadFrames with periodic LinkSupervisor calls and check that streaming resumes after scripted
 * unplug and power faults, on a ManualClock and on real threads. The recording test runs a
 * TMonThread and compares the saved file, sample by sample, with what the parser passed on.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "acquisition/acquisition_thread.h"
#include "acquisition/link_settings.h"
#include "common/byte_record.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/ui_text.h"
#include "link/backends/amplifier_choice.h"
#include "link/backends/tcp_converter.h"
#include "link/backends/virtual_converter.h"
#include "link/connection.h"
#include "link/link_core.h"
#ifdef ZORV_WITH_FTDI
#include <libusb-1.0/libusb.h>

#include "link/backends/ftdi_converter.h"
#endif

namespace zorv {
namespace {

// Each row expects either a backend name, in which case a non-empty reason is also required, or a
// fragment that must appear somewhere in the error text.
TEST(AmplifierChoice, SpecsAndErrors) {
    ManualClock clock;
    struct Case {
        const char* spec;
        const char* name;   // backend name, or nullptr for an error
        const char* error;  // part of the error text
    };
    const Case cases[] = {
        {"virtual", "virtual", nullptr},
        {"virtual:/nonexistent/record", "virtual", nullptr},  // falls back to the synthetic heart
        {"tcp:127.0.0.1:3000", "tcp 127.0.0.1:3000", nullptr},
        {"tcp:localhost:70000", nullptr, "tcp:HOST:PORT"},
        {"tcp:3000", nullptr, "tcp:HOST:PORT"},
        {"serial", nullptr, "unknown amplifier"},
        {"virtual?age=62&vo2max=45&sex=f", "virtual", nullptr},
        {"virtual:synthetic?patient=off", "virtual", nullptr},
        {"virtual:synthetic?age=300", nullptr, "patient age"},
        {"virtual?height=180", nullptr, "unknown patient setting"},
        {"virtual?patient=maybe", nullptr, "on or off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const AmplifierChoice choice = ChooseAmplifier(c.spec, clock);
        if (c.name) {
            // An ASSERT inside the loop ends the whole test at the first row that unexpectedly has
            // no converter, and prints that row's error.
            ASSERT_TRUE(choice.converter) << choice.error;
            EXPECT_EQ(choice.converter->Name(), c.name);
            EXPECT_FALSE(choice.reason.empty());
        } else {
            EXPECT_FALSE(choice.converter);
            EXPECT_NE(choice.error.find(c.error), std::string::npos) << choice.error;
        }
    }
    // The virtual patient's settings reach the amplifier, and the log says which.
    const AmplifierChoice patient = ChooseAmplifier("virtual:synthetic?age=62&vo2max=45&sex=f", clock);
    EXPECT_NE(patient.reason.find("female, 62 years"), std::string::npos) << patient.reason;
    EXPECT_NE(patient.reason.find("VO2max 45.0"), std::string::npos) << patient.reason;
    EXPECT_NE(ChooseAmplifier("virtual?patient=off", clock).reason.find("fixed heart rate"), std::string::npos);
    // The empty spec below makes ChooseAmplifier take the spec from ZORV88_AMPLIFIER, as the
    // expected name shows; overwrite flag 1 replaces any value already set.
    setenv("ZORV88_AMPLIFIER", "tcp:10.0.0.1:4000", 1);
    const AmplifierChoice fromEnv = ChooseAmplifier("", clock);
    // Unset before any assertion can return early, so no later test in this process sees the
    // variable.
    unsetenv("ZORV88_AMPLIFIER");
    ASSERT_TRUE(fromEnv.converter);
    EXPECT_EQ(fromEnv.converter->Name(), "tcp 10.0.0.1:4000");
    EXPECT_NE(fromEnv.reason.find("ZORV88_AMPLIFIER"), std::string::npos);
    // Whether an ftdi spec yields a converter follows FtdiBuiltIn, so these lines pass on builds
    // with and without FTDI support.
    EXPECT_EQ(ChooseAmplifier("ftdi", clock).converter != nullptr, FtdiBuiltIn());
    EXPECT_EQ(ChooseAmplifier("ftdi:0403:6001,1a2b:00ff", clock).converter != nullptr, FtdiBuiltIn());
    if (FtdiBuiltIn()) {
        // A spec holding only one four-digit id is rejected, and the error names the VVVV:PPPP
        // form it expects.
        const AmplifierChoice bad = ChooseAmplifier("ftdi:0403", clock);
        EXPECT_FALSE(bad.converter);
        EXPECT_NE(bad.error.find("VVVV:PPPP"), std::string::npos) << bad.error;
        // With a plain "ftdi" spec, the ids come from ZORV88_FTDI_IDS, and the reason must quote
        // them.
        setenv("ZORV88_FTDI_IDS", "1a2b:00ff", 1);
        const AmplifierChoice own = ChooseAmplifier("ftdi", clock);
        unsetenv("ZORV88_FTDI_IDS");
        EXPECT_NE(own.reason.find("1a2b:00ff"), std::string::npos) << own.reason;
    }
}

#ifdef ZORV_WITH_FTDI
// The same libftdi code maps differently depending on the call: for example, -8 becomes
// FT_EEPROM_READ_FAILED for GetStrings but FT_DEVICE_NOT_OPENED for OpenDev.
TEST(FtdiConverter, LibftdiCodesPerCallBecomeD2xxStatuses) {
    struct Case {
        FtdiCall call;
        int code;
        int status;
    };
    const Case cases[] = {
        {FtdiCall::GetStrings, 0, FT_OK},
        {FtdiCall::GetStrings, -4, FT_DEVICE_NOT_OPENED},
        {FtdiCall::GetStrings, -8, FT_EEPROM_READ_FAILED},  // product string unreadable
        {FtdiCall::GetStrings, -9, FT_EEPROM_READ_FAILED},
        {FtdiCall::OpenDev, -4, FT_DEVICE_NOT_OPENED},
        {FtdiCall::OpenDev, -5, FT_DEVICE_NOT_OPENED},  // claimed by another program
        {FtdiCall::OpenDev, -8, FT_DEVICE_NOT_OPENED},  // permissions
        {FtdiCall::OpenDev, -6, FT_IO_ERROR},           // reset failed
        {FtdiCall::OpenDev, -7, FT_IO_ERROR},           // baud rate failed
        {FtdiCall::SetLatency, -1, FT_INVALID_PARAMETER},
        {FtdiCall::SetLatency, -2, FT_IO_ERROR},
        {FtdiCall::SetLatency, -3, FT_INVALID_HANDLE},
        {FtdiCall::Flush, -1, FT_IO_ERROR},
        {FtdiCall::Flush, -2, FT_INVALID_HANDLE},
        {FtdiCall::Close, -1, FT_OK},  // release failed; the handle is closed all the same
    };
    for (const Case& c : cases) {
        // The trace carries only the code. Codes repeat across calls, so a failing row is found by
        // its code together with the expected status.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(FtdiCallStatus(c.call, c.code), c.status);
    }
    EXPECT_EQ(LibusbStatus(LIBUSB_ERROR_NO_DEVICE), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(LibusbStatus(LIBUSB_ERROR_IO), FT_IO_ERROR);
    // With the second argument set, an access error counts as not opened.
    EXPECT_EQ(LibusbStatus(LIBUSB_ERROR_ACCESS, true), FT_DEVICE_NOT_OPENED);
    EXPECT_EQ(LibusbStatus(LIBUSB_ERROR_NO_MEM), FT_INSUFFICIENT_RESOURCES);
}

// A converter that was never opened has no handle, so every I/O call reports FT_INVALID_HANDLE.
TEST(FtdiConverter, UnopenedConverterRefusesCalls) {
    FtdiConverter ftdi;
    std::uint32_t n;
    std::uint8_t b[4];
    std::string d;
    EXPECT_EQ(ftdi.GetQueueStatus(&n), FT_INVALID_HANDLE);
    EXPECT_EQ(ftdi.Read(b, 4, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(ftdi.Write(b, 4, &n), FT_INVALID_HANDLE);
    EXPECT_EQ(ftdi.ReadDescription(&d), FT_INVALID_HANDLE);
    // No converter on a build machine's bus: any index is not found (or,
    // without USB access at all, not opened).
    const int status = ftdi.Open(3);
    EXPECT_TRUE(status == FT_DEVICE_NOT_FOUND || status == FT_DEVICE_NOT_OPENED) << status;
}
#endif

// The virtual converter offers exactly one device: index 1 is not found, index 0 opens, and no
// description can be read before opening.
TEST(VirtualConverter, OneAmplifierAtIndexZero) {
    ManualClock clock;
    // The amplifier runs the synthetic source with a script holding the heart rate constant at 70.
    VirtualConverter v(
        std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(), vamp::PhysiologyScript::Constant(70)),
        clock);
    std::string d;
    EXPECT_EQ(v.ReadDescription(&d), FT_INVALID_HANDLE);
    EXPECT_EQ(v.Open(1), FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(v.Open(0), FT_OK);
    ASSERT_EQ(v.ReadDescription(&d), FT_OK);
    EXPECT_EQ(d, "ZORV88 V2 - QTL");
    std::uint32_t n = 0;
    EXPECT_EQ(v.GetQueueStatus(&n), FT_OK);
    // Four bytes are already queued right after opening; purging the receive side must empty the
    // queue.
    EXPECT_EQ(n, 4u) << "the power-up AwaitingProgram";
    EXPECT_EQ(v.Purge(FT_PURGE_RX), FT_OK);
    EXPECT_EQ(v.GetQueueStatus(&n), FT_OK);
    EXPECT_EQ(n, 0u);
}

// A one-connection TCP server standing in for zorv88-virtual-amp --listen.
class TinyServer {
  public:
    // Binding to loopback with the zeroed port lets the kernel choose a free port, which
    // getsockname then reads back into port_. The backlog of 1 admits the single client.
    TinyServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed bind is reported but does not stop construction, so later socket calls fail in
        // turn.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        ::listen(fd_, 1);
    }
    // client_ stays -1 until Accept succeeds, so only a real client socket is closed.
    ~TinyServer() {
        if (client_ >= 0) ::close(client_);
        ::close(fd_);
    }
    int Port() const { return port_; }
    // Blocks until a client connects, so tests call it after the converter's Open; listen has
    // already queued that connection.
    void Accept() { client_ = ::accept(fd_, nullptr, nullptr); }
    // MSG_NOSIGNAL makes a send to a vanished peer fail with an error instead of raising SIGPIPE
    // in the test process.
    void Send(const std::string& s) { ::send(client_, s.data(), s.size(), MSG_NOSIGNAL); }
    // Loops because recv may return fewer bytes than asked for. It stops at end of stream or on
    // error and shrinks the result to what arrived: for example, 4 of 6 bytes give a 4-byte
    // string, which then fails the caller's comparison.
    std::string Receive(std::size_t n) {
        std::string s(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(client_, s.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        s.resize(got);
        return s;
    }
    // Closing the accepted socket is what the converter must detect as a lost connection;
    // resetting client_ keeps the destructor from closing it again.
    void Drop() {
        ::close(client_);
        client_ = -1;
    }

  private:
    int fd_ = -1, client_ = -1, port_ = 0;
};

TEST(TcpConverter, StreamsBothWaysAndNoticesALostConnection) {
    TinyServer server;
    TcpConverter tcp("127.0.0.1", server.Port());
    // Only index 0 exists, as with the virtual converter.
    EXPECT_EQ(tcp.Open(1), FT_DEVICE_NOT_FOUND);
    ASSERT_EQ(tcp.Open(0), FT_OK);
    server.Accept();
    std::string d;
    ASSERT_EQ(tcp.ReadDescription(&d), FT_OK);
    EXPECT_EQ(d, "ZORV88 V2 - QTL");
    const std::uint8_t command[] = {0x00, 0x55, 0xAA, 0x02, 0x90, 0x00};
    std::uint32_t n = 0;
    ASSERT_EQ(tcp.Write(command, sizeof command, &n), FT_OK);
    EXPECT_EQ(n, 6u);
    // The bytes written reach the server unchanged and in order.
    EXPECT_EQ(server.Receive(6), std::string(reinterpret_cast<const char*>(command), 6));
    server.Send("\x55\xAA\x01\x80");
    std::uint32_t waiting = 0;
    // The reply arrives asynchronously, so poll up to 100 times, 5 ms apart (about half a second),
    // until all four bytes are counted.
    for (int i = 0; i < 100 && waiting < 4; ++i) {
        ASSERT_EQ(tcp.GetQueueStatus(&waiting), FT_OK);
        if (waiting < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(waiting, 4u);
    std::uint8_t b[8];
    // A read with room for 8 returns just the 4 waiting; b[3] holds the last byte the server sent.
    ASSERT_EQ(tcp.Read(b, 8, &n), FT_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(b[3], 0x80);
    ASSERT_EQ(tcp.Read(b, 8, &n), FT_OK);
    EXPECT_EQ(n, 0u) << "nothing waiting is not an error";
    server.Drop();
    int status = FT_OK;
    // Poll up to 100 times, 5 ms apart, until the converter notices the closed peer and
    // GetQueueStatus stops returning FT_OK.
    for (int i = 0; i < 100 && status == FT_OK; ++i) {
        status = tcp.GetQueueStatus(&waiting);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status, FT_IO_ERROR);
    // Once the connection is lost, writes fail as well, while Close still reports success.
    EXPECT_EQ(tcp.Write(command, sizeof command, &n), FT_IO_ERROR);
    EXPECT_EQ(tcp.Close(), FT_OK);
    // With no listener on that port, Open(0) reports FT_DEVICE_NOT_FOUND, the same status as a
    // wrong index.
    TcpConverter nobody("127.0.0.1", 1);
    EXPECT_EQ(nobody.Open(0), FT_DEVICE_NOT_FOUND);
}

// The whole connection against the virtual amplifier, its cable pulled
// mid-stream by the amplifier's script.
struct VirtualLink {
    // The script text must parse; the converter owns an amplifier driven by it, and the connection
    // takes references to the core's parts, the converter, the error display, the texts, the
    // sleeper and the clock.
    VirtualLink(const Clock& clockIn, Sleeper& sleeperIn, const std::string& scriptText, const QString& program)
        : clock(clockIn), sleeper(sleeperIn) {
        vamp::PhysiologyScript script;
        EXPECT_TRUE(script.Parse(scriptText, nullptr));
        converter = std::make_unique<VirtualConverter>(
            std::make_unique<vamp::VirtualAmplifier>(vamp::MakeSyntheticSource(), std::move(script)), clock);
        connection = std::make_unique<AmplifierConnection>(link, stores, parser, protocol, *converter, errors,
                                                           PortugueseTexts(), sleeper, clock);
        // The program file and the settings sender must be set before StartExam, whose StartUp
        // loads the program.
        connection->SetProgramFile(program);
        connection->SetSettingsSender(&settings);
    }
    // Order matters: the program must be running before the settings are sent, the zeroing is
    // done, and acquisition is started.
    void StartExam() {
        connection->StartUp(nullptr, 0, 0);
        ASSERT_TRUE(link.programRunning.load());
        settings.InitialSettings();
        protocol.Zero(false);
        ASSERT_TRUE(protocol.StartAcquisition());
        link.failureReported = true;
    }
    const Clock& clock;
    Sleeper& sleeper;
    // Declared after clock and sleeper because its initializer reads sleeper; the reference
    // members below bind into it, so it must come before them.
    std::unique_ptr<LinkCore> core = std::make_unique<LinkCore>(sleeper, nullptr);
    LinkState& link = core->link;
    LinkStores& stores = core->stores;
    PacketParser& parser = core->parser;
    LinkProtocol& protocol = core->protocol;
    RecordingErrorDisplay errors;
    LeadDisplayState leads;
    // Built from protocol, leads and sleeper, all of which are declared above it.
    LinkSettings settings{protocol, leads, sleeper};
    std::unique_ptr<VirtualConverter> converter;
    std::unique_ptr<AmplifierConnection> connection;
};

// Writes the virtual program image as zorv88V2.bin in dir. The QFile closes when the function
// returns, so the file is complete before the caller uses the path.
QString WriteVirtualProgram(const QString& dir) {
    const QString path = dir + QStringLiteral("/zorv88V2.bin");
    const std::vector<std::uint8_t> image = vamp::VirtualProgramImage();
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(image.data()), static_cast<qint64>(image.size()));
    return path;
}

// The ManualClock serves as both clock and sleeper, so every wait inside ReadFrames advances
// simulated time at once. The script sets a heart rate of 75 and unplugs the cable at 10 s for 3
// s.
TEST(VirtualLinkRecovery, PulledCableInSimulatedTime) {
    QTemporaryDir dir;
    ManualClock clock;
    VirtualLink v(clock, clock, "0 hr 75\n10 fault unplug 3\n", WriteVirtualProgram(dir.path()));
    v.StartExam();
    auto block = std::make_unique<FrameBlock>();
    std::uint64_t frames = 0;
    // The supervisor runs every 1300 ms of simulated time over a 30-second run.
    std::int64_t nextSupervisor = clock.NowMs() + 1300;
    const std::int64_t end = clock.NowMs() + 30000;
    // ReadFrames sleeps on the manual clock whenever it waits, so time moves.
    while (clock.NowMs() < end) {
        v.connection->ReadFrames(*block);
        frames += block->count;
        if (clock.NowMs() >= nextSupervisor) {
            v.connection->LinkSupervisor();
            nextSupervisor += 1300;
        }
    }
    EXPECT_GE(v.connection->Counters().recoveries.load(), 1);
    EXPECT_FALSE(v.link.linkFailed.load());
    EXPECT_TRUE(v.link.programRunning.load());
    // 30 s at 300 frames/s less the 3 s unplugged and the few seconds the
    // failure takes to notice and recover from.
    EXPECT_GT(frames, 300u * 20);
    EXPECT_LT(frames, 300u * 28);
    // The loss must have been reported through the error display with this message.
    EXPECT_TRUE(v.errors.Errors().contains(QStringLiteral("Hardware de processamento de sinais inativo")));
}

// An amplifier switched off and on again comes back in its loader, its
// power-up announcement lost. Wherever its return falls between two
// supervisor runs, frames flow again within 3 s of it: the reopen finds the
// loader waiting and loads the program in the same run. A blip shorter than
// the reopen's own wait is caught by the recovery that reopens.
TEST(VirtualLinkRecovery, PowerCycledAmplifierStreamsSoonAfterItReturns) {
    struct Case {
        const char* name;
        double offAt;           // s, amplifier time
        double offFor;          // s
        std::int64_t withinMs;  // frames again at most this long after the return
    };
    const std::vector<Case> cases = {
        {"5 s off", 10.0, 5, 3000},
        {"5 s off, back 0.3 s later in the cycle", 10.3, 5, 3000},
        {"5 s off, back 0.7 s later in the cycle", 10.7, 5, 3000},
        {"5 s off, back 1.1 s later in the cycle", 11.1, 5, 3000},
        {"0.4 s blip", 10.0, 0.4, 3500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ManualClock clock;
        const std::string script =
            "0 hr 75\n" + std::to_string(c.offAt) + " fault power " + std::to_string(c.offFor) + "\n";
        VirtualLink v(clock, clock, script, WriteVirtualProgram(dir.path()));
        v.StartExam();
        // Return time in milliseconds: for example, off at 10.3 s for 5 s gives 15300.
        const std::int64_t back = static_cast<std::int64_t>((c.offAt + c.offFor) * 1000);
        auto block = std::make_unique<FrameBlock>();
        std::int64_t firstFramesAfterReturn = -1;
        std::uint64_t lastSecondFrames = 0;
        // The run continues 8 s past the return, which leaves room for the 3 or 3.5 s limit plus a
        // final second of steady streaming.
        const std::int64_t end = back + 8000;
        // Supervisor times follow 1200, 2400, 3800, 5000 ms, and so on: run 0 adds 1200, run 1
        // adds 1400, alternating.
        std::int64_t nextSupervisor = clock.NowMs() + 1200;
        int run = 0;
        // The exam timer runs the supervisor at ticks 1 and 13 of its 26:
        // 1.2 s and 1.4 s apart in turn.
        while (clock.NowMs() < end) {
            v.connection->ReadFrames(*block);
            // Records the time of the first block with frames at or after the return.
            if (block->count > 0 && clock.NowMs() >= back && firstFramesAfterReturn < 0)
                firstFramesAfterReturn = clock.NowMs();
            // Only the final second is counted; more than 250 frames there means the stream is
            // back near full rate.
            if (clock.NowMs() >= end - 1000) lastSecondFrames += block->count;
            if (clock.NowMs() >= nextSupervisor) {
                v.connection->LinkSupervisor();
                nextSupervisor += (run++ % 2) ? 1400 : 1200;
            }
        }
        ASSERT_GE(firstFramesAfterReturn, 0) << "no frames after the amplifier returned";
        // For example, a return at 15300 ms with frames again at 17000 ms gives 1700, within the
        // 3000 limit.
        EXPECT_LE(firstFramesAfterReturn - back, c.withinMs);
        EXPECT_GT(lastSecondFrames, 250u) << "streaming on";
        const LinkCounters& counters = v.connection->Counters();
        // Exactly one loss and one reload prove that the reopen loaded the program in the same
        // run, not after a second recovery.
        EXPECT_EQ(counters.programsLost.load(), 1) << "the reopen found the loader waiting";
        EXPECT_EQ(counters.reloads.load(), 1) << "one load, at once";
        // WithAmplifier runs the lambda on the amplifier inside the converter's port and returns
        // its result, here the upload count.
        EXPECT_EQ(v.converter->Port().WithAmplifier([](vamp::VirtualAmplifier& a) { return a.View().uploads; }), 2)
            << "start-up and the reload";
        EXPECT_FALSE(v.errors.Errors().contains(PortugueseTexts().Text(88))) << "the load did not fail";
        EXPECT_TRUE(v.link.programRunning.load());
        EXPECT_FALSE(v.link.linkFailed.load());
    }
}

// Real time and real threads: one thread reads frames while the main thread runs the supervisor on
// the exam timer's pattern. The cable is pulled at 1.5 s for 1 s.
TEST(VirtualLinkRecovery, PulledCableWithRealThreads) {
    QTemporaryDir dir;
    SystemClock& clock = SystemClock::Instance();
    VirtualLink v(clock, clock, "0 hr 75\n1.5 fault unplug 1\n", WriteVirtualProgram(dir.path()));
    v.StartExam();
    std::atomic<std::uint64_t> frames{0};
    // The stop token is checked between ReadFrames calls, so stopping depends on each call
    // returning.
    std::jthread acquisition([&](std::stop_token stop) {
        auto block = std::make_unique<FrameBlock>();
        while (!stop.stop_requested()) {
            v.connection->ReadFrames(*block);
            frames += block->count;
        }
    });
    const auto start = std::chrono::steady_clock::now();
    int tick = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(9)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // 100 ms ticks, with the supervisor at ticks 1 and 13 of 26, as in the simulated test.
        if (tick == 1 || tick == 13) v.connection->LinkSupervisor();
        tick = (tick + 1) % 26;
    }
    // After 9 s, another half-second must yield more than 100 frames.
    const std::uint64_t before = frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(frames.load(), before + 100) << "still streaming after the recovery";
    acquisition.request_stop();
    acquisition.join();  // a stuck reader would hang here
    EXPECT_GE(v.connection->Counters().recoveries.load(), 1);
}

// What the parser handed on, frame by frame, to compare with the recording.
class FrameTap final : public PacketObserver {
  public:
    // Keeps only full frames, appending the signed little-endian 16-bit value at payload offset 4.
    // The mutex guards against the test reading while the parser appends.
    void OnPacket(PacketType type, const std::uint8_t* payload, std::size_t) override {
        if (type != PacketType::FullFrame) return;
        std::lock_guard lock(mutex);
        channel2.push_back(ReadLE16s(payload + 4));
    }
    std::mutex mutex;
    std::vector<std::int16_t> channel2;
};

// Discards all drawing, so the monitor thread runs without a window.
class NullDisplay final : public DisplaySink {
  public:
    void DrawStrip(const FrameBlock&, const std::array<std::int16_t, 14>&, const DisplaySettings&) override {}
    void DrawPanels(const FrameBlock&, const std::array<std::int16_t, 14>&, const DisplaySettings&) override {}
    void Present(std::int64_t) override {}
};

TEST(VirtualLinkRecording, FilesHoldExactlyWhatTheAmplifierSent) {
    QTemporaryDir dir;
    SystemClock& clock = SystemClock::Instance();
    VirtualLink v(clock, clock, "0 hr 80\n", WriteVirtualProgram(dir.path()));
    FrameTap tap;
    // The observer is installed before StartExam so that it sees every frame from the first.
    v.parser.SetObserver(&tap);
    v.StartExam();
    RecordingFiles recording;
    // Open returns an empty string on success.
    ASSERT_TRUE(recording.Open(dir.path()).empty());
    MonitorFlags flags;
    // Cleared after 3.5 s; the monitor is expected to stop on that flag so that Join returns.
    flags.windowActive = true;
    NullDisplay display;
    DisplaySettingsBox settingsBox;
    settingsBox.Publish(v.leads, {});
    TMonThread monitor(*v.connection, recording, display, settingsBox, flags, clock);
    monitor.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    flags.windowActive = false;
    monitor.Join();
    recording.Close();
    // GRAVA.D02 is read back as one 16-bit little-endian sample per recorded frame, hence the byte
    // count divided by 2.
    QFile f(dir.path() + QStringLiteral("/GRAVA.D02"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const std::size_t recorded = static_cast<std::size_t>(bytes.size()) / 2;
    std::lock_guard lock(tap.mutex);
    ASSERT_GT(recorded, 900u);
    // The tap may hold more frames than were recorded, but never fewer.
    ASSERT_GE(tap.channel2.size(), recorded);
    for (std::size_t i = 0; i < recorded; ++i) {
        // Little-endian assembly: bytes 0x34 then 0x12 give 0x1234.
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                      (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
        ASSERT_EQ(sample, tap.channel2[i]) << "frame " << i;
    }
    EXPECT_EQ(tap.channel2[100], 0) << "settling";
    EXPECT_NE(tap.channel2[700], 0) << "signal after settling";
    // Every frame the monitor handled ended up in the file.
    EXPECT_EQ(monitor.FramesHandled(), recorded);
}

}  // namespace
}  // namespace zorv
