/*
 * Draws report pages in units of 0.01 mm. ReportDocument wraps either a paged device (printer or
 * PDF), scaled by its logical DPI, or a preview QImage fitted to an A4 or Letter sheet. StartSheet
 * begins the painter or a new page before each sheet. PageRenderer draws on that painter:
 * DrawFrame and DrawTitle fill the header band from the exam header and the snapshot record, and
 * each layout places its strips and averaged complexes through the shared DrawStrip and
 * DrawComplex. Record text fields are fixed-size CP1252 byte arrays, which Raw decodes up to their
 * first NUL.
 */
#include "report/page_renderer.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPen>
#include <algorithm>
#include <cmath>

#include "common/byte_record.h"
#include "common/cp1252.h"
#include "common/ui_text.h"
#include "common/wmf.h"
#include "exam/exam_results.h"

namespace zorv::report {
namespace {

// Paper sizes in the drawing unit; they fit the preview image in SetUnits and place the footer in
// DrawFrame.
constexpr double kA4Width = 21000, kA4Height = 29700;
constexpr double kLetterWidth = 21590, kLetterHeight = 27940;
// Pen widths and font pixel sizes share that unit, so the 430 header font is 4.3 mm tall.
constexpr double kFramePen = 20, kTracePen = 10, kGridPen = 1;
constexpr double kHeaderFont = 430, kTitleFont = 400, kInfoFont = 360, kLabelFont = 300;
constexpr double kTickHeight = 16;

// The printer-only grid of a strip or complex box: short ticks every 0.5 mm
// on every tenth row, every 1 mm on even rows and every 5 mm on the others.
void DrawGridDots(QPainter& p, const QRectF& box) {
    std::vector<QLineF> ticks;
    ticks.reserve(4000);
    // Rows lie 50 units apart and the count truncates: a box 1234 units tall gets rows 0..24, the
    // last at top + 1200.
    const int rows = static_cast<int>(box.height() / 50);
    for (int j = 0; j <= rows; ++j) {
        const double y = box.top() + j * 50;
        const double step = (j % 10 == 0) ? 50 : (j % 2 == 0) ? 100 : 500;
        // The +0.5 keeps a tick at the right edge when repeated addition of step lands a hair past
        // box.right().
        for (double x = box.left(); x <= box.right() + 0.5; x += step)
            ticks.emplace_back(x, y - kTickHeight / 2, x, y + kTickHeight / 2);
    }
    p.setPen(QPen(Qt::black, kGridPen));
    // The whole box is drawn in one drawLines call rather than one call per tick.
    p.drawLines(ticks.data(), static_cast<int>(ticks.size()));
}

// Reads at most n bytes and stops at the first NUL, so a field that fills its array without a
// terminator is read whole.
QString Raw(const char* bytes, std::size_t n) {
    std::size_t len = 0;
    while (len < n && bytes[len] != '\0') ++len;
    return Cp1252Decode(bytes, len);
}
// Takes the size from the field's array type, so callers pass record fields without a length.
template <std::size_t N>
QString Raw(const char (&field)[N]) { return Raw(field, N); }

QFont ReportFont(double size) {
    QFont f;
    f.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans")});
    // A pixel size follows the painter's scale, so text heights are in drawing units; values that
    // round below 1 are raised to 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

}  // namespace

// Fixed both cuts and pads: Fixed("AB", 4) gives "AB  " and Fixed("ABCDEF", 4) gives "ABCD".
// RightFixed pads on the left instead, and Cut only cuts.
QString Fixed(const QString& s, int width) { return s.left(width).leftJustified(width, QLatin1Char(' ')); }
QString Cut(const QString& s, int width) { return s.left(width); }
QString RightFixed(const QString& s, int width) { return s.left(width).rightJustified(width, QLatin1Char(' ')); }

// Pressure counts as entered when either field parses to a positive number; a blank or non-numeric
// field reads as 0.
bool PressureEntered(const SnapshotRecord& h) {
    return Raw(h.PS).trimmed().toInt() > 0 || Raw(h.PD).trimmed().toInt() > 0;
}

// Any text other than the two below, " N " included, takes the middle factor; N/2 gives exactly
// half of it and 2N exactly twice.
double SensitivityScale(const QString& text) {
    const QString t = text.trimmed();
    if (t == QLatin1String("N/2")) return 0.7064819;
    if (t == QLatin1String("2N")) return 2.8259276;
    return 1.4129638;
}

double HalfSampleValue(const std::int16_t* s, int i, int count) {
    // Near either end there are not five samples before and six after, so the sample itself is
    // used; for count 1250 that covers indexes 0..4 and 1244..1249.
    if (i < 5 || i > count - 7) return s[i];
    const auto p = [&](int a, int b) { return static_cast<double>(s[i + a]) + s[i + b]; };
    // Otherwise the value halfway between s[i] and s[i+1] is a weighted sum of six symmetric
    // pairs, s[i-k] with s[i+1+k] for k = 0..5, with signs that alternate.
    return 0.6366197723675814 * p(0, 1) - 0.2122065907891938 * p(-1, 2) + 0.12732395447351627 * p(-2, 3) -
           0.0909456817667973 * p(-3, 4) + 0.0707355302630646 * p(-4, 5) - 0.031527 * p(-5, 6);
}

QColor LeadColour(int lead, bool blackWhite) {
    if (blackWhite) return Qt::black;
    static const QColor table[6] = {QColor(0x00, 0xFF, 0x00), QColor(0xFF, 0x00, 0x00), QColor(0x00, 0x80, 0x00),
                                    QColor(0x00, 0x00, 0x80), QColor(0x80, 0x00, 0x80), QColor(0x00, 0xFF, 0xFF)};
    // The double modulo turns a negative lead positive before the six-colour cycle: lead -1 gives
    // 12 and then 12 % 6 = 0, while lead 7 gives 1.
    return table[((lead % 13) + 13) % 13 % 6];
}

// ---- document ---------------------------------------------------------------

ReportDocument::ReportDocument(QPagedPaintDevice& device, bool printerPath)
    : device_(&device), paged_(&device), printerPath_(printerPath) {
    // Letter is read from the page size the device was set up with; any other size is laid out as
    // A4.
    letter_ = device.pageLayout().pageSize().id() == QPageSize::Letter;
}

ReportDocument::ReportDocument(std::unique_ptr<QPagedPaintDevice> device, bool printerPath)
    : ReportDocument(*device, printerPath) {
    // The delegated constructor keeps a raw pointer to the device; owned_ keeps that device alive
    // for the document's lifetime.
    owned_ = std::move(device);
}

// For a preview, StartSheet refills this one image for every sheet instead of adding pages.
ReportDocument::ReportDocument(QImage& preview, bool letter) : device_(&preview), printerPath_(false), letter_(letter) {}

// Ending in the destructor closes the painter even when a document is dropped in the middle of a
// sheet.
ReportDocument::~ReportDocument() { End(); }

void ReportDocument::SetUnits() {
    painter_.resetTransform();
    // A preview uses one factor for both axes, the smaller of the two ratios, so the sheet is
    // never stretched: a 2100×2970 image of A4 gets 0.1.
    if (paged_ != nullptr) {
        const double s = device_->logicalDpiX() / 2540.0;
        painter_.scale(s, device_->logicalDpiY() / 2540.0);
    } else {
        const double w = letter_ ? kLetterWidth : kA4Width, h = letter_ ? kLetterHeight : kA4Height;
        const double s = std::min(device_->width() / w, device_->height() / h);
        painter_.scale(s, s);
    }
    painter_.setRenderHint(QPainter::Antialiasing, true);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
}

QPainter& ReportDocument::StartSheet() {
    if (!started_) {
        // The first sheet begins the painter, which starts the first page itself; only later
        // sheets call newPage.
        painter_.begin(device_);
        started_ = true;
    } else if (paged_ != nullptr) {
        paged_->newPage();
    }
    // A preview image has no pages, so each sheet clears it to white and the last sheet drawn is
    // what remains.
    if (paged_ == nullptr) static_cast<QImage*>(device_)->fill(Qt::white);
    ++pageNumber_;
    SetUnits();
    return painter_;
}

void ReportDocument::End() {
    // The isActive guard makes the destructor's End do nothing after an explicit End.
    if (painter_.isActive()) painter_.end();
}

// ---- renderer ---------------------------------------------------------------

PageRenderer::PageRenderer(const ReportSettings& settings, const ExamHeader& header, const UiTextTable& texts)
    : settings_(settings), header_(header), texts_(texts) {}

// Rows start 5 mm lower on A4 than on Letter; the Letter layouts put their info line above the
// first row instead.
double PageRenderer::FirstRowY() const { return kTopMargin + kHeaderBand + (settings_.letter ? 600 : 1100); }

void PageRenderer::DrawText(QPainter& p, double x, double y, double size, const QString& text,
                            Qt::Alignment align) const {
    p.setFont(ReportFont(size));
    p.setPen(QPen(Qt::black));
    const double w = 30000;
    QRectF r(x, y, w, size * 1.4);
    // The box is 300 mm wide and drawn without clipping, so a line is never wrapped. For right
    // alignment its right edge moves to x, and for centring its centre moves to x.
    if (align & Qt::AlignRight) r.moveRight(x);
    if (align & Qt::AlignHCenter) r.moveCenter(QPointF(x, y + size * 0.7));
    p.drawText(r, static_cast<int>(align | Qt::AlignTop) | Qt::TextDontClip, text);
}

// Each lead has 5 name bytes and 4 sensitivity bytes in the display block; Raw stops early at a
// NUL.
QString PageRenderer::LeadLabel(const SnapshotRecord& h, int lead) const {
    return Raw(h.Display.NomesDeriv[lead], 5);
}
QString PageRenderer::Sensitivity(const SnapshotRecord& h, int lead) const {
    return Raw(h.Display.Sensibilidade[lead], 4);
}

void PageRenderer::DrawLogo(QPainter& p) const {
    // With no path, or no file at it, the logo area is simply left empty.
    if (settings_.logoHostPath.isEmpty() || !QFileInfo::exists(settings_.logoHostPath)) return;
    const QRectF box(kLeftMargin, kTopMargin, 3300, 1200);
    // Any path ending in F or f is read as a metafile; everything else goes through QImage.
    const bool metafile = settings_.logoHostPath.endsWith(QLatin1Char('F'), Qt::CaseInsensitive);
    if (metafile) {
        WmfPicture wmf;
        if (!wmf.LoadFile(settings_.logoHostPath, nullptr) || wmf.Size().isEmpty()) return;
        // The metafile is scaled to fit the 33 × 12 mm box with its aspect kept and is anchored at
        // the top-left corner; a bitmap below is centred instead.
        const double s = std::min(box.width() / wmf.Size().width(), box.height() / wmf.Size().height());
        // save and restore undo any painter state that the metafile drawing changes.
        p.save();
        wmf.Draw(p, QRectF(box.topLeft(), QSizeF(wmf.Size().width() * s, wmf.Size().height() * s)));
        p.restore();
        return;
    }
    const QImage img(settings_.logoHostPath);
    if (img.isNull()) return;
    const double s = std::min(box.width() / img.width(), box.height() / img.height());
    QRectF target(0, 0, img.width() * s, img.height() * s);
    target.moveCenter(box.center());
    p.drawImage(target, img);
}

void PageRenderer::DrawMarkPicture(QPainter& p, const QRectF& box) const {
    // A small heartbeat trace in a rounded frame.
    p.save();
    p.setPen(QPen(Qt::black, 15));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 80, 80);
    const double x = box.left(), y = box.center().y(), w = box.width(), h = box.height();
    const QPointF pts[] = {{x + 0.08 * w, y},           {x + 0.35 * w, y},           {x + 0.42 * w, y - 0.1 * h},
                           {x + 0.48 * w, y},           {x + 0.53 * w, y + 0.08 * h}, {x + 0.58 * w, y - 0.38 * h},
                           {x + 0.63 * w, y + 0.3 * h}, {x + 0.68 * w, y},           {x + 0.92 * w, y}};
    p.setPen(QPen(settings_.blackWhite ? Qt::black : QColor(0xFF, 0, 0), 20));
    p.drawPolyline(pts, static_cast<int>(std::size(pts)));
    p.restore();
}

QString PageRenderer::TitleText(const SnapshotRecord& h, bool corrected) const {
    QString phaseTitle;
    // Phases 0..3 take fixed interface texts; any other phase uses the title from the exam header.
    switch (h.Fase) {
        case 0: phaseTitle = texts_.Text(455); break;
        case 1: phaseTitle = texts_.Text(294); break;
        case 2: phaseTitle = texts_.Text(456); break;
        case 3: phaseTitle = texts_.Text(457); break;
        default: phaseTitle = Raw(header_.Titulo).trimmed(); break;
    }
    QString t = phaseTitle;
    // Types 5 and 6 get only the phase title and the correction mark. The other types add stage or
    // time, heart rate and, when entered, pressure.
    if (h.Tipo != 5 && h.Tipo != 6) {
        if (h.Fase == 2) {
            QString stage = Raw(h.Rotulo);
            // With a speed conversion, the stage label is replaced by its converted text,
            // left-justified in 14 columns; otherwise the raw label is right-justified in 13.
            if (settings_.speedKmh && settings_.stageToKmh) t += QStringLiteral(" - ") + Fixed(settings_.stageToKmh(stage), 14);
            else t += QStringLiteral(" - ") + RightFixed(stage, 13);
        } else if (h.Fase == 3) {
            t += QStringLiteral(" - ") + Cut(Raw(h.Min), 2) + QLatin1Char(':') + Cut(Raw(h.Seg), 2);
        }
        // Heart rate is right-justified in 3 columns, giving for example " 92BPM".
        t += QStringLiteral(" - ") + RightFixed(Raw(h.FC), 3) + QStringLiteral("BPM");
        if (PressureEntered(h)) t += QStringLiteral(" - ") + Fixed(Raw(h.PS), 3) + QLatin1Char('/') + Fixed(Raw(h.PD), 3);
    }
    // The asterisk pairs with the "*Valores Corrigidos" note that QuickInfoLine adds for corrected
    // values.
    if (corrected) t += QLatin1Char('*');
    return t;
}

void PageRenderer::DrawFrame(QPainter& p, bool printerPath, int pageNumber, const QTime& now, bool registerPage,
                             bool longRegister, bool letterHalfForm) const {
    DrawLogo(p);
    // Header text starts 3 mm right of the 33 mm logo box, whether or not a logo was drawn.
    const double x = kLeftMargin + 3300 + 300;
    const double y1 = kTopMargin + 100;
    const QString date = Raw(header_.Data);
    // The date field prints as its three digit pairs joined by slashes: "250394" becomes 25/03/94.
    DrawText(p, x, y1, kHeaderFont,
             Fixed(settings_.user, 40) + QStringLiteral("         ") + date.mid(0, 2) + QLatin1Char('/') + date.mid(2, 2) +
                 QLatin1Char('/') + date.mid(4, 2));
    (void)registerPage;
    // On Letter, long registers use a 5 mm gap between header lines instead of 7 mm.
    const double y2 = y1 + ((settings_.letter && longRegister) ? 500 : 700);
    QString line2 = texts_.Text(454) + QStringLiteral(" N.") + Fixed(Raw(header_.ExameN), 10) + QStringLiteral("  ") +
                    texts_.Text(458) + QStringLiteral(": ") + Fixed(Raw(header_.Paciente), 40);
    if (settings_.birthDate) line2 += QStringLiteral("  D.N.: ") + Raw(header_.DataNascimento);
    // Letter half forms print the exam number on their title line (LetterHalfLine), so the second
    // header line is left out.
    if (!letterHalfForm) DrawText(p, x, y2, kHeaderFont, line2);
    // The footer, the program label and the mark are drawn only when printerPath is set.
    if (printerPath) {
        const double paperHeight = settings_.letter ? kLetterHeight : kA4Height;
        const double right = kLeftMargin + kPrintableWidth;
        const QString footer = settings_.timeInFooter ? now.toString(QStringLiteral("HH:mm"))
                                                      : QStringLiteral("%1").arg(pageNumber, 2, 10, QLatin1Char('0'));
        DrawText(p, right, paperHeight - kTopMargin - kInfoFont * 1.4, kInfoFont, footer, Qt::AlignRight);
        const QString version = QStringLiteral("ZORV88 ") + settings_.version;
        p.setFont(ReportFont(kLabelFont));
        // The label is measured in the font DrawText will set, so the mark ends 1 mm left of where
        // the right-aligned label starts.
        const double w = QFontMetricsF(p.font()).horizontalAdvance(version);
        DrawText(p, right, kTopMargin - 450, kLabelFont, version, Qt::AlignRight);
        DrawMarkPicture(p, QRectF(right - w - 100 - 1350, kTopMargin - 500, 1350, 450));
    }
}

QString PageRenderer::LetterHalfLine(const SnapshotRecord& h) const {
    const QString head = texts_.Text(454) + QStringLiteral(" N.") + Fixed(Raw(header_.ExameN), 10);
    static const int blanks[4] = {20, 21, 19, 21};
    static const int titles[4] = {455, 294, 456, 457};
    if (h.Fase >= 0 && h.Fase <= 3) return head + QString(blanks[h.Fase], QLatin1Char(' ')) + texts_.Text(titles[h.Fase]);
    return head + QStringLiteral("  ") + Fixed(Raw(header_.Titulo), 40);
}

void PageRenderer::DrawTitle(QPainter& p, const SnapshotRecord& h, bool corrected) const {
    // On a Letter half form the title line takes the place of the second header line, at
    // kTopMargin + 800, which DrawFrame left blank.
    if (LetterHalfForm(h)) {
        DrawText(p, kLeftMargin + 3300 + 300, kTopMargin + 100 + 700, kHeaderFont, LetterHalfLine(h));
        return;
    }
    // Otherwise the title sits a further 7 mm below, centred on the printable width.
    const double y = kTopMargin + 100 + 700 + 700;
    DrawText(p, kLeftMargin + kPrintableWidth / 2, y, kTitleFont, TitleText(h, corrected), Qt::AlignHCenter);
}

void PageRenderer::DrawStrip(QPainter& p, const QRectF& box, const std::int16_t* s, int first, int lead,
                             const QString& label, const QString& sensitivity, bool speed50, bool grid,
                             int count) const {
    p.save();
    if (grid) DrawGridDots(p, box);
    p.setPen(QPen(Qt::black, kFramePen));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box);

