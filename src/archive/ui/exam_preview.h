#pragma once
// The preview of an archived exam in the previous-exams window: one lead's
// strip of a snapshot with its line "%s %s 25mm/s %s %-2.2s:%-2.2s" (lead,
// sensitivity, label, minutes, seconds) and its averaged complex with
// "D=%.1f I=%.1f R=%.1f" (ST depression, slope and R amplitude in mm), drawn
// on navy.

#include <QImage>
#include <QWidget>

#include "exam/snapshot_record.h"

namespace zorv {

constexpr int kPreviewWidth = 560;
constexpr int kPreviewHeight = 170;

// The lead the preview draws: D2 of a 13-lead snapshot, the first channel
// of a 3-lead one.
int PreviewLead(const SnapshotRecord& h);
QString PreviewStripLine(const SnapshotRecord& h, int lead);
QString PreviewComplexLine(const SnapshotRecord& h, int lead);
// The whole preview; `snapshot` null draws the empty navy panel.
QImage DrawExamPreview(const SnapshotFile* snapshot);

class ExamPreview final : public QWidget {
  public:
    explicit ExamPreview(QWidget* parent = nullptr);
    void SetSnapshot(const SnapshotFile* snapshot);  // null: empty
    const QImage& Image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage image_;
};

}  // namespace zorv
