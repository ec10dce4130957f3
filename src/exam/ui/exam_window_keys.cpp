// The exam window's keyboard map: keys of the window and of its controls,
// F1 from every window while the exam is open, the keyboard given back
// after a dialog.
#include "exam/ui/exam_window.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include "exam/exam_records_port.h"
#include "exam/exam_session.h"
#include "exam/exam_window_layout.h"

namespace zorv {

void TfrmExame::keyPressEvent(QKeyEvent* event) {
    const ExamCommand c = KeyCommand(event->key(), event->modifiers() & Qt::ShiftModifier, false);
    if (c == ExamCommand::None) {
        QWidget::keyPressEvent(event);
        return;
    }
    // A key held down acts once: a held "F" must not run through the phases.
    if (!event->isAutoRepeat()) Command(c);
}

// F1 stops the ergometer from every window while the exam is open, dialogs
// included; the other keys act from any control of this window except the
// stage-name box, once per press. A dialog or window closed over this one
// gives the keyboard back to it.
bool TfrmExame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched != this && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        const Qt::WindowType type = w->windowType();
        if (w->isWindow() && (type == Qt::Dialog || type == Qt::Window || type == Qt::Sheet) && started_)
            QTimer::singleShot(0, this, [this] { ReturnFocus(); });
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn && (watched == systolic_ || watched == diastolic_)) {
        // Entering a pressure box selects its text, so typing replaces it
        // (after a click has placed the cursor).
        auto* box = static_cast<QLineEdit*>(watched);
        QTimer::singleShot(0, box, [box] {
            if (box->hasFocus()) box->selectAll();
        });
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1 && exam_) {
        if (!key->isAutoRepeat()) Command(ExamCommand::Stop);
        return true;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget == this || widget->window() != this) return QWidget::eventFilter(watched, event);
    if (PressureBoxKey(watched, key)) return true;
    const ExamCommand c =
        KeyCommand(key->key(), key->modifiers() & Qt::ShiftModifier, QApplication::focusWidget() == stageName_);
    // The pressure boxes take digits; another printable key is refused with a beep.
    if (c == ExamCommand::None && records_ && (widget == systolic_ || widget == diastolic_) &&
        key->text().size() == 1 && key->text().at(0).isPrint() &&
        !records_->Records().Pressures().AcceptKey(key->text().at(0).unicode()))
        return true;
    if (c == ExamCommand::None) return QWidget::eventFilter(watched, event);
    if (!key->isAutoRepeat()) Command(c);
    return true;
}

// After a dialog over the exam window has closed: the window is active
// again and has the keyboard (a control of it that had it keeps it).
void TfrmExame::ReturnFocus() {
    if (!isVisible() || !started_) return;
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != this) return;
    if (QWidget* popup = QApplication::activePopupWidget(); popup) return;
    activateWindow();
    QWidget* f = focusWidget();
    if (!f || !f->isVisible()) setFocus(Qt::ActiveWindowFocusReason);
}

}  // namespace zorv
