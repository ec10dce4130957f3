#include "acquisition/live_display.h"

#include <cstring>

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace zorv {

DisplayColours DisplayColours::ForCorMonit(int corMonit) {
    DisplayColours d;
    if (corMonit == 0) {
        const QColor green(0x00, 0xFF, 0x00), orange(0xFF, 0x5F, 0x2F), yellow(0xFF, 0xFF, 0x00),
            white(0xFF, 0xFF, 0xFF), magenta(0xFF, 0x00, 0xFF), cyan(0x00, 0xFF, 0xFF);
        d.channel = {green, green, orange, yellow, white, magenta, cyan, green, orange, yellow, white, magenta, cyan};
        d.background = QColor(0x00, 0x00, 0x80);
    } else {
        d.channel.fill(QColor(0x00, 0xFF, 0x00));
        d.background = QColor(0x01, 0x01, 0x01);
    }
    return d;
}

int BaseRow(int channel, bool threeLead) {
    if (channel == 0 || channel == 13) return 208;
    if (threeLead) return channel == 1 ? 233 : channel == 2 ? 378 : 523;
    const int k = (channel - 1) % 6;
    return 186 + 77 * k;
}

int ValueRow(int v, int base, int offset, int height) { return std::clamp(base - v - 4 * offset, 0, height - 1); }

void DrawGridColumn(QImage& image, int x, int height, const QColor& colour) {
    const int c = x + 1;
    double step = 0;
    if (c % 20 == 0)
        step = 1.965;
    else if (c % 4 == 0)
        step = 3.93;
    else if (c % 2 == 0)
        step = 19.65;
    else
        return;
    const QRgb rgb = colour.rgb();
    // Straight into the pixels (32-bit formats): setPixel's checks per dot
    // cost more than the drawing.
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int k = 1;; ++k) {
        const int row = static_cast<int>(std::lround(k * step));
        if (row >= height) break;
        reinterpret_cast<QRgb*>(bits + row * stride)[x] = rgb;
    }
}

std::pair<int, int> SegmentEnds(int prev, int a, int b, int c) {
    const int lo = std::min({a, b, c}), hi = std::max({a, b, c});
    if (lo >= prev) return {prev, hi};
    if (hi <= prev) return {prev, lo};
    return {lo, hi};
}

std::pair<int, int> BeatWindow(int heartRate) {
    const int rr = heartRate > 0 ? 60000 / heartRate : 800;
    if (rr < 800) {
        const int t = (800 - rr) / 20 + 1;
        return {t, 79 - t};
    }
    return {1, 79};
}

std::pair<QColor, QColor> HeartRateMeterColours(int hr, int examKind, int sub, int max) {
    if (examKind == 2 && hr > 0) {
        if (max > 0 && hr >= max) return {QColor(Qt::red), QColor(Qt::white)};
        if (sub > 0 && hr >= sub) return {QColor(Qt::yellow), QColor(Qt::red)};
    }
    return {QColor(Qt::black), QColor(0x00, 0xFF, 0x00)};
}

LiveDisplay::LiveDisplay(int corMonit)
    : colours_(DisplayColours::ForCorMonit(corMonit)),
      left_(kWidePanelWidth, kPanelHeight, QImage::Format_RGB32),
      right_(kPanelWidth, kPanelHeight, QImage::Format_RGB32),
      stripTrace_(kStripWidth, kStripHeight, QImage::Format_RGB32),
      stripBackground_(kStripWidth, kStripHeight, QImage::Format_RGB32) {
    Start();
}

void LiveDisplay::Start() {
    std::lock_guard lock(mutex_);
    left_.fill(colours_.background);
    right_.fill(colours_.background);
    for (QImage* panel : {&left_, &right_})
        for (int x = 0; x < panel->width(); ++x) DrawGridColumn(*panel, x, kPanelHeight, kGridColour);
    stripTrace_.fill(Qt::black);  // black is the transparent colour of the trace layer
    QPainter p(&stripBackground_);
    p.fillRect(0, 0, kStripSplit, kStripHeight, colours_.background);
    p.fillRect(kStripSplit, 0, kStripWidth - kStripSplit, kStripHeight, kChannel13Background);
    p.end();
    for (int x = 0; x < kStripWidth; ++x) DrawGridColumn(stripBackground_, x, kStripHeight, kGridColour);
    cursor_[0] = cursor_[1] = presented_[0] = presented_[1] = 0;
    copied_[0] = copied_[1] = 0;
    copyWrapped_[0] = copyWrapped_[1] = true;  // the next copy takes everything
    stripChanged_ = true;
    ++generation_;
}

