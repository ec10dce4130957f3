/*
 * Runs the remote monitoring server on its own thread. It listens on a TCP port and accepts one
 * allowed station at a time. It sends that station the header and status built from what the
 * window thread published, then whatever the parser side hands off through the byte ring. The
 * parser side (ForwardPacket, ForwardBeatInterval) writes the ring only while a station is served
 * and never waits on the window thread. The server thread drains the ring in chunks. Stop sets the
 * stopping flag, signals an eventfd so any poll returns, and joins the thread; with the close
 * status requested, Serve first flushes what is queued and sends a close status.
 */
#include "remote/remote_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/ui_text.h"

Q_LOGGING_CATEGORY(zorvRemote, "zorv.remote")

namespace zorv {

namespace {

// A monotonic clock, so hand-off times, deadlines and log intervals do not move when the wall
// clock is changed.
std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
std::int64_t NowMs() { return NowNs() / 1000000; }

}  // namespace

RemoteServerTexts RemoteServerTexts::From(const UiTextTable& texts) {
    return {texts.Text(660), texts.Text(661), texts.Text(662), texts.Text(663), texts.Text(665), texts.Text(666)};
}

RemoteMonitorServer::RemoteMonitorServer(StationAllowList allowed, RemoteServerTexts texts, MessageSink message,
                                         RemoteServerOptions options)
    : allowed_(std::move(allowed)), texts_(std::move(texts)), message_(std::move(message)), options_(options) {
    // Every sensitivity text starts as " N " plus its terminator, so a status sent before any
    // publish still carries texts; producerStatus_ starts as the same copy.
    for (char(&s)[4] : status_.sensitivity) std::memcpy(s, " N ", 4);
    producerStatus_ = status_;
}

RemoteMonitorServer::~RemoteMonitorServer() { Stop(false); }

void RemoteMonitorServer::Start() {
    // A second Start while the thread runs does nothing.
    if (thread_.joinable()) return;
    stopping_.store(false);
    // The eventfd is never read, so once written it stays readable and every later poll in WaitFor
    // returns at once.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        // Without it a stop waits for the current wait to end (at most 15 s).
        qCWarning(zorvRemote, "remote monitor: no wake-up descriptor (%s)", std::strerror(errno));
    }
    thread_ = std::thread([this] { Run(); });
}

void RemoteMonitorServer::PublishHeader(const RemoteHeaderInfo& header) {
    std::lock_guard lock(published_);
    header_ = header;
}

void RemoteMonitorServer::PublishStatus(const RemoteExamStatus& status) {
    std::lock_guard lock(published_);
    status_ = status;
}

// closeStatus_ is stored before stopping_, both with release, so the server thread sees the
// request whenever it sees the stop. The wake-up descriptor is closed only after the join, when no
// poll can still use it.
void RemoteMonitorServer::Stop(bool closeStatus) {
    if (!thread_.joinable()) return;
    closeStatus_.store(closeStatus, std::memory_order_release);
    stopping_.store(true, std::memory_order_release);
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
    }
    thread_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

// longestNs_ is cleared by Serve for each station; longestEverNs_ keeps the largest hand-off since
// construction.
void RemoteMonitorServer::NoteHandoff(std::int64_t ns) {
    if (ns > longestNs_.load(std::memory_order_relaxed)) longestNs_.store(ns, std::memory_order_relaxed);
    if (ns > longestEverNs_.load(std::memory_order_relaxed)) longestEverNs_.store(ns, std::memory_order_relaxed);
}

void RemoteMonitorServer::ForwardPacket(const std::uint8_t* bytes, std::size_t length) {
    // Nothing is written while no station is served. A packet longer than a status packet (102
    // bytes) is dropped, which also keeps each Write well within the ring's capacity.
    if (!active_.load(std::memory_order_acquire) || length > kRemoteStatusBytes) return;
    const std::int64_t t0 = NowNs();
    ring_.Write(bytes, length);
    const std::int64_t t1 = NowNs();
    NoteHandoff(t1 - t0);
    // With measuring on, every 100th frame (summaries not counted) stores its hand-off end time in
    // slot (k/100)%16; for example, frame 1700 goes to slot 1. The frame number is stored last,
    // with release, so a reader that sees it also sees the time.
    if (options_.measure && length != kRemoteSummaryBytes) {
        const std::uint64_t k = framesForwarded_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (k % 100 == 0) {
            Stamp& s = stamps_[(k / 100) % 16];
            s.ns.store(t1, std::memory_order_relaxed);
            s.frame.store(k, std::memory_order_release);
        }
    }
}

