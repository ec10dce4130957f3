// The monitoring server over loopback: what a station receives and when,
// refusals, a busy port, a station that stops reading, and the parser and
// exam window around it.

#include "remote/remote_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QNetworkInterface>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/error_display.h"
#include "link/link_fixture.h"
#include "remote/remote_monitor.h"
#include "remote/station_stream.h"

namespace zorv {
namespace {

using namespace zorv::test;
using Clock = std::chrono::steady_clock;

RemoteServerTexts Texts() {
    return {QStringLiteral("Erro interno"),  QStringLiteral("Não criou socket"), QStringLiteral("Bind falhou"),
            QStringLiteral("Listen falhou"), QStringLiteral("Accept falhou"),    QStringLiteral("Send falhou")};
}

RemoteServerOptions TestOptions(std::uint16_t port = 0) {
    RemoteServerOptions o;
    o.port = port;
    o.bindAddress = QHostAddress(QHostAddress::LocalHost);
    o.retryMs = 150;
    o.waitMs = 200;
    return o;
}

template <typename F>
bool WaitUntil(F condition, int ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A station: a plain blocking client socket.
class Station {
  public:
    explicit Station(std::uint16_t port, int receiveBuffer = 0, std::uint32_t address = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(address);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Station() { ::close(fd_); }
    bool Connected() const { return connected_; }
    // Reads until `n` bytes arrived, the peer closed, or `ms` passed.
    Bytes Read(std::size_t n, int ms = 3000) {
        Bytes out;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n) {
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            std::uint8_t buf[65536];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) {
                closed_ = true;
                break;
            }
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
    Bytes ReadToEnd(int ms = 3000) { return Read(1u << 30, ms); }
    // One receive of whatever has arrived, waiting up to `ms` for it.
    std::size_t ReadOnce(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return 0;
        std::uint8_t buf[65536];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        return r > 0 ? static_cast<std::size_t>(r) : 0;
    }
    bool Closed() const { return closed_; }
    // The station says it will send nothing (a receive-only client such as
    // a capture tool whose input ended).
    void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }

  private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
};

Bytes FrameWith(std::int16_t base) { return FullFrame(base); }

RemoteHeaderInfo TestHeader() {
    RemoteHeaderInfo h;
    h.examKind = 2;
    std::memcpy(h.fcMaxima, "175", 4);
    std::memcpy(h.patient, "Maria", 6);
    return h;
}

TEST(RemoteServer, StationGetsHeaderStatusThenOnlyLivePacketsAndTheCloseStatus) {
    RemoteMonitorServer server(StationAllowList(), Texts(), nullptr, TestOptions());
    server.PublishHeader(TestHeader());
    RemoteExamStatus status;
    status.systolic = 130;
    status.diastolic = 85;
    status.stageMinutes = 1;
    status.leftSeconds = 30;
    server.PublishStatus(status);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));

    const Bytes old = FrameWith(1000);  // before any station: never sent
    server.ForwardPacket(old.data(), old.size());
    Station station(server.ListeningPort());
    ASSERT_TRUE(station.Connected());
    ASSERT_TRUE(WaitUntil([&] { return server.StationConnected(); }));
    server.ForwardPacket(old.data(), old.size());  // live from now on
    const Bytes live = FrameWith(2000);
    server.ForwardPacket(live.data(), live.size());
    server.ForwardBeatInterval(250);

    const Bytes got = station.Read(54 + 102 + 40 + 40 + 102);
    ASSERT_EQ(got.size(), 54u + 102 + 40 + 40 + 102);
    std::uint8_t header[kRemoteHeaderBytes];
    BuildHeaderPacket(TestHeader(), header);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 54), Bytes(header, header + 54));
    const RemoteStatusPacket first = ParseStatusPacket(got.data() + 54);
    EXPECT_EQ(got[54 + 2], 0x04);
    EXPECT_EQ(first.interval, 0);
    EXPECT_EQ(first.status.systolic, 130);
    EXPECT_EQ(first.status.diastolic, 85);
    EXPECT_EQ(Bytes(got.begin() + 156, got.begin() + 196), old);
    EXPECT_EQ(Bytes(got.begin() + 196, got.begin() + 236), live);
    EXPECT_EQ(ParseStatusPacket(got.data() + 236).interval, 250);

    server.Stop(true);
    const Bytes last = station.ReadToEnd();
    ASSERT_EQ(last.size(), kRemoteStatusBytes);
    EXPECT_TRUE(station.Closed());
    const RemoteStatusPacket closing = ParseStatusPacket(last.data());
    EXPECT_EQ(closing.status.phase, 0xFF);
    EXPECT_EQ(closing.interval, 0);
    EXPECT_EQ(closing.status.stageMinutes + closing.status.stageSeconds + closing.status.leftMinutes +
                  closing.status.leftSeconds,
              0);
    EXPECT_EQ(closing.status.systolic, 130);
}

