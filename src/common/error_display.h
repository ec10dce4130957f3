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
    // While held (holds nest), ShowErrorMessage leaves the keyboard to the
    // window that has it and does not wait for the operator: the exam
    // window keeps its keys while a message shows. Window thread.
    virtual void HoldKeyboard(bool on) { (void)on; }
};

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

    void HoldKeyboard(bool on) override { keyboardHolds += on ? 1 : -1; }

    std::vector<Entry> Entries() const;
    QStringList Errors() const;  // texts of ShowErrorMessage only, in order
    void Clear();
    std::vector<Answer> answers;
    int keyboardHolds = 0;  // window thread

  private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace zorv