void RemoteMonitorServer::ForwardBeatInterval(std::uint16_t interval) {
    if (!active_.load(std::memory_order_acquire)) return;
    const std::int64_t t0 = NowNs();
    // The window thread holds this lock only to copy a status in; when it
    // does, the previous status serves.
    if (published_.try_lock()) {
        producerStatus_ = status_;
        published_.unlock();
    }
    // Each beat interval becomes one 102-byte status packet; it is built and written outside the
    // lock.
    std::uint8_t packet[kRemoteStatusBytes];
    BuildStatusPacket(producerStatus_, interval, packet);
    ring_.Write(packet, sizeof packet);
    NoteHandoff(NowNs() - t0);
}

// The message is the internal-error text, the errno value and the text of the failing step. It is
// always logged and is passed to the sink when one was given.
void RemoteMonitorServer::Fail(int error, const QString& what) {
    const QString text = QStringLiteral("%1 %2: %3").arg(texts_.internalError).arg(error).arg(what);
    qCWarning(zorvRemote, "remote monitor: %s (%s)", qPrintable(text), std::strerror(error));
    if (message_) message_(text);
}

// Polls fd for events together with the wake-up eventfd; with fd -1, only a stop or the timeout
// ends the wait. The stopping flag is checked before and after each poll, so a stop requested at
// any moment ends the wait. With events 0, only errors and hang-ups, which poll always reports,
// make fd ready.
RemoteMonitorServer::Wait RemoteMonitorServer::WaitFor(int fd, short events, int timeoutMs) {
    pollfd fds[2];
    int n = 0;
    if (fd >= 0) fds[n++] = {fd, events, 0};
    if (wakeFd_ >= 0) fds[n++] = {wakeFd_, POLLIN, 0};
    for (;;) {
        if (stopping_.load(std::memory_order_acquire)) return Wait::Stopping;
        const int r = ::poll(fds, static_cast<nfds_t>(n), timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Wait::Failed;
        if (stopping_.load(std::memory_order_acquire)) return Wait::Stopping;
        if (r == 0) return Wait::TimedOut;
        if (fd >= 0) {
            // A hang-up on a descriptor awaited for reading counts as Ready, so the accept that
            // follows meets the error itself; when waiting to write, or for nothing, it counts as
            // HungUp.
            if (fds[0].revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL))
                return (events & POLLIN) ? Wait::Ready : Wait::HungUp;
            if (fds[0].revents & events) return Wait::Ready;
        }
    }
}

bool RemoteMonitorServer::OpenListener() {
    CloseListener();
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        Fail(errno, texts_.socketFailed);
        return false;
    }
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options_.port);
    address.sin_addr.s_addr = htonl(options_.bindAddress.toIPv4Address());
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        Fail(errno, texts_.bindFailed);
        CloseListener();
        return false;
    }
    // A backlog of 3: other stations can queue while one is served.
    if (::listen(listenFd_, 3) != 0) {
        Fail(errno, texts_.listenFailed);
        CloseListener();
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    // getsockname gives the port actually bound; with a port option of 0, this is the one the
    // system chose.
    listeningPort_.store(ntohs(address.sin_port), std::memory_order_release);
    qCInfo(zorvRemote, "remote monitor: listening on port %u", static_cast<unsigned>(ntohs(address.sin_port)));
    return true;
}

void RemoteMonitorServer::CloseListener() {
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    // The port reads 0 whenever there is no listener.
    listeningPort_.store(0, std::memory_order_release);
}

// The outer loop builds the listener, retrying every retryMs until a stop. The inner loop accepts
// and serves stations one after another. A failed wait or accept breaks back to the outer loop,
// which closes the listener and opens a new one.
void RemoteMonitorServer::Run() {
    ::pthread_setname_np(::pthread_self(), "TNetThread");
    while (!stopping_.load(std::memory_order_acquire)) {
        if (!OpenListener()) {
            WaitFor(-1, 0, options_.retryMs);
            continue;
        }
        // One station at a time; others wait in the backlog.
        while (!stopping_.load(std::memory_order_acquire)) {
            const Wait w = WaitFor(listenFd_, POLLIN, options_.waitMs);
            if (w == Wait::TimedOut) continue;
            if (w == Wait::Stopping) break;
            if (w != Wait::Ready) {
                qCWarning(zorvRemote, "remote monitor: waiting for a station failed (%s)", std::strerror(errno));
                break;  // rebuild the listening socket
            }
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            const int fd =
                ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                // A station that gave up between the wake-up and the accept.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) continue;
                Fail(errno, texts_.acceptFailed);
                break;
            }
            const QHostAddress peer(reinterpret_cast<const sockaddr*>(&from));
            if (!allowed_.Allows(peer)) {
                // Refused before any byte: a reset tells the station at once.
                const linger reset{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(fd);
                stationsRefused_.fetch_add(1, std::memory_order_acq_rel);
                LogRefusal(peer);
                continue;
            }
            // Serve returns when the station is gone or a stop arrives; the socket is closed here
            // in either case.
            Serve(fd, peer);
            ::close(fd);
        }
    }
    CloseListener();
    // Refusals counted since each address's last log line are reported once more when the thread
    // ends.
    for (auto it = refusals_.cbegin(); it != refusals_.cend(); ++it) {
        if (it->since > 0)
            qCWarning(zorvRemote,
                      "remote monitor: station %s refused again, %llu times (not in the allowed stations list)",
                      qPrintable(it.key()), static_cast<unsigned long long>(it->since));
    }
    refusals_.clear();
}

