/*
 * Chooses the lead triples and draws the nine trend panels into an RGB32 image. TrendTriples,
 * TrendTripleOfLead and TrendColumnNames decide which three leads the columns show. DrawTrendChart
 * goes row by row (ST, slope, R) and then column by column. For each panel it draws the axes and
 * ticks, then one bar per data point; TrendBarGeometry places the bar and TrendPhaseColour colours
 * it from the point's phase. A legend of the three phase colours comes last. A null table is drawn
 * as all-zero values with phase 0.
 */
#include "analysis/trend_chart.h"

#include <QFont>
#include <QPainter>
#include <algorithm>

#include "acquisition/leads.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// The captions are indexed by deriv13 0-6; ValidDeriv13 maps any other value to index 0.
constexpr const char* kLead13Captions[7] = {"MV5m- D2- V2", "CM5m- D2- V2", "MC5m- D2- V2", "CS5 - D2- V2",
                                            "MV5 - D2- V2", "CM5 - D2- V2", "MC5 - D2- V2"};
constexpr const char* kRowTitles[3] = {"ST (mm)", "IST (mV/s)", "R (mV)"};
// Row r uses kRowTitles[r], kRowMeasures[r] and kTrendZeroY[r], so these three arrays must keep
// the same order.
constexpr TrendMeasure kRowMeasures[3] = {TrendMeasure::St, TrendMeasure::Slope, TrendMeasure::R};

int ValidDeriv13(int deriv13) { return deriv13 >= 0 && deriv13 <= 6 ? deriv13 : 0; }

}  // namespace

std::array<TrendTriple, kTrendTriples> TrendTriples(int deriv13, bool threeLeadMode) {
    std::array<TrendTriple, kTrendTriples> t{{
        {QString::fromLatin1(kLead13Captions[ValidDeriv13(deriv13)]), {12, 1, 7}, true},
        {QStringLiteral("D1 - D2 - D3"), {0, 1, 2}, true},
        {QStringLiteral("aVR-aVL-aVF"), {3, 4, 5}, true},
        {QStringLiteral("V1 - V2 - V3"), {6, 7, 8}, true},
        {QStringLiteral("V4 - V5 - V6"), {9, 10, 11}, true},
    }};
    if (threeLeadMode) {
        t[0].caption = QString::fromLatin1(C5LeadName(deriv13)) + QStringLiteral("-D2M-V2M");
        // Slot 0 is used because TrendTable::SetPoint copies lead 12 into slot 0 for 13-lead
        // recovery snapshots in this mode.
        t[0].leads = {0, 1, 7};
        for (int k = 1; k < kTrendTriples; ++k) t[static_cast<std::size_t>(k)].enabled = false;
    }
    return t;
}

int TrendTripleOfLead(int lead, bool threeLeadMode) {
    // Leads 0-11 map in groups of three. For example, lead 4 gives 1 + 4/3 = 2, the aVR-aVL-aVF
    // triple. Lead 12, any out-of-range lead and the whole 3-lead mode give triple 0.
    if (threeLeadMode || lead < 0 || lead >= 12) return 0;
    return 1 + lead / 3;
}

std::array<QString, 3> TrendColumnNames(const TrendTriple& triple, int deriv13, bool threeLeadMode) {
    std::array<QString, 3> names;
    for (std::size_t c = 0; c < 3; ++c)
        names[c] = QString::fromStdString(LeadName(triple.leads[c], threeLeadMode, deriv13)).trimmed();
    return names;
}

TrendBar TrendBarGeometry(int column, int row, int point, int value) {
    // Bars sit 10 px apart, starting 3 px right of the axis. For example, column 1, point 5 starts
    // at 360 + 3 + 50 = 413.
    const int x = kTrendColumnX[static_cast<std::size_t>(column)] + 3 + 10 * point;
    const int zero = kTrendZeroY[static_cast<std::size_t>(row)];
    TrendBar bar;
    int top, bottom;
    if (value >= 0) {
        // Each value unit is 2 px. Value 10 fills rows zero-21 to zero-1. Value 39 reaches zero-79
        // and fits; value 40 would reach zero-81, so it is cut to zero-80 and marked clipped.
        top = zero - 1 - 2 * value;
        bottom = zero;
        if (top < zero - kTrendPanelHalfHeight) {
            top = zero - kTrendPanelHalfHeight;
            bar.clipped = true;
        }
    } else {
        // A negative bar starts one row below the zero line, which keeps that row free. Value -10
        // fills rows zero+1 to zero+21, the mirror of value 10.
        top = zero + 1;
        bottom = zero + 2 - 2 * value;
        if (bottom > zero + kTrendPanelHalfHeight) {
            bottom = zero + kTrendPanelHalfHeight;
            bar.clipped = true;
        }
    }
    bar.rect = QRect(QPoint(x, top), QPoint(x + 8, bottom - 1));  // right and bottom edges excluded
    return bar;
}

QColor TrendPhaseColour(int phase) {
    switch (phase) {
        case kPhasePreExercise: return QColor(0, 255, 255);
        case kPhaseExercise: return QColor(255, 255, 0);
        // Phase 0 (a point without a snapshot) and every other code fall through to lime.
        default: return QColor(0, 255, 0);
    }
}

