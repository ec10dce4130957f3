#pragma once
// Numbered interface texts. Every text that changes with the language is
// fetched by number from the current table when it is shown.

#include <QString>
#include <atomic>

namespace zorv {

constexpr int kUiTextCount = 739;

class UiTextTable {
  public:
    virtual ~UiTextTable() = default;
    // Text n (0..738); an out-of-range number gives "UiText n".
    virtual QString Text(int number) const = 0;
};

// The built-in Portuguese table, the default language.
const UiTextTable& PortugueseTexts();
// The Spanish table.
const UiTextTable& SpanishTexts();
// The table of a configured language (Idioma): 1 Spanish, anything else
// Portuguese.
const UiTextTable& TextsForLanguage(int idioma);
// The raw UTF-8 text n of a table, or nullptr out of range.
const char* PortugueseTextUtf8(int number);
const char* SpanishTextUtf8(int number);

// The current table, switched by the configured language and readable from
// any thread: a switch replaces one pointer to an immutable table.
class CurrentUiTexts final : public UiTextTable {
  public:
    QString Text(int number) const override { return table_.load(std::memory_order_acquire)->Text(number); }
    void Select(const UiTextTable& table) { table_.store(&table, std::memory_order_release); }
    const UiTextTable& Table() const { return *table_.load(std::memory_order_acquire); }

  private:
    std::atomic<const UiTextTable*> table_{&PortugueseTexts()};
};

}  // namespace zorv
