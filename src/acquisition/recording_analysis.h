#pragma once
// The recording analysis ("Gravação") without its window: one lead of the
// whole recording as pages of stacked rows, the 7.5-s selection, the scale,
// lead and gain menus, the mark table, the stand-alone record and what the
// prints are handed. TfrmAnaGrava binds its controls to this and paints the
// page image it draws; zorv88-tool drives the same object headless.
//
// Page geometry (drawing area 750 x 690): at scale s (1, 2 or 4) a page has
// 10s rows of s x 2250 samples (s x 7.5 s); column j of a row covers the
// 3s samples from j x 3s, drawn as one vertical segment. Byte offset b of
// any file is the time b / 600 s.

#include <QImage>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "acquisition/recording_reader.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv {

class ErrorDisplay;
class UiTextTable;

namespace report {
struct SegmentData;
class PageRenderer;
class ReportDocument;
}  // namespace report

constexpr int kPageWidth = 750;
constexpr int kPageHeight = 690;

// How the analysis window ends.
enum class AnalysisResult {
    Forward,  // "Avança": on to results and reports
    Back,     // "Volta": back to the exam, which appends to the same files
    Finish,   // "ENCERRAR": the exam ends now and is kept as incomplete
};

struct RecordingAnalysisContext {
    RecordingSource source;
    QString workingSetHost;  // where the stand-alone records are saved
    const ExamHeader& header;
    ExamResults& results;
    const UiTextTable& texts;
    ErrorDisplay& errors;
    int deriv13 = 0;
    int setupMode = 0;  // 0 new exam, 1 incomplete exam being edited, 2 review
    // Stage labels shown in km/h (UnVel); unset: as stored.
    std::function<QString(const QString&)> stageToKmh{};
    // What "ENCERRAR" stores of a new exam: the values reached (the current
    // stage's label and the exam clock). Unset: nothing is stored.
    std::function<void(ExamResults&)> storeReached{};
};

// One vertical segment of the page: column x, from y1 to y2 (y1 <= y2).
struct PageColumn {
    int x, y1, y2;
    bool operator==(const PageColumn&) const = default;
};
// A label of the time scale at the height y of its row's middle.
struct TimeLabel {
    int y;
    QString text;
};
// One piece of the selection marker (one per row it covers).
struct MarkerPiece {
    int x, y, width, height;
    bool operator==(const MarkerPiece&) const = default;
};
struct ScrollRange {
    bool visible = false;
    int maximum = 0, singleStep = 1, pageStep = 10;
};
// Which of the report and finish buttons the window shows.
struct AnalysisButtons {
    bool textReport = false;  // "Rel. Texto"
    bool freeReport = false;  // "Rel. Livre"
    bool finish = false;      // "ENCERRAR"
    bool finishHint = false;  // its hint "Salva como \"Exame Incompleto\""
};
AnalysisButtons ButtonsFor(int examKind, int setupMode);

// "Esta Página" / "Tudo": the printed-page amplitude text of a scale and
// gain ("2N ", " N ", "N/2", "N/4", "N/8").
QString PrintedAmplitudeText(int scale, int gain);

class RecordingAnalysis {
  public:
    explicit RecordingAnalysis(RecordingAnalysisContext context);

    // Opens the files (message 36 without D13), sets lead, gains (all "N"),
    // scale 4 and row 0, selects at (0, 0) and reads the marks.
    void Activate();
    const RecordingReader& Reader() const { return reader_; }

    // ---- state
    int Scale() const { return scale_; }
    int Lead() const { return lead_; }  // file 0..12 (12 = D13)
    int Gain(int file) const { return gains_[file]; }
    const std::array<int, kRecordingFileCount>& Gains() const { return gains_; }
    int Row() const { return row_; }
    std::int64_t Selection() const { return selection_; }
    int SelectedMark() const { return selectedMark_; }  // index into Marks(), -1 none
    std::int64_t TotalSamples() const { return reader_.TotalSamples(); }
    bool ThreeLeadMode() const;
    bool CanSave13() const { return reader_.AnyOpenOf12(); }

