#pragma once
// The nine bar charts of the trend graphs (ST level, ST slope and R
// amplitude of three leads over the exam's data points) drawn on a
// 1011 x 665 image, and the lead triples the operator chooses between.
// No widgets: the trend window shows the image, the tool writes it as PNG.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <array>

#include "analysis/trend_table.h"

namespace zorv {

class UiTextTable;

constexpr int kTrendImageWidth = 1011;
constexpr int kTrendImageHeight = 665;
constexpr int kTrendTriples = 5;

struct TrendTriple {
    QString caption;          // the menu item's caption
    std::array<int, 3> leads; // lead positions of the three columns
    bool enabled = true;      // the 3-lead mode disables all but the first
};
// The five triples: the 13th lead with D2 and V2 (captioned by the 13th
// lead, or the 3-lead set in the 3-lead mode), then D1-D3, aVR-aVF, V1-V3,
// V4-V6.
std::array<TrendTriple, kTrendTriples> TrendTriples(int deriv13, bool threeLeadMode);
// The triple that shows a lead (the measurement window's current lead): the
// 13th lead and anything in the 3-lead mode give the first.
int TrendTripleOfLead(int lead, bool threeLeadMode);
// The names written above the three columns.
std::array<QString, 3> TrendColumnNames(const TrendTriple& triple, int deriv13, bool threeLeadMode);

// Geometry of the charts.
constexpr std::array<int, 3> kTrendColumnX = {30, 360, 690};  // vertical axes
constexpr std::array<int, 3> kTrendZeroY = {120, 320, 520};   // zero lines: ST, slope, R
constexpr int kTrendPanelHalfHeight = 80;

// One bar: its rectangle (right and bottom edges excluded) and whether the
// value went past the panel and was cut at its edge.
struct TrendBar {
    QRect rect;
    bool clipped = false;
};
TrendBar TrendBarGeometry(int column, int row, int point, int value);
QColor TrendPhaseColour(int phase);  // 1 aqua, 2 yellow, otherwise lime

struct TrendChartInput {
    const TrendTable* table = nullptr;
    int pointCount = 0;  // bars per panel (at most 32)
    TrendTriple triple;
    std::array<QString, 3> columnNames;
};
// Draws the whole chart image (navy background, white text).
QImage DrawTrendChart(const TrendChartInput& in, const UiTextTable& texts);

}  // namespace zorv
