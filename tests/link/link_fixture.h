#pragma once
// A link stack with fake converter writes: what the tests of the parser,
// the senders and the request-and-wait reads stand on.

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "common/sound.h"
#include "link/inbound_packets.h"
#include "link/link_core.h"
#include "link/link_protocol.h"
#include "link/packet_parser.h"

namespace zorv::test {

using Bytes = std::vector<std::uint8_t>;

// Records every write; a write may be made to fail or to come up short.
class FakeWriter final : public PacketWriter {
  public:
    int Write(const std::uint8_t* data, std::uint32_t length, std::uint32_t* written) override {
        packets.emplace_back(data, data + length);
        if (!failures.empty()) {
            const auto [status, count] = failures.front();
            failures.erase(failures.begin());
            *written = count < 0 ? length : static_cast<std::uint32_t>(count);
            return status;
        }
        *written = length;
        return 0;
    }
    // Next writes fail: {status, count written (-1 = all)}.
    std::vector<std::pair<int, int>> failures;
    std::vector<Bytes> packets;
};

class FakeReporter final : public LinkErrorReporter {
  public:
    void ReportLinkError(int status) override { statuses.push_back(status); }
    std::vector<int> statuses;
};

class RecordingSink final : public RemoteMonitorSink {
  public:
    void ForwardPacket(const std::uint8_t* bytes, std::size_t length) override {
        packets.emplace_back(bytes, bytes + length);
    }
    void ForwardBeatInterval(std::uint16_t interval) override { intervals.push_back(interval); }
    std::vector<Bytes> packets;
    std::vector<std::uint16_t> intervals;
};

// The clock and sound a test link runs on, built before the link that uses them.
struct TestServices {
    ManualClock clock;
    RecordingSound sound;
};

struct LinkStack : TestServices, LinkCore {
    FakeWriter writer;
    FakeReporter reporter;

    LinkStack() : LinkCore(clock, &sound) {
        link.linkOpen = true;
        link.programRunning = true;
        protocol.SetWriter(&writer);
        protocol.SetErrorReporter(&reporter);
    }
    void Feed(const Bytes& bytes) {
        parser.Parse(bytes.data(), bytes.size());
        parser.RunDeferredWork();
    }
};

inline std::array<std::int16_t, 17> Channels17(std::int16_t base) {
    std::array<std::int16_t, 17> c{};
    for (int i = 0; i < 17; ++i) c[i] = static_cast<std::int16_t>(base + i);
    return c;
}
inline std::array<std::int16_t, 14> Channels14(std::int16_t base) {
    std::array<std::int16_t, 14> c{};
    for (int i = 0; i < 14; ++i) c[i] = static_cast<std::int16_t>(base + i);
    return c;
}
inline Bytes FullFrame(std::int16_t base, std::uint16_t status = 0) {
    Bytes b;
    AppendFullFrame(b, Channels17(base), status);
    return b;
}
inline Bytes ShortFrame(std::int16_t base, std::uint16_t status = 0) {
    Bytes b;
    AppendShortFrame(b, Channels14(base), status);
    return b;
}
inline Bytes Beat(std::uint16_t interval) {
    Bytes b;
    AppendBeatInterval(b, interval);
    return b;
}
inline Bytes Header(std::uint16_t type) {
    return {0x55, 0xAA, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8)};
}
inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// Frames enough to get past the settling zeros.
inline void Settle(LinkStack& s, int frames = kSettlingFrames) {
    const Bytes f = FullFrame(0);
    for (int i = 0; i < frames; ++i) s.Feed(f);
}

}  // namespace zorv::test
