// The patient and exam tables: keys, look-ups, header round trips, the
// dialog's rules, removing a patient with its folders, the rebuild from exam
// folders, and the tables as TDbf sees them.

#include "archive/patient_db.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <map>
#include <set>

#include "archive/dbf/mdx_index.h"
#include "archive/patient_records.h"
#include "archive_fixture.h"
#include "common/error_display.h"
#include "common/ui_text.h"

using namespace zorv;
using namespace zorv::test;

namespace {

ExamHeader Patient(const char* nome, const char* sobrenome = "") {
    ExamHeader h{};
    SetFieldText(h.Paciente, QString::fromUtf8(nome));
    SetFieldText(h.Sobrenome, QString::fromUtf8(sobrenome));
    return h;
}

class PatientDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db.SetFolder(dir.filePath("db"));
        db.CreateEmpty();
        examRoot = dir.filePath("EXAMES");
        QDir().mkpath(examRoot);
    }
    // An exam folder with a header and the usual files.
    QString MakeExamFolder(const QString& name, ExamHeader h, const char* number = "12") {
        const QString folder = QDir(examRoot).filePath(name);
        QDir().mkpath(folder);
        SetFieldText(h.ExameN, QString::fromLatin1(number));
        EXPECT_TRUE(WriteExamHeader(folder + "/" + number + ".ROS", h));
        for (const char* f : {".RES", "_000.ZRV", "_13.GCA", "_RRESF.TXT"}) WriteBytes(folder + "/" + number + f, "x");
        return folder;
    }
    QTemporaryDir dir;
    PatientDatabase db;
    QString examRoot;
    RecordingErrorDisplay errors;
    const UiTextTable& texts = PortugueseTexts();
};

TEST_F(PatientDbTest, KeysStartAtOneAndFollowTheHighest) {
    EXPECT_EQ(db.AppendPatient(Patient("ANA")), 1);
    EXPECT_EQ(db.AppendPatient(Patient("BIA")), 2);
    // A row keyed 7 written by another program: the next key is 8.
    dbf::DbfTable::Record r(db.Patients());
    r.SetInteger("IdPaciente", 7);
    r.SetText("Nome", QStringLiteral("CAIO"));
    db.Patients().Append(r);
    EXPECT_EQ(db.AppendPatient(Patient("DAVI")), 8);
    EXPECT_TRUE(db.PatientIndex().CheckIndex().empty());
    // The highest key is kept between appends; rows changed since count.
    db.DeletePatient(4);  // DAVI, 8
    EXPECT_EQ(db.AppendPatient(Patient("EVA")), 8);
    dbf::DbfTable::Record raised(db.Patients(), 1);
    raised.SetInteger("IdPaciente", 40);
    db.Patients().Update(1, raised);
    EXPECT_EQ(db.AppendPatient(Patient("FABIO")), 41);
    // Another workstation's append and then a deletion, seen after a reread.
    PatientDatabase other(db.Folder());
    other.Open();
    EXPECT_EQ(other.AppendPatient(Patient("GIL")), 42);
    other.DeletePatient(1);  // 40
    other.DeletePatient(6);  // FABIO, 41
    other.DeletePatient(7);  // GIL, 42
    db.Refresh();
    EXPECT_EQ(db.AppendPatient(Patient("HELENA")), 9);
    EXPECT_TRUE(db.PatientIndex().CheckIndex().empty());
}

TEST_F(PatientDbTest, NamesAreFoundIgnoringCase) {
    db.AppendPatient(Patient("Maria Souza"));
    EXPECT_TRUE(db.FindPatientByName(QStringLiteral("MARIA SOUZA")).has_value());
    EXPECT_FALSE(db.FindPatientByName(QStringLiteral("MARIA SOUZA 2")).has_value());
    EXPECT_FALSE(db.FindPatientByName(QStringLiteral("MARIA")).has_value());
}

