#pragma once
// Where operator-visible failures and questions go. Library code never opens
// a dialog itself: it calls the ErrorDisplay it was given. The main program
// supplies the red error bar and message boxes; tools print to stderr; tests
// record what would have been shown.

#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace zorv {

enum class QuestionButtons { YesNo, OkCancel };
enum class Answer { Yes, No };
// The three answers about an exam that was not saved.
enum class SaveChoice { Save, Discard, Cancel };

class ErrorDisplay {
  public:
    virtual ~ErrorDisplay() = default;
    // The common error display: shows `text` to the operator and returns at
    // once (the bar closes by itself). May be called from any thread.
    virtual void ShowErrorMessage(const QString& text) = 0;
    // An information/warning box with a caption (e.g. "AVISO").
    virtual void ShowMessage(const QString& caption, const QString& text) = 0;
    // A question box; blocks until answered.
    virtual Answer Ask(const QString& caption, const QString& text,
                       QuestionButtons buttons = QuestionButtons::YesNo) = 0;
    // A question with the buttons `save`, `discard` and Cancel; blocks until
    // answered. Without a window of its own a display asks Yes/No (Yes
    // saves, No discards).
    virtual SaveChoice AskSaveDiscardCancel(const QString& caption, const QString& text, const QString& save,
                                            const QString& discard);
    // While held (holds nest), ShowErrorMessage leaves the keyboard to the
    // window that has it and does not wait for the operator: the exam
    // window keeps its keys while a message shows. Window thread.
    virtual void HoldKeyboard(bool on) { (void)on; }
};

// Groups the failures of one operator action (one snapshot, one mark): while
// a scope is open on a thread, ReportFailure shows only the first failure
// message; the others are counted and written to the log, with their
// repeats, when the scope ends. Without a scope every failure is shown.
class FailureScope {
  public:
    explicit FailureScope(QString action);
    ~FailureScope();
    FailureScope(const FailureScope&) = delete;
    FailureScope& operator=(const FailureScope&) = delete;
    int Shown() const { return shown_; }
    int Held() const { return held_; }

  private:
    friend void ReportFailure(ErrorDisplay& display, const QString& text);
    QString action_;
    int shown_ = 0;
    int held_ = 0;
    QStringList heldTexts_;
    FailureScope* outer_;
};
// Shows `text` through `display`, or counts it when the open scope has
// shown a failure already.
void ReportFailure(ErrorDisplay& display, const QString& text);

// Writes messages to stderr and answers every question with `answer`.
class StderrErrorDisplay final : public ErrorDisplay {
  public:
    explicit StderrErrorDisplay(Answer answer = Answer::No) : answer_(answer) {}
    void ShowErrorMessage(const QString& text) override;
    void ShowMessage(const QString& caption, const QString& text) override;
    Answer Ask(const QString& caption, const QString& text, QuestionButtons buttons = QuestionButtons::YesNo) override;

  private:
    Answer answer_;
};

// Test double: keeps every message in order and answers questions from a
// queue (default No when the queue is empty).
class RecordingErrorDisplay final : public ErrorDisplay {
  public:
    struct Entry {
        enum Kind { Error, Message, Question } kind;
        QString caption;
        QString text;
    };
    void ShowErrorMessage(const QString& text) override;
    void ShowMessage(const QString& caption, const QString& text) override;
    Answer Ask(const QString& caption, const QString& text, QuestionButtons buttons = QuestionButtons::YesNo) override;

    SaveChoice AskSaveDiscardCancel(const QString& caption, const QString& text, const QString& save,
                                    const QString& discard) override;
    void HoldKeyboard(bool on) override { keyboardHolds += on ? 1 : -1; }

    std::vector<Entry> Entries() const;
    QStringList Errors() const;  // texts of ShowErrorMessage only, in order
    void Clear();
    std::vector<Answer> answers;
    std::vector<SaveChoice> choices;  // answers of AskSaveDiscardCancel (Cancel when empty)
    int keyboardHolds = 0;  // window thread

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace zorv
