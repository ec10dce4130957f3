#include "acquisition/monitor_session.h"

#include <QLoggingCategory>
#include <cstring>

#include "acquisition/link_settings.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"
#include "link/connection.h"
#include "link/link_protocol.h"
#include "link/link_state.h"
#include "link/stores.h"

Q_DECLARE_LOGGING_CATEGORY(zorvAcq)

namespace zorv {

class MonitorSession::NullSink final : public DisplaySink {
  public:
    void DrawStrip(const FrameBlock&, const std::array<std::int16_t, 14>&, const DisplaySettings&) override {}
    void DrawPanels(const FrameBlock&, const std::array<std::int16_t, 14>&, const DisplaySettings&) override {}
    void Present(std::int64_t) override {}
};

MonitorSession::MonitorSession(const MonitorContext& context, DisplaySink* display)
    : context_(context), recording_(context.recording ? *context.recording : ownRecording_) {
    if (!display) {
        nullSink_ = std::make_unique<NullSink>();
        display = nullSink_.get();
    }
    controls_ = std::make_unique<LeadControls>(context_.leads, context_.protocol, context_.errors, context_.texts,
                                               context_.clock);
    controls_->SetDeriv13(context_.deriv13);
    thread_ = std::make_unique<TMonThread>(context_.connection, recording_, *display, box_, flags_, context_.sleeper);
    PublishDisplaySettings();
}

MonitorSession::~MonitorSession() { Stop(); }

void MonitorSession::Start() {
    if (running_) return;
    context_.settings.InitialSettings();
    controls_->OnExamActivate();
    context_.protocol.Zero(false);
    context_.protocol.StartAcquisition();
    context_.connection.BeginDelivery();
    // The exam's recording is written as the exam start left it; the
    // session's own goes on after what the files already hold. Reopening
    // the window never loses what an earlier opening recorded.
    if (!context_.recording && !context_.workingSet.isEmpty()) {
        for (const RecordingFiles::OpenFailure& f : recording_.Continue(context_.workingSet)) {
            qCWarning(zorvAcq) << "cannot open" << RecordingFiles::FileName(f.fileIndex) << std::strerror(f.error);
            context_.errors.ShowErrorMessage(context_.texts.Text(36) + QStringLiteral(": ") +
                                             RecordingFiles::FileName(f.fileIndex));
        }
    }
    // Failures an earlier opening already reported are not said again.
    reportedWriteErrors_ = recording_.WriteErrors();
    reportedOverflow_ = thread_->Writer().OverflowFrames();
    recordingFailing_ = false;
    recordingBehindShown_ = false;
    lastRecordingLogMs_ = 0;
    context_.link.failureReported.store(true, std::memory_order_release);
    heartRateShown_ = 0;
    beatsSeen_ = context_.stores.beatCount.load(std::memory_order_acquire);
    lastBeatMs_ = context_.clock.NowMs();
    haveBeats_ = haveValues_ = false;
    tick_ = 0;
    PublishDisplaySettings();
    flags_.windowActive.store(true, std::memory_order_release);
    flags_.windowClosing.store(false, std::memory_order_release);
    running_ = true;
    thread_->Start();
}

void MonitorSession::Stop() {
    if (!running_) return;
    running_ = false;
    flags_.windowClosing.store(true, std::memory_order_release);
    flags_.windowActive.store(false, std::memory_order_release);
    thread_->Join();
    context_.protocol.StopAcquisition();
    if (context_.recording)
        recording_.Commit();
    else
        recording_.Close();
    CheckRecording();
    context_.connection.DrainLog();
}

void MonitorSession::SetFreeze(bool on) { flags_.freeze.store(on, std::memory_order_release); }

void MonitorSession::UpdateHeartRate() {
    const std::int64_t now = context_.clock.NowMs();
    const std::uint32_t beats = context_.stores.beatCount.load(std::memory_order_acquire);
    if (beats != beatsSeen_) {
        beatsSeen_ = beats;
        lastBeatMs_ = now;
    }
    // A rate is live only while beats keep coming: the last interval of a
    // heart that stopped, or of a link that stalled, is not a rate.
    const int hr = now - lastBeatMs_ > kHeartRateHoldMs ? 0 : context_.protocol.CurrentHeartRate();
    if (hr == 0) {
        if (heartRateShown_ != 0 && now - lastBeatMs_ > kHeartRateHoldMs) heartRateShown_ = 0;
        return;
    }
    heartRateShown_ = hr;
    lastMeasuredRate_ = hr;
    controls_->OnHeartRate(hr);
}

void MonitorSession::CheckRecording() {
    const std::uint64_t behind = thread_->Writer().OverflowFrames();
    if (behind != reportedOverflow_) {
        // The disk stalled longer than the recording's ring holds: those
        // frames are a hole of their length (the time base holds), and the
        // operator is told once per opening, the log at each new loss.
        const bool firstLoss = reportedOverflow_ == 0 || !recordingBehindShown_;
        reportedOverflow_ = behind;
        qCWarning(zorvAcq) << "continuous recording: the disk did not keep up;" << behind << "frames ("
                           << behind / 300.0 << "s) left as the zero line";
        if (firstLoss) {
            recordingBehindShown_ = true;
            context_.errors.ShowErrorMessage(context_.texts.Text(65) + QStringLiteral(": ") +
                                             RecordingBehindText(context_.texts));
        }
    }
    const std::uint64_t errors = recording_.WriteErrors();
    const std::int64_t now = context_.clock.NowMs();
    if (errors == reportedWriteErrors_) {
        // Writes go through again after a failure: said once in the log.
        if (recordingFailing_ && now - lastRecordingLogMs_ >= 1000) {
            recordingFailing_ = false;
            qCInfo(zorvAcq) << "continuous recording: writes go through again after" << errors
                            << "failures; what was lost reads as the zero line";
        }
        return;
    }
    const bool first = reportedWriteErrors_ == 0;
    reportedWriteErrors_ = errors;
    recordingFailing_ = true;
    const std::uint64_t frame = recording_.FirstFailedFrame();
    // Logged at the first failure and then every 10 s while it lasts, not
    // at every tick.
    if (first || now - lastRecordingLogMs_ >= 10000) {
        lastRecordingLogMs_ = now;
        qCWarning(zorvAcq) << "continuous recording: write failed" << errors << "times, first at frame" << frame
                           << "(" << frame / 300 << "s):" << std::strerror(recording_.LastWriteErrno());
    }
    // Shown once; the recording keeps trying and keeps its time base: what
    // could not be written reads as the zero line.
    if (first)
        context_.errors.ShowErrorMessage(QStringLiteral("%1: %2").arg(
            context_.texts.Text(65), QString::fromLocal8Bit(std::strerror(recording_.LastWriteErrno()))));
}

void MonitorSession::Tick() {
    // The slot moves on first, so a tick re-entered from an error bar's
    // event loop does the next slot's work instead of repeating this one.
    const int t = tick_;
    tick_ = (t + 1) % 26;
    if (t % 2 == 0 && t <= 22) {
        UpdateHeartRate();
        controls_->Tick(t);
        leadOff_ = EvaluateLeadOff(static_cast<std::uint16_t>(context_.protocol.CurrentStatusWord()),
                                   context_.leads.threeLead, context_.leads.shown);
    }
    if (t == 1 || t == 13) context_.connection.LinkSupervisor();
    if (t == 23) context_.protocol.RequestSummaries();
    if (t == 24 && context_.protocol.FetchSummarySamples(beatSamples_)) haveBeats_ = true;
    if (t == 25 && context_.protocol.FetchSummaryValues(beatValues_)) haveValues_ = true;
    context_.connection.DrainLog();
    CheckRecording();
    PublishDisplaySettings();
}

void MonitorSession::ApplyExamPhase(int modop, int phase, bool recoveryChoiceThirteen) {
    const bool three = ThreeLeadDisplay(modop, phase, recoveryChoiceThirteen);
    if (three == context_.leads.threeLead) return;
    controls_->SetLeadMode(three, true);
    PublishDisplaySettings();
    if (onLeadModeChanged) onLeadModeChanged();
}

}  // namespace zorv