TEST_F(PatientDbTest, PatientFieldsRoundTripThroughTheRow) {
    ExamHeader h = Patient("JOSÉ DA SILVA", "SILVA");
    SetFieldText(h.CPF, QStringLiteral("123.456.789-00"));
    SetFieldText(h.Sexo, QStringLiteral("Masculino"));
    SetFieldText(h.DataNascimento, QStringLiteral("29/02/1960"));
    SetFieldText(h.DataCadastro, QStringLiteral("13/12/26"));
    SetFieldText(h.Email, QStringLiteral("jose@example.org"));
    db.AppendPatient(h);
    ExamHeader back{};
    db.LoadPatient(1, back);
    EXPECT_EQ(FieldText(back.Paciente), QStringLiteral("JOSÉ DA SILVA"));
    EXPECT_EQ(FieldText(back.CPF), QStringLiteral("123.456.789-00"));
    EXPECT_EQ(FieldText(back.DataNascimento), QStringLiteral("29/02/1960"));
    EXPECT_EQ(FieldText(back.DataCadastro), QStringLiteral("13/12/26"));
    EXPECT_EQ(db.Patients().DateValue(1, db.Patients().FieldIndex("DataCadastro")), (dbf::Date{2026, 12, 13}));

    // Editing with empty dates keeps the stored ones.
    SetFieldText(back.DataNascimento, {});
    SetFieldText(back.Cidade, QStringLiteral("SÃO PAULO"));
    db.UpdatePatient(1, back);
    db.Refresh();
    ExamHeader again{};
    db.LoadPatient(1, again);
    EXPECT_EQ(FieldText(again.DataNascimento), QStringLiteral("29/02/1960"));
    EXPECT_EQ(FieldText(again.Cidade), QStringLiteral("SÃO PAULO"));
}

TEST(PatientRules, DatesOfTheMasks) {
    struct Case {
        const char* text;
        bool four;
        bool valid;
    };
    const Case cases[] = {
        {"29/02/2024", true, true},  {"29/02/2023", true, false}, {"31/04/2020", true, false},
        {"31/12/1999", true, true},  {" 1/ 3/1950", true, true},  {"00/01/2000", true, false},
        {"15/13/2000", true, false}, {"15/01/xx00", true, false}, {"29/02/00", false, true},
        {"29/02/01", false, false},  {"1/1/2000", true, false},   {"  /  /    ", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(IsValidMaskDate(QString::fromLatin1(c.text), c.four), c.valid);
    }
    EXPECT_TRUE(IsEmptyMaskDate(QStringLiteral("  /  /    ")));
    EXPECT_FALSE(IsEmptyMaskDate(QStringLiteral("01/  /    ")));
}

TEST(PatientRules, SurnameAndName) {
    EXPECT_EQ(SurnameFromName(QStringLiteral("ANA MARIA COSTA")), QStringLiteral("COSTA"));
    EXPECT_EQ(SurnameFromName(QStringLiteral("ANA")), QString());
    EXPECT_EQ(SurnameFromName(QStringLiteral("ANA ")), QString());
    EXPECT_EQ(SurnameFromName(QStringLiteral("BEATRIZ")), QString());
    EXPECT_TRUE(IsValidPatientName(QStringLiteral("MARIA SOUZA 2")));
    for (const char* bad : {"", "  ", "A/B", "A\\B", "A:B", "A*", "A?", "A<B", "A>B", "A|B", "A\"B"})
        EXPECT_FALSE(IsValidPatientName(QString::fromLatin1(bad))) << bad;
}

TEST_F(PatientDbTest, RemovingAPatientRemovesItsExamsAndFolders) {
    const int id = db.AppendPatient(Patient("MARIA SOUZA"));
    const int other = db.AppendPatient(Patient("OUTRA PESSOA"));
    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("000000001%1_MARIA SOUZA").arg(i);
        MakeExamFolder(name, Patient("MARIA SOUZA"));
        db.AppendExam(Patient("MARIA SOUZA"), name, id);
    }
    MakeExamFolder(QStringLiteral("0000000020_OUTRA PESSOA"), Patient("OUTRA PESSOA"));
    db.AppendExam(Patient("OUTRA PESSOA"), QStringLiteral("0000000020_OUTRA PESSOA"), other);

    RemovePatient(db, *db.FindPatientById(id), examRoot, errors, texts);
    EXPECT_TRUE(errors.Errors().isEmpty());
    EXPECT_EQ(QDir(examRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("0000000020_OUTRA PESSOA")});
    EXPECT_TRUE(db.ExamsOf(id).empty());
    EXPECT_EQ(db.ExamsOf(other).size(), 1u);
    EXPECT_FALSE(db.FindPatientById(id).has_value());
    EXPECT_TRUE(db.ExamIndex().CheckIndex().empty());
}

