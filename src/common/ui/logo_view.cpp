#include "common/ui/logo_view.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QPainter>

namespace zorv {

namespace {
Q_LOGGING_CATEGORY(zorvLogo, "zorv.ui.logo")
}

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
    problem_ = LogoProblem::kNone;
    detail_.clear();
    notice_.clear();
    if (path.isEmpty()) {
        problem_ = LogoProblem::kNoPath;
    } else if (!QFileInfo(path).isFile()) {
        problem_ = LogoProblem::kMissing;
    } else if (metafile_) {
        wmfLoaded_ = wmf_.LoadFile(path, &detail_);
        if (!wmfLoaded_) problem_ = wmf_.NothingToDraw() ? LogoProblem::kNothingToDraw : LogoProblem::kUnreadable;
    } else {
        QImageReader reader(path);
        bitmap_ = reader.read();
        if (bitmap_.isNull()) {
            problem_ = LogoProblem::kUnreadable;
            detail_ = reader.errorString();
        }
    }
    if (problem_ == LogoProblem::kMissing)
        qCWarning(zorvLogo) << "logo" << path << "not shown: no such file";
    else if (problem_ != LogoProblem::kNone && problem_ != LogoProblem::kNoPath)
        qCWarning(zorvLogo) << "logo" << path << "not shown:" << detail_;
    update();
}

void LogoView::SetNotice(const QString& text) {
    notice_ = text;
    update();
}

void LogoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!HasPicture()) {
        if (notice_.isEmpty()) return;
        painter.setPen(QColor(0xA0, 0x20, 0x20));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(rect().adjusted(6, 4, -6, -4), Qt::AlignCenter | Qt::TextWordWrap, notice_);
        return;
    }
    const QSize picture = metafile_ ? wmf_.Size() : bitmap_.size();
    const QRect r = LogoRect(size(), picture, metafile_);
    if (metafile_)
        wmf_.Draw(painter, r);
    else
        painter.drawImage(r, bitmap_);
}

}  // namespace zorv
