#pragma once
// The live link of an open exam window, without the window: the start
// sequence (initial settings, zero off, acquisition start, recording files,
// acquisition thread), the exam timer's 26-slot cycle of 100 ms (heart rate
// with its 4 s rule, zero deadline and lead-off at the even slots, link
// supervision at slots 1 and 13, averaged beats requested at 23 and read at
// 24 and 25), recording errors brought to the operator, and the stop. The
// exam window binds its controls to it and paints from it; the command-line
// tool drives the same object headless.
//
// Thread contract: every method runs on the window thread (the thread that
// owns the session). The acquisition threads it starts (TMonThread) read
// frames, write the recording (the recording writer) and draw into the
// display sink (the drawing thread); the drawing sees the display controls
// only through the settings box, which the session publishes after each
// tick and the window after each control change (PublishDisplaySettings).
// Write errors and frames the recording could not keep up with are read
// from their atomic counters at each tick and brought to the operator here.

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "acquisition/acquisition_thread.h"
#include "acquisition/lead_controls.h"
#include "acquisition/leads.h"
#include "acquisition/recording.h"

namespace zorv {

class AmplifierConnection;
class Clock;
class ErrorDisplay;
class LinkProtocol;
class LinkSettings;
class Sleeper;
class UiTextTable;
struct LinkStores;
struct LinkState;

// What the live link of an exam window needs of the workstation.
struct MonitorContext {
    LinkState& link;
    LinkStores& stores;
    LinkProtocol& protocol;
    AmplifierConnection& connection;
    LinkSettings& settings;
    LeadDisplayState& leads;  // kept by the workstation from one window to the next
    ErrorDisplay& errors;
    const UiTextTable& texts;
    const Clock& clock;
    Sleeper& sleeper;
    QString workingSet;  // host folder of TMP; empty: nothing is recorded
    int deriv13 = 0;     // the configured 13th lead
    // The exam's continuous recording as the exam start opened it (kept open
    // by the exam from one opening of the window to the next): the session
    // writes into it as it is, never opens, truncates or closes it, and
    // commits it when it stops. nullptr: the session keeps its own, which
    // continues the files in workingSet (never truncates them).
    RecordingFiles* recording = nullptr;
};

class MonitorSession {
  public:
    // display: where the drawing thread draws (nullptr: nowhere).
    MonitorSession(const MonitorContext& context, DisplaySink* display);
    ~MonitorSession();
    MonitorSession(const MonitorSession&) = delete;
    MonitorSession& operator=(const MonitorSession&) = delete;

    // The exam window opens: settings, zero off, acquisition, recording
    // (UiText 36 for each file that cannot be created), the thread, tick 0.
    void Start();
    // The window closes: the thread ends, acquisition stops, files close.
    void Stop();
    bool Running() const { return running_; }

    // One slot of the exam timer; call every 100 ms. Safe to re-enter from
    // an error bar's event loop: the supervisor is not entered twice.
    void Tick();
    int NextSlot() const { return tick_; }

    // The exam session sets the phase: the lead mode follows the 3-lead
    // condition (Modop, phase, recovery choice); onLeadModeChanged tells
    // the window to rename its buttons.
    void ApplyExamPhase(int modop, int phase, bool recoveryChoiceThirteen);
    std::function<void()> onLeadModeChanged;

    // The operator's controls (window thread); publish after each change.
    LeadControls& Controls() { return *controls_; }
    TraceOffsets& Offsets() { return offsets_; }
    void PublishDisplaySettings() { box_.Publish(context_.leads, offsets_); }
    void SetFreeze(bool on);
    bool Frozen() const { return flags_.freeze.load(std::memory_order_acquire); }

    // What the window shows.
    int HeartRateShown() const { return heartRateShown_; }
    int LastMeasuredHeartRate() const { return lastMeasuredRate_; }
    const LeadOffView& LeadOff() const { return leadOff_; }
    bool HaveBeats() const { return haveBeats_; }
    bool HaveBeatValues() const { return haveValues_; }
    const std::uint8_t (&BeatSamples() const)[13][80] { return beatSamples_; }
    const std::int16_t (&BeatValues() const)[13][3] { return beatValues_; }

    // Byte position in the recording of the moment now (for marks): while
    // running, where the frames read so far will sit once written, even
    // while the disk lags behind the link.
    std::uint64_t RecordingBytePosition() const {
        return running_ ? 2 * thread_->Writer().HandedFrames() : recording_.BytePosition();
    }
    RecordingFiles& Recording() { return recording_; }
    const RecordingFiles& Recording() const { return recording_; }
    TMonThread& Thread() { return *thread_; }
    MonitorFlags& Flags() { return flags_; }
    const MonitorContext& Context() const { return context_; }

    static constexpr int kHeartRateHoldMs = 4000;

  private:
    void UpdateHeartRate();
    void CheckRecording();

    MonitorContext context_;
    class NullSink;
    std::unique_ptr<DisplaySink> nullSink_;
    TraceOffsets offsets_;
    DisplaySettingsBox box_;
    std::unique_ptr<LeadControls> controls_;
    RecordingFiles ownRecording_;
    RecordingFiles& recording_;  // the exam's (context) or ownRecording_
    MonitorFlags flags_;
    std::unique_ptr<TMonThread> thread_;
    bool running_ = false;
    int tick_ = 0;

    int heartRateShown_ = 0;
    int lastMeasuredRate_ = 0;
    std::uint32_t beatsSeen_ = 0;
    std::int64_t lastBeatMs_ = 0;
    LeadOffView leadOff_;
    std::uint8_t beatSamples_[13][80] = {};
    std::int16_t beatValues_[13][3] = {};
    bool haveBeats_ = false, haveValues_ = false;
    // Window thread: recording errors already brought to the operator.
    std::uint64_t reportedWriteErrors_ = 0;
    std::uint64_t reportedOverflow_ = 0;
    bool recordingBehindShown_ = false;
    bool recordingFailing_ = false;
    std::int64_t lastRecordingLogMs_ = 0;
};

}  // namespace zorv
