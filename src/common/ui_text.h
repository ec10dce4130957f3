#pragma once
// Numbered interface texts. The language tables (Portuguese and Spanish)
// implement this; code names a text by its number.

#include <QString>

namespace zorv {

class UiTextTable {
  public:
    virtual ~UiTextTable() = default;
    virtual QString Text(int number) const = 0;
};

// The Portuguese wording of the texts the amplifier link and the lead
// controls report. Used where no language table has been loaded (tools,
// tests of those modules); any other number gives "UiText n".
class LinkUiTexts final : public UiTextTable {
  public:
    QString Text(int number) const override;
    static const LinkUiTexts& Instance();
};

}  // namespace zorv
