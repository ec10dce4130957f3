#include "exam/exam_records_port.h"

#include "acquisition/monitor_session.h"
#include "common/cp1252.h"

namespace zorv {

ExamRecordsPort::ExamRecordsPort(const ExamRecordsContext& context, const InExamSettings& settings)
    : context_(context),
      records_(std::make_unique<InExamRecords>(context.header, context.results, static_cast<InExamHost&>(*this),
                                               context.errors, context.sound, context.texts, context.workingSet)) {
    records_->SetSettings(settings);
    // The window sends the Y criterion with Y offset 18 for "J + 60 ms", else 24.
    y_ = settings.yCriterion == 1 ? 18 : 24;
}

ExamRecordsPort::~ExamRecordsPort() { StopPrinting(); }

bool ExamRecordsPort::TakeSnapshot(bool longKind, bool, const RecordMoment& at) {
    if (beforeRecord) beforeRecord();
    at_ = at;
    const SnapshotOutcome o = records_->TakeSnapshot(longKind);
    return o == SnapshotOutcome::Stored || o == SnapshotOutcome::FileFailed;
}

void ExamRecordsPort::AddGraphPoint(const RecordMoment& at) {
    if (beforeRecord) beforeRecord();
    at_ = at;
    records_->AddGraphPoint();
}

void ExamRecordsPort::ToggleFreeze(const RecordMoment& at) {
    at_ = at;
    records_->Freeze();
}

void ExamRecordsPort::SetPressure(bool systolic, const QString& digits) {
    PressureEntry& p = records_->Pressures();
    QString typed;
    for (const QChar ch : digits)
        if (p.AcceptKey(ch.unicode())) typed += ch;
    if (systolic)
        p.LeaveSystolic(typed);
    else
        p.LeaveDiastolic(typed);
    PressuresChanged();
}

bool ExamRecordsPort::EnterShownPressures(const QString& ps, const QString& pd, bool check) {
    PressureEntry& p = records_->Pressures();
    const bool changed = p.Enter(ps, pd);
    if (check || changed) p.CheckOrder();
    if (changed) PressuresChanged();
    return changed;
}

void ExamRecordsPort::StartPrinting(SnapshotPrintSink& sink, UiThreadCaller& caller, bool printDuringExam) {
    if (printer_) return;
    printer_ = std::make_unique<TImpThread>(PrintThreadContext{records_->StoredCounter(), records_->PrintedCounter(),
                                                               context_.workingSet, context_.errors, context_.texts,
                                                               sink, caller});
    printer_->SetPrintDuringExam(printDuringExam);
    printer_->Start();
}

void ExamRecordsPort::StopPrinting() {
    if (printer_) printer_->Stop();
    printer_.reset();
}

ExamMoment ExamRecordsPort::Moment() const {
    ExamMoment m;
    m.phase = static_cast<int>(at_.phase);
    m.stageLabel = Cp1252Decode(at_.label);
    m.minutes = at_.examMinutes;
    m.seconds = at_.examSeconds;
    m.heartRate = context_.monitor ? context_.monitor->HeartRateShown() : context_.protocol.CurrentHeartRate();
    return m;
}

SnapshotDisplayState ExamRecordsPort::DisplayState() const {
    SnapshotDisplayState s;
    if (context_.monitor) {
        s.leads = context_.monitor->Context().leads;
        s.offsets = context_.monitor->Offsets();
        s.deriv13 = context_.monitor->Context().deriv13;
    }
    s.leads.threeLead = at_.threeLead;
    s.paperSpeed50 = paperSpeed50_;
    s.isoOffset = iso_;
    s.jOffset = j_;
    s.yOffset = y_;
    return s;
}

bool ExamRecordsPort::CaptureLeadRecords(LeadRecordBlock& block) { return context_.protocol.CaptureLeadRecords(block); }

std::uint64_t ExamRecordsPort::RecordingBytePosition() const {
    if (context_.monitor) return context_.monitor->RecordingBytePosition();
    return recordingPosition ? recordingPosition() : 0;
}

bool ExamRecordsPort::Frozen() const { return context_.monitor ? context_.monitor->Frozen() : frozen_; }

void ExamRecordsPort::SetFrozen(bool on) {
    if (context_.monitor)
        context_.monitor->SetFreeze(on);
    else
        frozen_ = on;
}

}  // namespace zorv
