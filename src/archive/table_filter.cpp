#include "archive/table_filter.h"

#include "archive/dbf/mdx_index.h"
#include "archive/patient_db.h"
#include "common/cp1252.h"

namespace zorv {

unsigned char FoldCp1252(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
    switch (c) {
        case 0x9A: return 0x8A;  // š
        case 0x9C: return 0x8C;  // œ
        case 0x9E: return 0x8E;  // ž
        case 0xFF: return 0x9F;  // ÿ
        default: return c;
    }
}

unsigned char StripCp1252Accent(unsigned char c) {
    c = FoldCp1252(c);
    if (c >= 0xC0 && c <= 0xC5) return 'A';
    if (c == 0xC7) return 'C';
    if (c >= 0xC8 && c <= 0xCB) return 'E';
    if (c >= 0xCC && c <= 0xCF) return 'I';
    if (c == 0xD1) return 'N';
    if ((c >= 0xD2 && c <= 0xD6) || c == 0xD8) return 'O';
    if (c >= 0xD9 && c <= 0xDC) return 'U';
    if (c == 0xDD || c == 0x9F) return 'Y';
    if (c == 0x8A) return 'S';
    if (c == 0x8E) return 'Z';
    return c;
}

QString QuoteFilterText(const QString& text) {
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return out;
}

namespace {

class Parser {
  public:
    explicit Parser(const QString& t) : s_(t) {}

    bool Parse(TableFilter& out) {
        SkipBlanks();
        if (pos_ >= s_.size()) return true;
        if (!Filter(out)) return false;
        SkipBlanks();
        if (pos_ < s_.size()) return Fail(QStringLiteral("unexpected text at %1").arg(pos_ + 1));
        return true;
    }
    QString error;

