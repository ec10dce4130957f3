#include "lists/ui/list_editors.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextBlock>
#include <QVBoxLayout>
#include <algorithm>

#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

struct LabelSpec {
    const char* name;
    int text;     // UiText number
    bool doctor;  // shown after "Dr": the operator types what follows it
};

struct EditorSpec {
    const char* window;  // object name of the window
    const char* memo;    // object name of the memo
    int caption;         // UiText of the caption after "ZORV88 - "
    std::vector<LabelSpec> labels;
};

const EditorSpec& SpecOf(ReferenceList list) {
    static const EditorSpec specs[kReferenceListCount] = {
        {"frmConvenio", "mmConvenios", 171, {{"Label1", 172, false}}},
        {"frmMedicamentos", "mmMedicamentos", 310, {{"Label1", 311, false}}},
        {"frmIndica",
         "mmIndica",
         552,
         {{"Label1", 553, false}, {"Label2", 554, true}, {"Label3", 523, false}, {"Label4", 555, true}}},
        {"frmResponsaveis",
         "mmResponsaveis",
         520,
         {{"Label1", 521, false}, {"Label2", 522, true}, {"Label3", 523, false}, {"Label4", 524, true}}},
        // The built-in rhythms, fixed above the memo.
        {"frmRitmos", "mmRitmos", 539, {{"lbRitmo1", 42, false}, {"lbRitmo2", 43, false}, {"lbRitmo3", 44, false}}},
    };
    return specs[static_cast<int>(list)];
}

}  // namespace

ListEditorDialog::ListEditorDialog(ReferenceList list, ReferenceLists& lists, const UiTextTable& texts,
                                   ErrorDisplay& errors, QWidget* parent)
    : QDialog(parent), list_(list), lists_(lists), texts_(texts), errors_(errors) {
    const EditorSpec& spec = SpecOf(list);
    setObjectName(QString::fromLatin1(spec.window));
    setModal(true);
    auto* top = new QVBoxLayout(this);
    for (const LabelSpec& l : spec.labels) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(l.name));
        label->setWordWrap(true);
        if (list == ReferenceList::Ritmos) {
            // Built-in lines look like the memo's lines but cannot be edited.
            label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
            label->setContentsMargins(6, 0, 0, 0);
            label->setEnabled(false);
        }
        top->addWidget(label);
        labels_.append(label);
    }
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName(QString::fromLatin1(spec.memo));
    memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    memo_->setTabChangesFocus(true);
    const QFontMetrics fm(memo_->font());
    // Room for a whole entry and a few characters beyond it, which show shaded.
    const int scrollBar = memo_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    memo_->setMinimumSize(fm.horizontalAdvance(QLatin1Char('M')) * (InfoOf(list).entryLength + 8) + scrollBar + 24,
                          fm.height() * 14);
    top->addWidget(memo_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btOK_ = new QPushButton(QStringLiteral("OK"), this);
    btOK_->setObjectName(QStringLiteral("btOK"));
    btOK_->setDefault(false);
    btOK_->setAutoDefault(false);
    btCancelar_ = new QPushButton(this);
    btCancelar_->setObjectName(QStringLiteral("btCancelar"));
    btCancelar_->setAutoDefault(false);
    buttons->addWidget(btOK_);
    buttons->addWidget(btCancelar_);
    buttons->addStretch(1);
    top->addLayout(buttons);
    connect(btOK_, &QPushButton::clicked, this, [this] { btOKClick(); });
    connect(btCancelar_, &QPushButton::clicked, this, &QDialog::reject);
    connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
        if (loading_) return;
        LimitMemo();
        ShadeTooLong();
    });
}

void ListEditorDialog::Recaption() {
    const EditorSpec& spec = SpecOf(list_);
    setWindowTitle(QStringLiteral("ZORV88 - ") + texts_.Text(spec.caption));
    for (int i = 0; i < labels_.size(); ++i) {
        const LabelSpec& l = spec.labels[static_cast<std::size_t>(i)];
        labels_[i]->setText((l.doctor ? QStringLiteral("Dr") : QString()) + texts_.Text(l.text));
    }
    btCancelar_->setText(texts_.Text(63));
}

