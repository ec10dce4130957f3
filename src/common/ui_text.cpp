#include "common/ui_text.h"

#include <QList>

namespace zorv {
namespace {

constexpr const char* kPortuguese[kUiTextCount] = {
#include "common/ui_texts_pt.inc"
};

constexpr const char* kSpanish[kUiTextCount] = {
#include "common/ui_texts_es.inc"
};

class TextTable final : public UiTextTable {
  public:
    explicit TextTable(const char* const* utf8) {
        texts_.reserve(kUiTextCount);
        for (int i = 0; i < kUiTextCount; ++i) texts_.push_back(QString::fromUtf8(utf8[i]));
    }
    QString Text(int number) const override {
        if (number < 0 || number >= kUiTextCount) return QStringLiteral("UiText %1").arg(number);
        return texts_[number];
    }

  private:
    QList<QString> texts_;
};

}  // namespace

const UiTextTable& PortugueseTexts() {
    static const TextTable table(kPortuguese);
    return table;
}

const UiTextTable& SpanishTexts() {
    static const TextTable table(kSpanish);
    return table;
}

const UiTextTable& TextsForLanguage(int idioma) { return idioma == 1 ? SpanishTexts() : PortugueseTexts(); }

const char* SpanishTextUtf8(int number) { return number >= 0 && number < kUiTextCount ? kSpanish[number] : nullptr; }

const char* PortugueseTextUtf8(int number) {
    return number >= 0 && number < kUiTextCount ? kPortuguese[number] : nullptr;
}

}  // namespace zorv