TEST(RemoteServer, StationNotAllowedIsClosedBeforeAnyByte) {
    // The list names another station only: loopback is no longer allowed.
    RemoteMonitorServer server(StationAllowList::Parse("192.0.2.10\r\n"), Texts(), nullptr, TestOptions());
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
    Station station(server.ListeningPort());
    ASSERT_TRUE(station.Connected());
    ASSERT_TRUE(WaitUntil([&] { return server.StationsRefused() == 1; }));
    for (int i = 0; i < 20; ++i) server.ForwardPacket(FrameWith(5).data(), 40);
    EXPECT_TRUE(station.ReadToEnd(1000).empty());
    EXPECT_TRUE(station.Closed());
    EXPECT_EQ(server.StationsServed(), 0u);
    server.Stop(true);
}

// A station that is refused and tries again in a loop: each attempt is
// refused before any byte, but the log names it once, and once more with
// the count when the server ends, instead of a line per attempt.
std::mutex gLogMutex;
QStringList gRefusalLines;
void KeepRefusalLines(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::lock_guard lock(gLogMutex);
    if (text.contains(QStringLiteral("refused"))) gRefusalLines << text;
}

TEST(RemoteServer, ARefusedStationRetryingInALoopDoesNotFloodTheLog) {
    RemoteMonitorServer server(StationAllowList::Parse("192.0.2.10\n"), Texts(), nullptr, TestOptions());
    const QtMessageHandler previous = qInstallMessageHandler(KeepRefusalLines);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
    for (int i = 0; i < 40; ++i) {
        Station station(server.ListeningPort());
        ASSERT_TRUE(station.Connected());
        EXPECT_TRUE(station.ReadToEnd(1000).empty());
    }
    ASSERT_TRUE(WaitUntil([&] { return server.StationsRefused() == 40; }));
    {
        std::lock_guard lock(gLogMutex);
        ASSERT_EQ(gRefusalLines.size(), 1) << gRefusalLines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(gRefusalLines[0].contains(QStringLiteral("station 127.0.0.1 refused")));
    }
    server.Stop(true);
    qInstallMessageHandler(previous);
    std::lock_guard lock(gLogMutex);
    ASSERT_EQ(gRefusalLines.size(), 2);
    EXPECT_TRUE(gRefusalLines[1].contains(QStringLiteral("127.0.0.1 refused again, 39 times")));
}

// Without a list only the workstation itself may watch: a station that
// reaches the server through the machine's network address (not loopback)
// is refused before any byte, and loopback is served.
TEST(RemoteServer, WithoutAListOnlyLoopbackIsServed) {
    QHostAddress network;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback()) network = a;
    if (network.isNull()) GTEST_SKIP() << "no network address besides loopback";
    RemoteServerOptions options = TestOptions();
    options.bindAddress = QHostAddress(QHostAddress::AnyIPv4);
    RemoteMonitorServer server(StationAllowList(), Texts(), nullptr, options);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
    Station outsider(server.ListeningPort(), 0, network.toIPv4Address());
    ASSERT_TRUE(outsider.Connected());
    ASSERT_TRUE(WaitUntil([&] { return server.StationsRefused() == 1; }));
    EXPECT_TRUE(outsider.ReadToEnd(1000).empty());
    EXPECT_TRUE(outsider.Closed());
    Station local(server.ListeningPort());
    EXPECT_EQ(local.Read(54).size(), 54u);
    EXPECT_EQ(server.StationsServed(), 1u);
    server.Stop(true);
}

TEST(RemoteServer, BusyPortIsReportedAndRetriedUntilItIsFree) {
    // Someone else listens on the port first.
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    socklen_t length = sizeof a;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &length);
    const std::uint16_t port = ntohs(a.sin_port);

    std::mutex m;
    QStringList messages;
    RemoteMonitorServer server(
        StationAllowList(), Texts(),
        [&](const QString& text) {
            std::lock_guard lock(m);
            messages << text;
        },
        TestOptions(port));
    server.Start();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(m);
        return messages.size() >= 2;
    }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(messages[0], QStringLiteral("Erro interno %1: Bind falhou").arg(EADDRINUSE));
        EXPECT_EQ(messages[1], messages[0]);
    }
    EXPECT_EQ(server.ListeningPort(), 0);
    ::close(blocker);
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() == port; }));
    Station station(port);
    EXPECT_EQ(station.Read(54).size(), 54u);
    server.Stop(true);
}

