// zorv88-station --dump as other tools run it: against a stream with a cut
// packet and injected garbage, and against the real server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QStringList>
#include <atomic>
#include <cstring>
#include <thread>

#include "link/link_fixture.h"
#include "remote/remote_packets.h"
#include "remote/remote_server.h"

namespace zorv {
namespace {

using namespace zorv::test;

// The path is built from the build directory, so the tests run the station binary built alongside
// them.
const QString kStation = QStringLiteral(ZORV_BINARY_DIR "/tools/zorv88-station/zorv88-station");

// One connection: the bytes, then the end.
class OneShotServer {
  public:
    // Binding to loopback with port 0 lets the system pick a free port, which getsockname then
    // reads back. The thread serves exactly one client and then closes.
    explicit OneShotServer(Bytes bytes) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t length = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // The bytes are moved into the thread, so the thread owns its copy for as long as it
        // sends.
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            ::close(listener_);  // later attempts are refused
            // In pieces, as a network delivers them.
            for (std::size_t i = 0; i < bytes.size(); i += 50) {
                ::send(fd, bytes.data() + i, std::min<std::size_t>(50, bytes.size() - i), MSG_NOSIGNAL);
                // The 50-byte pieces and 2 ms pauses make packets arrive split across several
                // reads.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ::close(fd);
        });
    }
    // The destructor waits for the sending thread, so the server outlives the whole transfer.
    ~OneShotServer() { thread_.join(); }
    std::uint16_t Port() const { return port_; }