TEST_F(PatientDbTest, AFolderNameLeavingTheRootIsNotFollowed) {
    const int id = db.AppendPatient(Patient("MARIA"));
    QDir().mkpath(dir.filePath("precious"));
    WriteBytes(dir.filePath("precious/keep.TXT"), "x");
    db.AppendExam(Patient("MARIA"), QStringLiteral("../precious"), id);
    RemovePatient(db, 1, examRoot, errors, texts);
    EXPECT_TRUE(QFile::exists(dir.filePath("precious/keep.TXT")));
    EXPECT_EQ(errors.Errors(), QStringList{texts.Text(34)});
}

TEST_F(PatientDbTest, RebuildMakesOnePatientPerNameAndMarksOldExamsConcluded) {
    ExamHeader a = Patient("MARIA SOUZA", "SOUZA");
    SetFieldText(a.Data, QStringLiteral("250312"));
    SetFieldText(a.Hora, QStringLiteral("09:41"));
    MakeExamFolder(QStringLiteral("0000000012_MARIA SOUZA"), a, "12");
    ExamHeader b = Patient("maria souza");
    SetFieldText(b.Data, QStringLiteral("010604"));  // 2004
    SetFieldText(b.Hora, QStringLiteral("10:00"));
    MakeExamFolder(QStringLiteral("0000000013_maria souza"), b, "13");
    QDir().mkpath(QDir(examRoot).filePath("not an exam"));

    std::vector<int> counts;
    const QString log = dir.filePath("FALHABD.LOG");
    const auto report = RebuildFromExamFolders(db, examRoot + "/", QStringLiteral("ESTACAO-CARDIO-1"), log,
                                               {[&](int n) { counts.push_back(n); }, {}});
    EXPECT_EQ(report.patients, 1);
    EXPECT_EQ(report.exams, 2);
    EXPECT_EQ(counts, (std::vector<int>{1, 2}));
    ASSERT_EQ(db.ExamsOf(1).size(), 2u);
    const auto& e = db.Exams();
    EXPECT_EQ(e.Text(1, e.FieldIndex("IdExame")), QStringLiteral("1203250941ESTACAO-CA"));
    EXPECT_EQ(e.Text(1, e.FieldIndex("ARQUIVO")), QStringLiteral("0000000012_MARIA SOUZA"));
    EXPECT_EQ(e.DateValue(1, e.FieldIndex("DATA")), (dbf::Date{2012, 3, 25}));
    EXPECT_EQ(e.Integer(1, e.FieldIndex("CONCLUSOES")), 0);
    EXPECT_EQ(e.Integer(2, e.FieldIndex("CONCLUSOES")), 1);
    // The folder that is no exam is not taken, and the log says why.
    const QStringList lines = QString::fromLatin1(FileBytes(log)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("Falha ao atualizar BD : pasta sem arquivo .ROS")));
    EXPECT_EQ(lines[1], QStringLiteral("Arquivo: not an exam\\"));
    EXPECT_EQ(report.skipped, 1);
    EXPECT_TRUE(db.ExamIndex().CheckIndex().empty());
    EXPECT_TRUE(db.PatientIndex().CheckIndex().empty());
}

TEST_F(PatientDbTest, RebuildLogsAnExamTheTableRefusesAndGoesOn) {
    // A patient table of level III-V whose key field is too narrow for the
    // rows: the engine refuses that exam, the next one still goes in.
    ExamHeader a = Patient("ANA");
    SetFieldText(a.Data, QStringLiteral("010120"));
    MakeExamFolder(QStringLiteral("A"), a);
    ExamHeader b = Patient("BIA");
    SetFieldText(b.Data, QStringLiteral("010120"));
    MakeExamFolder(QStringLiteral("B"), b);
    dbf::DbfTable::Record r(db.Patients());
    r.SetInteger("IdPaciente", 2147483647);  // the next key does not fit the I field
    r.SetText("Nome", QStringLiteral("LIMITE"));
    db.Patients().Append(r);
    QStringList failures;
    const QString log = dir.filePath("FALHABD.LOG");
    const auto report = RebuildFromExamFolders(
        db, examRoot, QStringLiteral("HOST"), log,
        {{}, [&](const QString& f, const QString& hdr, const QString&) { failures << f + "\\" + hdr; }});
    EXPECT_EQ(report.folders, 2);
    EXPECT_EQ(report.failures, 2);
    EXPECT_EQ(failures, (QStringList{"A\\12.ROS", "B\\12.ROS"}));
    const QStringList lines = QString::fromLatin1(FileBytes(log)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d Falha ao atualizar BD : .+)"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("Arquivo: A\\12.ROS"));
}