// The pictures are RGB32 and never shared (copies are deep), so columns are
// written straight into their pixels.
void LiveDisplay::DrawSegment(QImage& image, int x, int y0, int y1, const QColor& colour) {
    const QRgb rgb = colour.rgb();
    if (y0 > y1) std::swap(y0, y1);
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = y0; y <= y1; ++y) reinterpret_cast<QRgb*>(bits + y * stride)[x] = rgb;
}

void LiveDisplay::EraseColumn(QImage& image, int x, int height) {
    const QRgb bg = colours_.background.rgb();
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    for (int y = 0; y < height; ++y) reinterpret_cast<QRgb*>(bits + y * stride)[x] = bg;
    DrawGridColumn(image, x, height, kGridColour);
}

void LiveDisplay::DrawStrip(const FrameBlock& block, const std::array<std::int16_t, 14>& last,
                            const DisplaySettings& settings) {
    const int n = static_cast<int>(block.count / 3);
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    // Scroll left by n columns and clear the new ones: those of channel 13
    // at the right end, and those of channel 0 just left of the split, so
    // channel 13's trace does not scroll on into the 13th lead's part.
    stripChanged_ = true;
    const int keep = kStripWidth - n;
    for (int y = 0; y < kStripHeight; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(stripTrace_.scanLine(y));
        if (keep > 0) std::memmove(row, row + n, static_cast<std::size_t>(keep) * sizeof(QRgb));
        std::fill(row + std::max(keep, 0), row + kStripWidth, qRgb(0, 0, 0));
        std::fill(row + std::max(kStripSplit - n, 0), row + kStripSplit, qRgb(0, 0, 0));
    }
    const int offset = settings.offsets.offset[settings.leads.threeLead ? 0 : kThirteenthPosition];
    for (int j = 0; j < n && j < kStripWidth; ++j) {
        for (int c : {0, 13}) {
            const int prev = j == 0 ? last[c] : block.frames[3 * j - 1][c];
            const auto [from, to] =
                SegmentEnds(prev, block.frames[3 * j][c], block.frames[3 * j + 1][c], block.frames[3 * j + 2][c]);
            const int x = (c == 0 ? kStripSplit : kStripWidth) - n + j;
            if (x < 0 || (c == 13 && x < kStripSplit)) continue;  // each trace keeps to its part
            DrawSegment(stripTrace_, x, ValueRow(from, 208, offset, kStripHeight),
                        ValueRow(to, 208, offset, kStripHeight), colours_.channel[0]);
        }
    }
}

void LiveDisplay::DrawPanels(const FrameBlock& block, const std::array<std::int16_t, 14>& last,
                             const DisplaySettings& settings) {
    const int n = static_cast<int>(block.count / 3);
    if (n == 0) return;
    std::lock_guard lock(mutex_);
    const bool three = settings.leads.threeLead;
    drawnThreeLead_ = three;
    struct PanelDef {
        QImage* image;
        int width;
        int first, last;  // channels
    };
    PanelDef panels[2] = {{&left_, three ? kWidePanelWidth : kPanelWidth, 1, three ? 3 : 6},
                          {&right_, kPanelWidth, 7, 12}};
    for (int p = 0; p < (three ? 1 : 2); ++p) {
        PanelDef& d = panels[p];
        for (int j = 0; j < n; ++j) {
            const int x = cursor_[p];
            EraseColumn(*d.image, (x + 12) % d.width, kPanelHeight);
            for (int c = d.first; c <= d.last; ++c) {
                const int position = c - 1;
                if (!three && !settings.leads.shown[position]) continue;
                const int prev = j == 0 ? last[c] : block.frames[3 * j - 1][c];
                const auto [from, to] =
                    SegmentEnds(prev, block.frames[3 * j][c], block.frames[3 * j + 1][c], block.frames[3 * j + 2][c]);
                const int base = BaseRow(c, three);
                const int offset = three ? 0 : settings.offsets.offset[position];
                DrawSegment(*d.image, x, ValueRow(from, base, offset, kPanelHeight),
                            ValueRow(to, base, offset, kPanelHeight), colours_.channel[c]);
            }
            if (++cursor_[p] >= d.width) {
                cursor_[p] = 0;
                wrapped_[p] = true;
                copyWrapped_[p] = true;
            }
        }
    }
}

void LiveDisplay::Present(std::int64_t readNs) {
    lastReadNs_.store(readNs, std::memory_order_release);
    newColumns_.store(true, std::memory_order_release);
}