  private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

QStringList RunDump(std::uint16_t port, const char* seconds, bool frames) {
    QProcess p;
    QStringList args{QStringLiteral("--dump"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--seconds"),
                     QString::fromLatin1(seconds)};
    if (frames) args << QStringLiteral("--frames");
    p.start(kStation, args);
    EXPECT_TRUE(p.waitForFinished(20000));
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

Bytes Packet(const std::uint8_t* bytes, std::size_t n) { return Bytes(bytes, bytes + n); }

TEST(StationDump, PrintsEveryPacketAndResynchronisesAfterACutAndGarbage) {
    RemoteHeaderInfo h;
    h.examKind = 2;
    std::memcpy(h.fcMaxima, "175", 4);
    std::memcpy(h.fcSubmaxima, "148", 4);
    // The name holds quotes and a Windows-1252 e-acute. The expected line shows both JSON-escaped
    // and converted to UTF-8.
    std::memcpy(h.patient, "Jos\xE9 \"Z\" Lima", 14);
    std::uint8_t header[kRemoteHeaderBytes], status[kRemoteStatusBytes], closing[kRemoteStatusBytes];
    BuildHeaderPacket(h, header);
    RemoteExamStatus s;
    s.phase = 2;
    s.stageIndex = 3;
    s.systolic = 150;
    s.diastolic = 80;
    s.examMinutes = 5;
    s.examSeconds = 12;
    for (auto& t : s.sensitivity) std::memcpy(t, " N ", 4);
    std::memcpy(s.stageName, "ESTAGIO 3", 10);
    BuildStatusPacket(s, 300, status);
    BuildCloseStatusPacket(s, closing);
    // Only the first 17 bytes of a frame are kept. With the garbage after it, including 55 AA
    // followed by an unknown type byte, this is expected to cost a single resync.
    Bytes cut = FullFrame(40);
    cut.resize(17);
    std::array<std::int16_t, 14> shortChannels{};
    Bytes shortFrame;
    AppendShortFrame(shortFrame, shortChannels, 0);
    Bytes summary;
    AppendComplexSummary(summary, 4, std::array<std::uint8_t, 80>{}, std::array<std::int16_t, 3>{});
    const Bytes stream = Concat({Packet(header, sizeof header),
                                 Packet(status, sizeof status),
                                 FullFrame(1),
                                 cut,
                                 {0x00, 0x55, 0xAA, 0x99, 0x12, 0x55, 0x13},
                                 FullFrame(2),
                                 shortFrame,
                                 summary,
                                 FullFrame(5),
                                 Packet(closing, sizeof closing)});
    OneShotServer server(stream);
    const QStringList lines = RunDump(server.Port(), "2", true);
    // The cut frame and the garbage print nothing. The closing status and the summary line follow
    // these seven lines.
    const QStringList expected = {
        QStringLiteral("{\"type\": \"header\", \"modop\": 0, \"kind\": 2, \"patient\": \"José \\\"Z\\\" Lima\", "
                       "\"fc_maxima\": \"175\", \"fc_submaxima\": \"148\"}"),
        QStringLiteral("{\"type\": \"status\", \"interval\": 300, \"phase\": 2, \"stage\": 3, \"ps\": 150, \"pd\": 80, "
                       "\"exam_clock\": \"05:12\", \"stage_clock\": \"00:00\", \"stage_left\": \"00:00\", "
                       "\"stage_name\": \"ESTAGIO 3\", \"kind\": 0, \"rate_channel\": 2, \"leads\": 13, \"mains\": 1, "
                       "\"baseline\": 0, \"muscle\": 1, \"sensitivities\": [\" N \", \" N \", \" N \", \" N \", "
                       "\" N \", \" N \", \" N \", \" N \", \" N \", \" N \", \" N \", \" N \", \" N \"]}"),
        QStringLiteral("{\"type\": \"frame\"}"),
        QStringLiteral("{\"type\": \"frame\"}"),
        QStringLiteral("{\"type\": \"frame\", \"short\": true}"),
        QStringLiteral("{\"type\": \"summary\", \"slot\": 4}"),
        QStringLiteral("{\"type\": \"frame\"}"),
    };
    // Two extra lines for the closing status and the summary. On failure the message shows
    // everything the tool printed.
    ASSERT_EQ(lines.size(), expected.size() + 2) << lines.join(QLatin1Char('\n')).toStdString();
    for (int i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i], expected[i]) << i;
    EXPECT_TRUE(lines[expected.size()].contains(QStringLiteral("\"phase\": 255")));
    // frames is 4 because the short frame counts with the three full ones. status is 2 for the
    // opening and closing packets, and bytes must equal the whole stream sent.
    EXPECT_EQ(lines.last(), QStringLiteral("{\"summary\": {\"header\": true, \"status\": 2, \"frames\": 4, "
                                           "\"summaries\": 1, \"resyncs\": 1, \"bytes\": %1}}")
                                .arg(stream.size()));
}

// This test runs against the real server on a system-chosen localhost port, without --frames.
// Frames are counted but not printed, and the status the server sends first carries interval 0.
TEST(StationDump, CountsFramesFromTheServerWithoutPrintingThem) {
    RemoteServerOptions options;
    options.port = 0;
    options.bindAddress = QHostAddress(QHostAddress::LocalHost);
    RemoteMonitorServer server(StationAllowList(), RemoteServerTexts{}, nullptr, options);
    server.Start();
    while (server.ListeningPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        const Bytes f = FullFrame(3);
        while (!stop) {
            for (int i = 0; i < 3; ++i) server.ForwardPacket(f.data(), f.size());
            // Three frames every 10 ms is about 300 frames a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const QStringList lines = RunDump(server.ListeningPort(), "1", false);
    stop = true;
    producer.join();
    // The producer is joined first, so nothing forwards packets into a stopped server.
    server.Stop(true);
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("{\"type\": \"header\"")));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("{\"type\": \"status\", \"interval\": 0,")));
    EXPECT_FALSE(lines.join(QString()).contains(QStringLiteral("\"type\": \"frame\"")));
    EXPECT_TRUE(
        lines.last().startsWith(QStringLiteral("{\"summary\": {\"header\": true, \"status\": 1, \"frames\": ")));
    // The number is taken from between "frames": and the next comma of the summary line.
    const int frames = lines.last().section(QStringLiteral("\"frames\": "), 1).section(QLatin1Char(','), 0, 0).toInt();
    EXPECT_GT(frames, 100);  // ~300 frames a second for about a second
}

// A workstation that closes every connection at once (this station is not
// on its allowed list): the dump asks again after a pause, it does not
// hammer the workstation with connections (each one a line in its log).
TEST(StationDump, AStationClosedAtOnceReconnectsAfterAPause) {
    // The listener accepts every connection and closes it at once, without sending a byte.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread refuser([&] {
        while (!stop) {
            pollfd p{listener, POLLIN, 0};
            // The 20 ms poll timeout lets the loop notice stop instead of blocking in accept.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            ++accepted;
            ::close(fd);
        }
    });
    QProcess p;
    p.start(kStation, {QStringLiteral("--dump"), QStringLiteral("127.0.0.1:%1").arg(ntohs(a.sin_port)),
                       QStringLiteral("--seconds"), QStringLiteral("1.2")});
    EXPECT_TRUE(p.waitForFinished(20000));
    stop = true;
    refuser.join();
    ::close(listener);
    // Exit code 1 is expected when no header ever arrived.
    EXPECT_EQ(p.exitCode(), 1);  // no header
    EXPECT_GE(accepted.load(), 1);
    // With one attempt per half second, 1.2 s allows about three connections. A bound of 4 leaves
    // room for timing.
    EXPECT_LE(accepted.load(), 4);  // 1.2 s at one attempt per 0.5 s
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("before any byte")));
}

}  // namespace
}  // namespace zorv