    // Each sample is 2500/300 units wide, about 0.083 mm, so 300 samples span 25 mm; at 50 mm/s
    // the width doubles.
    const double sampleWidth = 2500.0 / 300.0 * (speed50 ? 2 : 1);
    // The box width limits the points: a 7000-unit box holds 840 samples, or fewer when count -
    // first is smaller. When n <= 0, only the frame and label are drawn.
    const int n = std::min(static_cast<int>(box.width() / sampleWidth), count - first);
    const double k = SensitivityScale(sensitivity);
    if (n > 0) {
        int lo = s[first], hi = s[first];
        for (int i = first; i < first + n; ++i) lo = std::min<int>(lo, s[i]), hi = std::max<int>(hi, s[i]);
        const double mid = box.center().y();
        // The trace is centred on its own midrange only when its span fits in 40 mm. Example: lo =
        // -100, hi = 300 and k ≈ 1.413 give a span of 565 and a shift of 141.3. A wider trace is
        // drawn unshifted and clamped.
        const double shift = (hi - lo) * k <= 4000 ? (hi + lo) / 2.0 * k : 0.0;
        const double top = box.top() + 1, bottom = box.bottom() - 1;
        // Higher values go up the page; points are clamped 1 unit inside the frame.
        const auto yOf = [&](double v) { return std::clamp(mid - (v * k - shift), top, bottom); };
        QPointF run[kMaxPolylinePoints];
        int used = 0;
        p.setPen(QPen(LeadColour(lead, settings_.blackWhite), kTracePen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const auto add = [&](QPointF pt) {
            // When the fixed array fills, the run is drawn and restarted from its last point, so
            // consecutive polylines join without a gap.
            if (used == kMaxPolylinePoints) {
                p.drawPolyline(run, used);
                run[0] = run[used - 1];
                used = 1;
            }
            run[used++] = pt;
        };
        for (int i = 0; i < n; ++i) {
            const double x = box.left() + i * sampleWidth;
            add(QPointF(x, yOf(s[first + i])));
            // A half-sample point goes between each pair of samples, nearly doubling the points;
            // the last sample has no follower and gets none.
            if (i + 1 < n) add(QPointF(x + sampleWidth / 2, yOf(HalfSampleValue(s, first + i, count))));
        }
        if (used > 1) p.drawPolyline(run, used);
    }
    // The label and sensitivity, padded to 4 and 3 columns, are drawn over the trace at the box's
    // top-left.
    DrawText(p, box.left() + 60, box.top() + 40, kLabelFont, Fixed(label, 4) + QLatin1Char(' ') + Fixed(sensitivity, 3));
    p.restore();
}

void PageRenderer::DrawComplex(QPainter& p, const QRectF& box, const std::int16_t* c, int lead,
                               const QString& sensitivity, bool grid) const {
    p.save();
    if (grid) DrawGridDots(p, box);
    p.setPen(QPen(Qt::black, kFramePen));
    p.drawRect(box);
    const double k = SensitivityScale(sensitivity);
    int lo = c[0], hi = c[0];
    // A complex always has 240 points stretched over the whole box width, whatever the paper
    // speed.
    for (int i = 0; i < 240; ++i) lo = std::min<int>(lo, c[i]), hi = std::max<int>(hi, c[i]);
    const double mid = box.center().y();
    // Unlike DrawStrip, the complex is centred whenever its scaled span fits the box's own height.
    const double shift = (hi - lo) * k <= box.height() ? (hi + lo) / 2.0 * k : 0.0;
    QPointF pts[240];
    for (int i = 0; i < 240; ++i)
        pts[i] = QPointF(box.left() + i * box.width() / 240.0,
                         std::clamp(mid - (c[i] * k - shift), box.top() + 1, box.bottom() - 1));
    p.setPen(QPen(LeadColour(lead, settings_.blackWhite), kTracePen));
    p.drawPolyline(pts, 240);
    p.restore();
}

QString PageRenderer::QuickInfoLine(const SnapshotRecord& h, bool corrected) const {
    const SnapshotDisplayBlock& d = h.Display;
    // The base-line filter note appears only when the filter is on and heart rate is above 71; a
    // blank rate reads as 0 and hides it.
    const bool base = d.FiltroLinhaBase != 0 && Raw(h.FC).trimmed().toInt() > 71;
    QString line = Fixed(Raw(h.Min), 2) + QLatin1Char(':') + Fixed(Raw(h.Seg), 2) + QStringLiteral("   ") +
                   Fixed(Raw(h.Rotulo), 13) + QStringLiteral("   ") + Fixed(Raw(d.VelocidadePapel), 2) +
                   QStringLiteral(" mm/s  ") + Fixed(d.FiltroRede ? texts_.Text(335) : QString(), 5) +
                   QStringLiteral("  ") + Fixed(base ? texts_.Text(336) : QString(), 5) + QStringLiteral("  ") +
                   Fixed(d.FiltroMuscular ? texts_.Text(337) : QString(), 5);
    if (corrected) line += QStringLiteral("      *Valores Corrigidos");
    return line;
}

QString PageRenderer::ThreeLeadInfoLine(const SnapshotRecord& h) const {
    const SnapshotDisplayBlock& d = h.Display;
    const bool base = d.FiltroLinhaBase != 0 && Raw(h.FC).trimmed().toInt() > 71;
    QString line = Fixed(Raw(h.FC), 3) + QStringLiteral(" BPM   ");
    if (PressureEntered(h)) line += QStringLiteral("P=") + Fixed(Raw(h.PS), 3) + QLatin1Char('/') + Fixed(Raw(h.PD), 3) + QStringLiteral("   ");
    line += Fixed(Raw(h.Min), 2) + QLatin1Char(':') + Fixed(Raw(h.Seg), 2) + QStringLiteral("   ") +
            Fixed(Raw(h.Rotulo), 13) + QStringLiteral("  ") + Fixed(Raw(d.VelocidadePapel), 2) + QStringLiteral(" mm/s ") +
            Fixed(d.FiltroRede ? texts_.Text(335) : QString(), 5) + Fixed(base ? texts_.Text(336) : QString(), 5) +
            Fixed(d.FiltroMuscular ? texts_.Text(337) : QString(), 5);
    return line;
}

std::array<int, 3> PageRenderer::ThreeLeads(const SnapshotRecord& h) const {
    // Lead 0 comes first only with Modop 1, outside rest-phase and other-exam records; otherwise
    // lead 12 does. Leads 1 and 7 always follow.
    const bool threeLeadMode = header_.Modop == 1 && h.Fase != kPhaseRest && h.Fase != kPhaseOtherExam;
    return {threeLeadMode ? 0 : 12, 1, 7};
}

namespace {
// Paper speed is a text field; only exactly "50" after trimming selects 50 mm/s.
bool Speed50(const SnapshotRecord& h) { return Raw(h.Display.VelocidadePapel).trimmed() == QLatin1String("50"); }
}  // namespace

void PageRenderer::DrawQuick13(QPainter& p, const SnapshotData& s, bool corrected, bool grid) const {
    const SnapshotRecord& h = s.header;
    const double y0 = FirstRowY();
    const bool fast = Speed50(h);
    for (int lead = 0; lead < 12; ++lead) {
        // The twelve leads form a 3-column grid of 4 rows, 46 mm apart, and each strip starts at
        // sample 775.
        const QRectF box(kLeftMargin + kColumnPitch * (lead % 3), y0 + 4600 * (lead / 3), kBoxWidth, kBoxHeight);
        DrawStrip(p, box, s.samples[lead], 775, lead, LeadLabel(h, lead), Sensitivity(h, lead), fast, grid);
    }
    // The rhythm strip is lead 1 for a resting ECG and lead 12 otherwise, and the complex beside
    // it belongs to the same lead.
    const int rhythm = header_.Tipo == kRestingEcg ? 1 : 12;
    const double yl = y0 + 4 * 4600;
    // The long rhythm strip holds all 5 s of the snapshot.
    DrawStrip(p, QRectF(kLeftMargin, yl, kLongWidth, kLongHeight), s.samples[rhythm], 0, rhythm, LeadLabel(h, rhythm),
              Sensitivity(h, rhythm), fast, grid);
    DrawComplex(p, QRectF(kLeftMargin + kLongWidth + 500, yl, kComplexWidth, kLongHeight), h.Complexos[rhythm], rhythm,
                Sensitivity(h, rhythm), grid);
    // On Letter the info line goes above the first row; on A4 it goes 2 mm below the rhythm strip.
    const double yi = settings_.letter ? y0 - 300 - kInfoFont * 1.4 : yl + kLongHeight + 200;
    DrawText(p, kLeftMargin + 40, yi, kInfoFont, QuickInfoLine(h, corrected));
}

void PageRenderer::DrawLong13OnePage(QPainter& p, const SnapshotData& s, bool grid) const {
    const SnapshotRecord& h = s.header;
    const double y0 = FirstRowY();
    const bool fast = Speed50(h);
    const double rowH = 20000.0 / 6;
    // There are two column pairs, each a strip and then a complex: leads 0..5 fill the left pair
    // and 6..11 the right, in six rows over 200 mm.
    const double colX[4] = {0, 7250, 9700, 16950}, colW[4] = {7050, 2050, 7050, 2050};
    p.setPen(QPen(Qt::black, kFramePen));
    p.drawRect(QRectF(kLeftMargin, y0, colX[3] + colW[3], 20000));
    for (int lead = 0; lead < 12; ++lead) {
        const int col = lead / 6 * 2, row = lead % 6;
        const double y = y0 + row * rowH + 100;
        DrawStrip(p, QRectF(kLeftMargin + colX[col], y, colW[col], rowH - 200), s.samples[lead], 0, lead,
                  LeadLabel(h, lead), Sensitivity(h, lead), fast, grid);
        // The complex box is shortened by 1.5 label heights to leave room for the value printed
        // under it.
        const QRectF cbox(kLeftMargin + colX[col + 1], y, colW[col + 1], rowH - 200 - kLabelFont * 1.5);
        DrawComplex(p, cbox, h.Complexos[lead], lead, Sensitivity(h, lead), grid);
        // Valor1 is scaled by 0.1 for printing, so 23 prints as "  2.3".
        DrawText(p, cbox.left() + 40, cbox.bottom() + 20, kLabelFont,
                 QString::asprintf("%5.1f", h.Valor1[lead] * 0.1));
    }
    const double yl = y0 + 20000 + 300;
    DrawStrip(p, QRectF(kLeftMargin, yl, kLongWidth, kLongHeight), s.samples[12], 0, 12, LeadLabel(h, 12),
              Sensitivity(h, 12), fast, grid);
    DrawComplex(p, QRectF(kLeftMargin + kLongWidth + 500, yl, kComplexWidth, kLongHeight), h.Complexos[12], 12,
                Sensitivity(h, 12), grid);
    const double yi = settings_.letter ? y0 - 300 - kInfoFont * 1.4 : yl + kLongHeight + 200;
    DrawText(p, kLeftMargin + 40, yi, kInfoFont, QuickInfoLine(h, false));
}

void PageRenderer::DrawLong13TwoPage(QPainter& p, const SnapshotData& s, int sheet, bool corrected, bool grid) const {
    const SnapshotRecord& h = s.header;
    const double y0 = FirstRowY();
    const bool fast = Speed50(h);
    std::vector<int> leads;
    // Sheet 0 carries leads 0..5 and 12 in seven rows; any other sheet carries leads 6..11. Rows
    // are 31 mm apart.
    if (sheet == 0) leads = {0, 1, 2, 3, 4, 5, 12};
    else leads = {6, 7, 8, 9, 10, 11};
    double y = y0;
    for (const int lead : leads) {
        DrawStrip(p, QRectF(kLeftMargin, y, kLongWidth, kLongHeight), s.samples[lead], 0, lead, LeadLabel(h, lead),
                  Sensitivity(h, lead), fast, grid);
        const QRectF cbox(kLeftMargin + kLongWidth + 500, y, kComplexWidth, kLongHeight);
        DrawComplex(p, cbox, h.Complexos[lead], lead, Sensitivity(h, lead), grid);
        // Valor1 is scaled by 0.1 here as well and printed to the right of the complex.
        DrawText(p, cbox.right() + 150, y + 1300, kLabelFont, QString::asprintf("D=%5.1f mm", h.Valor1[lead] * 0.1));
        y += 3100;
    }
    // On A4 the info line sits 1 mm below where the next row would start.
    const double yi = settings_.letter ? y0 - 300 - kInfoFont * 1.4 : y + 100;
    DrawText(p, kLeftMargin + 40, yi, kInfoFont, QuickInfoLine(h, corrected));
}

void PageRenderer::DrawQuarter(QPainter& p, const SnapshotData& s, int slot, bool grid) const {
    const SnapshotRecord& h = s.header;
    // Quarter slots are 55 mm apart, starting with slot 0 at the first row.
    const double y = FirstRowY() + 5500 * slot;
    const auto leads = ThreeLeads(h);
    for (int c = 0; c < 3; ++c)
        DrawStrip(p, QRectF(kLeftMargin + kColumnPitch * c, y, kBoxWidth, kBoxHeight), s.samples[leads[c]], 775,
                  leads[c], LeadLabel(h, leads[c]), Sensitivity(h, leads[c]), Speed50(h), grid);
    const double yi = settings_.letter ? y - 300 - kInfoFont * 1.4 : y + kBoxHeight + 200;
    DrawText(p, kLeftMargin + 40, yi, kInfoFont, ThreeLeadInfoLine(h));
}

void PageRenderer::DrawHalf(QPainter& p, const SnapshotData& s, int slot, bool grid) const {
    const SnapshotRecord& h = s.header;
    // Half slots are 124 mm apart on Letter and 125 mm on A4; within a half, the three rows are
    // 40.1 mm apart.
    const double y0 = FirstRowY() + slot * (settings_.letter ? 12400 : 12500);
    const auto leads = ThreeLeads(h);
    for (int i = 0; i < 3; ++i) {
        const double y = y0 + 4010 * i;
        const int lead = leads[i];
        DrawStrip(p, QRectF(kLeftMargin, y, kLongWidth, kLongHeight), s.samples[lead], 0, lead, LeadLabel(h, lead),
                  Sensitivity(h, lead), Speed50(h), grid);
        DrawComplex(p, QRectF(kLeftMargin + kLongWidth + 500, y, kComplexWidth, kLongHeight), h.Complexos[lead], lead,
                    Sensitivity(h, lead), grid);
    }
    const double yi = settings_.letter ? y0 - 300 - kInfoFont * 1.4 : y0 + 2 * 4010 + kLongHeight + 200;
    DrawText(p, kLeftMargin + 40, yi, kInfoFont, ThreeLeadInfoLine(h));
}

void PageRenderer::DrawSegment(QPainter& p, const SegmentData& s, bool grid) const {
    const RgaHeader& h = s.header;
    const auto label = [&](int lead) { return Raw(h.NomesDeriv[lead], 5); };
    const auto gain = [&](int lead) {
        // Gain code 1 shows as 2N and code 4 as N/2; any other code shows as N. DrawStrip turns
        // that text into the scale.
        switch (h.Ganho[lead]) {
            case 1: return QStringLiteral("2N ");
            case 4: return QStringLiteral("N/2");
            default: return QStringLiteral(" N ");
        }
    };
    const double y0 = FirstRowY();
    for (int lead = 0; lead < 12; ++lead) {
        const QRectF box(kLeftMargin + kColumnPitch * (lead % 3), y0 + 4600 * (lead / 3), kBoxWidth, kBoxHeight);
        // Segment strips start at sample 0, run at 25 mm/s, and pass kSegmentSamples, so DrawStrip
        // bounds both the strip length and the half-sample smoothing by the segment's length.
        DrawStrip(p, box, s.samples[lead], 0, lead, label(lead), gain(lead), false, grid, kSegmentSamples);
    }
    const int rhythm = header_.Tipo == kRestingEcg ? 1 : 12;
    const double yl = y0 + 4 * 4600;
    DrawStrip(p, QRectF(kLeftMargin, yl, kLongWidth, kLongHeight), s.samples[rhythm], 0, rhythm, label(rhythm),
              gain(rhythm), false, grid, kSegmentSamples);
    const double yi = settings_.letter ? y0 - 300 - kInfoFont * 1.4 : yl + kLongHeight + 200;
    DrawText(p, kLeftMargin + 40, yi, kInfoFont,
             QString::asprintf("%02d:%02d  25 mm/s", int(h.Minuto), int(h.Segundo)));
    // The centred title is drawn only when the segment has a label, that is, when its first byte
    // is not NUL.
    if (h.Rotulo[0] != '\0')
        DrawText(p, kLeftMargin + kPrintableWidth / 2, kTopMargin + 1500, kTitleFont,
                 Raw(h.Rotulo).trimmed() + QStringLiteral(" - ") + Cut(Raw(h.MarcaMin), 2) + QLatin1Char(':') +
                     Cut(Raw(h.MarcaSeg), 2) + QStringLiteral(" - ") + RightFixed(Raw(h.MarcaFC).trimmed(), 3) +
                     QStringLiteral("BPM"),
                 Qt::AlignHCenter);
}

void PageRenderer::DrawSegmentHalf(QPainter& p, const SegmentData& s, int half, bool threeLeadMode, bool grid) const {
    const RgaHeader& h = s.header;
    const double y0 = FirstRowY() + half * (settings_.letter ? 12400 : 12500);
    const int leads[3] = {threeLeadMode ? 0 : 12, 1, 7};
    for (int i = 0; i < 3; ++i) {
        const int lead = leads[i];
        const QString gain = h.Ganho[lead] == 1 ? QStringLiteral("2N ") : h.Ganho[lead] == 4 ? QStringLiteral("N/2") : QStringLiteral(" N ");
        DrawStrip(p, QRectF(kLeftMargin, y0 + 4010 * i, kLongWidth, kLongHeight), s.samples[lead], 0, lead,
                  Raw(h.NomesDeriv[lead], 5), gain, false, grid, kSegmentSamples);
    }
    const double yi = settings_.letter ? y0 - 300 - kInfoFont * 1.4 : y0 + 2 * 4010 + kLongHeight + 200;
    DrawText(p, kLeftMargin + 40, yi, kInfoFont, QString::asprintf("%02d:%02d  25 mm/s", int(h.Minuto), int(h.Segundo)));
}

void PageRenderer::DrawSingleStrip(QPainter& p, const std::int16_t* samples, int lead, const QString& label, int gain,
                                   int minute, int second, int slot, bool grid) const {
    // Strips are 49 mm apart on A4 and 48 mm apart on Letter.
    const double y = FirstRowY() + slot * (settings_.letter ? 4800 : 4900);
    const QString gainText = gain == 1 ? QStringLiteral("2N ") : gain == 4 ? QStringLiteral("N/2") : QStringLiteral(" N ");
    DrawStrip(p, QRectF(kLeftMargin, y, kLongWidth, kLongHeight), samples, 0, lead, label, gainText, false, grid,
              kSegmentSamples);
    DrawText(p, kLeftMargin + 40, y + kLongHeight + 100, kLabelFont,
             Fixed(label, 4) + QLatin1Char(' ') + Fixed(gainText, 3) + QString::asprintf("    %02d:%02d   25 mm/s", minute, second));
}

void PageRenderer::DrawRecordingPage(QPainter& p, const std::int16_t* samples, qint64 count,
                                     const QString& leadLabel, int lead) const {
    // A recording page always uses scale 4 and N/4 amplitude, and numbers its rows from 0.
    DrawRecordingRows(p, samples, count, leadLabel, lead, 4, QStringLiteral("N/4"), 0);
}

void PageRenderer::DrawRecordingRows(QPainter& p, const std::int16_t* samples, qint64 count, const QString& leadLabel,
                                     int lead, int scale, const QString& amplitude, qint64 firstRow) const {
    constexpr double kFrameWidth = 18780, kFrameHeight = 23500;
    // Scales other than 1 and 2 are treated as 4. Scale s gives 11·s rows of 2250·s samples and
    // keeps every s-th sample, so s = 4 gives 44 rows of 9000 samples and 2250 points each.
    const int s = scale == 1 || scale == 2 ? scale : 4;
    const int rows = 11 * s, rowSamples = s * 2250, compression = s;
    const double top = kTopMargin + kHeaderBand + 500;
    const QRectF frame(kLeftMargin, top, kFrameWidth, kFrameHeight);
    const QString speed = s == 1 ? QStringLiteral("25") : s == 2 ? QStringLiteral("12.5") : QStringLiteral("6.25");
    DrawText(p, kLeftMargin, top - kInfoFont * 1.5, kInfoFont,
             QLatin1Char(' ') + texts_.Text(312) + QLatin1Char(':') + Fixed(leadLabel, 4) + QStringLiteral("          ") +
                 texts_.Text(519) + QLatin1Char(':') + Fixed(amplitude, 3) + QStringLiteral("          ") +
                 texts_.Text(377) + QLatin1Char(':') + Fixed(speed, 4) + QStringLiteral(" mm/s"));
    p.save();
    p.setPen(QPen(Qt::black, kFramePen));
    p.drawRect(frame);
    // At s = 4 rows are 23500 / 44, about 534 units apart.
    const double pitch = kFrameHeight / rows;
    // " N " is 10 mm/mV; each halving or doubling of the text scales it.
    const double k = SensitivityScale(QStringLiteral(" N ")) *
                     (amplitude == QLatin1String("2N ")   ? 2.0
                      : amplitude == QLatin1String("N/2") ? 0.5
                      : amplitude == QLatin1String("N/4") ? 0.25
                      : amplitude == QLatin1String("N/8") ? 0.125
                                                          : 1.0);
    // Whatever s is, step works out to 2500/300 units per drawn point, so a row's 2250 points span
    // 18750 units and, after the 15-unit indent, stay inside the 18780-unit frame.
    const double step = 2500.0 / 300.0 / s * compression;  // 25/s mm/s, every s-th sample
    QPointF run[kMaxPolylinePoints];
    for (int row = 0; row < rows; ++row) {
        const qint64 first = qint64(row) * rowSamples;
        if (first >= count) break;  // the recording ends here
        const double mid = top + pitch * (row + 0.5);
        // Time labels by the row's absolute number: seconds at 1:1, minutes otherwise.
        const qint64 r = firstRow + row;
        QString label;
        // At s = 1 every second row is labelled with r·15/2, so row 2 reads 15. At s = 2 every
        // fourth row is labelled r/4, and at s = 4 every second row r/2. With firstRow = 44 at s =
        // 4, the next page's first row reads 22.
        if (s == 1 && r % 2 == 0) label = QString::asprintf("%4d", int(r * 15 / 2));
        if (s == 2 && r % 4 == 0) label = QString::asprintf("%4d", int(r / 4));
        if (s == 4 && r % 2 == 0) label = QString::asprintf("%4d", int(r / 2));
        if (!label.isEmpty()) {
            p.setPen(QPen(Qt::black));
            p.setFont(ReportFont(kLabelFont));
            p.drawText(QRectF(kLeftMargin - 1300, mid - kLabelFont * 0.7, 1200, kLabelFont * 1.4),
                       Qt::AlignRight | Qt::AlignVCenter, label);
        }
        p.setPen(QPen(LeadColour(lead, settings_.blackWhite), kTracePen));
        // The last row may be partial: with 5000 samples left at s = 4, 1250 points are drawn.
        const int n = static_cast<int>(std::min<qint64>(rowSamples, count - first) / compression);
        int used = 0;
        for (int i = 0; i < n; ++i) {
            // Each kept sample is scaled about its row's centre line but clamped only to the whole
            // frame, so a large swing can cross neighbouring rows.
            const double y = std::clamp(mid - samples[first + qint64(i) * compression] * k, top + 1, top + kFrameHeight - 1);
            run[used++] = QPointF(kLeftMargin + 15 + i * step, y);
            if (used == kMaxPolylinePoints) {
                p.drawPolyline(run, used);
                run[0] = run[used - 1];
                used = 1;
            }
        }
        if (used > 1) p.drawPolyline(run, used);
    }
    p.restore();
}

}  // namespace zorv::report
