#include "archive/ui/exam_preview.h"

#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/register_drawings.h"
#include "common/byte_record.h"
#include "common/cp1252.h"

namespace zorv {

namespace {

const QColor kNavy(0, 0, 128);
const QColor kTrace(255, 255, 0);
const QColor kText(255, 255, 255);

template <std::size_t N>
std::string Raw(const char (&f)[N]) {
    return std::string(FieldBytes(f));
}

QString Printf(const char* format, auto... args) {
    char buf[160];
    std::snprintf(buf, sizeof buf, format, args...);
    return Cp1252Decode(std::string_view(buf));
}

}  // namespace

int PreviewLead(const SnapshotRecord& h) {
    const auto kind = static_cast<SnapshotKind>(h.Tipo);
    return kind == SnapshotKind::Quick3 || kind == SnapshotKind::Long3 ? 0 : 1;
}

QString PreviewStripLine(const SnapshotRecord& h, int lead) {
    char sens[4];
    std::memcpy(sens, h.Display.Sensibilidade[lead], 4);
    sens[3] = 0;
    return Printf("%s %s 25mm/s %s %-2.2s:%-2.2s", Raw(h.Display.NomesDeriv[lead]).c_str(), sens, Raw(h.Rotulo).c_str(),
                  Raw(h.Min).c_str(), Raw(h.Seg).c_str());
}

QString PreviewComplexLine(const SnapshotRecord& h, int lead) {
    return Printf("D=%.1f I=%.1f R=%.1f", h.Valor1[lead] / 10.0, h.Valor2[lead] / 10.0, h.Valor3[lead] / 10.0);
}

QImage DrawExamPreview(const SnapshotFile* s) {
    QImage img(kPreviewWidth, kPreviewHeight, QImage::Format_RGB32);
    img.fill(kNavy);
    if (!s) return img;
    const SnapshotRecord& h = s->header;
    const int lead = PreviewLead(h);
    QPainter p(&img);
    QFont font = p.font();
    font.setPointSize(8);
    p.setFont(font);
    const QFontMetrics fm(font);
    char sens[4];
    std::memcpy(sens, h.Display.Sensibilidade[lead], 4);
    const int divisor = std::max(1, ZoomDivisor(sens) * 2);
    const QRect strip(4, fm.height() + 6, 280 * 3 / 2, kPreviewHeight - fm.height() - 12);
    const QRect complex(strip.right() + 14, strip.top(), kPreviewWidth - strip.right() - 20, strip.height());
    const int base = strip.center().y();
    auto row = [&](int v) { return std::clamp(base - v / divisor, strip.top(), strip.bottom()); };

    p.setPen(QPen(QColor(90, 90, 200), 1));
    p.drawRect(strip);
    p.drawRect(complex);
    p.setPen(QPen(kTrace, 1));
    // The strip: columns of three samples, half as wide again.
    const auto cols = DecimateStrip(s->samples[lead]);
    int prev = row((cols[0].min + cols[0].max) / 2);
    for (std::size_t x = 0; x < cols.size(); ++x) {
        const int px = strip.left() + 1 + static_cast<int>(x) * 3 / 2;
        const int y1 = row(cols[x].max), y2 = row(cols[x].min);
        p.drawLine(px, std::min(prev, y1), px, std::max(prev, y2));
        prev = row((cols[x].min + cols[x].max) / 2);
    }
    // The averaged complex, every sample, scaled to its frame.
    const int cbase = complex.center().y();
    auto crow = [&](int v) { return std::clamp(cbase - v / divisor, complex.top(), complex.bottom()); };
    QPointF last;
    for (int i = 0; i < 240; ++i) {
        const QPointF pt(complex.left() + 1 + i * (complex.width() - 2) / 240.0, crow(h.Complexos[lead][i]));
        if (i > 0) p.drawLine(last, pt);
        last = pt;
    }
    p.setPen(kText);
    p.drawText(strip.left(), fm.ascent() + 2, PreviewStripLine(h, lead));
    p.drawText(complex.left(), fm.ascent() + 2, PreviewComplexLine(h, lead));
    return img;
}

ExamPreview::ExamPreview(QWidget* parent) : QWidget(parent), image_(DrawExamPreview(nullptr)) {
    setObjectName(QStringLiteral("imgPreview"));
    setFixedSize(kPreviewWidth, kPreviewHeight);
}

void ExamPreview::SetSnapshot(const SnapshotFile* snapshot) {
    image_ = DrawExamPreview(snapshot);
    update();
}

void ExamPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, image_);
}

}  // namespace zorv
