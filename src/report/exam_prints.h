#pragma once
// The registers printed one at a time while an exam goes on (the print
// thread hands each to the window thread): a page of its own for the 13-lead
// kinds, and quarter or half sheets for the 3-lead kinds. The sheet state
// lives across these prints, so a sheet of quarter or half registers stays
// open (its document unfinished) until it is full or another print ends it.

#include <QTime>
#include <functional>
#include <memory>
#include <vector>

#include "exam/exam_header.h"
#include "exam/print_thread.h"
#include "report/page_renderer.h"
#include "report/sheet_state.h"

namespace zorv::report {

class ExamRegisterPrints final : public SnapshotPrintSink {
  public:
    // `open` starts a new portrait document (the default printer, or a PDF
    // file); `header` is read at each print (exam number, patient, Modop).
    ExamRegisterPrints(const ReportSettings& settings, const ExamHeader& header, const UiTextTable& texts,
                       std::function<std::unique_ptr<ReportDocument>()> open);
    ~ExamRegisterPrints() override;

    // A register whose document could not be opened (no printer) is kept
    // in Unprinted().
    void PrintSnapshot(int number, const SnapshotFile& snapshot) override;
    // Ends a pending partial sheet (the exam window closes, or another
    // single-page print follows).
    void EndPartialSheet();
    bool Pending() const { return doc_ != nullptr; }
    int Printed() const { return printed_; }
    // The numbers of the registers that found no printer, in order.
    const std::vector<int>& Unprinted() const { return unprinted_; }
    SheetState& Sheets() { return sheets_; }

  private:
    ReportSettings settings_;
    const ExamHeader& header_;
    const UiTextTable& texts_;
    std::function<std::unique_ptr<ReportDocument>()> open_;
    SheetState sheets_;
    std::unique_ptr<ReportDocument> doc_;
    int printed_ = 0;
    std::vector<int> unprinted_;
};

}  // namespace zorv::report
