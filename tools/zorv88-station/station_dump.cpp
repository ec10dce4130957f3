/*
 * Runs the --dump mode: it connects over TCP with POSIX sockets, feeds each received chunk into a
 * StationStreamDecoder, and prints one JSON line per decoded packet through the onPacket callback,
 * which also keeps the counters. The outer loop keeps reconnecting until the deadline set by
 * --seconds, pausing up to 500 ms between tries. The same decoder is used across all connections,
 * and Finish is called after each one ends. A final summary line and the exit code come from the
 * counters and the header flag. ParseStationTarget, which splits HOST[:PORT] text, is also used by
 * main's viewer path.
 */
#include "station_dump.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/cp1252.h"
#include "remote/remote_packets.h"
#include "remote/station_stream.h"

namespace zorv {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A JSON string of Windows-1252 bytes up to their first NUL.
std::string JsonText(const char* bytes, std::size_t width) {
    const void* nul = std::memchr(bytes, 0, width);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : width;
    const QByteArray utf8 = Cp1252Decode(bytes, n).toUtf8();
    std::string out = "\"";
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// Pads each field to two digits: (3, 7) gives "03:07". Values of 100 or more just widen the text.
std::string Clock(int minutes, int seconds) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", minutes, seconds);
    return text;
}

// With AF_UNSPEC, each IPv4 or IPv6 address returned is tried in order. The first socket that
// connects is returned, or -1 if resolution or every address fails. SOCK_CLOEXEC keeps the
// descriptor out of child processes.
int Connect(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        // On success the loop stops with fd open. Each failed socket is closed before the next
        // address is tried.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    return fd;
}

}  // namespace

// Examples: "[::1]:4000" gives host ::1 and port 4000, and "[::1]" keeps the default port. "pc:81"
// splits at its single colon. Text with two or more colons and no brackets, such as "fe80::1", is
// taken whole as the host with the default port. "pc:" also keeps the default port, while ":81"
// fails because the host is empty.
bool ParseStationTarget(const std::string& text, std::string* host, std::uint16_t* port) {
    std::string h = text, p;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos) return false;
        h = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            // Only ':' may follow the closing bracket, so "[::1]x" fails. "[::1]:" leaves the port
            // text empty, which keeps the default port.
            if (text[close + 1] != ':') return false;
            p = text.substr(close + 2);
        }
    } else if (text.find(':') != std::string::npos && text.find(':') == text.rfind(':')) {
        h = text.substr(0, text.find(':'));
        p = text.substr(text.find(':') + 1);
    }
    if (h.empty()) return false;
    *host = h;
    *port = kRemotePort;
    if (!p.empty()) {
        char* end = nullptr;
        const long v = std::strtol(p.c_str(), &end, 10);
        // The port must be decimal with nothing after it and in 1..65535. "80x", "0" and "70000"
        // all return false, but the host has already been written by then.
        if (*end != 0 || v <= 0 || v > 65535) return false;
        *port = static_cast<std::uint16_t>(v);
    }
    return true;
}