QImage LiveDisplay::LeftPanel() const {
    std::lock_guard lock(mutex_);
    return drawnThreeLead_ ? left_.copy() : left_.copy(0, 0, kPanelWidth, kPanelHeight);
}

QImage LiveDisplay::RightPanel() const {
    std::lock_guard lock(mutex_);
    return right_.copy();
}

QImage LiveDisplay::Strip() const {
    std::lock_guard lock(mutex_);
    QImage out = stripBackground_.copy();
    for (int y = 0; y < kStripHeight; ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(stripTrace_.constScanLine(y));
        QRgb* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < kStripWidth; ++x)
            if ((src[x] & 0xFFFFFF) != 0) dst[x] = src[x];  // black is transparent
    }
    return out;
}

int LiveDisplay::Cursor(int panel) const {
    std::lock_guard lock(mutex_);
    return cursor_[panel];
}

LiveDisplay::Dirty LiveDisplay::TakeDirty(int panel) {
    std::lock_guard lock(mutex_);
    Dirty d;
    const int width = panel == 0 && drawnThreeLead_ ? kWidePanelWidth : kPanelWidth;
    d.full = wrapped_[panel];  // after a wrap the whole panel is copied
    d.from = presented_[panel];
    d.to = std::min(cursor_[panel] + 12, width);
    presented_[panel] = cursor_[panel];
    wrapped_[panel] = false;
    return d;
}

LiveDisplay::Changed LiveDisplay::CopyChanged(Front& front) {
    Changed changed;
    bool stripChanged = false;
    {
        std::lock_guard lock(mutex_);
        if (front.generation != generation_ || front.threeLead != drawnThreeLead_) {
            front.left = left_.copy();
            front.right = right_.copy();
            front.stripBackground = stripBackground_.copy();
            front.strip = stripBackground_.copy();
            front.threeLead = drawnThreeLead_;
            front.generation = generation_;
            copyWrapped_[0] = copyWrapped_[1] = true;
            stripChanged_ = true;
        }
        const int widths[2] = {drawnThreeLead_ ? kWidePanelWidth : kPanelWidth, kPanelWidth};
        QImage* sources[2] = {&left_, &right_};
        QImage* targets[2] = {&front.left, &front.right};
        QRect* areas[2] = {&changed.left, &changed.right};
        for (int p = 0; p < 2; ++p) {
            if (p == 1 && drawnThreeLead_) continue;
            int from = copied_[p], to = std::min(cursor_[p] + 12, widths[p]);
            if (copyWrapped_[p]) from = 0, to = widths[p];
            // The erase gap ahead of the cursor may wrap round to the left.
            const int gapEnd = cursor_[p] + 12 - widths[p];
            if (to > from || gapEnd > 0) {
                const int bytes = (to - from) * 4;
                for (int y = 0; y < kPanelHeight && to > from; ++y)
                    std::memcpy(targets[p]->scanLine(y) + from * 4, sources[p]->constScanLine(y) + from * 4,
                                static_cast<std::size_t>(bytes));
                for (int y = 0; y < kPanelHeight && gapEnd > 0; ++y)
                    std::memcpy(targets[p]->scanLine(y), sources[p]->constScanLine(y),
                                static_cast<std::size_t>(gapEnd) * 4);
                *areas[p] = QRect(from, 0, std::max(to - from, 0), kPanelHeight);
                if (gapEnd > 0) *areas[p] = areas[p]->united(QRect(0, 0, gapEnd, kPanelHeight));
            }
            copied_[p] = cursor_[p];
            copyWrapped_[p] = false;
        }
        if (stripChanged_) {
            if (front.stripTrace.size() != stripTrace_.size())
                front.stripTrace = stripTrace_.copy();
            else
                std::memcpy(front.stripTrace.bits(), stripTrace_.constBits(),
                            static_cast<std::size_t>(stripTrace_.sizeInBytes()));
            stripChanged_ = false;
            stripChanged = true;
        }
    }
    if (stripChanged) {
        // Composition outside the lock: the background, then the traces.
        for (int y = 0; y < kStripHeight; ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(front.stripTrace.constScanLine(y));
            const QRgb* bg = reinterpret_cast<const QRgb*>(front.stripBackground.constScanLine(y));
            QRgb* dst = reinterpret_cast<QRgb*>(front.strip.scanLine(y));
            for (int x = 0; x < kStripWidth; ++x) dst[x] = (src[x] & 0xFFFFFF) != 0 ? src[x] : bg[x];
        }
        changed.strip = QRect(0, 0, kStripWidth, kStripHeight);
    }
    return changed;
}

}  // namespace zorv
