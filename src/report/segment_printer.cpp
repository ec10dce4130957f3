#include "report/segment_printer.h"

namespace zorv::report {

SegmentPrinter::SegmentPrinter(const PageRenderer& renderer, std::function<std::unique_ptr<ReportDocument>()> open)
    : renderer_(renderer), open_(std::move(open)) {}

SegmentPrinter::~SegmentPrinter() { EndPartialSheet(); }

void SegmentPrinter::EndPartialSheet() {
    sheets_.ClosePartial();
    if (doc_) doc_->End();
    doc_.reset();
}

QPainter* SegmentPrinter::Sheet(bool newSheet) {
    if (newSheet || !doc_) {
        if (doc_) doc_->End();
        doc_ = open_ ? open_() : nullptr;
        // No printer: nothing is drawn and no sheet stays pending (the
        // opener has told the operator).
        if (!doc_) {
            sheets_.ClosePartial();
            return nullptr;
        }
        QPainter& p = doc_->StartSheet();
        renderer_.DrawFrame(p, doc_->PrinterPath(), doc_->PageNumber(), now_, false, false);
        return &p;
    }
    return &doc_->Painter();
}

void SegmentPrinter::PrintSegment13(const SegmentData& s) {
    EndPartialSheet();
    QPainter* p = Sheet(true);
    if (p == nullptr) return;
    renderer_.DrawSegment(*p, s, doc_->PrinterPath());
    EndPartialSheet();
}

bool SegmentPrinter::PrintSegmentHalf(const SegmentData& s, bool threeLeadMode) {
    if (sheets_.Quarters() > 0) EndPartialSheet();
    const SheetDecision d = sheets_.Place(Placement::Half, -1);
    QPainter* p = Sheet(d.newSheet);
    if (p == nullptr) return true;
    renderer_.DrawSegmentHalf(*p, s, d.slot, threeLeadMode, doc_->PrinterPath());
    if (d.sheetComplete) EndPartialSheet();
    return d.sheetComplete;
}

bool SegmentPrinter::PrintStrip(const std::int16_t* samples, int lead, const QString& label, int gain, int minute,
                                int second) {
    if (sheets_.Quarters() > 0) EndPartialSheet();
    const SheetDecision d = sheets_.Place(Placement::Strip, -1);
    QPainter* p = Sheet(d.newSheet);
    if (p == nullptr) return true;
    renderer_.DrawSingleStrip(*p, samples, lead, label, gain, minute, second, d.slot, doc_->PrinterPath());
    if (d.sheetComplete) EndPartialSheet();
    return d.sheetComplete;
}

}  // namespace zorv::report
