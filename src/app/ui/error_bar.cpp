/*
 * Shows errors as a red bar and questions and notices as message boxes, each public call going
 * through OnWindowThread so the widgets are only touched on the window thread. ShowErrorMessage
 * leads to ShowNow, which either runs a modal bar that beeps and closes on OK or after
 * closeAfterMs_, or, while HoldKeyboard has a hold open, hands over to ShowLeavingKeyboard. That
 * path shows one non-activating bar at a time in passiveBar_, queues later texts in waiting_, and
 * lets ShowNextWaiting take the next one once the bar is destroyed. Message boxes all pass through
 * RunBox, which captions their buttons and calls the inspectBox hook. QtSound drains pending sound
 * requests from a 20 ms timer.
 */
#include "app/ui/error_bar.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include "common/ui/dialog_texts.h"
#include "common/ui_text.h"

namespace zorv {

ErrorBar::ErrorBar(QObject* parent, int closeAfterMs) : QObject(parent), closeAfterMs_(closeAfterMs) {}

template <typename F>
void ErrorBar::OnWindowThread(F f) {
    // On the object's own thread f runs at once. From another thread the caller blocks until the
    // window thread has run f, so the by-reference captures in Ask and AskSaveDiscardCancel stay
    // valid and their results are set before they return.
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, f, Qt::BlockingQueuedConnection);
}

void ErrorBar::ShowErrorMessage(const QString& text) {
    OnWindowThread([this, text] { ShowNow(text); });
}

namespace {

// The bar's look: red, the text in bold white, OK at the right; 1021 x 28 at
// y 711 on a 1024 x 768 screen, scaled to the screen's width.
QPushButton* BuildBar(QWidget& bar, const QString& text) {
    bar.setObjectName(QStringLiteral("frmMensErro"));
    bar.setAutoFillBackground(true);
    QPalette p = bar.palette();
    p.setColor(QPalette::Window, QColor(0xC0, 0, 0));
    bar.setPalette(p);
    auto* layout = new QHBoxLayout(&bar);
    layout->setContentsMargins(8, 2, 4, 2);
    auto* label = new QLabel(text, &bar);
    // ShowLeavingKeyboard looks the label up by this name to compare a new message with the one on
    // show.
    label->setObjectName(QStringLiteral("lbMensagem"));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(label, 1);
    auto* ok = new QPushButton(QStringLiteral("OK"), &bar);
    layout->addWidget(ok);
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 768);
    // Worked example on a 1280 x 1024 screen: width 1280*1021/1024 = 1276, left offset
    // (1280-1276)/2 = 2, top 1024*711/768 = 948.
    const int width = screen.width() * 1021 / 1024;
    // At least 28 px high, taller if the label's font needs it.
    const int height = std::max(28, label->sizeHint().height() + 6);
    bar.setGeometry(screen.left() + (screen.width() - width) / 2, screen.top() + screen.height() * 711 / 768, width,
                    height);
    return ok;
}

// Closes the bar on a click anywhere on it; a platform that activates it
// anyway has the window that had the keyboard activated again.
class BarEvents final : public QObject {
  public:
    BarEvents(QWidget* bar, QWidget* keyboardOwner) : QObject(bar), bar_(bar), owner_(keyboardOwner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on the bar and on its children except OK, so a press anywhere but OK
        // closes the bar and is swallowed, while OK keeps its normal click.
        if (event->type() == QEvent::MouseButtonPress) {
            bar_->close();
            return true;
        }
        // The reactivation is deferred so the bar's own activation finishes first; the QPointer
        // copy skips it if the owner has been deleted in between.
        if (event->type() == QEvent::WindowActivate && watched == bar_ && owner_ && owner_->isVisible())
            QTimer::singleShot(0, owner_, [owner = owner_] {
                if (owner) owner->activateWindow();
            });
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget* bar_;
    QPointer<QWidget> owner_;
};

}  // namespace

// Holds nest as a counter; releasing more than was held stops at zero instead of going negative.
void ErrorBar::HoldKeyboard(bool on) { keyboardHolds_ = std::max(0, keyboardHolds_ + (on ? 1 : -1)); }

