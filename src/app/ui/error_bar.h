#pragma once
// The common error display: a red always-on-top bar near the bottom of the
// screen with the message in bold white and an OK button; it sounds, waits
// for OK and closes by itself after 5 s. Callable from any thread: another
// thread's call is carried out on the window thread and waits for it.
// While the keyboard is held (the exam window is open) the bar neither
// takes the keyboard nor waits: it shows over the window, which keeps its
// keys, and closes by itself or on a click; messages that come meanwhile
// follow one after the other (a message already waiting is not repeated).
// Questions and notices are message boxes.

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

#include "common/error_display.h"
#include "common/sound.h"

class QMessageBox;

namespace zorv {

class UiTextTable;

class ErrorBar final : public QObject, public ErrorDisplay {
  public:
    explicit ErrorBar(QObject* parent = nullptr, int closeAfterMs = kCloseAfterMs);
    void ShowErrorMessage(const QString& text) override;
    void ShowMessage(const QString& caption, const QString& text) override;
    Answer Ask(const QString& caption, const QString& text, QuestionButtons buttons = QuestionButtons::YesNo) override;
    SaveChoice AskSaveDiscardCancel(const QString& caption, const QString& text, const QString& save,
                                    const QString& discard) override;
    void HoldKeyboard(bool on) override;

    // The table whose texts caption the buttons of questions and notices
    // (Sim/Não, OK/Cancelar in the current language); Portuguese when none.
    void SetTexts(const UiTextTable* texts) { texts_ = texts; }
    // Test seam: called with each question or notice box just before it is
    // shown (a test reads its buttons and answers it).
    std::function<void(QMessageBox&)> inspectBox;

    static constexpr int kCloseAfterMs = 5000;

  private:
    int RunBox(QMessageBox& box);
    const UiTextTable* texts_ = nullptr;
    void ShowNow(const QString& text);
    void ShowLeavingKeyboard(const QString& text);
    void ShowNextWaiting();
    int closeAfterMs_;
    int keyboardHolds_ = 0;
    QPointer<QWidget> passiveBar_;  // the bar up while the keyboard is held
    QStringList waiting_;           // messages after it
    template <typename F>
    void OnWindowThread(F f);
};

// The system beep on the window thread; returns at once from any thread
// and allocates nothing there: a short timer on the window thread plays
// what was asked for. Create it on the window thread.
class QtSound final : public QObject, public DeferredSound {
  public:
    QtSound();
};

}  // namespace zorv
