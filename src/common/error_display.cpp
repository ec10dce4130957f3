#include "common/error_display.h"

#include <QLoggingCategory>
#include <cstdio>

namespace zorv {

namespace {
Q_LOGGING_CATEGORY(lcFailures, "zorv.failures")
thread_local FailureScope* currentScope = nullptr;
}  // namespace

SaveChoice ErrorDisplay::AskSaveDiscardCancel(const QString& caption, const QString& text, const QString&,
                                              const QString&) {
    return Ask(caption, text, QuestionButtons::YesNo) == Answer::Yes ? SaveChoice::Save : SaveChoice::Discard;
}

FailureScope::FailureScope(QString action) : action_(std::move(action)), outer_(currentScope) { currentScope = this; }

FailureScope::~FailureScope() {
    currentScope = outer_;
    if (held_ == 0) return;
    // Each held text with the number of times it came.
    QStringList counted;
    QStringList seen;
    for (const QString& t : heldTexts_) {
        if (seen.contains(t)) continue;
        seen << t;
        counted << QStringLiteral("%1 x \"%2\"").arg(heldTexts_.count(t)).arg(t);
    }
    qCWarning(lcFailures).noquote() << action_ << ":" << held_ << "further failure message(s) not shown:"
                                    << counted.join(QStringLiteral("; "));
}

void ReportFailure(ErrorDisplay& display, const QString& text) {
    FailureScope* scope = currentScope;
    if (scope == nullptr) {
        display.ShowErrorMessage(text);
        return;
    }
    if (scope->shown_ == 0) {
        ++scope->shown_;
        display.ShowErrorMessage(text);
        return;
    }
    ++scope->held_;
    scope->heldTexts_ << text;
}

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

SaveChoice RecordingErrorDisplay::AskSaveDiscardCancel(const QString& caption, const QString& text, const QString&,
                                                       const QString&) {
    std::lock_guard lock(mutex_);
    entries_.push_back({Entry::Question, caption, text});
    if (choices.empty()) return SaveChoice::Cancel;
    const SaveChoice c = choices.front();
    choices.erase(choices.begin());
    return c;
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