void ErrorBar::ShowNow(const QString& text) {
    if (keyboardHolds_ > 0) {
        ShowLeavingKeyboard(text);
        return;
    }
    // A stack dialog: exec blocks until OK or the timer accepts it, and the timer has the bar as
    // context, so it is dropped with the bar.
    QDialog bar(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    bar.setModal(true);
    QPushButton* ok = BuildBar(bar, text);
    QObject::connect(ok, &QPushButton::clicked, &bar, &QDialog::accept);
    QApplication::beep();
    QTimer::singleShot(closeAfterMs_, &bar, &QDialog::accept);
    bar.exec();
}

void ErrorBar::ShowLeavingKeyboard(const QString& text) {
    // passiveBar_ goes null once the bar is deleted on close, which reopens this path.
    if (passiveBar_) {
        // One after the other; the same text twice in a row says nothing new.
        const auto* shown = passiveBar_->findChild<QLabel*>(QStringLiteral("lbMensagem"));
        // Example: with "A" on show, another "A" is dropped; "B" sent twice is queued once.
        if ((!shown || shown->text() != text) && !waiting_.contains(text)) waiting_ << text;
        return;
    }
    // A child of the window that has the keyboard (the exam window is
    // application-modal: a bar of its own is not blocked by it), shown
    // without being activated and refusing the focus.
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    auto* bar = new QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                       Qt::WindowDoesNotAcceptFocus);
    bar->setAttribute(Qt::WA_DeleteOnClose);
    bar->setAttribute(Qt::WA_ShowWithoutActivating);
    bar->setFocusPolicy(Qt::NoFocus);
    QPushButton* ok = BuildBar(*bar, text);
    ok->setFocusPolicy(Qt::NoFocus);
    QObject::connect(ok, &QPushButton::clicked, bar, &QWidget::close);
    auto* events = new BarEvents(bar, QApplication::activeWindow() ? QApplication::activeWindow() : owner);
    bar->installEventFilter(events);
    // OK gets no filter so its click reaches close.
    for (QWidget* child : bar->findChildren<QWidget*>())
        if (child != ok) child->installEventFilter(events);
    // Deferring the next message lets the deletion finish before ShowNextWaiting checks
    // passiveBar_.
    QObject::connect(bar, &QObject::destroyed, this, [this] {
        // The next message after this event has been handled (the owner may
        // be going away with its children).
        QTimer::singleShot(0, this, [this] { ShowNextWaiting(); });
    });
    QTimer::singleShot(closeAfterMs_, bar, &QWidget::close);
    // Set before show so a message arriving during show is queued.
    passiveBar_ = bar;
    QApplication::beep();
    bar->show();
    bar->raise();
}

void ErrorBar::ShowNextWaiting() {
    if (passiveBar_ || waiting_.isEmpty()) return;
    // Goes back through ShowNow, so if the hold was released meanwhile the next message takes the
    // modal path.
    ShowNow(waiting_.takeFirst());
}

int ErrorBar::RunBox(QMessageBox& box) {
    // Buttons speak the program's language, whatever the system's is.
    TranslateButtons(box, texts_ ? *texts_ : PortugueseTexts());
    if (inspectBox) inspectBox(box);
    return box.exec();
}

void ErrorBar::ShowMessage(const QString& caption, const QString& text) {
    OnWindowThread([this, caption, text] {
        QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok);
        RunBox(box);
    });
}

Answer ErrorBar::Ask(const QString& caption, const QString& text, QuestionButtons buttons) {
    // Only Yes or OK count as Yes; Escape, No, Cancel or closing the box give No.
    Answer answer = Answer::No;
    OnWindowThread([&] {
        const bool yesNo = buttons == QuestionButtons::YesNo;
        QMessageBox box(QMessageBox::Question, caption, text,
                        yesNo ? (QMessageBox::Yes | QMessageBox::No) : (QMessageBox::Ok | QMessageBox::Cancel));
        box.setDefaultButton(yesNo ? QMessageBox::Yes : QMessageBox::Ok);
        const int r = RunBox(box);
        answer = (r == QMessageBox::Yes || r == QMessageBox::Ok) ? Answer::Yes : Answer::No;
    });
    return answer;
}

SaveChoice ErrorBar::AskSaveDiscardCancel(const QString& caption, const QString& text, const QString& save,
                                          const QString& discard) {
    // Escape or closing the box leaves Cancel.
    SaveChoice choice = SaveChoice::Cancel;
    OnWindowThread([&] {
        QMessageBox box(QMessageBox::Question, caption, text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        box.button(QMessageBox::Save)->setText(save);
        box.button(QMessageBox::Discard)->setText(discard);
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
        RunBox(box);
        // The result comes from the clicked button rather than from exec's return value.
        if (box.clickedButton() == box.button(QMessageBox::Save))
            choice = SaveChoice::Save;
        else if (box.clickedButton() == box.button(QMessageBox::Discard))
            choice = SaveChoice::Discard;
    });
    return choice;
}

QtSound::QtSound() {
    auto* timer = new QTimer(this);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
        bool any = false;
        // TakePending is called before the || so each kind is drained on every tick; one beep
        // covers all of them.
        for (SystemSound s : {SystemSound::Exclamation, SystemSound::Error, SystemSound::Information,
                              SystemSound::Question, SystemSound::DefaultBeep})
            any = TakePending(s) > 0 || any;
        if (any) QApplication::beep();
    });
    // The timer is a child of this object and stops with it.
    timer->start(20);
}

}  // namespace zorv