int RunStationDump(const DumpOptions& options, std::FILE* out, std::FILE* err) {
    // The deadline is fixed once: 2.5 seconds gives 2500 ms. msLeft goes negative once the
    // deadline has passed, which all the loops below treat as time up.
    const auto end = SteadyClock::now() + std::chrono::milliseconds(static_cast<long long>(options.seconds * 1000));
    auto msLeft = [&] {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count());
    };
    bool header = false;
    std::uint64_t statuses = 0, frames = 0, summaries = 0, bytes = 0, resyncs = 0;
    StationStreamDecoder decoder;
    // The packet length argument is ignored. Packet types the switch does not name print nothing.
    // header is the only thing that decides the exit code.
    auto onPacket = [&](std::uint16_t type, const std::uint8_t* p, std::size_t) {
        switch (static_cast<RemotePacketType>(type)) {
            case RemotePacketType::ExamHeader: {
                header = true;
                const RemoteHeaderInfo h = ParseHeaderPacket(p);
                std::fprintf(out,
                             "{\"type\": \"header\", \"modop\": %d, \"kind\": %d, \"patient\": %s, \"fc_maxima\": %s, "
                             "\"fc_submaxima\": %s}\n",
                             h.modop, h.examKind, JsonText(h.patient, sizeof h.patient).c_str(),
                             JsonText(h.fcMaxima, sizeof h.fcMaxima).c_str(),
                             JsonText(h.fcSubmaxima, sizeof h.fcSubmaxima).c_str());
                break;
            }
            case RemotePacketType::ExamStatus: {
                ++statuses;
                const RemoteStatusPacket r = ParseStatusPacket(p);
                const RemoteExamStatus& s = r.status;
                std::string sens;
                // Joins the 13 four-byte sensitivity fields into one JSON array of strings.
                for (int k = 0; k < 13; ++k) sens += (k ? ", " : "") + JsonText(s.sensitivity[k], 4);
                std::fprintf(out,
                             "{\"type\": \"status\", \"interval\": %u, \"phase\": %d, \"stage\": %d, \"ps\": %u, "
                             "\"pd\": %u, \"exam_clock\": \"%s\", \"stage_clock\": \"%s\", \"stage_left\": \"%s\", "
                             "\"stage_name\": %s, \"kind\": %d, \"rate_channel\": %d, \"leads\": %d, \"mains\": %d, "
                             "\"baseline\": %d, \"muscle\": %d, \"sensitivities\": [%s]}\n",
                             r.interval, s.phase, s.stageIndex, s.systolic, s.diastolic,
                             Clock(s.examMinutes, s.examSeconds).c_str(), Clock(s.stageMinutes, s.stageSeconds).c_str(),
                             Clock(s.leftMinutes, s.leftSeconds).c_str(), JsonText(s.stageName, 14).c_str(), s.examKind,
                             s.rateChannel, s.leadCount, s.mainsFilter ? 1 : 0, s.baselineFilter ? 1 : 0,
                             s.muscleFilter ? 1 : 0, sens.c_str());
                break;
            }
            case RemotePacketType::FullFrame:
            case RemotePacketType::ShortFrame:
                ++frames;
                if (options.frames)
                    std::fputs(type == static_cast<std::uint16_t>(RemotePacketType::ShortFrame)
                                   ? "{\"type\": \"frame\", \"short\": true}\n"
                                   : "{\"type\": \"frame\"}\n",
                               out);
                break;
            case RemotePacketType::ComplexSummary:
                ++summaries;
                // The slot is read little-endian from bytes 4 and 5: 0x34 followed by 0x12 gives
                // 4660.
                std::fprintf(out, "{\"type\": \"summary\", \"slot\": %u}\n", static_cast<unsigned>(p[4] | (p[5] << 8)));
                break;
        }
    };

    bool everConnected = false, toldRefused = false;
    while (msLeft() > 0) {
        const int fd = Connect(options.host, options.port);
        if (fd < 0) {
            // A failed resolve or connect sleeps for the time left, capped at 500 ms and never
            // under 1 ms, then tries again until the deadline.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(500, std::max(1, msLeft()))));
            continue;
        }
        // The "connected" message is printed once per run, not again after reconnects.
        if (!everConnected)
            std::fprintf(err, "zorv88-station: connected to %s:%u\n", options.host.c_str(), options.port);
        everConnected = true;
        std::uint8_t buf[16384];
        // Byte count at the start of this connection, used below to tell whether it carried any
        // data.
        const std::uint64_t bytesBefore = bytes;
        for (;;) {
            const int left = msLeft();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // The poll timeout is the time left, so recv never waits past the deadline. A result
            // of zero (timeout) or below zero (error) ends this connection.
            const int r = ::poll(&p, 1, left);
            if (r <= 0) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;  // the workstation closed: reconnect
            bytes += static_cast<std::uint64_t>(n);
            decoder.Feed(buf, static_cast<std::size_t>(n), onPacket);
        }
        ::close(fd);
        // The decoder's Finish runs with the same callback after every connection, so anything it
        // reports is printed and flushed before the pause.
        decoder.Finish(onPacket);
        std::fflush(out);
        // Warns at most once per run. It needs time still left, so a connection that only ran out
        // the deadline without data is not reported.
        if (bytes == bytesBefore && msLeft() > 0 && !toldRefused) {
            std::fprintf(err, "zorv88-station: %s:%u closed the connection before any byte (station not allowed?)\n",
                         options.host.c_str(), options.port);
            toldRefused = true;
        }
        // A workstation that closes at once (this station is not allowed,
        // or the exam window just closed) is asked again after a pause, not
        // in a loop that floods it with connections.
        if (msLeft() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(500, msLeft())));
    }
    // A single decoder serves every connection, so this total covers the whole run.
    resyncs = decoder.Resyncs();
    if (!everConnected)
        std::fprintf(err, "zorv88-station: could not connect to %s:%u\n", options.host.c_str(), options.port);
    // The summary line is always printed, even when no connection was ever made.
    std::fprintf(out,
                 "{\"summary\": {\"header\": %s, \"status\": %llu, \"frames\": %llu, \"summaries\": %llu, \"resyncs\": "
                 "%llu, \"bytes\": %llu}}\n",
                 header ? "true" : "false", static_cast<unsigned long long>(statuses),
                 static_cast<unsigned long long>(frames), static_cast<unsigned long long>(summaries),
                 static_cast<unsigned long long>(resyncs), static_cast<unsigned long long>(bytes));
    std::fflush(out);
    // Exit code 0 needs at least one header packet; status packets or frames alone still give 1.
    return header ? 0 : 1;
}

}  // namespace zorv
