/*
 * Renders the register viewer's images into QImages: the heart-rate and pressure bar graphs, the
 * snapshot page through the report renderer, and an enlarged thirteen-lead view. GraphBase paints
 * the shared background, grid rows, labels and time axis, and the two graph functions then fill
 * one bar per shown point with rectangles from the Bar helpers. DrawSnapshotPage maps the
 * snapshot's format code to one of the renderer's layouts. DrawSnapshotZoom draws a millimetre
 * grid in each fixed frame and two header lines. It then draws each lead through DrawLead, all
 * leads sharing one averaged-complex window start derived from the heart rate.
 */
#include "analysis/register_drawings.h"

#include <QFont>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/byte_record.h"
#include "common/cp1252.h"
#include "common/ui_text.h"
#include "report/page_renderer.h"

namespace zorv {
namespace {

const QColor kGraphBackground(255, 208, 160);

template <std::size_t N>
QByteArray Raw(const char (&f)[N]) {
    const std::string_view b = FieldBytes(f);
    return QByteArray(b.data(), static_cast<qsizetype>(b.size()));
}

int Number(const char* field, std::size_t width) { return static_cast<int>(LenientToLong(FieldBytes(field, width))); }

QFont SmallFont(int points) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSize(points);
    return f;
}

// `grey` holds the rows of up to five grid lines, and a zero entry draws no line. Label k is drawn
// just above row grey[k], so `yLabels` must not hold more than five entries.
QImage GraphBase(const QString& title, const std::array<int, 5>& grey, const QStringList& yLabels) {
    QImage img(kRegGraphWidth, kRegGraphHeight, QImage::Format_RGB32);
    img.fill(kGraphBackground);
    QPainter p(&img);
    p.setFont(SmallFont(7));
    const QFontMetrics fm(p.font());
    p.setPen(QColor(128, 128, 128));
    for (int k = 0; k < 5; ++k)
        if (grey[static_cast<std::size_t>(k)] > 0) p.drawLine(0, grey[static_cast<std::size_t>(k)], kRegGraphWidth, grey[static_cast<std::size_t>(k)]);
    p.setPen(Qt::black);
    // The base line sits at row 150, and every bar ends at row 149, directly on top of it.
    p.drawLine(0, 150, kRegGraphWidth, 150);
    p.drawText(5, 5 + fm.ascent(), title);
    for (int k = 0; k < yLabels.size(); ++k) {
        const int y = grey[static_cast<std::size_t>(k)];
        p.drawText(kRegGraphWidth - 4 - fm.horizontalAdvance(yLabels[k]), y - 2, yLabels[k]);
    }
    // Time labels 5 to 30 are centred every 100 pixels (k = 1 gives "5" at x 100), which is five
    // 20-pixel bar slots apart.
    for (int k = 1; k <= 6; ++k) {
        const QString label = QString::number(5 * k);
        p.drawText(100 * k - fm.horizontalAdvance(label) / 2, 151 + fm.ascent(), label);
    }
    return img;
}

// Clamping keeps a negative or oversized NumGraf from indexing past the graph arrays.
int PointsShown(const ExamResults& r) { return std::clamp<int>(r.NumGraf, 0, kPrimaryDataPoints); }

QRect BarRect(int left, int right, int value, int perUnitNum, int perUnitDen) {
    // From y = 149 - value * num / den down to the base line (150, excluded).
    const int top = std::clamp(149 - value * perUnitNum / perUnitDen, 0, 150);
    // QRect built from two points includes both corners, hence right - 1, so the bar covers
    // columns left to right - 1.
    return QRect(QPoint(left, top), QPoint(right - 1, 149));
}

}  // namespace

// Each point has a 20-pixel slot. The rate bar covers columns 15 to 24 of slot 0, and 200 bpm at
// 3/5 pixel each reaches row 29, next to the grid row labelled 200.
QRect RateBar(int i, int rate) { return BarRect(15 + 20 * i, 25 + 20 * i, rate, 3, 5); }
// The systolic bar is 12 pixels wide, and the diastolic bar is 4 pixels wide in the middle of the
// same slot. At half a pixel per mmHg, 250 reaches row 24.
QRect SystolicBar(int i, int ps) { return BarRect(14 + 20 * i, 26 + 20 * i, ps, 1, 2); }
QRect DiastolicBar(int i, int pd) { return BarRect(18 + 20 * i, 22 + 20 * i, pd, 1, 2); }