QImage DrawTrendChart(const TrendChartInput& in, const UiTextTable& texts) {
    QImage img(kTrendImageWidth, kTrendImageHeight, QImage::Format_RGB32);
    img.fill(QColor(0, 0, 128));
    QPainter p(&img);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(8);
    p.setFont(font);
    const QPen white(Qt::white);
    p.setPen(white);
    const QFontMetrics fm(font);
    // pointCount is held to 0-32 so that a wrong count cannot index past the table's points.
    const int points = std::clamp(in.pointCount, 0, TrendTable::kPoints);
    const std::array<int, 3> nameX = {160, 500, 830};
    // The column names have their own x positions; they are not taken from kTrendColumnX.
    for (std::size_t c = 0; c < 3; ++c) p.drawText(nameX[c], 5 + fm.ascent(), in.columnNames[c]);

    for (int row = 0; row < 3; ++row) {
        const int zero = kTrendZeroY[static_cast<std::size_t>(row)];
        for (int col = 0; col < 3; ++col) {
            const int x = kTrendColumnX[static_cast<std::size_t>(col)];
            const int lead = in.triple.leads[static_cast<std::size_t>(col)];
            p.setPen(white);
            p.drawLine(x, zero - kTrendPanelHalfHeight, x, zero + kTrendPanelHalfHeight);
            p.drawLine(x - 3, zero, x + 305, zero);
            for (int k = 1; k <= 3; ++k) {
                // Ticks are 20 px apart, which at 2 px per unit is 10 units. Since values are in
                // tenths, tick k marks k whole units (for ST, k mm).
                p.drawLine(x - 3, zero - 20 * k, x + 3, zero - 20 * k);
                p.drawLine(x - 3, zero + 20 * k, x + 3, zero + 20 * k);
                const QString up = QString::number(k), down = QString::number(-k);
                p.drawText(x - 6 - fm.horizontalAdvance(up), zero - 20 * k + fm.ascent() / 2 - 1, up);
                p.drawText(x - 6 - fm.horizontalAdvance(down), zero + 20 * k + fm.ascent() / 2 - 1, down);
            }
            p.drawText(x + 10, zero - 95 + fm.ascent(), QString::fromLatin1(kRowTitles[row]));
            for (int i = 0; i < points; ++i) {
                // With no table every value is 0, so each bar is one row high just above the zero
                // line.
                const int v = in.table ? in.table->Value(kRowMeasures[row], i, lead) : 0;
                const TrendBar bar = TrendBarGeometry(col, row, i, v);
                const QColor colour = TrendPhaseColour(in.table ? in.table->Phase(i) : 0);
                p.fillRect(bar.rect, colour);
                if (bar.clipped) {
                    // A value past the panel: a white cap with a notch at
                    // the cut edge says the bar goes on.
                    const int edge = v >= 0 ? bar.rect.top() : bar.rect.bottom();
                    const int away = v >= 0 ? -1 : 1;
                    // The 2-px cap overhangs the bar by one pixel on each side. For a negative bar
                    // it covers the last two rows.
                    p.fillRect(QRect(bar.rect.left() - 1, edge - (v >= 0 ? 0 : 1), bar.rect.width() + 2, 2),
                               Qt::white);
                    p.setPen(Qt::white);
                    const int mid = bar.rect.center().x();
                    // The two lines form a small chevron just outside the cut edge, pointing away
                    // from the zero line.
                    p.drawLine(mid - 3, edge + away, mid, edge + 4 * away);
                    p.drawLine(mid, edge + 4 * away, mid + 3, edge + away);
                }
            }
            p.setPen(white);
            for (int k = 1; k <= 6; ++k) {
                // The labels 5 to 30 go under points 4 to 29, so they number the points from 1.
                const int point = 5 * k - 1;
                const QString label = QString::number(5 * k);
                const int cx = x + 50 * k;
                const int v = point < points && in.table ? in.table->Value(kRowMeasures[row], point, lead) : 0;
                // The label goes on the side away from the bar: above the zero line when the bar
                // points down, otherwise below it.
                const int y = v < 0 ? zero - 3 : zero + 3 + fm.ascent();
                p.drawText(cx - fm.horizontalAdvance(label) / 2, y, label);
            }
        }
    }
    const int legendY = 610;
    p.setPen(white);
    p.drawText(30, legendY + fm.ascent(), texts.Text(299));
    const std::array<int, 3> legendX = {150, 300, 450};
    const std::array<int, 3> legendText = {300, 301, 302};
    for (std::size_t k = 0; k < 3; ++k) {
        // The legend boxes use phases 1-3, paired with UiText entries 300-302 and headed by entry
        // 299.
        p.fillRect(QRect(legendX[k], legendY + 2, 9, 9), TrendPhaseColour(static_cast<int>(k) + 1));
        p.drawText(legendX[k] + 14, legendY + fm.ascent(), texts.Text(legendText[k]));
    }
    p.end();
    return img;
}

}  // namespace zorv
