#include "app/ui/logo_view.h"

#include <QFileInfo>
#include <QPainter>

namespace zorv {

bool IsMetafilePath(const QString& path) { return path.endsWith(QLatin1Char('F')) || path.endsWith(QLatin1Char('f')); }

QRect LogoRect(const QSize& box, const QSize& picture, bool metafile) {
    if (box.isEmpty() || picture.isEmpty()) return {};
    // Fit by height when the box is at least as wide (relatively) as the picture.
    const double factor =
        static_cast<double>(box.width()) / box.height() >= static_cast<double>(picture.width()) / picture.height()
            ? static_cast<double>(box.height()) / picture.height()
            : static_cast<double>(box.width()) / picture.width();
    const int w = static_cast<int>(picture.width() * factor);
    const int h = static_cast<int>(picture.height() * factor);
    if (metafile) return QRect(0, 0, w, h);
    return QRect((box.width() - w) / 2, (box.height() - h) / 2, w, h);
}

LogoView::LogoView(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("imLogo")); }

void LogoView::SetPath(const QString& path) {
    metafile_ = IsMetafilePath(path);
    wmfLoaded_ = false;
    bitmap_ = QImage();
    if (QFileInfo(path).isFile()) {
        if (metafile_)
            wmfLoaded_ = wmf_.LoadFile(path, nullptr);
        else
            bitmap_.load(path);
    }
    update();
}

void LogoView::paintEvent(QPaintEvent*) {
    if (!HasPicture()) return;
    QPainter painter(this);
    const QSize picture = metafile_ ? wmf_.Size() : bitmap_.size();
    const QRect r = LogoRect(size(), picture, metafile_);
    if (metafile_)
        wmf_.Draw(painter, r);
    else
        painter.drawImage(r, bitmap_);
}

}  // namespace zorv
