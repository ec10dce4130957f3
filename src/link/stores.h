#pragma once
// Host-side stores filled by the packet parser. The parser (one feeding
// thread at a time) is their only writer. Readers:
//   - SampleRing: ReadFrames on the acquisition thread, CaptureLeadRecords
//     on the window thread. framesWritten is released after a frame's
//     samples are stored, so a reader that acquires it sees them.
//   - ComplexStore / SummaryStore: the window thread, after acquiring the
//     slot's ready flag; the parser releases the flag once the slot is full.
// Everything has a fixed size: nothing here allocates after construction.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace zorv {

constexpr int kChannelCount = 17;
constexpr int kRingFrames = 2048;
constexpr int kSlotCount = 16;
constexpr int kComplexSamples = 240;
constexpr int kComplexWords = 243;  // 240 samples + 3 measurements
constexpr int kSummarySamples = 80;
constexpr int kSettlingFrames = 636;

struct SampleRing {
    std::int16_t samples[kChannelCount][kRingFrames] = {};
    // Frames stored since the last StartAcquisition (parser).
    std::atomic<std::uint32_t> framesWritten{0};
    // Frames consumed by ReadFrames (acquisition thread).
    std::atomic<std::uint32_t> framesRead{0};
};

struct ComplexStore {
    std::int16_t slot[kSlotCount][kComplexWords] = {};
    std::array<std::atomic<bool>, kSlotCount> ready{};
};

struct SummaryStore {
    struct Slot {
        std::uint8_t samples[kSummarySamples];
        std::int16_t values[3];  // ST displacement, ST slope, third value (tenths)
    };
    Slot slot[kSlotCount] = {};
    std::array<std::atomic<bool>, kSlotCount> ready{};
};

// The link owns exactly one of these.
struct LinkStores {
    SampleRing ring;
    std::atomic<std::uint16_t> statusWord{0};
    // Interval of the newest beat (parser); cleared when acquisition starts
    // and when the link fails, so a stale rate is never shown as live.
    std::atomic<std::uint16_t> lastBeatInterval{0};
    // Beats received since the program started (parser): lets the window
    // tell a steady rhythm from no beats at all.
    std::atomic<std::uint32_t> beatCount{0};
    ComplexStore complexes;
    SummaryStore summaries;
    // Held around every read-and-parse step and around the reset done by
    // StartAcquisition, so only one thread feeds or resets the parser.
    std::mutex parseMutex;
};

}  // namespace zorv