TEST_F(PatientDbTest, PropagationRewritesEveryEarlierHeader) {
    const int id = db.AppendPatient(Patient("ANA"));
    for (const char* name : {"X1", "X2"}) {
        ExamHeader h = Patient("ANA");
        SetFieldText(h.Indicacao, QStringLiteral("DR LIMA"));
        MakeExamFolder(QString::fromLatin1(name), h);
        db.AppendExam(h, QString::fromLatin1(name), id);
    }
    EXPECT_EQ(
        PropagateToExams(db, id, examRoot, [](ExamHeader& h) { SetFieldText(h.Cidade, QStringLiteral("RECIFE")); }), 2);
    ExamHeader back{};
    ASSERT_TRUE(ReadExamHeader(QDir(examRoot).filePath("X2/12.ROS"), back));
    EXPECT_EQ(FieldText(back.Cidade), QStringLiteral("RECIFE"));
    EXPECT_EQ(FieldText(back.Indicacao), QStringLiteral("DR LIMA"));
}

TEST_F(PatientDbTest, AMissingIndexIsRebuiltOnOpen) {
    db.AppendPatient(Patient("ANA"));
    db.Close();
    QFile::remove(QDir(dir.filePath("db")).filePath("PACIENTES.MDX"));
    db.Open();
    EXPECT_TRUE(db.PatientIndex().CheckIndex().empty());
}

TEST_F(PatientDbTest, TdbfOpensThePatientTableWithItsLongTagNames) {
    const QString check = DbfCheck();
    if (check.isEmpty()) GTEST_SKIP() << "fpc (Free Pascal TDbf) not installed";
    db.AppendPatient(Patient("MARIA SOUZA", "SOUZA"));
    db.AppendPatient(Patient("ANA COSTA", "COSTA"));
    const auto r = RunTool(check, {QStringLiteral("dump"), dir.filePath("db"), QStringLiteral("Pacientes.dbf")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const char* tag : {"TBPACIENTESINDEXID", "TBPACIENTESINDEXNOME", "TBPACIENTESINDEXSOBRE", "TBPACIENTESINDEXRG",
                            "TBPACIENTESINDEXCPF"})
        EXPECT_TRUE(r.out.contains(QStringLiteral("END %1 2").arg(QString::fromLatin1(tag))))
            << tag << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("FIELD DATANASCIMENTO Date")) ||
                r.out.contains(QStringLiteral("FIELD DataNascimento Date")))
        << r.out.toStdString();
    const auto e = RunTool(check, {QStringLiteral("dump"), dir.filePath("db"), QStringLiteral("Exames.dbf")});
    ASSERT_EQ(e.exitCode, 0) << e.err.toStdString();
    EXPECT_TRUE(e.out.contains(QStringLiteral("END EXAMESINDEXSEC 0")));
}

}  // namespace