    // ---- geometry
    int RowsPerPage() const { return 10 * scale_; }
    int RowHeight() const { return kPageHeight / (10 * scale_); }
    std::int64_t RowSamples() const { return std::int64_t{scale_} * kWindowSamples; }
    std::int64_t PageFirstByte() const { return std::int64_t{scale_} * row_ * kWindowBytes; }
    std::int64_t PageSamples() const { return std::int64_t{scale_} * scale_ * 22500; }
    ScrollRange Scroll() const;
    QString TimeCaption() const;  // "seg" or "min"
    std::vector<TimeLabel> TimeLabels() const;
    std::vector<int> TickRows() const;  // y of each row's middle

    // ---- page
    std::vector<PageColumn> PageColumns() const;
    std::vector<MarkerPiece> Marker() const;
    QString SelectionTime() const { return RecordingTimeText(selection_); }
    // The page drawn: black, cyan trace, the yellow exclusive-or marker.
    QImage PageImage() const;

    // ---- operator commands
    void ClickAt(int x, int y);  // left button
    // A selection given as a byte offset (aligned down to a sample, not
    // below 0); the chosen mark stays chosen.
    void SetSelection(std::int64_t bytes);
    void SetScale(int scale);
    void SetRow(int row);
    // False (nothing changes) for a file that is not open.
    bool ChooseLead(int file);
    void SetGain(int gain);  // 1 "2N", 2 "N", 4 "N/2" of the lead shown

    // Lead menu: the caption of each file's item, empty for a hidden item.
    std::array<QString, kRecordingFileCount> LeadCaptions() const;
    // The names the stand-alone record carries for lead positions 0..12.
    std::array<QString, kRecordingFileCount> LeadNames() const;

    // ---- marks
    const std::vector<RecordingMark>& Marks() const { return marks_; }
    QStringList MarkColumns() const;  // the table's column captions
    void ChooseMark(int i);

    // ---- prints
    struct PagePrint {
        std::vector<std::int16_t> samples;  // from the page's first row
        std::int64_t firstRow = 0;
        int scale = 4;
        QString amplitude;  // PrintedAmplitudeText
        QString leadLabel;
        int leadPosition = 12;
    };
    // "Esta Página" (the printed page from the shown page's first row) and
    // "Tudo" (every printed page from row 0; 11s rows each).
    PagePrint PrintedPage(std::int64_t firstRow) const;
    std::vector<std::int64_t> AllPrintedPageRows() const;
    // "Imprime 1 tira": 2250 samples of the shown lead from the selection.
    std::vector<std::int16_t> StripSamples() const;
    // "Salva/Imprime 13": 2250 samples of every file (zeros for a closed
    // one) and the chosen mark's fields.
    void FillSegment(report::SegmentData& out) const;
    // Saves TMP\mm_ss.RGA of the selection. An existing record of the same
    // second is replaced only when the operator says yes. On failure shows
    // UiText 291 with the name; on success "Registro avulso salvo.".
    bool SaveStandAlone();
    QString StandAlonePath() const;

    // ---- the end of the window
    // "ENCERRAR": for a new exam, stores what was reached.
    void Finish();

  private:
    void ClampSelection();
    RecordingAnalysisContext ctx_;
    RecordingReader reader_;
    std::vector<RecordingMark> marks_;
    int scale_ = 4;
    int lead_ = 12;
    std::array<int, kRecordingFileCount> gains_{};
    int row_ = 0;
    std::int64_t selection_ = 0;
    int selectedMark_ = -1;
};

// "Esta Página" (the printed page from the shown page's first row) or, with
// `all`, "Tudo" (every printed page from row 0), each on a sheet of `doc`
// with the page frame. The shown row is not changed.
void PrintRecordingPages(const RecordingAnalysis& analysis, const report::PageRenderer& renderer,
                         report::ReportDocument& doc, bool all);

// The text asking before a stand-alone record of the same second is replaced.
QString ReplaceStandAloneText(const UiTextTable& texts, const QString& name);

}  // namespace zorv