// A live stream of 300 frames a second is sent in passes: a pass that took
// 1024 bytes or fewer is followed by a 50 ms pause, so a station gets about
// 20 sends a second, not one per frame or per few milliseconds.
TEST(RemoteServer, AShortQueueIsSentEveryFiftyMilliseconds) {
    RemoteServerOptions options = TestOptions();
    options.idlePassMs = RemoteServerOptions{}.idlePassMs;  // the server's own pause
    options.busyPassMs = RemoteServerOptions{}.busyPassMs;
    RemoteMonitorServer server(StationAllowList(), Texts(), nullptr, options);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
    Station station(server.ListeningPort());
    ASSERT_EQ(station.Read(54 + 102).size(), 156u);
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const Bytes f = FrameWith(9);
        while (!stop) {
            for (int i = 0; i < 3; ++i) server.ForwardPacket(f.data(), f.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Arrivals in one second: each read returns what one or more sends
    // carried, so a slow machine only lowers the count.
    int arrivals = 0;
    std::size_t bytes = 0;
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < end) {
        const std::size_t n = station.ReadOnce(100);
        if (n == 0) continue;
        ++arrivals;
        bytes += n;
    }
    stop = true;
    producer.join();
    server.Stop(false);
    std::printf("[ measure  ] %d arrivals, %zu bytes in 1 s\n", arrivals, bytes);
    EXPECT_GT(bytes, 40u * 100);  // the stream flows
    EXPECT_LE(arrivals, 35);      // ~20 passes a second
}

// Nothing a station sends is read, its end of sending included: a station
// that shuts down its sending side keeps receiving the stream. A station
// that is gone is dropped when a send to it fails, and the next one is
// served.
TEST(RemoteServer, AStationIsDroppedWhenASendFailsNotWhenItStopsSending) {
    RemoteMonitorServer server(StationAllowList(), Texts(), nullptr, TestOptions());
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
    const Bytes f = FrameWith(77);
    {
        Station receiver(server.ListeningPort());
        ASSERT_EQ(receiver.Read(54 + 102).size(), 156u);
        receiver.ShutdownSending();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a few passes
        for (int i = 0; i < 10; ++i) server.ForwardPacket(f.data(), f.size());
        EXPECT_EQ(receiver.Read(400).size(), 400u);
        EXPECT_FALSE(receiver.Closed());
        EXPECT_TRUE(server.StationConnected());
    }
    // The station closed; the frames that follow find it gone.
    Station next(server.ListeningPort());
    ASSERT_TRUE(next.Connected());
    for (int i = 0; i < 100 && server.StationsServed() < 2; ++i) {
        server.ForwardPacket(f.data(), f.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(server.StationsServed(), 2u);
    EXPECT_EQ(next.Read(54).size(), 54u);
    server.Stop(false);
}

// A station that stops reading: the producer keeps its pace, the oldest
// queued bytes are lost and counted, and the station that reads again
// finds whole packets, newer than those before the gap.
TEST(RemoteServer, StalledStationLosesTheOldestBytesNotTheProducersTime) {
    RemoteServerOptions options = TestOptions();
    options.sendBufferBytes = 4096;
    RemoteMonitorServer server(StationAllowList(), Texts(), nullptr, options);
    server.Start();
    ASSERT_TRUE(WaitUntil([&] { return server.ListeningPort() != 0; }));
    Station station(server.ListeningPort(), 4096);
    ASSERT_EQ(station.Read(54 + 102).size(), 156u);

    // 20 s of frames, far beyond the ring and the socket buffers, numbered
    // in channel 0.
    constexpr int kFrames = 6000;
    for (int i = 1; i <= kFrames; ++i) {
        const Bytes f = FrameWith(static_cast<std::int16_t>(i));
        server.ForwardPacket(f.data(), f.size());
    }
    ASSERT_TRUE(WaitUntil([&] { return server.LostBytes() > 0; }));
    std::printf("[ measure  ] longest hand-off while the station stalled: %.1f us, %llu bytes lost\n",
                server.LongestHandoffNs() / 1000.0, static_cast<unsigned long long>(server.LostBytes()));

    const Bytes rest = station.Read(kFrames * 40, 2000);
    StationStreamDecoder decoder;
    std::vector<int> numbers;
    decoder.Feed(rest.data(), rest.size(), [&](std::uint16_t type, const std::uint8_t* p, std::size_t) {
        if (type == 0x8003) numbers.push_back(p[4] | (p[5] << 8));
    });
    decoder.Finish([&](std::uint16_t type, const std::uint8_t* p, std::size_t) {
        if (type == 0x8003) numbers.push_back(p[4] | (p[5] << 8));
    });
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), kFrames);  // the newest frame arrives
    EXPECT_LT(numbers.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_GT(numbers[i], numbers[i - 1]) << i;
    // Lost bytes are the ring's, never a gap inside what is kept.
    EXPECT_GE(server.LostBytes(), static_cast<std::uint64_t>(kFrames) * 40 - rest.size() - 8192 - 4096 * 4);
    server.Stop(true);
}

// Through the parser: frames, summaries and beat statuses are forwarded;
// averaged complexes are not. The exam window's side publishes the status
// and shows the server thread's messages on its own thread.
class FixedSource final : public RemoteStatusSource {
  public:
    RemoteHeaderInfo Header() const override { return TestHeader(); }
    RemoteExamStatus Status() const override {
        RemoteExamStatus s;
        s.phase = 2;
        s.stageIndex = 3;
        s.systolic = 150;
        s.diastolic = 80;
        return s;
    }
};

class ThreadRecordingDisplay final : public ErrorDisplay {
  public:
    void ShowErrorMessage(const QString& text) override {
        std::lock_guard lock(m);
        shown.push_back({text, QThread::currentThread()});
    }
    void ShowMessage(const QString&, const QString&) override {}
    Answer Ask(const QString&, const QString&, QuestionButtons) override { return Answer::No; }
    std::mutex m;
    std::vector<std::pair<QString, QThread*>> shown;
};

TEST(RemoteMonitor, ParserPacketsReachTheStationAndMessagesTheWindowThread) {
    LinkStack s;
    Settle(s);
    FixedSource source;
    ThreadRecordingDisplay display;
    RemoteMonitor monitor(s.parser, s.stores.parseMutex, source, display, Texts(), StationAllowList(), TestOptions());
    monitor.Open();
    ASSERT_TRUE(WaitUntil([&] { return monitor.Server().ListeningPort() != 0; }));
    Station station(monitor.Server().ListeningPort());
    ASSERT_TRUE(WaitUntil([&] { return monitor.Server().StationConnected(); }));
    Bytes stream = Concat({FullFrame(700), Beat(240)});
    AppendAveragedComplex(stream, 1, std::array<std::int16_t, 240>{}, std::array<std::int16_t, 3>{});
    std::array<std::uint8_t, 80> samples{};
    AppendComplexSummary(stream, 4, samples, std::array<std::int16_t, 3>{});
    stream = Concat({stream, FullFrame(701)});
    s.Feed(stream);

    const Bytes got = station.Read(54 + 102 + 40 + 102 + 92 + 40);
    std::vector<std::uint16_t> types;
    StationStreamDecoder decoder;
    decoder.Feed(got.data(), got.size(), [&](std::uint16_t type, const std::uint8_t* p, std::size_t) {
        types.push_back(type);
        if (type == 0x8004 && types.size() == 4) {
            const RemoteStatusPacket beat = ParseStatusPacket(p);
            EXPECT_EQ(beat.interval, 240);
            EXPECT_EQ(beat.status.phase, 2);
            EXPECT_EQ(beat.status.systolic, 150);
        }
    });
    EXPECT_EQ(types, (std::vector<std::uint16_t>{0x800A, 0x8004, 0x8003, 0x8004, 0x8006, 0x8003}));

    monitor.Close();
    EXPECT_EQ(ParseStatusPacket(station.ReadToEnd().data()).status.phase, 0xFF);
    EXPECT_TRUE(display.shown.empty());
}

TEST(RemoteMonitor, ServerMessagesAreShownOnTheWindowThreadWithoutHoldingTheServer) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(blocker, 1);
    socklen_t length = sizeof a;
    ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &length);

    LinkStack s;
    FixedSource source;
    ThreadRecordingDisplay display;
    RemoteMonitor monitor(s.parser, s.stores.parseMutex, source, display, Texts(), StationAllowList(),
                          TestOptions(ntohs(a.sin_port)));
    monitor.Open();
    // The window thread is busy (no events processed) while the server
    // thread fails three times: it does not wait to be heard.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(display.shown.empty());
    ASSERT_TRUE(WaitUntil([&] { return display.shown.size() >= 3; }));
    for (const auto& [text, thread] : display.shown) {
        EXPECT_EQ(text, QStringLiteral("Erro interno %1: Bind falhou").arg(EADDRINUSE));
        EXPECT_EQ(thread, QThread::currentThread());
    }
    monitor.Close();
    ::close(blocker);
}

}  // namespace
}  // namespace zorv
