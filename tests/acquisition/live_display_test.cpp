#include "acquisition/live_display.h"

#include <gtest/gtest.h>

#include <memory>

namespace zorv {
namespace {

TEST(LiveDisplay, RowsBasesAndClamping) {
    EXPECT_EQ(ValueRow(255, 186, 14, kPanelHeight), 0) << "186 - 255 - 56 clamps to the top";
    EXPECT_EQ(ValueRow(128, 186, 0, kPanelHeight), 58);
    EXPECT_EQ(ValueRow(0, 571, -14, kPanelHeight), kPanelHeight - 1);
    const int bases13[13] = {208, 186, 263, 340, 417, 494, 571, 186, 263, 340, 417, 494, 571};
    for (int c = 0; c < 13; ++c) EXPECT_EQ(BaseRow(c, false), bases13[c]) << c;
    EXPECT_EQ(BaseRow(1, true), 233);
    EXPECT_EQ(BaseRow(2, true), 378);
    EXPECT_EQ(BaseRow(3, true), 523);
    EXPECT_EQ(BaseRow(0, true), 208);
}

TEST(LiveDisplay, SegmentRule) {
    struct Case {
        int prev, a, b, c, from, to;
    };
    const Case cases[] = {{100, 110, 120, 105, 100, 120},
                          {100, 90, 80, 95, 100, 80},
                          {100, 90, 120, 100, 90, 120},
                          {100, 100, 100, 100, 100, 100}};
    for (const Case& c : cases) {
        const auto [from, to] = SegmentEnds(c.prev, c.a, c.b, c.c);
        EXPECT_EQ(from, c.from);
        EXPECT_EQ(to, c.to);
    }
}

TEST(LiveDisplay, BeatWindowFollowsTheRate) {
    EXPECT_EQ(BeatWindow(150), (std::pair<int, int>{21, 58}));
    EXPECT_EQ(BeatWindow(0), (std::pair<int, int>{1, 79}));
    EXPECT_EQ(BeatWindow(60), (std::pair<int, int>{1, 79}));
    EXPECT_EQ(BeatWindow(75), (std::pair<int, int>{1, 79}));
    EXPECT_EQ(BeatWindow(100), (std::pair<int, int>{11, 68}));
}

TEST(LiveDisplay, HeartRateMeterColours) {
    struct Case {
        int hr, kind, sub, max;
        QColor back, text;
    };
    const QColor lime(0x00, 0xFF, 0x00);
    const Case cases[] = {
        {150, 2, 140, 160, Qt::yellow, Qt::red}, {160, 2, 140, 160, Qt::red, Qt::white},
        {139, 2, 140, 160, Qt::black, lime},     {170, 1, 140, 160, Qt::black, lime},
        {170, 2, 0, 0, Qt::black, lime},
    };
    for (const Case& c : cases) {
        const auto [back, text] = HeartRateMeterColours(c.hr, c.kind, c.sub, c.max);
        EXPECT_EQ(back, c.back) << c.hr;
        EXPECT_EQ(text, c.text) << c.hr;
    }
}

TEST(LiveDisplay, ColourTables) {
    const DisplayColours colour = DisplayColours::ForCorMonit(0);
    EXPECT_EQ(colour.background, QColor(0x00, 0x00, 0x80));
    EXPECT_EQ(colour.channel[2], QColor(0xFF, 0x5F, 0x2F));
    EXPECT_EQ(colour.channel[12], QColor(0x00, 0xFF, 0xFF));
    const DisplayColours mono = DisplayColours::ForCorMonit(1);
    EXPECT_EQ(mono.background, QColor(0x01, 0x01, 0x01));
    for (const QColor& c : mono.channel) EXPECT_EQ(c, QColor(0x00, 0xFF, 0x00));
}

TEST(LiveDisplay, GridDots) {
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    for (int x = 0; x < 40; ++x) DrawGridColumn(image, x, 40, kGridColour);
    const QRgb grey = kGridColour.rgb();
    EXPECT_EQ(image.pixel(19, 2), grey) << "column 20: dotted major line";
    EXPECT_EQ(image.pixel(19, 4), grey);
    EXPECT_EQ(image.pixel(3, 4), grey) << "column 4: millimetre dots";
    EXPECT_NE(image.pixel(3, 2), grey);
    EXPECT_EQ(image.pixel(1, 20), grey) << "even column: the major horizontal line";
    EXPECT_NE(image.pixel(1, 4), grey);
    for (int y = 0; y < 40; ++y) EXPECT_NE(image.pixel(0, y), grey) << "odd column: nothing";
}

class LiveDisplayTest : public ::testing::Test {
  protected:
    std::unique_ptr<FrameBlock> Block(int frames, std::int16_t value) {
        auto b = std::make_unique<FrameBlock>();
        b->count = static_cast<std::uint32_t>(frames);
        for (int f = 0; f < frames; ++f)
            for (int c = 0; c < 17; ++c) b->frames[f][c] = value;
        return b;
    }
    DisplaySettings settings;
    LeadDisplayState& leads = settings.leads;
    LiveDisplay display{0};
    std::array<std::int16_t, 14> last{};
};

TEST_F(LiveDisplayTest, CursorWrapsAndAsksForAFullCopy) {
    display.DrawPanels(*Block(900, 128), last, settings);  // 300 columns
    EXPECT_EQ(display.Cursor(0), 300);
    LiveDisplay::Dirty d = display.TakeDirty(0);
    EXPECT_FALSE(d.full);
    EXPECT_EQ(d.from, 0);
    EXPECT_EQ(d.to, 306);
    display.DrawPanels(*Block(24, 128), last, settings);  // 8 more columns
    EXPECT_EQ(display.Cursor(0), 2);
    d = display.TakeDirty(0);
    EXPECT_TRUE(d.full);
}

TEST_F(LiveDisplayTest, TracesAreDrawnInTheirColoursWithTheEraseGap) {
    last.fill(128);
    display.DrawPanels(*Block(30, 128), last, settings);  // 10 columns of flat traces at the zero line
    const QImage left = display.LeftPanel();
    EXPECT_EQ(left.pixelColor(5, 186 - 128), QColor(0x00, 0xFF, 0x00)) << "channel 1 at its base";
    EXPECT_EQ(left.pixelColor(5, 263 - 128), QColor(0xFF, 0x5F, 0x2F)) << "channel 2, orange";
    const QImage right = display.RightPanel();
    EXPECT_EQ(right.pixelColor(5, 340 - 128), QColor(0xFF, 0xFF, 0x00)) << "channel 9, yellow";
    // Column 21 (cursor 10 + 12 - 1) was erased ahead of the sweep.
    EXPECT_EQ(left.pixelColor(21, 186 - 128), QColor(0x00, 0x00, 0x80));
    // An unticked lead is not drawn.
    leads.shown[1] = false;
    display.DrawPanels(*Block(3, 128), last, settings);
    EXPECT_EQ(display.LeftPanel().pixelColor(10, 263 - 128), QColor(0x00, 0x00, 0x80));
}

TEST_F(LiveDisplayTest, StripScrollsWithTheThirteenthLead) {
    last.fill(128);
    const QImage before = display.Strip();
    EXPECT_EQ(before.pixelColor(10, 75), QColor(0x00, 0x00, 0x80));
    EXPECT_EQ(before.pixelColor(500, 75), QColor(0x00, 0x00, 0xB0)) << "channel 13's part";
    display.DrawStrip(*Block(30, 128), last, settings);
    const QImage after = display.Strip();
    EXPECT_EQ(after.pixelColor(380, 208 - 128), QColor(0x00, 0xFF, 0x00)) << "newest column of channel 0";
    EXPECT_EQ(after.pixelColor(592, 208 - 128), QColor(0x00, 0xFF, 0x00)) << "newest column of channel 13";
    EXPECT_EQ(after.pixelColor(360, 208 - 128), QColor(0x00, 0x00, 0x80)) << "older columns still empty";
    display.DrawStrip(*Block(2, 128), last, settings);  // fewer than 3 frames: nothing moves
    EXPECT_EQ(display.Strip(), after);
    // Channel 13 at another level: after 300 columns its history has reached
    // the split but does not cross into the 13th lead's part.
    auto b = Block(900, 128);
    for (std::uint32_t f = 0; f < b->count; ++f) b->frames[f][13] = 100;
    display.DrawStrip(*b, last, settings);
    const QImage later = display.Strip();
    EXPECT_EQ(later.pixelColor(450, 208 - 100), QColor(0x00, 0xFF, 0x00));
    for (int x = 0; x < kStripSplit; ++x) ASSERT_NE(later.pixelColor(x, 208 - 100), QColor(0x00, 0xFF, 0x00)) << x;
}

}  // namespace
}  // namespace zorv