bool ListEditorDialog::Activate() {
    Recaption();
    const std::optional<QStringList> lines = lists_.EditorStart(list_, errors_);
    if (!lines) return false;
    loading_ = true;
    // A file may hold more than the memo lets one type; it is shown whole.
    memo_->setPlainText(lines->join(QLatin1Char('\n')));
    memoLength_ = MemoLength(memo_->toPlainText());
    loading_ = false;
    ShadeTooLong();
    memo_->moveCursor(QTextCursor::Start);
    memo_->setFocus();
    return true;
}

bool ListEditorDialog::Edit() {
    if (!Activate()) return false;
    return exec() == QDialog::Accepted;
}

void ListEditorDialog::LimitMemo() {
    // Typing or pasting beyond the limit drops what was added last, just
    // before the cursor. A text loaded from the file may be longer than the
    // limit: it is never cut, it only cannot grow.
    const int limit = InfoOf(list_).memoLimit;
    const int length = MemoLength(memo_->toPlainText());
    if (length > limit && length > memoLength_) {
        const int allowed = std::max(limit, memoLength_);
        loading_ = true;
        QTextCursor c = memo_->textCursor();
        c.beginEditBlock();
        while (MemoLength(memo_->toPlainText()) > allowed && c.position() > 0) c.deletePreviousChar();
        c.endEditBlock();
        memo_->setTextCursor(c);
        loading_ = false;
    }
    memoLength_ = MemoLength(memo_->toPlainText());
}

void ListEditorDialog::ShadeTooLong() {
    const int length = InfoOf(list_).entryLength;
    QList<QTextEdit::ExtraSelection> shades;
    QTextCharFormat format;
    format.setBackground(QColor(255, 200, 200));
    format.setForeground(QColor(150, 0, 0));
    for (QTextBlock b = memo_->document()->begin(); b.isValid(); b = b.next()) {
        if (b.length() - 1 <= length) continue;
        QTextEdit::ExtraSelection s;
        s.cursor = QTextCursor(b);
        s.cursor.setPosition(b.position() + length);
        s.cursor.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
        s.format = format;
        shades.append(s);
    }
    memo_->setExtraSelections(shades);
}

void ListEditorDialog::SelectLine(int line) {
    const QTextBlock b = memo_->document()->findBlockByNumber(line);
    if (!b.isValid()) return;
    QTextCursor c(b);
    c.setPosition(b.position() + InfoOf(list_).entryLength);
    c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
    memo_->setTextCursor(c);
    memo_->setFocus();
}

void ListEditorDialog::done(int result) {
    // Like a window that lives for the whole run, the memo keeps what was
    // typed for the next opening when there is no file to load.
    if (result != QDialog::Accepted) lists_.KeepEditorLines(list_, EditorLines(memo_->toPlainText()));
    QDialog::done(result);
}

bool ListEditorDialog::btOKClick() {
    const QString text = memo_->toPlainText();
    const QString bad = Cp1252Unrepresentable(text);
    if (!bad.isEmpty()) {
        errors_.ShowErrorMessage(ListUnstorableText(texts_, bad));
        memo_->setFocus();
        return false;
    }
    QStringList lines = EditorLines(text);
    const int length = InfoOf(list_).entryLength;
    const QList<int> tooLong = TooLongLines(lines, length);
    if (!tooLong.isEmpty()) {
        if (errors_.Ask(texts_.Text(47), ListTooLongQuestionText(texts_, lines, tooLong, length)) != Answer::Yes) {
            SelectLine(tooLong.first());
            return false;
        }
        for (int i : tooLong) lines[i].truncate(length);
    }
    if (!lists_.Save(list_, lines, errors_)) return false;
    accept();
    return true;
}

}  // namespace zorv
