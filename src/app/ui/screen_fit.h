#pragma once
// Keeps the program's windows on the screen: every dialog and window is
// placed inside the available area of its screen when it shows, and again
// when it grows afterwards (a dialog that fills its lists when it
// is shown grows after Qt has placed it). A window larger than the area is
// cut down to it, never below its minimum size. Full-screen and frameless
// windows (the exam window, the red bar) place themselves.

#include <QMargins>
#include <QObject>
#include <QRect>

class QWidget;

namespace zorv {

// The window's new geometry (without its frame): `frame` is what the
// window manager adds around it, `minimum` its smallest size. Inside
// `available` when it fits; otherwise its top-left corner is kept there.
QRect FitIntoArea(const QRect& geometry, const QMargins& frame, const QSize& minimum, const QRect& available);

// Fits one window now into `available` (its screen's area when empty).
void FitWindowOnScreen(QWidget& window, QRect available = {});

// Installed on the application: fits every top-level window that shows.
class ScreenFit final : public QObject {
  public:
    explicit ScreenFit(QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace zorv
