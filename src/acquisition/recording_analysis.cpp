/*
 * Shows one lead of a recording as pages of stacked rows and keeps the operator's view state:
 * scale, row, lead, per-file gains, the 7.5-s selection and the chosen mark. Activate runs first,
 * opening the reader, resetting that state and reading the marks. Drawing reads each row through
 * the reader, reduces each column to a vertical segment and overlays the selection marker by
 * exclusive-or; printing, the strip and the stand-alone record read the same reader with the
 * current lead, gains and selection.
 */
#include "acquisition/recording_analysis.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <memory>

#include "acquisition/leads.h"
#include "common/error_display.h"
#include "common/extra_texts.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"
#include "report/report_data.h"

namespace zorv {

namespace {

constexpr QRgb kTrace = 0xFF00FFFF;   // cyan
constexpr QRgb kMarkerXor = 0x00FFFF00;  // yellow, exclusive-or

}  // namespace

// Exercise tests get both reports plus finish and its hint in setup mode 0 and only finish in mode
// 1; other exams get the two reports in mode 0; any other combination shows none.
AnalysisButtons ButtonsFor(int examKind, int setupMode) {
    AnalysisButtons b;
    if (examKind == kExerciseTest && setupMode == 0) {
        b.textReport = b.freeReport = b.finish = b.finishHint = true;
    } else if (examKind == kExerciseTest && setupMode == 1) {
        b.finish = true;
    } else if (examKind == kOtherExam && setupMode == 0) {
        b.textReport = b.freeReport = true;
    }
    return b;
}

// Scale picks the row (1, 2, anything else as 4) and gain the column (1, 4, anything else as 2):
// scale 2 with gain 4 reads row 1, column 2, "N/4".
QString PrintedAmplitudeText(int scale, int gain) {
    static const char* const texts[3][3] = {
        {"2N ", " N ", "N/2"}, {" N ", "N/2", "N/4"}, {"N/2", "N/4", "N/8"}};
    const int s = scale == 1 ? 0 : scale == 2 ? 1 : 2;
    const int g = gain == 1 ? 0 : gain == 4 ? 2 : 1;
    return QString::fromLatin1(texts[s][g]);
}

QString ReplaceStandAloneText(const UiTextTable& texts, const QString& name) {
    if (IsSpanishTable(texts))
        return QStringLiteral("Ya existe un registro suelto de este segundo (%1). ¿Reemplazarlo?").arg(name);
    return QStringLiteral("Já existe um registro avulso deste segundo (%1). Substituí-lo?").arg(name);
}

RecordingAnalysis::RecordingAnalysis(RecordingAnalysisContext context) : ctx_(std::move(context)) { gains_.fill(2); }

bool RecordingAnalysis::ThreeLeadMode() const { return ctx_.header.Tipo == kExerciseTest && ctx_.header.Modop == 1; }

void RecordingAnalysis::Activate() {
    reader_.Open(ctx_.source);
    if (!reader_.IsOpen(12)) ctx_.errors.ShowErrorMessage(ctx_.texts.Text(36));
    lead_ = ThreeLeadMode() && reader_.IsOpen(0) ? 0 : 12;
    gains_.fill(2);
    scale_ = 4;
    row_ = 0;
    selectedMark_ = -1;
    // This runs after scale and row are reset, so the click's raw value of minus kWindowSamples is
    // clamped up to the page's first byte, 0.
    ClickAt(0, 0);
    marks_ = ReadRecordingMarks(ctx_.source.marks, ctx_.stageToKmh);
}

// The bar shows only when the recording fills a page; at scale 4 a page is 360000 samples and a
// row 9000, so 369000 samples give a maximum of (369000 - 360000) / 9000 + 1 = 2.
ScrollRange RecordingAnalysis::Scroll() const {
    ScrollRange r;
    const std::int64_t total = TotalSamples();
    r.visible = total >= PageSamples();
    r.maximum = r.visible ? static_cast<int>((total - PageSamples()) / RowSamples() + 1) : 0;
    r.singleStep = 1;
    r.pageStep = 10 * scale_;
    return r;
}

QString RecordingAnalysis::TimeCaption() const { return ctx_.texts.Text(scale_ == 1 ? 73 : 74); }

// A row lasts 7.5 s times the scale. Scale 1 labels every second row in seconds (row 4 shows 30);
// scales 2 and 4 label in rounded minutes, every fourth row at scale 2 (row 8 is 120 s, (120 + 30)
// / 60 = 2) and every second row but the top one at scale 4.
std::vector<TimeLabel> RecordingAnalysis::TimeLabels() const {
    std::vector<TimeLabel> labels;
    const int h = RowHeight();
    for (int k = 0; k < RowsPerPage(); ++k) {
        const std::int64_t r = std::int64_t{row_} + k;
        const int y = k * h + h / 2;
        if (scale_ == 1 && r % 2 == 0)
            labels.push_back({y, QString::asprintf("%4d", static_cast<int>(r * 15 / 2))});
        else if (scale_ == 2 && r % 4 == 0)
            labels.push_back({y, QString::asprintf("%4d", static_cast<int>((15 * r + 30) / 60))});
        else if (scale_ == 4 && r % 2 == 0 && k != 0)
            labels.push_back({y, QString::asprintf("%4d", static_cast<int>((30 * r + 30) / 60))});
    }
    return labels;
}

std::vector<int> RecordingAnalysis::TickRows() const {
    std::vector<int> ys;
    for (int k = 0; k < RowsPerPage(); ++k) ys.push_back(k * RowHeight() + RowHeight() / 2);
    return ys;
}

std::vector<PageColumn> RecordingAnalysis::PageColumns() const {
    std::vector<PageColumn> columns;
    const int s = scale_;
    const int per = 3 * s;
    const int gain = gains_[lead_];
    std::vector<std::int16_t> buf(static_cast<std::size_t>(RowSamples()));
    columns.reserve(static_cast<std::size_t>(RowsPerPage()) * kPageWidth);
    for (int k = 0; k < RowsPerPage(); ++k) {
        const std::int64_t first = (std::int64_t{row_} + k) * RowSamples();
        const std::int64_t n = reader_.Read(lead_, first, buf.data(), RowSamples());
        if (n <= 0) break;  // the end of the file
        // The baseline is the row's middle: at scale 4, row 1 sits at 690 / 40 + 690 / 80 = 17 + 8
        // = 25.
        const int base = kPageHeight * k / (10 * s) + kPageHeight / (20 * s);
        // Values are divided by 9 times the gain, clamped to ±400, divided by the scale and drawn
        // upward from the baseline.
        auto y = [&](int v) { return base - std::clamp(v / (gain * 9), -400, 400) / s; };
        // At most 750 columns of 3s samples each; samples left over from a short read that do not
        // fill a column are not drawn.
        const int count = static_cast<int>(std::min<std::int64_t>(kPageWidth, n / per));
        for (int j = 0; j < count; ++j) {
            const std::int16_t* c = buf.data() + j * per;
            // A column lying wholly above or below the previous column's last sample is stretched
            // from that sample, so consecutive segments join without gaps.
            const int prev = j == 0 ? c[0] : c[-1];
            const auto [lo, hi] = std::minmax_element(c, c + per);
            int a = *lo, b = *hi;
            if (*lo >= prev) a = prev, b = *hi;
            else if (*hi <= prev) a = prev, b = *lo;
            const int ya = y(a), yb = y(b);
            columns.push_back({j, std::min(ya, yb), std::max(ya, yb)});
        }
        if (n < RowSamples()) break;
    }
    return columns;
}

// The selection spans kWindowSamples samples from selection_ / 2; each row it overlaps gets a
// piece from the column holding its start to the column past its end, rounded up, at least one
// column wide.
std::vector<MarkerPiece> RecordingAnalysis::Marker() const {
    std::vector<MarkerPiece> pieces;
    const std::int64_t start = selection_ / 2, end = start + kWindowSamples;
    const int per = 3 * scale_;
    for (int k = 0; k < RowsPerPage(); ++k) {
        const std::int64_t rowStart = (std::int64_t{row_} + k) * RowSamples();
        const std::int64_t a = std::max(start, rowStart), b = std::min(end, rowStart + RowSamples());
        if (a >= b) continue;
        const int x1 = static_cast<int>((a - rowStart) / per);
        const int x2 = static_cast<int>((b - rowStart + per - 1) / per);
        pieces.push_back({x1, k * RowHeight(), std::max(1, x2 - x1), RowHeight()});
    }
    return pieces;
}

QImage RecordingAnalysis::PageImage() const {
    QImage img(kPageWidth, kPageHeight, QImage::Format_RGB32);
    img.fill(Qt::black);
    for (const PageColumn& c : PageColumns()) {
        for (int y = std::max(c.y1, 0); y <= std::min(c.y2, kPageHeight - 1); ++y)
            reinterpret_cast<QRgb*>(img.scanLine(y))[c.x] = kTrace;
    }
    auto flip = [&img](int x, int y) {
        if (x < 0 || y < 0 || x >= kPageWidth || y >= kPageHeight) return;
        reinterpret_cast<QRgb*>(img.scanLine(y))[x] ^= kMarkerXor;
    };
    // Flipping by exclusive-or keeps the outline visible over trace and background; a piece one
    // pixel high or wide skips its second edge, since a second flip would cancel the first.
    for (const MarkerPiece& m : Marker()) {
        const int right = m.x + m.width - 1, bottom = m.y + m.height - 1;
        for (int x = m.x; x <= right; ++x) {
            flip(x, m.y);
            if (bottom != m.y) flip(x, bottom);
        }
        for (int y = m.y + 1; y < bottom; ++y) {
            flip(m.x, y);
            if (right != m.x) flip(right, y);
        }
    }
    return img;
}

void RecordingAnalysis::ClampSelection() {
    // The upper bound is applied after the page start, so near the end of the recording the
    // selection may start before the page shown.
    const std::int64_t upper = 2 * TotalSamples() - kWindowBytes;
    selection_ = std::max(selection_, PageFirstByte());
    selection_ = std::min(selection_, upper);
    // A recording shorter than the window selects from its start.
    selection_ = std::max<std::int64_t>(selection_, 0);
}

void RecordingAnalysis::ClickAt(int x, int y) {
    const int k = std::clamp(y, 0, kPageHeight - 1) / RowHeight();
    const int row = std::min(k, RowsPerPage() - 1);
    const int column = std::clamp(x, 0, kPageWidth - 1);
    // Row k starts s x kWindowBytes bytes after the page start and each column is 6s bytes;
    // subtracting kWindowSamples bytes, half a window, centres the window on the click: scale 4,
    // row 0, column 100 gives 2400 - 2250 = 150.
    selection_ = PageFirstByte() + std::int64_t{scale_} * row * kWindowBytes + std::int64_t{column} * 6 * scale_ -
                 kWindowSamples;
    ClampSelection();
    selectedMark_ = -1;
}

void RecordingAnalysis::SetSelection(std::int64_t bytes) {
    selection_ = std::max<std::int64_t>(bytes, 0) & ~std::int64_t{1};
}

void RecordingAnalysis::SetScale(int scale) {
    if (scale != 1 && scale != 2 && scale != 4) return;
    if (scale == scale_) return;
    // The page keeps its time position: row 10 at scale 4 (40 windows in) becomes row 20 at scale
    // 2.
    row_ = static_cast<int>(std::int64_t{row_} * scale_ / scale);
    scale_ = scale;
}

void RecordingAnalysis::SetRow(int row) { row_ = std::max(row, 0); }

bool RecordingAnalysis::ChooseLead(int file) {
    if (!reader_.IsOpen(file)) return false;
    // In three-lead mode only files with a caption, D01, D02 and D08, can be chosen.
    if (ThreeLeadMode() && LeadCaptions()[file].isEmpty()) return false;
    lead_ = file;
    return true;
}

void RecordingAnalysis::SetGain(int gain) {
    if (gain != 1 && gain != 2 && gain != 4) return;
    gains_[lead_] = gain;
}

std::array<QString, kRecordingFileCount> RecordingAnalysis::LeadCaptions() const {
    std::array<QString, kRecordingFileCount> captions;
    if (ThreeLeadMode()) {
        captions[0] = QString::fromLatin1(C5LeadName(ctx_.deriv13));
        captions[1] = QStringLiteral("D2M");
        captions[7] = QStringLiteral("V2M");
        return captions;
    }
    // File Dk (k = 1..12) holds lead position k - 1; D13 the 13th lead.
    for (int f = 0; f < kRecordingFileCount; ++f)
        captions[f] = QString::fromStdString(LeadName(f, false, ctx_.deriv13)).trimmed();
    return captions;
}

std::array<QString, kRecordingFileCount> RecordingAnalysis::LeadNames() const {
    std::array<QString, kRecordingFileCount> names;
    const bool three = ThreeLeadMode();
    for (int p = 0; p < kRecordingFileCount; ++p) {
        std::string n = three ? LeadName(p, true, ctx_.deriv13) : std::string();
        if (n.empty()) n = LeadName(p, false, ctx_.deriv13);
        names[p] = QString::fromStdString(n);
    }
    return names;
}

QStringList RecordingAnalysis::MarkColumns() const {
    const UiTextTable& t = ctx_.texts;
    return {QStringLiteral("N."), t.Text(367), t.Text(113), t.Text(489), t.Text(548), t.Text(549)};
}

void RecordingAnalysis::ChooseMark(int i) {
    if (i < 0 || i >= static_cast<int>(marks_.size())) return;
    selectedMark_ = i;
    const std::int64_t position = marks_[i].position;
    selection_ = position;
    const std::int64_t rowBytes = std::int64_t{scale_} * kWindowBytes;
    const std::int64_t pageBytes = PageSamples() * 2;
    // The page scrolls only when the mark is off it: before it, to the mark's row; past its end,
    // to the lowest row whose page reaches the mark.
    if (position < PageFirstByte() && row_ > 0) row_ = static_cast<int>(position / rowBytes);
    if (pageBytes + PageFirstByte() < position)
        row_ = static_cast<int>((position - pageBytes + rowBytes - 1) / rowBytes);
}

RecordingAnalysis::PagePrint RecordingAnalysis::PrintedPage(std::int64_t firstRow) const {
    PagePrint p;
    p.firstRow = firstRow;
    p.scale = scale_;
    p.amplitude = PrintedAmplitudeText(scale_, gains_[lead_]);
    p.leadLabel = LeadCaptions()[lead_];
    p.leadPosition = ThreeLeadMode() ? 0 : lead_;
    // A printed page holds 11s rows, one more per ten than the screen page; samples are trimmed to
    // what was read, so the last page may be short or empty.
    const std::int64_t want = 11LL * scale_ * RowSamples();
    p.samples.resize(static_cast<std::size_t>(want));
    const std::int64_t got = reader_.Read(lead_, firstRow * RowSamples(), p.samples.data(), want);
    p.samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
    return p;
}

std::vector<std::int64_t> RecordingAnalysis::AllPrintedPageRows() const {
    std::vector<std::int64_t> rows;
    // At scale 1 with 30000 samples pages start at rows 0 and 11 (24750 < 30000) but not 22.
    for (std::int64_t r = 0; r * RowSamples() < TotalSamples(); r += 11LL * scale_) rows.push_back(r);
    return rows;
}

std::vector<std::int16_t> RecordingAnalysis::StripSamples() const {
    std::vector<std::int16_t> s(kWindowSamples);
    reader_.ReadPadded(lead_, selection_ / 2, s.data(), kWindowSamples);
    return s;
}

void RecordingAnalysis::FillSegment(report::SegmentData& out) const {
    StandAloneRecordInput in;
    in.selection = selection_;
    in.leadNames = LeadNames();
    in.gains = gains_;
    // The pointer refers into marks_, so it is valid only while the marks stay as they are.
    in.mark = selectedMark_ >= 0 ? &marks_[static_cast<std::size_t>(selectedMark_)].entry : nullptr;
    FillStandAloneRecord(reader_, in, out);
}

QString RecordingAnalysis::StandAlonePath() const {
    return QDir(ctx_.workingSetHost).filePath(StandAloneRecordName(selection_));
}

bool RecordingAnalysis::SaveStandAlone() {
    const QString name = StandAloneRecordName(selection_);
    const QString path = StandAlonePath();
    if (QFileInfo::exists(path) &&
        ctx_.errors.Ask(ctx_.texts.Text(47), ReplaceStandAloneText(ctx_.texts, name)) != Answer::Yes)
        return false;
    auto segment = std::make_unique<report::SegmentData>();
    FillSegment(*segment);
    if (!report::WriteSegment(path, *segment)) {
        ctx_.errors.ShowErrorMessage(ctx_.texts.Text(291) + (QStringLiteral("TMP\\") + name).left(16));
        return false;
    }
    ctx_.errors.ShowMessage(ctx_.texts.Text(47), QStringLiteral("Registro avulso salvo."));
    return true;
}

void RecordingAnalysis::Finish() {
    // Nothing is stored outside setup mode 0 or without a store function.
    if (ctx_.setupMode == 0 && ctx_.storeReached) ctx_.storeReached(ctx_.results);
}

void PrintRecordingPages(const RecordingAnalysis& analysis, const report::PageRenderer& renderer,
                         report::ReportDocument& doc, bool all) {
    const std::vector<std::int64_t> rows =
        all ? analysis.AllPrintedPageRows() : std::vector<std::int64_t>{analysis.Row()};
    // One time of day is taken for all sheets, so every frame shows the same time.
    const QTime now = QTime::currentTime();
    for (const std::int64_t row : rows) {
        const RecordingAnalysis::PagePrint page = analysis.PrintedPage(row);
        QPainter& p = doc.StartSheet();
        renderer.DrawFrame(p, doc.PrinterPath(), doc.PageNumber(), now, false, false);
        renderer.DrawRecordingRows(p, page.samples.data(), static_cast<qint64>(page.samples.size()), page.leadLabel,
                                   page.leadPosition, page.scale, page.amplitude, page.firstRow);
    }
}

}  // namespace zorv