// The first refusal of an address is logged at once and opens its entry with a count of 0. Later
// refusals are counted and logged at most every 10 s. For example, a first refusal at 0 s and four
// more at 3, 6, 9 and 12 s give one line at 12 s: 4 times in 12 s. The table is emptied past 1024
// addresses to bound its size.
void RemoteMonitorServer::LogRefusal(const QHostAddress& peer) {
    const QString address = peer.toString();
    const std::int64_t now = NowMs();
    auto it = refusals_.find(address);
    if (it == refusals_.end()) {
        if (refusals_.size() >= 1024) refusals_.clear();  // many addresses: start counting afresh
        refusals_.insert(address, Refusals{now, 0});
        qCWarning(zorvRemote, "remote monitor: station %s refused (not in the allowed stations list)",
                  qPrintable(address));
        return;
    }
    ++it->since;
    if (now - it->loggedMs < 10000) return;
    qCWarning(zorvRemote,
              "remote monitor: station %s refused again, %llu times in %lld s (not in the allowed stations list)",
              qPrintable(address), static_cast<unsigned long long>(it->since),
              static_cast<long long>((now - it->loggedMs) / 1000));
    it->loggedMs = now;
    it->since = 0;
}

// Sends all n bytes on the nonblocking socket. A deadlineMs of 0 means no deadline: the send waits
// for room in 1 s steps until there is room, a hang-up or a stop. MSG_NOSIGNAL turns a closed peer
// into EPIPE instead of a signal. It returns false on a hang-up, an error, a passed deadline or a
// send of zero bytes.
bool RemoteMonitorServer::SendAll(int fd, const std::uint8_t* bytes, std::size_t n, std::int64_t deadlineMs) {
    std::size_t sent = 0;
    while (sent < n) {
        const ssize_t r = ::send(fd, bytes + sent, n - sent, MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The station is not reading: wait for room (the ring keeps
            // filling and loses its oldest bytes meanwhile).
            int timeout = 1000;
            if (deadlineMs > 0) {
                const std::int64_t left = deadlineMs - NowMs();
                if (left <= 0) return false;
                timeout = static_cast<int>(left);
            }
            const Wait w = WaitFor(fd, POLLOUT, timeout);
            if (w == Wait::HungUp || w == Wait::Failed) return false;
            // Once stopping, WaitFor returns at once, so the deadline is set closeFlushMs ahead
            // and the socket is polled directly.
            if (w == Wait::Stopping && deadlineMs == 0) deadlineMs = NowMs() + options_.closeFlushMs;
            if (w == Wait::Stopping) {
                // While closing: keep trying until the deadline.
                pollfd p{fd, POLLOUT, 0};
                const std::int64_t left = deadlineMs - NowMs();
                if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            }
            continue;
        }
        const int error = r < 0 ? errno : EPIPE;
        // Prepared as the other messages are, but not shown: the station just goes.
        qCInfo(zorvRemote, "remote monitor: %s %d: %s", qPrintable(texts_.internalError), error,
               qPrintable(texts_.sendFailed));
        return false;
    }
    return true;
}

// The first pass logs every slot newer than the last logged frame. Only the second pass raises
// lastLoggedFrame_ to the newest frame seen, so slots older than the newest in this call still get
// their line.
void RemoteMonitorServer::LogMeasuredFrames() {
    for (Stamp& s : stamps_) {
        const std::uint64_t k = s.frame.load(std::memory_order_acquire);
        if (k > lastLoggedFrame_) {
            qCInfo(zorvRemote, "ZORV88_MEASURE remote handoff frame=%llu ns=%lld", static_cast<unsigned long long>(k),
                   static_cast<long long>(s.ns.load(std::memory_order_relaxed)));
        }
    }
    for (Stamp& s : stamps_) {
        const std::uint64_t k = s.frame.load(std::memory_order_acquire);
        if (k > lastLoggedFrame_) lastLoggedFrame_ = k;
    }
}

void RemoteMonitorServer::Serve(int fd, const QHostAddress& peer) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (options_.sendBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &options_.sendBufferBytes, sizeof options_.sendBufferBytes);

    // Nothing older than the connection: the ring starts empty and the
    // parser writes into it from now on.
    ring_.SkipToNow();
    // The measurement state is per station.
    framesForwarded_.store(0, std::memory_order_relaxed);
    for (Stamp& s : stamps_) s.frame.store(0, std::memory_order_relaxed);
    lastLoggedFrame_ = 0;
    longestNs_.store(0, std::memory_order_relaxed);
    // Losses are reported relative to this count, so a station sees only the bytes lost while it
    // was served.
    const std::uint64_t lostAtStart = ring_.LostBytes();
    std::uint8_t header[kRemoteHeaderBytes];
    std::uint8_t status[kRemoteStatusBytes];
    {
        // Header and status are built under one lock, so both come from the same published state.
        std::lock_guard lock(published_);
        BuildHeaderPacket(header_, header);
        BuildStatusPacket(status_, 0, status);
    }
    // Forwarding starts only now. Whatever the parser writes from here on waits in the ring while
    // the header and status are sent, so those two always reach the station first.
    active_.store(true, std::memory_order_release);
    stationsServed_.fetch_add(1, std::memory_order_acq_rel);
    qCInfo(zorvRemote, "remote monitor: station %s connected", qPrintable(peer.toString()));

    std::uint64_t sentBytes = 0, loggedLost = lostAtStart;
    std::int64_t lastLostLogMs = 0;
    bool alive = SendAll(fd, header, sizeof header, 0) && SendAll(fd, status, sizeof status, 0);
    if (alive) sentBytes += sizeof header + sizeof status;
    std::uint8_t chunk[4096];
    // The chunk size is taken from the options when it is 1..4096 and is 1500 otherwise; for
    // example, 0 or 8192 gives 1500.
    const std::size_t chunkBytes =
        static_cast<std::size_t>(options_.chunkBytes > 0 && options_.chunkBytes <= 4096 ? options_.chunkBytes : 1500);
    while (alive && !stopping_.load(std::memory_order_acquire)) {
        const std::size_t n = ring_.Take(chunk, chunkBytes);
        if (n > 0 && !SendAll(fd, chunk, n, 0)) {
            alive = false;
            break;
        }
        sentBytes += n;
        const std::uint64_t lost = ring_.LostBytes();
        const std::int64_t now = NowMs();
        // The first loss is logged at once and later ones at most every 10 s. Each line gives the
        // bytes lost since the previous line and since the station connected.
        if (lost != loggedLost && (lastLostLogMs == 0 || now - lastLostLogMs >= 10000)) {
            qCWarning(zorvRemote,
                      "remote monitor: station %s is not keeping up: %llu oldest bytes lost (%llu since it "
                      "connected); longest hand-off %.1f us",
                      qPrintable(peer.toString()), static_cast<unsigned long long>(lost - loggedLost),
                      static_cast<unsigned long long>(lost - lostAtStart), longestNs_.load() / 1000.0);
            loggedLost = lost;
            lastLostLogMs = now;
        }
        if (options_.measure) LogMeasuredFrames();
        // Only an error or a reset ends the pause early: a station that
        // stopped sending (its end of the stream) is still receiving, so
        // it goes only when a send to it fails.
        const Wait w = WaitFor(fd, 0, n > 1024 ? options_.busyPassMs : options_.idlePassMs);
        if (w == Wait::HungUp || w == Wait::Failed) alive = false;
    }
    // The flush shares one deadline across all its sends. The close status goes out only when Stop
    // asked for it and everything queued was sent.
    if (alive && stopping_.load(std::memory_order_acquire)) {
        // The exam window closes: what is queued, then the close status.
        const std::int64_t deadline = NowMs() + options_.closeFlushMs;
        std::size_t n;
        while (alive && (n = ring_.Take(chunk, chunkBytes)) > 0) {
            alive = SendAll(fd, chunk, n, deadline);
            if (alive) sentBytes += n;
        }
        if (alive && closeStatus_.load(std::memory_order_acquire)) {
            {
                std::lock_guard lock(published_);
                // Built from the latest published status, with phase 0xFF and the stage times
                // cleared.
                BuildCloseStatusPacket(status_, status);
            }
            if (SendAll(fd, status, sizeof status, deadline)) sentBytes += sizeof status;
        }
    }
    // From here the parser side writes nothing more; bytes still in the ring are skipped when the
    // next station connects.
    active_.store(false, std::memory_order_release);
    qCInfo(zorvRemote,
           "remote monitor: station %s left: %llu bytes sent, %llu oldest bytes lost, longest hand-off %.1f us",
           qPrintable(peer.toString()), static_cast<unsigned long long>(sentBytes),
           static_cast<unsigned long long>(ring_.LostBytes() - lostAtStart), longestNs_.load() / 1000.0);
}

}  // namespace zorv
