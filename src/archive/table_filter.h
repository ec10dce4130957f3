#pragma once
// Table filters as the windows write them ("(Nome = 'JOA*') AND
// (Sobrenome = 'SIL*')", "Conclusoes = 0") read by a small grammar into
// conditions evaluated on the rows in memory. Nothing is ever pasted into
// anything executable: inside quotes every character is data, a doubled quote
// stands for one quote, and a quote typed into a search box therefore only
// ever matches a quote.
//
//   filter    := term { AND term }
//   term      := '(' filter ')' | FIELD op value
//   op        := '=' | '<>' | '<' | '>' | '<=' | '>='
//   value     := quoted text (a final '*' makes '=' a prefix match) | number
//
// Text comparisons ignore case (Windows-1252 letters folded).

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "archive/dbf/dbf_table.h"

namespace zorv {

struct FilterCondition {
    QString field;
    QString op;     // = <> < > <= >=
    QString value;  // without quotes and without the final '*'
    bool prefix = false;
    bool quoted = false;
};

struct TableFilter {
    std::vector<FilterCondition> conditions;  // all must hold
    bool Empty() const { return conditions.empty(); }
};

// Parses a filter text; an empty text gives the empty filter. Returns
// nullopt (and the reason in *error) for text that does not follow the grammar.
std::optional<TableFilter> ParseTableFilter(const QString& text, QString* error = nullptr);

// Quotes text for a filter: doubles every quote.
QString QuoteFilterText(const QString& text);

// A filter bound to a table: field numbers resolved, texts encoded and folded once.
class BoundFilter {
  public:
    BoundFilter() = default;
    // Throws dbf::DbfError for a field the table does not have.
    BoundFilter(const dbf::DbfTable& table, const TableFilter& filter);
    bool Matches(const dbf::DbfTable& table, std::uint32_t recno) const;
    bool Empty() const { return conds_.empty(); }

  private:
    struct Bound {
        int field;
        int op;  // 0 =, 1 <>, 2 <, 3 >, 4 <=, 5 >=
        bool prefix;
        bool numeric;
        bool date;
        std::string folded;  // cp1252, upper-cased
        std::int64_t number = 0;
        dbf::Date dateValue;
    };
    std::vector<Bound> conds_;
};

// The live rows of `table` in the order of a tag on `orderField` that pass
// `filter` and `keep`. A filter naming a field the table lacks is ignored,
// as a list must still show its rows.
std::vector<std::uint32_t> SelectRows(const dbf::DbfTable& table, int orderField, const TableFilter& filter,
                                      const std::function<bool(std::uint32_t)>& keep = {});

// Upper-cases Windows-1252 bytes (ASCII and the accented letters).
unsigned char FoldCp1252(unsigned char c);
// The upper-case base letter of a cp1252 letter (Ã, ã -> A; Ç -> C); other
// bytes as FoldCp1252 gives them.
unsigned char StripCp1252Accent(unsigned char c);

}  // namespace zorv
