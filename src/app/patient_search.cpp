#include "app/patient_search.h"

#include "archive/table_filter.h"

namespace zorv {

bool IsUsed(const QString& box) { return !box.isEmpty() && !box.startsWith(QLatin1Char('*')); }

void ClearOtherBoxes(SearchBoxes& b, SearchBox changed) {
    switch (changed) {
        case SearchBox::Name:
            if (IsUsed(b.name)) b.id1.clear(), b.id2.clear();
            break;
        case SearchBox::Surname:
            if (IsUsed(b.surname)) b.id1.clear(), b.id2.clear();
            break;
        case SearchBox::Id1:
            if (IsUsed(b.id1)) b.name.clear(), b.surname.clear(), b.id2.clear();
            break;
        case SearchBox::Id2:
            if (IsUsed(b.id2)) b.name.clear(), b.surname.clear(), b.id1.clear();
            break;
    }
}

QString PatientFilter(const SearchBoxes& b, bool campo1, bool campo2) {
    auto prefix = [](const QString& field, const QString& text) {
        // A quote typed in a box is doubled so that the filter grammar reads it
        // back as a character of the search text.
        return field + QStringLiteral(" = '") + QuoteFilterText(text) + QStringLiteral("*'");
    };
    if (!IsUsed(b.name) && !IsUsed(b.surname) && !IsUsed(b.id1) && !IsUsed(b.id2)) return {};
    if (IsUsed(b.id1)) return prefix(campo1 ? QStringLiteral("Ident1") : QStringLiteral("RG"), b.id1);
    if (IsUsed(b.id2)) {
        if (!campo1) return prefix(QStringLiteral("CPF"), b.id2);
        return prefix(campo2 ? QStringLiteral("Ident2") : QStringLiteral("RG"), b.id2);
    }
    if (!IsUsed(b.name)) return prefix(QStringLiteral("Sobrenome"), b.surname);
    if (!IsUsed(b.surname)) return prefix(QStringLiteral("Nome"), b.name);
    return QLatin1Char('(') + prefix(QStringLiteral("Nome"), b.name) + QStringLiteral(") AND (") +
           prefix(QStringLiteral("Sobrenome"), b.surname) + QLatin1Char(')');
}

void OptionalColumns(const QString& campo1, const QString& campo2, GridColumn& third, GridColumn& fourth) {
    if (!campo1.isEmpty()) {
        third = {QStringLiteral("Ident1"), campo1};
        fourth = campo2.isEmpty() ? GridColumn{QStringLiteral("RG"), QStringLiteral("RG")}
                                  : GridColumn{QStringLiteral("Ident2"), campo2};
    } else {
        third = {QStringLiteral("RG"), QStringLiteral("RG")};
        fourth = {QStringLiteral("CPF"), QStringLiteral("CPF")};
    }
}

}  // namespace zorv
