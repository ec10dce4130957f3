#pragma once
// What the register viewer draws, without widgets: the heart-rate and
// pressure bar graphs of the working data points, the snapshot page as the
// report prints it (by format code), and the enlarged view of a 13-lead
// snapshot with its millimetre grid.

#include <QImage>
#include <QRect>
#include <array>

#include "exam/exam_results.h"
#include "exam/snapshot_record.h"

namespace zorv {

class UiTextTable;
namespace report {
class PageRenderer;
}

constexpr int kRegGraphWidth = 658;
constexpr int kRegGraphHeight = 168;
constexpr int kRegDrawWidth = 1010;
constexpr int kRegDrawHeight = 1200;

// Bar of point i in the heart-rate graph (right and bottom edges excluded).
QRect RateBar(int point, int rate);
// Systolic (wide, teal) and diastolic (narrow, yellow) bars of point i.
QRect SystolicBar(int point, int systolic);
QRect DiastolicBar(int point, int diastolic);

// The graphs of the working points 0..min(count, 32)-1. Colour of a
// heart-rate bar: blue pre-exercise, green recovery, red otherwise (by the
// point's label against `preExerciseLabel` and `recoveryLabel`, raw cp1252).
QImage DrawRateGraph(const ExamResults& working, const QByteArray& preExerciseLabel, const QByteArray& recoveryLabel);
QImage DrawPressureGraph(const ExamResults& working);

// The snapshot page as printed, chosen by format code: 2 quick page, 3 long
// page (its first sheet when long registers take two), 5 and 6 the 3-lead
// quarter and half pages in a 3-lead exam, else the quick and long pages.
QImage DrawSnapshotPage(const report::PageRenderer& renderer, const SnapshotFile& snapshot, bool corrected,
                        bool threeLeadExam);

// The enlarged view's frames (strip and complex of leads 0-5 on the left,
// 6-11 on the right, the 13th lead below).
constexpr std::array<QRect, 6> kZoomFrames = {
    QRect(QPoint(9, 40), QPoint(291, 842)),    QRect(QPoint(310, 40), QPoint(392, 842)),
    QRect(QPoint(409, 40), QPoint(691, 842)),  QRect(QPoint(710, 40), QPoint(792, 842)),
    QRect(QPoint(9, 850), QPoint(511, 1012)),  QRect(QPoint(530, 850), QPoint(652, 1012)),
};
// Pixel column of the strip: samples 1..840 in threes, smallest and largest
// of each three (the vertical line drawn at that column).
struct DecimatedColumn {
    int min = 0;
    int max = 0;
};
std::array<DecimatedColumn, 280> DecimateStrip(const std::int16_t* samples);
// Divisor of a sensitivity text: "N/2" 36, "2N " 9, anything else 18.
int ZoomDivisor(const char (&sensitivity)[4]);

// The enlarged view of a 13-lead snapshot. `speedKmh` shows 14 characters
// of the label (the km/h form).
QImage DrawSnapshotZoom(const SnapshotFile& snapshot, bool linked, const UiTextTable& texts, bool speedKmh);

}  // namespace zorv
