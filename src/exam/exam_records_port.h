#pragma once
// The in-exam records as the exam session calls them: ties InExamRecords
// to the live link (captures, heart rate, recording position, display state
// and freeze of the MonitorSession) and runs the print thread. The exam
// window and zorv88-tool attach one to their ExamSession.
//
// Thread contract: window thread, except the print thread it starts (see
// print_thread.h).

#include <QString>
#include <functional>
#include <memory>

#include "exam/exam_session.h"
#include "exam/in_exam_records.h"
#include "exam/print_thread.h"

namespace zorv {

class MonitorSession;

struct ExamRecordsContext {
    ExamHeader& header;
    ExamResults& results;
    LinkProtocol& protocol;   // captures; the heart rate when there is no monitor
    MonitorSession* monitor;  // nullptr headless: no display state, freeze kept here
    ErrorDisplay& errors;
    Sound& sound;
    const UiTextTable& texts;
    QString workingSet;                 // host folder of TMP
    std::function<void()> saveRecords;  // writes TMP\ROS.001 and TMP\RES.001
};

class ExamRecordsPort final : public InExamRecordsPort, private InExamHost {
  public:
    ExamRecordsPort(const ExamRecordsContext& context, const InExamSettings& settings);
    ~ExamRecordsPort() override;

    // The session's commands.
    bool TakeSnapshot(bool longKind, bool automatic, const RecordMoment& at) override;
    void AddGraphPoint(const RecordMoment& at) override;
    void ToggleFreeze(const RecordMoment& at) override;
    // Typed digits as if entered into the box and the box left: keys other
    // than digits are refused with the beep and left out.
    void SetPressure(bool systolic, const QString& digits) override;
    // Both pressure boxes as they show, stored at once (the window's boxes
    // are the pressures the operator sees); PS below PD is reported when
    // `check` is set (a box was left) or a value changed. True when a value
    // changed.
    bool EnterShownPressures(const QString& ps, const QString& pd, bool check);
    void PressureRepeatTick() override {
        if (records_->Pressures().RepeatSlot()) PressuresChanged();
    }
    bool Busy() const override { return records_->InProgress(); }
    int SnapshotsStored() const override { return records_->Stored(); }
    bool PrintsWaiting() const override { return records_->PrintsPending(); }
    void DropWaitingPrints() override { records_->DropPendingPrints(); }

    InExamRecords& Records() { return *records_; }

    // The print thread: started when the exam window is first activated,
    // stopped when it closes. printDuringExam: ImpRegDurExame = 0.
    void StartPrinting(SnapshotPrintSink& sink, UiThreadCaller& caller, bool printDuringExam);
    void StopPrinting();
    TImpThread* PrintThread() { return printer_.get(); }

    // The end of the exam window: TMP\MARCA.001.
    bool WriteMarkTable() const { return records_->Marks().Write(context_.workingSet); }

    // What the window keeps and the records copy into every snapshot.
    void SetPaperSpeed50(bool on) { paperSpeed50_ = on; }
    void SetPointOffsets(int iso, int j, int y) {
        iso_ = iso;
        j_ = j;
        y_ = y;
    }
    // Window hooks (all optional).
    // Just before a snapshot or graph point, manual or automatic: the window
    // stores the pressures its boxes show.
    std::function<void()> beforeRecord;
    std::function<void()> onWaitBox;
    std::function<bool()> measurementWindowOpen;
    std::function<void()> reopenMeasurementWindow;
    std::function<void()> refreshMeasurementWindow;
    std::function<void()> onPressuresChanged;
    // Headless runs that record without a MonitorSession: the current byte
    // position of their GRAVA.D01, so that marks point into the recording.
    std::function<std::uint64_t()> recordingPosition;

  private:
    // InExamHost.
    ExamMoment Moment() const override;
    SnapshotDisplayState DisplayState() const override;
    bool ThreeLeadMode() const override { return at_.threeLead; }
    bool CaptureLeadRecords(LeadRecordBlock& block) override;
    std::uint64_t RecordingBytePosition() const override;
    bool Frozen() const override;
    void SetFrozen(bool on) override;
    void ShowWaitBox() override {
        if (onWaitBox) onWaitBox();
    }
    bool MeasurementWindowOpen() const override { return measurementWindowOpen && measurementWindowOpen(); }
    void ReopenMeasurementWindow() override {
        if (reopenMeasurementWindow) reopenMeasurementWindow();
    }
    void RefreshMeasurementWindow() override {
        if (refreshMeasurementWindow) refreshMeasurementWindow();
    }
    void PressuresChanged() override {
        if (onPressuresChanged) onPressuresChanged();
    }
    void SaveExamRecords() override {
        if (context_.saveRecords) context_.saveRecords();
    }

    ExamRecordsContext context_;
    std::unique_ptr<InExamRecords> records_;
    std::unique_ptr<TImpThread> printer_;
    RecordMoment at_;      // the moment of the command being served
    bool frozen_ = false;  // headless only
    bool paperSpeed50_ = false;
    int iso_ = 24, j_ = 24, y_ = 24;
};

}  // namespace zorv
