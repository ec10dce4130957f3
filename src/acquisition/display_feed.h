#pragma once
// The live display's feed. The link-reading thread cuts each block into
// screen columns (3 frames each, raw samples of channels 0..13) and pushes
// them into a ring; the drawing thread takes them, converts them to display
// values by the settings of the moment and draws them into the display
// sink. The reader never waits for the drawing: the drawing thread shares
// no lock with it (only the display's own lock with the window thread, and
// the settings box's with the window thread).
//
// Thread contract: Hand on the link-reading thread only (the producer).
// Start and Stop on the owning (window) thread while the reader is not
// running; between them the drawing thread alone calls Drain and the sink's
// drawing steps. Drain may be called on the owning thread instead while no
// drawing thread runs (tests, the no-allocation check). LastDisplayFrame is
// the drawing side's. The counters are atomics any thread may read.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "common/spsc_ring.h"
#include "common/wake_signal.h"
#include "link/frame_block.h"

namespace zorv {

class DisplaySettingsBox;
class DisplaySink;
struct DisplaySettings;
struct MonitorFlags;

// One screen column: 3 frames of channels 0..13 and the time its block was
// read from the link (steady clock, ns).
struct DisplayColumn {
    std::int16_t frames[3][14];
    std::int64_t readNs;
};

class DisplayFeed {
  public:
    DisplayFeed(DisplaySink& sink, const DisplaySettingsBox& settings, const MonitorFlags& flags);
    ~DisplayFeed();
    DisplayFeed(const DisplayFeed&) = delete;
    DisplayFeed& operator=(const DisplayFeed&) = delete;

    // Overflow policy of the ring: 512 columns, 5.1 s of signal. The reader
    // always pushes; a drawing side that falls a whole ring behind (a window
    // thread holding the display) loses the oldest columns, counted in
    // DroppedColumns, and goes on from the oldest still in the ring: the
    // screen shows the newest signal, never an old one late.
    static constexpr std::uint32_t kRingColumns = 512;

    // Link-reading thread: the raw frames of a block, read at readNs. Frames
    // short of a column wait for the next block.
    void Hand(const FrameBlock& block, std::int64_t readNs);

    // Owning thread: clears the pictures (display Start) and starts the
    // drawing thread.
    void Start();
    // Owning thread, reader stopped: the drawing thread draws what is
    // queued and ends.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Draws every queued column (drawing thread, or the owning thread while
    // no drawing thread runs). Returns the columns drawn.
    std::uint32_t Drain();

    const std::array<std::int16_t, 14>& LastDisplayFrame() const { return lastDisplay_; }
    std::uint64_t DroppedColumns() const { return ring_->Dropped(); }
    std::uint64_t ColumnsDrawn() const { return drawn_.load(std::memory_order_relaxed); }

  private:
    void Loop();

    DisplaySink& sink_;
    const DisplaySettingsBox& settingsBox_;
    const MonitorFlags& flags_;
    std::unique_ptr<SpscLatestRing<DisplayColumn, kRingColumns>> ring_;
    // Producer side (link-reading thread): a column being filled.
    DisplayColumn partial_{};
    int partialFrames_ = 0;
    // Drawing side.
    std::unique_ptr<FrameBlock> block_;
    std::unique_ptr<DisplaySettings> settings_;
    std::array<std::int16_t, 14> lastDisplay_{};
    std::atomic<std::uint64_t> drawn_{0};
    WakeSignal wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zorv
