#pragma once
// The page renderer: draws report pages with QPainter in hundredths of a
// millimetre from the paper's top-left corner (y grows downwards) on any
// paged device — QPrinter for paper, QPdfWriter for PDF files — or on a
// QImage for the 900 x 1200 preview. The printer path (paper and PDF) adds
// the footer and the dotted grid inside the strip boxes; the preview has
// neither.

#include <QColor>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QTime>
#include <memory>
#include <vector>

#include "exam/exam_header.h"
#include "report/report_data.h"

namespace zorv {
class UiTextTable;
}

namespace zorv::report {

// Page geometry in 0.01 mm.
constexpr double kLeftMargin = 1400;
constexpr double kTopMargin = 800;
constexpr double kHeaderBand = 2000;
constexpr double kPrintableWidth = 19000;
constexpr double kBoxWidth = 6000;
constexpr double kBoxHeight = 4000;
constexpr double kColumnPitch = 6500;
constexpr double kLongWidth = 12500;
constexpr double kLongHeight = 3000;
constexpr double kComplexWidth = 3000;
constexpr int kMaxPolylinePoints = 750;

double SensitivityScale(const QString& text);       // 0.01 mm per amplifier count
double HalfSampleValue(const std::int16_t* s, int i, int count);  // sample i + 1/2
QColor LeadColour(int lead, bool blackWhite);

// Where the drawn pages go: begins the first sheet, starts a new page for
// every later sheet, and sets the painter to 0.01 mm units.
class ReportDocument {
  public:
    // A paged device (QPrinter with full-page mode, QPdfWriter with zero
    // margins); printerPath adds footer and grid.
    ReportDocument(QPagedPaintDevice& device, bool printerPath);
    // The same on a device the document owns (ended before it is freed).
    ReportDocument(std::unique_ptr<QPagedPaintDevice> device, bool printerPath);
    // A single preview image (one sheet only; no footer, no grid).
    explicit ReportDocument(QImage& preview, bool letter);
    ~ReportDocument();
    QPainter& StartSheet();
    bool HasSheet() const { return started_; }
    QPainter& Painter() { return painter_; }
    bool PrinterPath() const { return printerPath_; }
    int PageNumber() const { return pageNumber_; }
    void End();

  private:
    void SetUnits();
    std::unique_ptr<QPagedPaintDevice> owned_;
    QPaintDevice* device_;
    QPagedPaintDevice* paged_ = nullptr;
    QPainter painter_;
    bool printerPath_;
    bool started_ = false;
    bool letter_ = false;
    int pageNumber_ = 0;
};

// Draws pages of one exam.
class PageRenderer {
  public:
    PageRenderer(const ReportSettings& settings, const ExamHeader& header, const UiTextTable& texts);

    // Logo, header lines and, on the printer path, the footer. `titleLine`
    // replaces line 2 (letter half-sheet form) when not empty.
    void DrawFrame(QPainter& p, bool printerPath, int pageNumber, const QTime& now, bool registerPage,
                   bool longRegister, bool letterHalfForm = false) const;
    // Letter paper, half-sheet register: one line replaces header line 2 and
    // the title line.
    bool LetterHalfForm(const SnapshotRecord& h) const { return settings_.letter && h.Tipo == 6; }
    QString LetterHalfLine(const SnapshotRecord& h) const;
    // The centred title of a register page (or the letter half-sheet line).
    void DrawTitle(QPainter& p, const SnapshotRecord& h, bool corrected) const;
    QString TitleText(const SnapshotRecord& h, bool corrected) const;

    // One lead's samples in one box: `first` is the first sample index of
    // the 1500, as many samples as fit the box at the snapshot's paper speed.
    void DrawStrip(QPainter& p, const QRectF& box, const std::int16_t* samples, int first, int lead,
                   const QString& label, const QString& sensitivity, bool speed50, bool grid,
                   int count = kSnapshotSamples) const;
    void DrawComplex(QPainter& p, const QRectF& box, const std::int16_t* complex, int lead,
                     const QString& sensitivity, bool grid) const;

    // Register pages of a snapshot, drawn on the sheet already started.
    void DrawQuick13(QPainter& p, const SnapshotData& s, bool corrected, bool grid) const;           // kind 2
    void DrawLong13OnePage(QPainter& p, const SnapshotData& s, bool grid) const;                     // kind 3
    void DrawLong13TwoPage(QPainter& p, const SnapshotData& s, int sheet, bool corrected, bool grid) const;
    void DrawQuarter(QPainter& p, const SnapshotData& s, int slot, bool grid) const;                 // kind 5
    void DrawHalf(QPainter& p, const SnapshotData& s, int slot, bool grid) const;                    // kind 6

    // A recorded segment (.RGA) laid out as the quick 13-lead page.
    void DrawSegment(QPainter& p, const SegmentData& s, bool grid) const;
    // The continuous recording of one lead, first page: `samples` from the
    // start of the file (at most 44 rows of 9000).
    // Recording printouts of a 7.5-s window: the 3-lead half-sheet layout
    // (half 0 or 1) and one strip in slot 0-4 with its line under it.
    void DrawSegmentHalf(QPainter& p, const SegmentData& s, int half, bool threeLeadMode, bool grid) const;
    void DrawSingleStrip(QPainter& p, const std::int16_t* samples, int lead, const QString& label, int gain,
                         int minute, int second, int slot, bool grid) const;
    void DrawRecordingPage(QPainter& p, const std::int16_t* samples, qint64 count, const QString& leadLabel,
                           int lead) const;
    // A printed page of the recording analysis at scale s (1, 2 or 4): 11s
    // rows of s x 2250 samples at 25/s mm/s, `samples` from absolute row
    // `firstRow`, amplitude by its text ("2N ", " N ", "N/2", "N/4", "N/8").
    // The first page at scale 4 and "N/4" is the page above.
    void DrawRecordingRows(QPainter& p, const std::int16_t* samples, qint64 count, const QString& leadLabel,
                           int lead, int scale, const QString& amplitude, qint64 firstRow) const;

    QString QuickInfoLine(const SnapshotRecord& h, bool corrected) const;
    QString ThreeLeadInfoLine(const SnapshotRecord& h) const;
    // Leads of a 3-lead register: the 13th lead (lead 0 in 3-lead mode
    // outside rest and other exams), D2 and V2.
    std::array<int, 3> ThreeLeads(const SnapshotRecord& h) const;
    const ReportSettings& Settings() const { return settings_; }

  private:
    double FirstRowY() const;
    void DrawText(QPainter& p, double x, double y, double size, const QString& text,
                  Qt::Alignment align = Qt::AlignLeft) const;
    QString LeadLabel(const SnapshotRecord& h, int lead) const;
    QString Sensitivity(const SnapshotRecord& h, int lead) const;
    void DrawLogo(QPainter& p) const;
    void DrawMarkPicture(QPainter& p, const QRectF& box) const;

    ReportSettings settings_;
    ExamHeader header_;
    const UiTextTable& texts_;
};

// Text helpers of the fixed-width printf forms.
QString Fixed(const QString& s, int width);   // "%-w.ws"
QString Cut(const QString& s, int width);     // "%.ws"
QString RightFixed(const QString& s, int width);  // "%w.ws"
bool PressureEntered(const SnapshotRecord& h);

}  // namespace zorv::report
