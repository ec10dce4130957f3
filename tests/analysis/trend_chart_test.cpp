// The trend charts: the lead triples and their captions, the bar geometry,
// and the drawn image (bars, labels moved above negative bars, clipping at
// the panel, the number of bars).

#include "analysis/trend_chart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "common/ui_text.h"

namespace zorv {
namespace {

// Label texts for the drawn chart; the Portuguese table is used in every test here.
const UiTextTable& T() { return PortugueseTexts(); }


// For each of the seven values of the first argument, only the caption of triple 0 changes. In
// 12-lead mode its leads stay 12, 1, 7 and all five triples are enabled. In three-lead mode triple
// 0 is leads 0, 1, 7 and triples 1-4 are disabled.
TEST(TrendChart, TriplesAreCaptionedByThe13thLeadAndTheOperatingMode) {
    const char* captions[] = {"MV5m- D2- V2", "CM5m- D2- V2", "MC5m- D2- V2", "CS5 - D2- V2",
                              "MV5 - D2- V2", "CM5 - D2- V2", "MC5 - D2- V2"};
    for (int d = 0; d < 7; ++d) {
        const auto t = TrendTriples(d, false);
        EXPECT_EQ(t[0].caption, QString::fromLatin1(captions[d]));
        EXPECT_EQ(t[0].leads, (std::array<int, 3>{12, 1, 7}));
        for (const auto& x : t) EXPECT_TRUE(x.enabled);
    }
    const auto t = TrendTriples(0, false);
    EXPECT_EQ(t[4].caption, QStringLiteral("V4 - V5 - V6"));
    EXPECT_EQ(t[4].leads, (std::array<int, 3>{9, 10, 11}));
    // In three-lead mode values 3 and 4 share the caption "MV5-D2M-V2M", unlike the 12-lead
    // captions "CS5" and "MV5".
    const char* three[] = {"MV5-D2M-V2M", "CM5-D2M-V2M", "MC5-D2M-V2M", "MV5-D2M-V2M",
                           "MV5-D2M-V2M", "CM5-D2M-V2M", "MC5-D2M-V2M"};
    for (int d = 0; d < 7; ++d) {
        const auto m = TrendTriples(d, true);
        EXPECT_EQ(m[0].caption, QString::fromLatin1(three[d]));
        EXPECT_EQ(m[0].leads, (std::array<int, 3>{0, 1, 7}));
        EXPECT_TRUE(m[0].enabled);
        for (int k = 1; k < 5; ++k) EXPECT_FALSE(m[static_cast<std::size_t>(k)].enabled);
    }
    // Column names match the caption's three parts with dashes and padding spaces dropped.
    EXPECT_EQ(TrendColumnNames(TrendTriples(1, true)[0], 1, true), (std::array<QString, 3>{"CM5", "D2M", "V2M"}));
    EXPECT_EQ(TrendColumnNames(TrendTriples(0, false)[4], 0, false), (std::array<QString, 3>{"V4", "V5", "V6"}));
    EXPECT_EQ(TrendColumnNames(TrendTriples(3, false)[0], 3, false), (std::array<QString, 3>{"CS5", "D2", "V2"}));
    struct {
        int lead;
        bool three;
        int triple;
    } leads[] = {{12, false, 0}, {0, false, 1}, {5, false, 2}, {7, false, 3}, {11, false, 4}, {7, true, 0}};
    // A lead maps to the triple that shows it. In 12-lead mode 12 gives 0, 0 gives 1, 5 gives 2, 7
    // gives 3 and 11 gives 4. In three-lead mode lead 7 belongs to triple 0.
    for (const auto& c : leads) EXPECT_EQ(TrendTripleOfLead(c.lead, c.three), c.triple) << c.lead;
}

// Worked geometry. Bars are 8 px wide and each point moves 10 px. Columns start 330 px apart: x
// 33, 363, 693, and point 31 of column 2 sits at 1003. Rows have zero lines at 120, 320 and 520,
// and each unit is 2 px. So value 10 spans 99-119, -12 spans 121-145, and 39 in row 2 spans
// 441-519.
TEST(TrendChart, BarGeometryFollowsTheValueAndIsCutAtThePanel) {
    struct Case {
        int column, row, point, value;
        QRect rect;  // right and bottom edges excluded
        bool clipped;
    } cases[] = {
        {0, 0, 0, -12, QRect(QPoint(33, 121), QPoint(41, 145)), false},
        {0, 0, 0, 10, QRect(QPoint(33, 99), QPoint(41, 119)), false},
        {1, 1, 4, 0, QRect(QPoint(403, 319), QPoint(411, 319)), false},
        {2, 2, 31, 39, QRect(QPoint(1003, 441), QPoint(1011, 519)), false},
        {0, 0, 0, 60, QRect(QPoint(33, 40), QPoint(41, 119)), true},   // 6 mm elevation
        {0, 0, 0, -60, QRect(QPoint(33, 121), QPoint(41, 199)), true}, // 6 mm depression
    };
    // A value of ±60 would need 120 px. The bar is cut to 80 px (40-119 or 121-199) and marked
    // clipped.
    for (const Case& c : cases) {
        const TrendBar b = TrendBarGeometry(c.column, c.row, c.point, c.value);
        EXPECT_EQ(b.rect, c.rect) << c.value;
        EXPECT_EQ(b.clipped, c.clipped) << c.value;
    }
}

// Draws columns D1, D2, D3 (triple 1, 12-lead mode) from table for the given number of points.
struct Chart {
    TrendTable table;
    QImage image;
    void Draw(int points) {
        TrendChartInput in;
        in.table = &table;
        in.pointCount = points;
        in.triple = TrendTriples(0, false)[1];  // D1 D2 D3
        in.columnNames = TrendColumnNames(in.triple, 0, false);
        image = DrawTrendChart(in, T());
    }
    QColor At(int x, int y) const { return image.pixelColor(x, y); }
    // Counts near-white pixels (label text and cut marks), with both edges of the rectangle
    // included.
    int WhiteIn(const QRect& r) const {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (image.pixelColor(x, y).lightness() > 200 && image.pixelColor(x, y).saturation() < 60) ++n;
        return n;
    }
};

// Navy is the background; aqua, yellow and lime are the bar colours of phases 1, 2 and 3.
const QColor kNavy(0, 0, 128), kAqua(0, 255, 255), kYellow(255, 255, 0), kLime(0, 255, 0);

// Point 4 of D1 has x = 30 + 3 + 40 = 73. Its ST value of -12 gives a 24 px yellow (phase 2) bar
// from 121 to 145, and the navy background shows again at 146.
TEST(TrendChart, NegativeBarDrawsBelowTheLineAndMovesItsLabelAbove) {
    Chart c;
    SnapshotRecord h{};
    h.Fase = 2;
    h.Valor1[0] = -12;  // lead D1, ST -1.2 mm
    c.table.SetPoint(4, h, false);
    c.Draw(5);
    // The chart image is 1011 x 665 pixels.
    ASSERT_EQ(c.image.size(), QSize(1011, 665));
    const int x = 30 + 3 + 40;
    EXPECT_EQ(c.At(x + 4, 121), kYellow);
    EXPECT_EQ(c.At(x + 4, 145), kYellow);
    EXPECT_EQ(c.At(x + 4, 146), kNavy);
    // The label "5" of point 4 sits above the zero line, none below it.
    EXPECT_GT(c.WhiteIn(QRect(QPoint(76, 104), QPoint(86, 117))), 0);
    EXPECT_EQ(c.WhiteIn(QRect(QPoint(76, 123), QPoint(86, 136))), 0);
    // In the slope panel the same point's value is 0: its label stays below.
    EXPECT_GT(c.WhiteIn(QRect(QPoint(76, 323), QPoint(86, 336))), 0);
}

TEST(TrendChart, SixMillimetreDepressionStaysInsideTheStPanel) {
    Chart c;
    SnapshotRecord h{};
    h.Fase = 3;
    h.Valor1[1] = -60;  // D2, second column
    c.table.SetPoint(0, h, false);
    c.Draw(1);
    // D2 is column 1, which starts at x = 360.
    const int x = 360 + 3;
    // y 150 lies inside the cut bar, which spans 121-199.
    EXPECT_EQ(c.At(x + 4, 150), kLime);
    // Nothing of the bar inside the slope panel (its top is y = 240), and
    // the cut edge carries a white mark.
    for (int y = 200; y < 245; ++y) EXPECT_NE(c.At(x + 4, y), kLime) << y;
    // The white mark sits around the cut bottom edge at y 199.
    EXPECT_GT(c.WhiteIn(QRect(QPoint(x, 196), QPoint(x + 8, 204))), 0);
}

// Points 0-31 get an R value of 30, which is 60 px up from the row 2 zero line at 520. Point 0 is
// phase 1 (aqua), points 1-19 are phase 2 (yellow) and points 20-31 are phase 3 (lime).
TEST(TrendChart, ThirtyThreePointsDrawThirtyTwoBarsColouredByPhase) {
    Chart c;
    SnapshotRecord h{};
    for (int i = 0; i < 32; ++i) {
        h.Fase = static_cast<std::int16_t>(i == 0 ? 1 : i < 20 ? 2 : 3);
        h.Valor3[0] = 30;
        c.table.SetPoint(i, h, false);
    }
    auto r = std::make_unique<ExamResults>();
    // The whole record is zeroed because only NumGraf is set.
    std::memset(r.get(), 0, sizeof *r);
    r->NumGraf = 33;
    // With NumGraf 33 the count leads to bars for points 0-31 only, so the slot of point 32 stays
    // navy.
    c.Draw(TrendPointCount(*r));
    // 490 lies inside the 460-519 span of an R bar of 30.
    const int y = 520 - 30;  // inside every R bar of lead D1
    EXPECT_EQ(c.At(30 + 3 + 4, y), kAqua);
    EXPECT_EQ(c.At(30 + 3 + 10 * 5 + 4, y), kYellow);
    EXPECT_EQ(c.At(30 + 3 + 10 * 31 + 4, y), kLime);
    EXPECT_EQ(c.At(30 + 3 + 10 * 32 + 4, y), kNavy);
}

}  // namespace
}  // namespace zorv
