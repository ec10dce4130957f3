#include "report/exam_prints.h"

#include "report/print_job.h"

namespace zorv::report {

ExamRegisterPrints::ExamRegisterPrints(const ReportSettings& settings, const ExamHeader& header,
                                       const UiTextTable& texts, std::function<std::unique_ptr<ReportDocument>()> open)
    : settings_(settings), header_(header), texts_(texts), open_(std::move(open)) {}

ExamRegisterPrints::~ExamRegisterPrints() { EndPartialSheet(); }

void ExamRegisterPrints::EndPartialSheet() {
    sheets_.ClosePartial();
    if (doc_) doc_->End();
    doc_.reset();
}

void ExamRegisterPrints::PrintSnapshot(int number, const SnapshotFile& snapshot) {
    if (!doc_) {
        // A new document: whatever the sheet state kept belongs to the one
        // that ended.
        sheets_.ClosePartial();
        doc_ = open_();
        if (!doc_) {
            unprinted_.push_back(number);
            return;
        }
    }
    const PageRenderer renderer(settings_, header_, texts_);
    RegisterPrinter printer(*doc_, renderer, sheets_, QTime::currentTime());
    printer.PrintSnapshot(snapshot, false);
    ++printed_;
    // A full page, or a quarter/half sheet that is now full, goes out.
    if (!sheets_.PartialOpen()) {
        doc_->End();
        doc_.reset();
    }
}

}  // namespace zorv::report
