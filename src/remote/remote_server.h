#pragma once
// The remote monitoring server: streams the running exam to one station at
// a time over TCP (port 3000 on every local IPv4 address). A station that
// is accepted first receives the exam header and an exam status with beat
// interval 0, then the packets the parser forwards from that moment on:
// frames and complex summaries as received, and an exam status per beat
// interval. When the exam window closes, the station receives what is
// still queued and a last status with phase 0xFF, and the connection ends.
//
// Only stations the allow list covers are served; any other connection is
// closed at once, before a byte is sent, and logged with its address: the
// first refusal of an address at once, then one line per address per 10 s
// with the count, so a station that retries in a loop cannot fill the log.
//
// Failures: creating, binding or listening on the socket retries every
// 10 s while the server runs, each time with its message ("Erro interno
// 98: Bind falhou"); an accept failure rebuilds the listening socket; a
// send failure drops the station (logged only). Waiting for a station is
// done 15 s at a time, but a stop request ends any wait at once.
//
// Threads:
//   - the parser's thread calls ForwardPacket / ForwardBeatInterval (the
//     RemoteMonitorSink) under the parse lock: they copy the packet into
//     the 64 KiB hand-off ring and return; they never wait (the status
//     they build uses the last status they could read without waiting);
//   - the window thread calls Start, PublishHeader, PublishStatus and Stop;
//   - the server thread owns the sockets and takes from the ring; it hands
//     its messages to MessageSink, which must return at once.

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "link/remote_sink.h"
#include "remote/handoff_ring.h"
#include "remote/remote_packets.h"
#include "remote/station_allow_list.h"

namespace zorv {

class UiTextTable;

// The message texts of the server thread, taken from the interface texts
// on the window thread (660 "Erro interno", 661..663, 665, 666).
struct RemoteServerTexts {
    QString internalError, socketFailed, bindFailed, listenFailed, acceptFailed, sendFailed;
    static RemoteServerTexts From(const UiTextTable& texts);
};

struct RemoteServerOptions {
    std::uint16_t port = kRemotePort;  // 0: any free port (tests)
    QHostAddress bindAddress = QHostAddress(QHostAddress::AnyIPv4);
    int waitMs = 15000;           // one wait for a station
    int retryMs = 10000;          // after a socket, bind or listen failure
    int idlePassMs = 50;          // pause after a pass that took 1024 bytes or fewer
    int busyPassMs = 1;           // pause after a larger pass
    int chunkBytes = 1500;        // bytes taken per pass
    int sendBufferBytes = 65536;  // the kernel's send buffer per station
    int closeFlushMs = 1000;      // at most this long to send what is queued at close
    bool measure = false;         // log hand-off instants of every 100th frame
};

class RemoteMonitorServer final : public RemoteMonitorSink {
  public:
    // message: "%s %d: %s" texts for the operator, called on the server thread.
    using MessageSink = std::function<void(const QString&)>;

    RemoteMonitorServer(StationAllowList allowed, RemoteServerTexts texts, MessageSink message,
                        RemoteServerOptions options = {});
    ~RemoteMonitorServer() override;
    RemoteMonitorServer(const RemoteMonitorServer&) = delete;
    RemoteMonitorServer& operator=(const RemoteMonitorServer&) = delete;

    // Window thread.
    void Start();
    void PublishHeader(const RemoteHeaderInfo& header);
    void PublishStatus(const RemoteExamStatus& status);
    // Ends the server: a connected station gets what is queued and, with
    // closeStatus, the status of the last PublishStatus with phase 0xFF.
    // Returns when the thread has ended (within closeFlushMs and a little).
    void Stop(bool closeStatus = true);

    // RemoteMonitorSink: the parser's thread.
    void ForwardPacket(const std::uint8_t* bytes, std::size_t length) override;
    void ForwardBeatInterval(std::uint16_t interval) override;

    // Diagnostics, any thread.
    std::uint16_t ListeningPort() const { return listeningPort_.load(std::memory_order_acquire); }
    bool StationConnected() const { return active_.load(std::memory_order_acquire); }
    std::uint64_t StationsServed() const { return stationsServed_.load(std::memory_order_acquire); }
    std::uint64_t StationsRefused() const { return stationsRefused_.load(std::memory_order_acquire); }
    std::uint64_t LostBytes() const { return ring_.LostBytes(); }
    // The longest single hand-off (copy into the ring) since the server
    // started, in nanoseconds.
    std::int64_t LongestHandoffNs() const { return longestEverNs_.load(std::memory_order_relaxed); }

  private:
    enum class Wait { Ready, TimedOut, Failed, Stopping, HungUp };
    void Run();
    bool OpenListener();
    void CloseListener();
    void Serve(int fd, const QHostAddress& peer);
    Wait WaitFor(int fd, short events, int timeoutMs);
    // Sends all bytes; false when the station is gone, or, while stopping,
    // when the deadline (ms since epoch of steady clock, 0 none) passed.
    bool SendAll(int fd, const std::uint8_t* bytes, std::size_t n, std::int64_t deadlineMs);
    void Fail(int error, const QString& what);
    void NoteHandoff(std::int64_t ns);
    void LogRefusal(const QHostAddress& peer);
    void LogMeasuredFrames();

    StationAllowList allowed_;
    RemoteServerTexts texts_;
    MessageSink message_;
    RemoteServerOptions options_;

    ByteHandoffRing ring_;
    // Set by the server thread while a station is served; the producer
    // writes into the ring only then.
    std::atomic<bool> active_{false};

    // Header and status published by the window thread. The server thread
    // locks; the producer only tries and otherwise keeps its last copy.
    std::mutex published_;
    RemoteHeaderInfo header_;
    RemoteExamStatus status_;
    RemoteExamStatus producerStatus_;  // producer only

    std::atomic<std::int64_t> longestNs_{0};      // producer writes, server thread reads and resets (per station)
    std::atomic<std::int64_t> longestEverNs_{0};  // producer writes
    // Measurement (options_.measure): frames forwarded to the current
    // station and the hand-off instants of every 100th one.
    std::atomic<std::uint64_t> framesForwarded_{0};
    struct Stamp {
        std::atomic<std::uint64_t> frame{0};
        std::atomic<std::int64_t> ns{0};
    };
    Stamp stamps_[16];
    std::uint64_t lastLoggedFrame_ = 0;  // server thread
    // Refusals per address: when the last line was logged and how many
    // came since (server thread only).
    struct Refusals {
        std::int64_t loggedMs = 0;
        std::uint64_t since = 0;
    };
    QHash<QString, Refusals> refusals_;

    // Written by the window thread (Stop), read by the server thread.
    std::atomic<bool> stopping_{false};
    std::atomic<bool> closeStatus_{false};
    // Made by Start before the thread runs and closed by Stop after it
    // ended; the window thread writes to it, the server thread polls it.
    int wakeFd_ = -1;
    int listenFd_ = -1;  // server thread only
    // Written by the server thread, read anywhere.
    std::atomic<std::uint16_t> listeningPort_{0};
    std::atomic<std::uint64_t> stationsServed_{0};
    std::atomic<std::uint64_t> stationsRefused_{0};
    std::thread thread_;
};

}  // namespace zorv
