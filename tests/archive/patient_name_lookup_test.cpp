// The new-patient duplicate check through the production index's Nome tag:
// the index answers agree with a plain scan of the rows, and the check
// still sees rows other table objects changed on disk.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <set>

#include "archive/dbf/mdx_index.h"
#include "archive/patient_db.h"
#include "common/cp1252.h"

using namespace zorv;

namespace {

ExamHeader Named(const QString& nome) {
    ExamHeader h{};
    SetFieldText(h.Paciente, nome);
    return h;
}

// Every row whose Nome equals `name` the way the dialog compares names.
std::set<std::uint32_t> ScanRows(const dbf::DbfTable& t, const QString& name) {
    std::set<std::uint32_t> out;
    const int f = t.FieldIndex("Nome");
    for (std::uint32_t i = 1; i <= t.RecordCount(); ++i)
        if (t.Text(i, f).trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0) out.insert(i);
    return out;
}

// A table deep enough for inner nodes (a few thousand names with accents,
// mixed case and a few stored with leading blanks), asked for names in
// another case: the index finds exactly the rows a scan finds.
TEST(PatientNameLookup, TheIndexFindsWhatAScanFinds) {
    QTemporaryDir dir;
    PatientDatabase db(dir.filePath("db"));
    db.CreateEmpty();
    const QStringList first = {QStringLiteral("José"),  QStringLiteral("ÂNGELA"), QStringLiteral("maria"),
                               QStringLiteral("Ana"),   QStringLiteral("ÉDER"),   QStringLiteral("Šárka"),
                               QStringLiteral("ÿvone"), QStringLiteral("zé")};
    const QStringList last = {QStringLiteral("SILVA"), QStringLiteral("Conceição"), QStringLiteral("prado"),
                              QStringLiteral("ÖZIL")};
    std::mt19937 rng(7);
    auto mixCase = [&](const QString& s) {
        QString out;
        for (QChar c : s) out += (rng() % 2) ? c.toUpper() : c.toLower();
        return out;
    };
    QStringList names;
    db.BeginBulk();
    for (int i = 0; i < 3000; ++i) {
        QString name = mixCase(first[i % first.size()] + QLatin1Char(' ') + last[(i / 8) % last.size()]) +
                       QStringLiteral(" %1").arg(i % 700);
        names << name;
        if (i % 97 == 0) name.prepend(QStringLiteral("  "));  // as an older program may have stored it
        db.AppendPatient(Named(name));
    }
    db.EndBulk();
    ASSERT_TRUE(db.PatientIndex().CheckIndex().empty());
    const dbf::DbfTable& t = db.Patients();
    for (int q = 0; q < 300; ++q) {
        const QString asked = mixCase(names[static_cast<int>(rng() % names.size())]);
        SCOPED_TRACE(asked.toStdString());
        const auto found = RowsNamedInIndex(t, db.PatientIndex(), asked);
        ASSERT_TRUE(found.has_value());
        const std::set<std::uint32_t> got(found->begin(), found->end());
        EXPECT_EQ(got, ScanRows(t, asked));
        EXPECT_FALSE(got.empty());
    }
    for (const QString& absent : {QStringLiteral("JOSE SILVA 1"), QStringLiteral("ANA SILVA 7000"), QString()}) {
        const auto found = RowsNamedInIndex(t, db.PatientIndex(), absent);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(std::set<std::uint32_t>(found->begin(), found->end()), ScanRows(t, absent)) << absent.toStdString();
    }
}

// The duplicate check of the append, table object b reading what a did.
TEST(PatientNameLookup, TheAppendRefusesANameInAnyCaseAndOnlyLiveKeyedRowsCount) {
    QTemporaryDir dir;
    PatientDatabase a(dir.filePath("db"));
    a.CreateEmpty();
    PatientDatabase b(dir.filePath("db"));
    b.Open();
    struct Step {
        const char* what;
        PatientDatabase* db;
        QString name;
        int expected;  // key, or 0 when refused
    };
    EXPECT_EQ(a.AppendPatient(Named(QStringLiteral("JOSÉ CONCEIÇÃO"))), 1);
    EXPECT_EQ(a.AppendPatient(Named(QStringLiteral("  Ângela Prado"))), 2);
    const std::vector<Step> steps = {
        {"accented letters in another case", &b, QStringLiteral("josé conceição"), 0},
        {"a name stored with leading blanks", &b, QStringLiteral("ÂNGELA PRADO"), 0},
        {"outer blanks typed", &b, QStringLiteral("  josé conceição  "), 0},
        {"the same letters without the accent", &b, QStringLiteral("JOSE CONCEICAO"), 3},
        {"a digit after the name", &b, QStringLiteral("JOSÉ CONCEIÇÃO 2"), 4},
    };
    for (const Step& s : steps) EXPECT_EQ(s.db->AppendPatient(Named(s.name), true), s.expected) << s.what;
    // Deleted on the other table object: the name is free again.
    a.Refresh();
    a.DeletePatient(1);
    EXPECT_EQ(b.AppendPatient(Named(QStringLiteral("José Conceição")), true), 5);
    // A row without a key does not hold its name.
    {
        dbf::DbfTable::Record r(a.Patients());
        r.SetText("Nome", QStringLiteral("SEM CHAVE"));
        a.Patients().Append(r);
    }
    EXPECT_EQ(b.AppendPatient(Named(QStringLiteral("sem chave")), true), 6);
    EXPECT_TRUE(b.PatientIndex().CheckIndex().empty());
}

// An index whose last update was cut short cannot be trusted: the check
// reads every row instead and still refuses the name.
TEST(PatientNameLookup, AnIndexLeftHalfUpdatedFallsBackToTheRows) {
    QTemporaryDir dir;
    PatientDatabase a(dir.filePath("db"));
    a.CreateEmpty();
    PatientDatabase b(dir.filePath("db"));
    b.Open();
    EXPECT_EQ(a.AppendPatient(Named(QStringLiteral("RITA LIMA"))), 1);
    dbf::MarkIndexUpdating(a.PatientIndex().IndexPath().toStdString());
    EXPECT_FALSE(RowsNamedInIndex(b.Patients(), b.PatientIndex(), QStringLiteral("RITA LIMA")).has_value());
    EXPECT_EQ(b.AppendPatient(Named(QStringLiteral("rita lima")), true), 0);
    // Without an index file at all, the same.
    QFile::remove(a.PatientIndex().IndexPath());
    EXPECT_EQ(b.AppendPatient(Named(QStringLiteral("Rita Lima")), true), 0);
    EXPECT_EQ(b.AppendPatient(Named(QStringLiteral("Rita Lima 2")), true), 2);
}

}  // namespace
