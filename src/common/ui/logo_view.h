#pragma once
// The clinic logo in a picture box, as the main window and the advanced
// configuration dialog show it: a metafile (Windows or enhanced) when the
// path ends in "F"/"f", otherwise a bitmap (BMP, and PNG or JPEG as well).
// The picture is scaled by the box's fit rule: a metafile is drawn from the
// box's top-left corner at the scaled size, a bitmap is centred in the box.
// A logo that cannot be shown leaves the box empty and logs why; the box can
// be told to show a notice in its place (the configuration's preview does).

#include <QImage>
#include <QWidget>

#include "common/wmf.h"

namespace zorv {

// Where a picture of `picture` size goes in a box of `box` size.
QRect LogoRect(const QSize& box, const QSize& picture, bool metafile);
bool IsMetafilePath(const QString& path);

// Why a logo path shows nothing.
enum class LogoProblem { kNone, kNoPath, kMissing, kUnreadable, kNothingToDraw };

class LogoView final : public QWidget {
  public:
    explicit LogoView(QWidget* parent = nullptr);
    // Shows the picture at a host path; nothing when it names no readable picture.
    void SetPath(const QString& hostPath);
    bool HasPicture() const { return metafile_ ? wmfLoaded_ : !bitmap_.isNull(); }
    // Why the last path shows nothing, and the reader's own words for it.
    LogoProblem Problem() const { return problem_; }
    const QString& ProblemDetail() const { return detail_; }
    // Text drawn in the box while it has no picture (empty: the box stays blank).
    void SetNotice(const QString& text);
    const QString& Notice() const { return notice_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool metafile_ = false;
    bool wmfLoaded_ = false;
    WmfPicture wmf_;
    QImage bitmap_;
    LogoProblem problem_ = LogoProblem::kNone;
    QString detail_;
    QString notice_;
};

}  // namespace zorv
