#pragma once
// The main window's patient search and grid columns as rules: which search
// boxes a keystroke clears, the table filter built from the four boxes, and
// which fields the third and fourth grid columns show.

#include <QString>

namespace zorv {

enum class SearchBox { Name, Surname, Id1, Id2 };

struct SearchBoxes {
    QString name, surname, id1, id2;
};

// A box is used when it is not empty and does not begin with "*".
bool IsUsed(const QString& box);

// Applies the clearing rule after `changed` was edited.
void ClearOtherBoxes(SearchBoxes& boxes, SearchBox changed);

// The filter text for the boxes ("" = filter off). campo1/campo2: whether
// the optional identification fields 1 and 2 are configured. A quote in a
// box is doubled, so the filter grammar reads it back as a character.
QString PatientFilter(const SearchBoxes& boxes, bool campo1, bool campo2);

struct GridColumn {
    QString field;  // table field shown
    QString title;
};
// Columns 3 and 4 for the optional field captions Campo1 and Campo2.
void OptionalColumns(const QString& campo1, const QString& campo2, GridColumn& third, GridColumn& fourth);

}  // namespace zorv