QImage DrawRateGraph(const ExamResults& w, const QByteArray& preExercise, const QByteArray& recovery) {
    QImage img = GraphBase(QStringLiteral("FC (BPM)"), {30, 60, 90, 120, 0},
                           {QStringLiteral("200"), QStringLiteral("150"), QStringLiteral("100"), QStringLiteral("50")});
    QPainter p(&img);
    for (int i = 0; i < PointsShown(w); ++i) {
        const QByteArray label = Raw(w.GrafFase[i]).trimmed();
        // Labels match only when the bytes are equal after trimming whitespace on both sides, and
        // a label matching neither is red.
        const QColor c = label == preExercise.trimmed() ? QColor(0, 0, 255)
                         : label == recovery.trimmed()  ? QColor(0, 128, 0)
                                                        : QColor(255, 0, 0);
        const int rate = Number(w.GrafFC[i], 4);
        // A rate of zero or less leaves the point's slot empty.
        if (rate > 0) p.fillRect(RateBar(i, rate), c);
    }
    return img;
}

QImage DrawPressureGraph(const ExamResults& w) {
    QImage img = GraphBase(QStringLiteral("PS PD(mmHg)"), {25, 50, 75, 100, 125},
                           {QStringLiteral("250"), QStringLiteral("200"), QStringLiteral("150"), QStringLiteral("100"),
                            QStringLiteral("50")});
    QPainter p(&img);
    for (int i = 0; i < PointsShown(w); ++i) {
        const int ps = Number(w.GrafPS[i], 4), pd = Number(w.GrafPD[i], 4);
        if (ps > 0) p.fillRect(SystolicBar(i, ps), QColor(0, 128, 128));
        // Drawn after the systolic bar, so the narrow yellow bar stays visible over the wide teal
        // one.
        if (pd > 0) p.fillRect(DiastolicBar(i, pd), QColor(255, 255, 0));
    }
    return img;
}

