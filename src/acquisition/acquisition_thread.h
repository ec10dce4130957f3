#pragma once
// TMonThread: the worker that keeps the ECG flowing while the exam window is
// open. In a loop it reads frames from the link, appends the raw samples to
// the recording, converts them to display values by sensitivity and lead
// mode, and hands them to the display. It runs at the highest priority the
// system grants and allocates nothing in its loop.
//
// Thread contract: the flags are written by the window thread and read here
// (atomics, a stale read costs one block). The display settings are read as
// one snapshot per block from their box. The display sink is called only
// from this thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/leads.h"
#include "acquisition/recording.h"
#include "link/frame_block.h"

namespace zorv {

class Sleeper;

// What the acquisition thread needs of the display controls for one block.
struct DisplaySettings {
    LeadDisplayState leads;
    TraceOffsets offsets;
};

// The display settings handed from the window thread, which owns and
// changes them, to the acquisition thread, which takes one snapshot per
// block and never reads them mid-draw. Publish: window thread, after every
// change. Take: acquisition thread. The mutex is held only for the copy.
class DisplaySettingsBox {
  public:
    void Publish(const LeadDisplayState& leads, const TraceOffsets& offsets) {
        std::lock_guard lock(mutex_);
        value_.leads = leads;
        value_.offsets = offsets;
    }
    void Take(DisplaySettings* out) const {
        std::lock_guard lock(mutex_);
        *out = value_;
    }

  private:
    mutable std::mutex mutex_;
    DisplaySettings value_;
};

// The drawing steps of the live display, called with display values and the
// block's settings snapshot.
class DisplaySink {
  public:
    virtual ~DisplaySink() = default;
    virtual void Start() {}
    virtual void DrawStrip(const FrameBlock& display, const std::array<std::int16_t, 14>& lastDisplayFrame,
                           const DisplaySettings& settings) = 0;
    virtual void DrawPanels(const FrameBlock& display, const std::array<std::int16_t, 14>& lastDisplayFrame,
                            const DisplaySettings& settings) = 0;
    // The block's columns are drawn; readNs: steady-clock time the block was
    // read from the link (for latency measurement).
    virtual void Present(std::int64_t readNs) = 0;
};

struct MonitorFlags {
    std::atomic<bool> windowActive{false};
    std::atomic<bool> windowClosing{false};
    std::atomic<bool> freeze{false};
    std::atomic<bool> measurementsOpen{false};
};

// Converts a block in place to display values (0..255) by the divisors of
// the lead state: channels 0..13 in 13-lead display; in 3-lead display
// channels 0, 1, 2, 3, 8 and 13, the others keep their raw samples.
void ConvertToDisplay(FrameBlock& block, const LeadDisplayState& leads);

class TMonThread {
  public:
    TMonThread(FrameReader& reader, RecordingFiles& recording, DisplaySink& display,
               const DisplaySettingsBox& settings, MonitorFlags& flags, Sleeper& sleeper);
    ~TMonThread();

    // Starts the loop on its own thread (windowActive must be set).
    void Start();
    // Runs the loop on the calling thread until windowActive is cleared.
    void Run();
    void Join();

    const std::array<std::int16_t, 14>& LastDisplayFrame() const { return lastDisplay_; }
    std::uint64_t FramesHandled() const { return frames_.load(std::memory_order_relaxed); }
    // "real-time", "nice" or "normal": what the system granted.
    const char* PriorityGranted() const { return priority_.load(); }

    // One pass of the loop (tests drive it directly).
    void Pass();

  private:
    void RaisePriority();

    FrameReader& reader_;
    RecordingFiles& recording_;
    DisplaySink& display_;
    const DisplaySettingsBox& settingsBox_;
    DisplaySettings settings_;  // this block's snapshot (acquisition thread)
    MonitorFlags& flags_;
    Sleeper& sleeper_;
    std::unique_ptr<FrameBlock> block_;
    std::array<std::int16_t, 14> lastDisplay_{};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<const char*> priority_{"normal"};
    std::thread thread_;
};

}  // namespace zorv