namespace {

// Two workstations appending patients to one shared folder at the same time:
// every row arrives, keys stay unique (the key is taken under the table's
// lock from the rows as they are then), and the index matches the rows.
TEST(SharedFolder, TwoProcessesAppendingPatientsKeepKeysUniqueAndTheIndexWhole) {
    QTemporaryDir dir;
    {
        PatientDatabase db(dir.path());
        db.CreateEmpty();
    }
    constexpr int kEach = 40;
    auto append = [&](const char* who) {
        PatientDatabase db(dir.path());
        db.Open();
        for (int i = 0; i < kEach; ++i) db.AppendPatient(Patient(who));
    };
    ASSERT_TRUE(RunBesideAnotherProcess([&] { append("FILHO"); }, [&] { append("PAI"); }));
    PatientDatabase db(dir.path());
    db.Open(false);
    ASSERT_EQ(db.Patients().RecordCount(), 2u * kEach);
    std::set<int> keys;
    for (std::uint32_t r = 1; r <= db.Patients().RecordCount(); ++r) keys.insert(db.PatientId(r).value_or(0));
    EXPECT_EQ(keys.size(), 2u * kEach);
    EXPECT_EQ(*keys.rbegin(), 2 * kEach);
    EXPECT_TRUE(db.PatientIndex().CheckIndex().empty());
}

// Two workstations register the same names (in different case) at the same
// time: the duplicate check runs under the table's lock against the rows on
// disk, in the same step as the append, so each name is stored once.
TEST(SharedFolder, TwoProcessesRegisteringOneNameStoreItOnce) {
    QTemporaryDir dir;
    {
        PatientDatabase db(dir.path());
        db.CreateEmpty();
    }
    constexpr int kNames = 30;
    auto registerAll = [&](bool lower) {
        PatientDatabase db(dir.path());
        db.Open();
        for (int i = 0; i < kNames; ++i) {
            const QString name = QStringLiteral("RITA LIMA %1").arg(i);
            ExamHeader h{};
            SetFieldText(h.Paciente, lower ? name.toLower() : name);
            db.AppendPatient(h, true);
        }
    };
    ASSERT_TRUE(RunBesideAnotherProcess([&] { registerAll(true); }, [&] { registerAll(false); }));
    PatientDatabase db(dir.path());
    db.Open(false);
    std::map<QString, int> seen;
    for (std::uint32_t r = 1; r <= db.Patients().RecordCount(); ++r)
        ++seen[db.Patients().Text(r, db.Patients().FieldIndex("Nome")).toUpper()];
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kNames));
    for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name.toStdString();
    EXPECT_TRUE(db.PatientIndex().CheckIndex().empty());
}

// The same with two table objects in one process: the second one's rows in
// memory are stale, the check reads the file.
TEST(SharedFolder, TheDuplicateCheckReadsTheRowsOnDiskNotTheStaleOnes) {
    QTemporaryDir dir;
    PatientDatabase a(dir.path());
    a.CreateEmpty();
    PatientDatabase b(dir.path());
    b.Open();
    EXPECT_EQ(a.AppendPatient(Patient("RITA LIMA"), true), 1);
    EXPECT_FALSE(b.FindPatientByName(QStringLiteral("rita lima"))) << "b's rows are stale";
    EXPECT_TRUE(b.PatientNameOnDisk(QStringLiteral("rita lima")));
    EXPECT_EQ(b.AppendPatient(Patient("rita lima"), true), 0);
    EXPECT_EQ(b.AppendPatient(Patient("rita lima 2"), true), 2);
    // A row renamed in place by the other workstation counts too.
    ExamHeader renamed = Patient("JOANA PRADO");
    a.UpdatePatient(1, renamed);
    EXPECT_EQ(b.AppendPatient(Patient("joana prado"), true), 0);
    EXPECT_EQ(b.AppendPatient(Patient("RITA LIMA"), true), 3) << "the old name is free again";
    // Without the check (the rebuild's own appends) the row goes in.
    EXPECT_EQ(b.AppendPatient(Patient("RITA LIMA")), 4);
}

}  // namespace

#include "archive/exam_list_model.h"

namespace {

TEST(ExamList, FollowsTheMasterPatientUntilTheLinkIsCleared) {
    QTemporaryDir dir;
    PatientDatabase db(dir.path());
    db.CreateEmpty();
    const int ana = db.AppendPatient(Patient("ANA"));
    const int bia = db.AppendPatient(Patient("BIA"));
    auto exam = [&](const char* number, const char* data, int concluded, int id) {
        ExamHeader h{};
        SetFieldText(h.ExameN, QString::fromLatin1(number));
        SetFieldText(h.Data, QString::fromLatin1(data));
        h.Conclusoes = concluded;
        db.AppendExam(h, QString::fromLatin1(number), id);
    };
    exam("0000000003", "010199", 1, bia);
    exam("0000000001", "150620", 0, ana);
    exam("0000000002", "160620", 1, ana);
    ExamListModel model;
    model.SetTable(&db.Exams());
    model.SetMaster(ana);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("0000000001"));
    EXPECT_EQ(model.data(model.index(0, 1), Qt::DisplayRole).toString(), QStringLiteral("15/06/20"));
    model.SetMaster(std::nullopt);
    EXPECT_EQ(model.rowCount(), 3);
    ASSERT_TRUE(model.SetFilter(QStringLiteral("(Conclusoes = 0) AND (Data > '01/01/2000')")));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("0000000001"));
    model.SetFilter(QStringLiteral("Data > '01/01/2000'"));
    EXPECT_EQ(model.rowCount(), 2) << "the 1999 exam is left out";
    model.SetMaster(bia);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
