/*
 * Keeps top-level windows inside their screen's available area. FitIntoArea does the arithmetic on
 * plain rectangles. FitWindowOnScreen measures a live widget's frame and minimum size and applies
 * the result only when it differs. ScreenFit, installed as an event filter, calls it on every Show
 * and on each Resize of a visible window that Placed accepts.
 */
#include "app/ui/screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace zorv {

// Example: frame 8 on each side, available 0,0 1024x768, so room is x 8..1015 and y 8..759. A
// 1200x600 window at (100,100) with minimum 400x300 gets width 1008, left max(8, min(100, 8)) = 8,
// and keeps top 100. A minimum wider than the room wins over the room, and the left edge then
// clamps to room.left.
QRect FitIntoArea(const QRect& geometry, const QMargins& frame, const QSize& minimum, const QRect& available) {
    const QRect room = available.marginsRemoved(frame);
    QRect r = geometry;
    r.setWidth(std::max(minimum.width(), std::min(r.width(), room.width())));
    r.setHeight(std::max(minimum.height(), std::min(r.height(), room.height())));
    // Right and bottom edges first, so that a window larger than the area
    // keeps its top-left corner (its title bar) on the screen.
    r.moveLeft(std::max(room.left(), std::min(r.left(), room.right() + 1 - r.width())));
    r.moveTop(std::max(room.top(), std::min(r.top(), room.bottom() + 1 - r.height())));
    return r;
}

namespace {

// Only top-level Dialog, Window or Sheet windows that are neither full-screen, maximized nor
// frameless are fitted.
bool Placed(const QWidget& w) {
    if (!w.isWindow() || w.isFullScreen() || w.isMaximized()) return false;
    const Qt::WindowType type = w.windowType();
    if (type != Qt::Dialog && type != Qt::Window && type != Qt::Sheet) return false;
    return !w.windowFlags().testFlag(Qt::FramelessWindowHint);
}

}  // namespace

// With no area given, the window's own screen is used, or else the primary screen; with no screen
// at all, nothing is changed.
void FitWindowOnScreen(QWidget& window, QRect available) {
    if (available.isEmpty()) {
        QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        available = screen->availableGeometry();
    }
    // Before the window manager has framed the window its frame is not known.
    const QRect frameRect = window.frameGeometry(), inner = window.geometry();
    const QMargins frame(inner.left() - frameRect.left(), inner.top() - frameRect.top(),
                         frameRect.right() - inner.right(), frameRect.bottom() - inner.bottom());
    // The smallest size is the larger of minimumSizeHint and minimumSize in each dimension.
    const QRect fitted = FitIntoArea(inner, frame, window.minimumSizeHint().expandedTo(window.minimumSize()), available);
    // Setting the geometry only on a change means the Resize this causes finds an already-fitted
    // window and sets nothing again.
    if (fitted != inner) window.setGeometry(fitted);
}

ScreenFit::ScreenFit(QObject* parent) : QObject(parent) {}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Resize) && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // A Resize of a hidden window is ignored. The event always goes on to the base filter and
        // is never consumed.
        if (Placed(*w) && (type == QEvent::Show || w->isVisible())) FitWindowOnScreen(*w);
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace zorv