  private:
    bool Fail(const QString& why) {
        if (error.isEmpty()) error = why;
        return false;
    }
    void SkipBlanks() {
        while (pos_ < s_.size() && s_[pos_].isSpace()) ++pos_;
    }
    bool Keyword(const char* word) {
        SkipBlanks();
        const QString w = QString::fromLatin1(word);
        if (s_.mid(pos_, w.size()).compare(w, Qt::CaseInsensitive) != 0) return false;
        const qsizetype after = pos_ + w.size();
        if (after < s_.size() && (s_[after].isLetterOrNumber() || s_[after] == QLatin1Char('_'))) return false;
        pos_ = after;
        return true;
    }
    bool Filter(TableFilter& out) {
        if (!Term(out)) return false;
        while (Keyword("AND"))
            if (!Term(out)) return false;
        return true;
    }
    bool Term(TableFilter& out) {
        SkipBlanks();
        if (pos_ < s_.size() && s_[pos_] == QLatin1Char('(')) {
            ++pos_;
            if (!Filter(out)) return false;
            SkipBlanks();
            if (pos_ >= s_.size() || s_[pos_] != QLatin1Char(')')) return Fail(QStringLiteral("missing ')'"));
            ++pos_;
            return true;
        }
        FilterCondition c;
        const qsizetype start = pos_;
        while (pos_ < s_.size() && (s_[pos_].isLetterOrNumber() || s_[pos_] == QLatin1Char('_'))) ++pos_;
        c.field = s_.mid(start, pos_ - start);
        if (c.field.isEmpty()) return Fail(QStringLiteral("field name expected at %1").arg(pos_ + 1));
        SkipBlanks();
        static const char* ops[] = {"<>", "<=", ">=", "=", "<", ">"};
        for (const char* op : ops) {
            const QString o = QString::fromLatin1(op);
            if (s_.mid(pos_, o.size()) == o) {
                c.op = o;
                pos_ += o.size();
                break;
            }
        }
        if (c.op.isEmpty()) return Fail(QStringLiteral("comparison expected after %1").arg(c.field));
        SkipBlanks();
        if (pos_ < s_.size() && s_[pos_] == QLatin1Char('\'')) {
            ++pos_;
            c.quoted = true;
            for (;;) {
                if (pos_ >= s_.size()) return Fail(QStringLiteral("unterminated text"));
                if (s_[pos_] == QLatin1Char('\'')) {
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == QLatin1Char('\'')) {
                        c.value += QLatin1Char('\'');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                c.value += s_[pos_++];
            }
            if (c.value.endsWith(QLatin1Char('*'))) {
                c.value.chop(1);
                c.prefix = c.op == QLatin1String("=");
                if (!c.prefix) c.value += QLatin1Char('*');
            }
        } else {
            const qsizetype vstart = pos_;
            if (pos_ < s_.size() && (s_[pos_] == QLatin1Char('-') || s_[pos_] == QLatin1Char('+'))) ++pos_;
            while (pos_ < s_.size() && s_[pos_].isDigit()) ++pos_;
            c.value = s_.mid(vstart, pos_ - vstart);
            if (c.value.isEmpty() || c.value == QLatin1String("-") || c.value == QLatin1String("+"))
                return Fail(QStringLiteral("value expected after %1 %2").arg(c.field, c.op));
        }
        out.conditions.push_back(std::move(c));
        return true;
    }

    const QString& s_;
    qsizetype pos_ = 0;
};

std::string FoldedBytes(const QString& text) {
    const QByteArray b = Cp1252Encode(text);
    std::string s(b.constData(), static_cast<std::size_t>(b.size()));
    for (auto& c : s) c = static_cast<char>(FoldCp1252(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::optional<TableFilter> ParseTableFilter(const QString& text, QString* error) {
    TableFilter f;
    Parser p(text);
    if (!p.Parse(f)) {
        if (error) *error = p.error;
        return std::nullopt;
    }
    return f;
}

BoundFilter::BoundFilter(const dbf::DbfTable& table, const TableFilter& filter) {
    for (const auto& c : filter.conditions) {
        Bound b{};
        b.field = table.FieldIndex(c.field.toStdString());
        if (b.field < 0) throw dbf::DbfError("filter names an unknown field " + c.field.toStdString());
        static const QStringList ops = {QStringLiteral("="), QStringLiteral("<>"), QStringLiteral("<"),
                                        QStringLiteral(">"), QStringLiteral("<="), QStringLiteral(">=")};
        b.op = static_cast<int>(ops.indexOf(c.op));
        b.prefix = c.prefix;
        const auto& f = table.Fields()[static_cast<std::size_t>(b.field)];
        b.numeric = f.type == 'I' || f.type == 'N' || f.type == 'F';
        b.date = f.type == 'D';
        if (b.numeric) {
            b.number = c.value.toLongLong();
        } else if (b.date) {
            auto d = ParseDisplayDate(c.value);
            if (!d) throw dbf::DbfError("filter date is not a date: " + c.value.toStdString());
            b.dateValue = *d;
        } else {
            b.folded = FoldedBytes(c.value);
        }
        conds_.push_back(std::move(b));
    }
}

namespace {
template <typename T>
bool Compare(int op, const T& a, const T& b) {
    switch (op) {
        case 0: return a == b;
        case 1: return !(a == b);
        case 2: return a < b;
        case 3: return b < a;
        case 4: return !(b < a);
        default: return !(a < b);
    }
}
}  // namespace

bool BoundFilter::Matches(const dbf::DbfTable& table, std::uint32_t recno) const {
    const std::uint8_t* row = table.Row(recno);
    for (const auto& c : conds_) {
        const auto& f = table.Fields()[static_cast<std::size_t>(c.field)];
        const std::uint8_t* p = row + f.offset;
        if (c.numeric) {
            if (!Compare(c.op, dbf::DbfTable::DecodeInteger(f, p).value_or(0), c.number)) return false;
            continue;
        }
        if (c.date) {
            auto d = table.DateValue(recno, c.field);
            if (!d) return false;
            auto key = [](const dbf::Date& x) { return x.year * 10000 + x.month * 100 + x.day; };
            if (!Compare(c.op, key(*d), key(c.dateValue))) return false;
            continue;
        }
        int n = f.length;
        while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0)) --n;
        if (c.prefix) {
            if (static_cast<std::size_t>(n) < c.folded.size()) return false;
            // A typed letter without an accent also matches the accented
            // letters ("joao" finds JOÃO); a typed accent matches only itself.
            for (std::size_t i = 0; i < c.folded.size(); ++i) {
                const auto typed = static_cast<unsigned char>(c.folded[i]);
                if (FoldCp1252(p[i]) != typed &&
                    (StripCp1252Accent(typed) != typed || StripCp1252Accent(p[i]) != typed))
                    return false;
            }
            continue;
        }
        std::string v(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
        for (auto& ch : v) ch = static_cast<char>(FoldCp1252(static_cast<unsigned char>(ch)));
        if (!Compare(c.op, v, c.folded)) return false;
    }
    return true;
}

std::vector<std::uint32_t> SelectRows(const dbf::DbfTable& table, int orderField, const TableFilter& filter,
                                      const std::function<bool(std::uint32_t)>& keep) {
    BoundFilter bound;
    try {
        bound = BoundFilter(table, filter);
    } catch (const dbf::DbfError&) {
        bound = BoundFilter();
    }
    const std::vector<std::uint32_t> order = dbf::IndexOrder(table, orderField);
    std::vector<std::uint32_t> rows;
    rows.reserve(order.size());
    for (auto r : order)
        if (!table.IsDeleted(r) && (bound.Empty() || bound.Matches(table, r)) && (!keep || keep(r))) rows.push_back(r);
    return rows;
}

}  // namespace zorv
