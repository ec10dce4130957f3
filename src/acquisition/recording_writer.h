#pragma once
// The recording's own thread. The link-reading thread hands each block's raw
// samples to a ring and goes back to the link; the recording-writer thread
// takes them from the ring and does everything that may wait on the disk:
// the 13 pwrite calls per batch, the periodic fdatasync commits, the holes
// left for frames the link lost, and the write errors (counted in the
// RecordingFiles, where the window thread reads them as before).
//
// Thread contract: Hand and Handed on the link-reading thread only (the
// producer). Start and Stop on the thread that owns the acquisition (the
// window thread), with the reader not running; between them the writer
// thread alone calls Drain and touches the RecordingFiles. Drain may be
// called on the owning thread instead while no writer thread runs (tests,
// the no-allocation check). The counters are atomics any thread may read.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "acquisition/recording.h"
#include "common/spsc_ring.h"
#include "common/wake_signal.h"
#include "link/frame_block.h"

namespace zorv {

// One frame on its way to the recording: the 13 recorded channels, and the
// frames missing just before it (the zero line in the files).
struct RecordFrame {
    std::uint32_t gapBefore = 0;
    std::uint16_t noSamples = 0;  // 1: a gap alone, no frame (the end of a run)
    std::int16_t channel[13] = {};
};

class RecordingWriter {
  public:
    explicit RecordingWriter(RecordingFiles& recording);
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Overflow policy of the ring. It is sized for a disk that stalls for
    // 5 s (600 B/s x 13 files = 1500 frames) and holds 2048 frames, 6.8 s.
    // It never drops a queued frame. A frame that finds it full (a stall
    // past 6.8 s) is not written: it is counted in OverflowFrames and
    // carried as gapBefore of the next frame that fits, so the files keep
    // a hole of exactly its length (the zero line, a gap mark like a link
    // overrun's) and recording time stays byte offset / 600. At Stop a gap
    // still waiting for a frame is written as a gap alone.
    static constexpr std::uint32_t kRingFrames = 2048;
    // The writer is woken once this many frames were handed since it was
    // last woken: at every block, so the files lag the link by a block. A
    // crash (kill -9, which leaves what was written in the system's cache)
    // loses at most what the ring holds, normally nothing; a power loss at
    // most the last commit as well. Batching would save little: the 13
    // writes of a block cost microseconds, off the reader's thread.
    static constexpr std::uint32_t kWakeFrames = 1;

    // Link-reading thread: the raw samples of a block (before any scaling).
    // Never blocks, never allocates; does nothing while recording is off.
    void Hand(const FrameBlock& block);

    // Owning thread: resets the commit count, takes the recording's length
    // as the hand-off position and starts the writer thread.
    void Start();
    // Owning thread, reader stopped: the writer writes what is queued (and
    // a gap still waiting), then ends.
    void Stop();
    bool Running() const { return thread_.joinable(); }

    // Writes what the ring holds (writer thread, or the owning thread while
    // no writer thread runs). Returns the frames taken from the ring.
    std::uint32_t Drain();
    // Writes a gap still waiting for a frame (owning thread, reader stopped).
    void FlushPendingGap();

    // Called on the writer before each batch goes to the files (tests stall
    // the disk with it). Set before Start.
    void SetBeforeWrite(std::function<void()> hook) { beforeWrite_ = std::move(hook); }

    // The recording's length in frames once everything handed so far is
    // written (gaps and holes included): where a mark placed now belongs,
    // even while the disk lags. Valid from Start; any thread.
    std::uint64_t HandedFrames() const { return handed_.load(std::memory_order_acquire); }

    std::uint64_t OverflowFrames() const { return overflowFrames_.load(std::memory_order_relaxed); }
    std::uint32_t Queued() const { return ring_->Size(); }

  private:
    void Loop();
    void Push(const RecordFrame& frame);

    RecordingFiles& recording_;
    std::unique_ptr<SpscRing<RecordFrame, kRingFrames>> ring_;
    std::unique_ptr<FrameBlock> block_;  // the writer's batch
    std::function<void()> beforeWrite_;
    // Producer side (link-reading thread).
    std::uint32_t pendingGap_ = 0;
    std::uint32_t sinceWake_ = 0;
    std::atomic<std::uint64_t> overflowFrames_{0};
    std::atomic<std::uint64_t> handed_{0};
    // Wakes the writer: bumped by the producer, waited on by the writer.
    WakeSignal wake_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zorv
