/*
 * Builds a monitor, in-exam records and an exam session, passing each the ones built before it,
 * and destroys them session first, then records, then monitor. StartMonitor has to come before
 * StartRecords and StartSession, because each of those copies monitor_.get() at the moment it is
 * called.
 */
#include "exam/exam_run.h"

#include <utility>

namespace zorv {

ExamRun::ExamRun() = default;

ExamRun::~ExamRun() {
    // Explicitly in order, whatever the members' order becomes.
    session_.reset();
    records_.reset();
    monitor_.reset();
}

MonitorSession& ExamRun::StartMonitor(const MonitorContext& context, DisplaySink* display) {
    monitor_ = std::make_unique<MonitorSession>(context, display);
    return *monitor_;
}

// The monitor pointer is written into this copy of the context, so the value is null when
// StartMonitor was never called.
ExamRecordsPort& ExamRun::StartRecords(ExamRecordsContext context, const InExamSettings& settings, bool newExam) {
    context.monitor = monitor_.get();
    records_ = std::make_unique<ExamRecordsPort>(context, settings);
    if (newExam)
        records_->Records().StartExam();
    else
        records_->Records().ResumeExam();
    return *records_;
}

ExamSession& ExamRun::StartSession(ExamSessionContext context, const ExamSettings& settings, ExamSetup setup,
                                   InExamRecordsPort* recordsFront) {
    context.monitor = monitor_.get();
    // A front given here receives the session's record commands; otherwise the port built here
    // receives them, or nothing if StartRecords was not called.
    context.records = recordsFront ? recordsFront : records_.get();
    session_ = std::make_unique<ExamSession>(context, settings, std::move(setup));
    return *session_;
}

void ExamRun::EndSession() { session_.reset(); }

}  // namespace zorv