QImage DrawSnapshotPage(const report::PageRenderer& renderer, const SnapshotFile& s, bool corrected,
                        bool threeLeadExam) {
    QImage img(kRegDrawWidth, kRegDrawHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    report::ReportDocument doc(img, renderer.Settings().letter);
    const SnapshotRecord& h = s.header;
    int kind = h.Tipo;
    // Outside a three-lead exam, codes 5 and 6 fall back to the quick (2) and long (3) layouts.
    if (!threeLeadExam && kind == 5) kind = 2;
    if (!threeLeadExam && kind == 6) kind = 3;
    const bool longKind = kind == 3;
    QPainter& p = doc.StartSheet();
    // The frame is stamped with the current time, and is told to use one page only for a long page
    // when the settings ask for it.
    renderer.DrawFrame(p, false, 1, QTime::currentTime(), true, longKind && renderer.Settings().longOnePage,
                       renderer.LetterHalfForm(h));
    renderer.DrawTitle(p, h, corrected);
    switch (kind) {
        case 3:
            if (renderer.Settings().longOnePage) renderer.DrawLong13OnePage(p, s, false);
            else renderer.DrawLong13TwoPage(p, s, 0, corrected, false);
            break;
        case 5: renderer.DrawQuarter(p, s, 0, false); break;
        case 6: renderer.DrawHalf(p, s, 0, false); break;
        // Code 2 and every code not listed above land here.
        default: renderer.DrawQuick13(p, s, corrected, false); break;
    }
    // The document must be ended before the image is returned, because its painter draws into
    // `img`.
    doc.End();
    return img;
}

// Columns start at sample 1: column 279 reads samples 838 to 840, so `samples` needs at least 841
// entries, and sample 0 is never read.
std::array<DecimatedColumn, 280> DecimateStrip(const std::int16_t* samples) {
    std::array<DecimatedColumn, 280> out{};
    for (std::size_t x = 0; x < out.size(); ++x) {
        const int first = 1 + 3 * static_cast<int>(x);
        int lo = samples[first], hi = samples[first];
        for (int k = 1; k < 3; ++k) {
            lo = std::min<int>(lo, samples[first + k]);
            hi = std::max<int>(hi, samples[first + k]);
        }
        out[x] = {lo, hi};
    }
    return out;
}

int ZoomDivisor(const char (&s)[4]) {
    if (std::memcmp(s, "N/2", 3) == 0) return 36;
    // Only three bytes are compared, so the "2N" form matches a field whose third byte is NUL.
    // Against the default 18, a divisor of 36 halves the trace and 9 doubles it.
    if (std::memcmp(s, "2N ", 3) == 0 || std::memcmp(s, "2N", 3) == 0) return 9;
    return 18;
}

namespace {

void DrawMillimetreGrid(QPainter& p, const QRect& frame) {
    // 25 mm/s and one pixel per three samples: 100 pixels a second, so a
    // millimetre is 4 pixels; every fifth line (5 mm) is darker.
    const QColor fine(255, 210, 210), bold(240, 150, 150);
    // k counts lines from the frame's edge, so the first line and every fifth after it are bold.
    for (int k = 0, x = frame.left(); x <= frame.right(); x += 4, ++k) {
        p.setPen(k % 5 == 0 ? bold : fine);
        p.drawLine(x, frame.top(), x, frame.bottom());
    }
    for (int k = 0, y = frame.top(); y <= frame.bottom(); y += 4, ++k) {
        p.setPen(k % 5 == 0 ? bold : fine);
        p.drawLine(frame.left(), y, frame.right(), y);
    }
    p.setPen(Qt::black);
    // The outline is drawn last so it lies over the grid lines at the edges.
    p.drawRect(frame);
}

// Output longer than the 159 characters the buffer holds is cut off by snprintf, and the bytes are
// decoded as cp1252.
QString Printf(const char* format, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, args...);
    return Cp1252Decode(std::string_view(buf));
}

template <std::size_t N>
std::string Text(const char (&f)[N]) {
    return std::string(FieldBytes(f));
}

// One lead: strip in `strip`, averaged complex in `complex`, values below.
void DrawLead(QPainter& p, const SnapshotFile& s, int lead, const QRect& strip, const QRect& complex, int top,
              int height, int rateWindowStart) {
    const SnapshotRecord& h = s.header;
    char sens[4];
    std::memcpy(sens, h.Display.Sensibilidade[lead], 4);
    const int divisor = ZoomDivisor(sens);
    // The baseline is the lane's middle row. Positive values plot upward: with divisor 18, a value
    // of 900 lands 50 rows above it.
    const int base = top + height / 2;
    // Kept inside the frame (rows 41 to 840 in the twelve-lead frames).
    auto row = [&](int v) { return std::clamp(base - v / divisor, strip.top() + 1, strip.bottom() - 2); };
    p.setPen(QPen(Qt::black, 1));
    const auto cols = DecimateStrip(s.samples[lead]);
    // Seeding with column 0's midpoint makes the first line start at its own centre rather than at
    // an arbitrary row.
    int prev = row((cols[0].min + cols[0].max) / 2);
    for (std::size_t x = 0; x < cols.size(); ++x) {
        const int px = strip.left() + 1 + static_cast<int>(x);
        const int y1 = row(cols[x].max), y2 = row(cols[x].min);
        // Each line spans from the previous column's midpoint to this column's extremes, so
        // neighbouring columns join without gaps even on steep slopes.
        p.drawLine(px, std::min(prev, y1), px, std::max(prev, y2));
        prev = row((cols[x].min + cols[x].max) / 2);
    }
    // Averaged complex: the samples of the heart-rate window, in threes.
    std::int16_t cx[240];
    std::memcpy(cx, h.Complexos[lead], sizeof cx);
    // The window is symmetric about the middle of the 240 samples. A start of 0 uses all of them
    // in 80 columns, while a start of 110 keeps samples 110 to 129, drawn as 6 columns.
    const int first = rateWindowStart, last = 239 - rateWindowStart;
    int prevC = row(cx[first]);
    int px = complex.left() + 1;
    for (int i = first; i + 2 <= last && px < complex.right(); i += 3, ++px) {
        const int lo = std::min({cx[i], cx[i + 1], cx[i + 2]}), hi = std::max({cx[i], cx[i + 1], cx[i + 2]});
        p.drawLine(px, std::min(prevC, row(hi)), px, std::max(prevC, row(lo)));
        prevC = row((lo + hi) / 2);
    }
    // Mark positions are sample indexes measured from sample 100. Y is placed relative to J, not
    // to 100.
    const int iso = 100 - h.Display.PontoIso, j = 100 + h.Display.PontoJ, y = j + h.Display.PontoY;
    p.setPen(QPen(QColor(200, 0, 0), 1));
    for (const int mark : {iso, j, y}) {
        if (mark < first || mark > last) continue;
        // Dividing by 3 matches the three-sample stepping of the complex: with first 0, a J at 130
        // lands in column 43.
        const int mx = complex.left() + 1 + (mark - first) / 3;
        p.drawLine(mx, base - 8, mx, base + 8);
    }
    p.setPen(Qt::black);
    const QFontMetrics fm(p.font());
    // The sensitivity bytes are copied without a terminator, so strnlen bounds them to 4.
    const QString name = Printf("%-4.4s %-3.3s", Text(h.Display.NomesDeriv[lead]).c_str(), std::string(sens, strnlen(sens, 4)).c_str());
    p.drawText(strip.left() + 3, top + fm.ascent() + 1, name);
    const int ty = top + height - 4;
    // The stored values are tenths: 15 prints as "  1.5".
    p.drawText(complex.left() + 2, ty - 2 * fm.height(), Printf("D=%5.1f", h.Valor1[lead] / 10.0));
    p.drawText(complex.left() + 2, ty - fm.height(), Printf("I=%5.1f", h.Valor2[lead] / 10.0));
    p.drawText(complex.left() + 2, ty, Printf("R=%5.1f", h.Valor3[lead] / 10.0));
}

}  // namespace

