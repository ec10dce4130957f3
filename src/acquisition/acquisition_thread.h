#pragma once
// TMonThread: the workers that keep the ECG flowing while the exam window is
// open. The link-reading thread only reads frames from the link (the read
// parses them) and hands each block to two rings: one to the recording
// writer (RecordingWriter, its own thread: the 13 files, commits, holes and
// write errors) and one to the drawing (DisplayFeed, its own thread:
// conversion to display values by sensitivity and lead mode, and the
// drawing into the display sink). Nothing the reader does waits on the disk
// or on a lock the window thread takes; it runs at the highest priority the
// system grants and allocates nothing in its loop.
//
// Thread contract: Start and Join on the owning (window) thread. The flags
// are written by the window thread and read by the reader and the drawing
// thread (atomics, a stale read costs one block). The display settings are
// read by the drawing thread as one snapshot per batch from their box; the
// display sink is called only from the drawing thread. While the threads
// do not run, a test drives the reader with Pass and the two consumers with
// Settle on its own thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/display_feed.h"
#include "acquisition/leads.h"
#include "acquisition/recording.h"
#include "acquisition/recording_writer.h"
#include "link/frame_block.h"

namespace zorv {

class Sleeper;

// What the drawing needs of the display controls for one batch of columns.
struct DisplaySettings {
    LeadDisplayState leads;
    TraceOffsets offsets;
};

// The display settings handed from the window thread, which owns and
// changes them, to the drawing thread, which takes one snapshot per batch
// and never reads them mid-draw. Publish: window thread, after every
// change. Take: drawing thread. The mutex is held only for the copy; the
// link-reading thread never takes it.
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

// The drawing steps of the live display, called on the drawing thread with
// display values and the batch's settings snapshot.
class DisplaySink {
  public:
    virtual ~DisplaySink() = default;
    virtual void Start() {}
    virtual void DrawStrip(const FrameBlock& display, const std::array<std::int16_t, 14>& lastDisplayFrame,
                           const DisplaySettings& settings) = 0;
    virtual void DrawPanels(const FrameBlock& display, const std::array<std::int16_t, 14>& lastDisplayFrame,
                            const DisplaySettings& settings) = 0;
    // The batch's columns are drawn; readNs: steady-clock time its newest
    // block was read from the link (for latency measurement).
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

    // Starts the recording writer, the drawing thread and the reading loop
    // (windowActive must be set).
    void Start();
    // Waits for the reading loop to end (windowActive cleared), then lets
    // the writer write and the drawing draw what is queued, and ends them.
    void Join();

    // The drawing side's last display frame (read it after Settle or Join).
    const std::array<std::int16_t, 14>& LastDisplayFrame() const { return feed_.LastDisplayFrame(); }
    // Frames read from the link and handed on.
    std::uint64_t FramesHandled() const { return frames_.load(std::memory_order_relaxed); }
    // "real-time", "nice" or "normal": what the system granted.
    const char* PriorityGranted() const { return priority_.load(); }

    RecordingWriter& Writer() { return writer_; }
    const RecordingWriter& Writer() const { return writer_; }
    DisplayFeed& Feed() { return feed_; }
    const DisplayFeed& Feed() const { return feed_; }

    // One pass of the reading loop (tests drive it directly).
    void Pass();
    // Writes and draws what the passes handed on, on the calling thread
    // (only while Start has not started the threads).
    void Settle() {
        writer_.Drain();
        feed_.Drain();
    }

  private:
    void Run();
    void RaisePriority();

    FrameReader& reader_;
    MonitorFlags& flags_;
    Sleeper& sleeper_;
    RecordingWriter writer_;
    DisplayFeed feed_;
    std::unique_ptr<FrameBlock> block_;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<const char*> priority_{"normal"};
    std::thread thread_;
};

}  // namespace zorv
