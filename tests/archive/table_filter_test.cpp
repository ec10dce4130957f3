// Filter grammar and its evaluation on rows: prefixes ignoring case, quotes
// as characters, numbers and dates, and malformed text refused.

#include "archive/table_filter.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/patient_search.h"
#include "archive/patient_db.h"

using namespace zorv;

namespace {

TEST(TableFilter, ParsesTheFiltersTheWindowsBuild) {
    struct Case {
        const char* text;
        int conditions;
        const char* firstValue;
        bool prefix;
    };
    const Case cases[] = {
        {"", 0, "", false},
        {"Nome = 'JOA*'", 1, "JOA", true},
        {"(Nome = 'JOA*') AND (Sobrenome = 'SIL*')", 2, "JOA", true},
        {"Nome = 'O''BRIEN*'", 1, "O'BRIEN", true},
        {"Nome = ''''", 1, "'", false},
        {"Conclusoes = 0", 1, "0", false},
        {"(Conclusoes = 0) AND (Data > '01/01/2000') AND (Indicacao = 'DR*')", 3, "0", false},
        {"nome='a*' and sobrenome='b*'", 2, "a", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto f = ParseTableFilter(QString::fromUtf8(c.text));
        ASSERT_TRUE(f.has_value());
        ASSERT_EQ(static_cast<int>(f->conditions.size()), c.conditions);
        if (c.conditions) {
            EXPECT_EQ(f->conditions[0].value, QString::fromUtf8(c.firstValue));
            EXPECT_EQ(f->conditions[0].prefix, c.prefix);
        }
    }
    for (const char* bad :
         {"Nome = 'JOA*", "Nome 'X'", "(Nome = 'X'", "Nome = 'X' OR Sobrenome = 'Y'", "= 'X'", "Nome = 'X'; DROP"}) {
        SCOPED_TRACE(bad);
        QString why;
        EXPECT_FALSE(ParseTableFilter(QString::fromUtf8(bad), &why).has_value());
        EXPECT_FALSE(why.isEmpty());
    }
}

class FilterOnRows : public ::testing::Test {
  protected:
    void SetUp() override {
        db.SetFolder(dir.path());
        db.CreateEmpty();
        for (auto [nome, sobre] :
             std::initializer_list<std::pair<const char*, const char*>>{{"JOANA SILVA", "SILVA"},
                                                                        {"joana silveira", "silveira"},
                                                                        {"joão pires", "pires"},
                                                                        {"JOAQUIM SOUZA", "SOUZA"},
                                                                        {"O'BRIEN KATE", "O'BRIEN"},
                                                                        {"ÉRICA ÁVILA", "ÁVILA"}}) {
            ExamHeader h{};
            SetFieldText(h.Paciente, QString::fromUtf8(nome));
            SetFieldText(h.Sobrenome, QString::fromUtf8(sobre));
            db.AppendPatient(h);
        }
    }
    QStringList Names(const QString& filter) {
        auto parsed = ParseTableFilter(filter);
        EXPECT_TRUE(parsed.has_value());
        BoundFilter b(db.Patients(), *parsed);
        QStringList out;
        for (std::uint32_t r = 1; r <= db.Patients().RecordCount(); ++r)
            if (b.Matches(db.Patients(), r)) out << db.Patients().Text(r, 1);
        return out;
    }
    QTemporaryDir dir;
    PatientDatabase db;
};

TEST_F(FilterOnRows, SearchBoxesMatchPrefixesIgnoringCaseAndQuotes) {
    ExamHeader extra{};
    SetFieldText(extra.Paciente, QString::fromUtf8("MARIA CONCEIÇÃO"));
    SetFieldText(extra.Sobrenome, QString::fromUtf8("CONCEIÇÃO"));
    db.AppendPatient(extra);
    struct Case {
        SearchBoxes boxes;
        QStringList expected;
    };
    const Case cases[] = {
        {{QStringLiteral("JOA"), QStringLiteral("SIL"), {}, {}},
         {QStringLiteral("JOANA SILVA"), QStringLiteral("joana silveira")}},
        {{QString::fromUtf8("JOÃ"), {}, {}, {}}, {QString::fromUtf8("joão pires")}},
        {{QStringLiteral("joaq"), {}, {}, {}}, {QStringLiteral("JOAQUIM SOUZA")}},
        {{QStringLiteral("O'B"), {}, {}, {}}, {QStringLiteral("O'BRIEN KATE")}},
        {{QStringLiteral("'"), {}, {}, {}}, {}},
        {{{}, QString::fromUtf8("ávi"), {}, {}}, {QString::fromUtf8("ÉRICA ÁVILA")}},
        {{QString::fromUtf8("éri"), {}, {}, {}}, {QString::fromUtf8("ÉRICA ÁVILA")}},
        // Letters typed without accents find the accented ones.
        {{QStringLiteral("joao"), {}, {}, {}}, {QString::fromUtf8("joão pires")}},
        {{QStringLiteral("eri"), {}, {}, {}}, {QString::fromUtf8("ÉRICA ÁVILA")}},
        {{{}, QStringLiteral("AVILA"), {}, {}}, {QString::fromUtf8("ÉRICA ÁVILA")}},
        {{{}, QStringLiteral("conceic"), {}, {}}, {QString::fromUtf8("MARIA CONCEIÇÃO")}},
        {{{}, QString::fromUtf8("CONCEIÇA"), {}, {}}, {QString::fromUtf8("MARIA CONCEIÇÃO")}},
        {{{}, QString::fromUtf8("concêi"), {}, {}}, {}},  // a typed accent matches only itself
    };
    for (const auto& c : cases) {
        const QString filter = PatientFilter(c.boxes, false, false);
        SCOPED_TRACE(filter.toStdString());
        EXPECT_EQ(Names(filter), c.expected);
    }
}

TEST_F(FilterOnRows, NumbersAndUnknownFields) {
    EXPECT_EQ(Names(QStringLiteral("IdPaciente > 3")).size(), 3);
    EXPECT_EQ(Names(QStringLiteral("IdPaciente = 1")), QStringList{QStringLiteral("JOANA SILVA")});
    EXPECT_THROW(BoundFilter(db.Patients(), *ParseTableFilter(QStringLiteral("Nada = 'x*'"))), dbf::DbfError);
}

}  // namespace
