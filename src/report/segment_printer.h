#pragma once
// Recording printouts made one at a time from the recording analysis window
// (TfrmReport2): a 13-lead segment on a page of its own, a 3-lead segment on
// a half sheet, or one strip in one of five slots. Half sheets and strips
// share the sheet state with the quarter-sheet registers, so a sheet stays
// open (its document unfinished) until it is full or another print ends it.

#include <QString>
#include <functional>
#include <memory>

#include "report/page_renderer.h"
#include "report/sheet_state.h"

namespace zorv::report {

class SegmentPrinter {
  public:
    // `open` starts a new portrait document (printer or PDF); nullptr when
    // none can be had (nothing is printed then).
    SegmentPrinter(const PageRenderer& renderer, std::function<std::unique_ptr<ReportDocument>()> open);
    ~SegmentPrinter();

    // Mode 2: ends a pending partial sheet, then the page as a document of its own.
    void PrintSegment13(const SegmentData& s);
    // Mode 6 and mode 3. Return true when the sheet is complete (printed);
    // false when it waits for more (the caller says so with UiText 694).
    bool PrintSegmentHalf(const SegmentData& s, bool threeLeadMode);
    bool PrintStrip(const std::int16_t* samples, int lead, const QString& label, int gain, int minute, int second);
    // Ends a pending partial sheet (before any other single-page print).
    void EndPartialSheet();
    bool Pending() const { return doc_ != nullptr; }
    SheetState& Sheets() { return sheets_; }

  private:
    QPainter* Sheet(bool newSheet);  // nullptr when no document could be opened
    const PageRenderer& renderer_;
    std::function<std::unique_ptr<ReportDocument>()> open_;
    SheetState sheets_;
    std::unique_ptr<ReportDocument> doc_;
    QTime now_ = QTime::currentTime();
};

}  // namespace zorv::report