QImage DrawSnapshotZoom(const SnapshotFile& s, bool linked, const UiTextTable& texts, bool speedKmh) {
    QImage img(kRegDrawWidth, kRegDrawHeight, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setFont(SmallFont(7));
    const QFontMetrics fm(p.font());
    for (const QRect& f : kZoomFrames) DrawMillimetreGrid(p, f);
    const SnapshotRecord& h = s.header;

    // Header lines: time, label, paper speed and filters; then label, rate
    // and pressures.
    const std::string min = Text(h.Min), sec = Text(h.Seg), label = Text(h.Rotulo);
    const int rate = static_cast<int>(LenientToLong(FieldBytes(h.FC)));
    // An inactive filter prints as an empty field. The baseline filter's text also needs a header
    // rate above 71.
    const std::string filters[3] = {h.Display.FiltroRede ? Cp1252Encode(texts.Text(335)).toStdString() : "",
                                    h.Display.FiltroLinhaBase && rate > 71 ? Cp1252Encode(texts.Text(336)).toStdString() : "",
                                    h.Display.FiltroMuscular ? Cp1252Encode(texts.Text(337)).toStdString() : ""};
    // The km/h form gives the label one more character (14 against 13).
    const QString line1 = speedKmh ? Printf("%-2.2s:%-2.2s   %-14.14s   %-2.2s mm/s  %-5.5s  %-5.5s  %-5.5s", min.c_str(),
                                            sec.c_str(), label.c_str(), Text(h.Display.VelocidadePapel).c_str(),
                                            filters[0].c_str(), filters[1].c_str(), filters[2].c_str())
                                   : Printf("%-2.2s:%-2.2s   %-13.13s   %-2.2s mm/s  %-5.5s  %-5.5s  %-5.5s", min.c_str(),
                                            sec.c_str(), label.c_str(), Text(h.Display.VelocidadePapel).c_str(),
                                            filters[0].c_str(), filters[1].c_str(), filters[2].c_str());
    std::string shown = label;
    // Rest and recovery snapshots show UI texts 292 and 293 instead of the label. Other unlinked
    // snapshots pad or cut the label to 14 or 11 characters, and linked ones keep it as stored.
    if (h.Fase == kPhaseRest) shown = Cp1252Encode(texts.Text(292)).toStdString() + "    ";
    else if (h.Fase == kPhaseRecovery) shown = Cp1252Encode(texts.Text(293)).toStdString();
    else if (!linked) shown = Printf(speedKmh ? "%-14.14s" : "%-11.11s", label.c_str()).toStdString();
    const QString line2 = Printf("%s - %2.2s:%2.2s - %3.3sBPM - %-3.3s/%-3.3s", shown.c_str(),
                                 min.c_str(), sec.c_str(), Text(h.FC).c_str(), Text(h.PS).c_str(), Text(h.PD).c_str());
    p.setPen(Qt::black);
    p.drawText(9, 4 + fm.ascent(), line1);
    p.drawText(9, 4 + fm.ascent() + fm.height() + 2, line2);

    // The RR interval is in milliseconds. A missing or zero rate counts as 800 ms, the same as 75
    // bpm.
    const int rr = rate > 0 ? 60000 / rate : 800;
    // Worked examples: 75 bpm gives 800 ms and a start of 0; 100 bpm gives 600 ms and (2400 -
    // 1800) / 20 + 1 = 31; 200 bpm gives 300 ms and a start of 76. Faster rates narrow the window,
    // and 110 is the narrowest.
    const int s0 = std::clamp(rr >= 800 ? 0 : (2400 - 3 * rr) / 20 + 1, 0, 110);
    // The six lanes are 133 pixels high.
    const int laneHeight = (842 - 40) / 6;
    for (int lead = 0; lead < 12; ++lead) {
        const bool right = lead >= 6;
        const int top = 40 + laneHeight * (lead % 6);
        // Leads 0-5 use the left frames and leads 6-11 the right ones, each lead in lane lead % 6.
        DrawLead(p, s, lead, kZoomFrames[right ? 2 : 0], kZoomFrames[right ? 3 : 1], top, laneHeight, s0);
    }
    // Lead 12 takes the whole bottom frame pair, 162 pixels high.
    DrawLead(p, s, 12, kZoomFrames[4], kZoomFrames[5], 850, 1012 - 850, s0);
    // Ending the painter before returning finishes all drawing into `img`.
    p.end();
    return img;
}

}  // namespace zorv
