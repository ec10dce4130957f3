#include "common/error_display.h"

#include <cstdio>

namespace zorv {

void StderrErrorDisplay::ShowErrorMessage(const QString& text) {
    std::fprintf(stderr, "error: %s\n", text.toUtf8().constData());
}

void StderrErrorDisplay::ShowMessage(const QString& caption, const QString& text) {
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
}

Answer StderrErrorDisplay::Ask(const QString& caption, const QString& text, QuestionButtons) {
    std::fprintf(stderr, "%s: %s -> %s\n", caption.toUtf8().constData(), text.toUtf8().constData(),
                 answer_ == Answer::Yes ? "yes" : "no");
    return answer_;
}

void RecordingErrorDisplay::ShowErrorMessage(const QString& text) {
    std::lock_guard lock(mutex_);
    entries_.push_back({Entry::Error, {}, text});
}

void RecordingErrorDisplay::ShowMessage(const QString& caption, const QString& text) {
    std::lock_guard lock(mutex_);
    entries_.push_back({Entry::Message, caption, text});
}

Answer RecordingErrorDisplay::Ask(const QString& caption, const QString& text, QuestionButtons) {
    std::lock_guard lock(mutex_);
    entries_.push_back({Entry::Question, caption, text});
    if (answers.empty()) return Answer::No;
    const Answer a = answers.front();
    answers.erase(answers.begin());
    return a;
}

std::vector<RecordingErrorDisplay::Entry> RecordingErrorDisplay::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

QStringList RecordingErrorDisplay::Errors() const {
    std::lock_guard lock(mutex_);
    QStringList out;
    for (const auto& e : entries_)
        if (e.kind == Entry::Error) out << e.text;
    return out;
}

void RecordingErrorDisplay::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace zorv
