#pragma once
// One opening of the exam window without its widgets: the live link's
// MonitorSession, the in-exam records (ExamRecordsPort) on that monitor and
// the ExamSession that drives both. Each is optional: the bare monitor has
// only the first, the headless runs of zorv88-tool have no monitor, an exam
// without a header has no records. ExamRun builds them in that order, gives
// each the ones before it, and destroys them in the reverse order (the
// session ticks the monitor and hands its record commands to the records;
// the records capture from the monitor). The exam window and the tool's
// exam commands hold their exam in one.
//
// Thread contract: window thread (the monitor and the records start their
// own threads; see monitor_session.h and exam_records_port.h).

#include <memory>

#include "acquisition/monitor_session.h"
#include "exam/exam_records_port.h"
#include "exam/exam_session.h"

namespace zorv {

class ExamRun {
  public:
    ExamRun();
    ~ExamRun();
    ExamRun(const ExamRun&) = delete;
    ExamRun& operator=(const ExamRun&) = delete;

    // The live link, its acquisition thread drawing into `display` (nullptr:
    // nowhere). Before the records and the session.
    MonitorSession& StartMonitor(const MonitorContext& context, DisplaySink* display);
    // The in-exam records on the exam in memory, on the monitor when there
    // is one (the context's monitor is set here). `newExam`: the counters
    // and marks start empty; otherwise they go on from NumRegistros and
    // TMP\MARCA.001, as every later opening of the window does.
    ExamRecordsPort& StartRecords(ExamRecordsContext context, const InExamSettings& settings, bool newExam);
    // The exam session on the monitor and the records (the context's monitor
    // and records are set here); `recordsFront`, when given, takes the
    // session's record commands in front of the records (the tool's report
    // of each snapshot).
    ExamSession& StartSession(ExamSessionContext context, const ExamSettings& settings, ExamSetup setup,
                              InExamRecordsPort* recordsFront = nullptr);
    // The session ends (before the objects it was given go).
    void EndSession();

    // nullptr where not started.
    MonitorSession* Monitor() const { return monitor_.get(); }
    ExamRecordsPort* Records() const { return records_.get(); }
    ExamSession* Session() const { return session_.get(); }

  private:
    // Declared in the order they are built: destroyed in the reverse one.
    std::unique_ptr<MonitorSession> monitor_;
    std::unique_ptr<ExamRecordsPort> records_;
    std::unique_ptr<ExamSession> session_;
};

}  // namespace zorv
