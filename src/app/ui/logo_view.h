#pragma once
// The clinic logo in a picture box, as the main window and the advanced
// configuration dialog show it: a Windows metafile when the path ends in
// "F"/"f", otherwise a bitmap (BMP, and PNG or JPEG as well). The picture is
// scaled by the box's fit rule: a metafile is drawn from the box's top-left
// corner at the scaled size, a bitmap is centred in the box.

#include <QImage>
#include <QWidget>

#include "common/wmf.h"

namespace zorv {

// Where a picture of `picture` size goes in a box of `box` size.
QRect LogoRect(const QSize& box, const QSize& picture, bool metafile);
bool IsMetafilePath(const QString& path);

class LogoView final : public QWidget {
  public:
    explicit LogoView(QWidget* parent = nullptr);
    // Shows the picture at a host path; nothing when it names no readable picture.
    void SetPath(const QString& hostPath);
    bool HasPicture() const { return metafile_ ? wmfLoaded_ : !bitmap_.isNull(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool metafile_ = false;
    bool wmfLoaded_ = false;
    WmfPicture wmf_;
    QImage bitmap_;
};

}  // namespace zorv
