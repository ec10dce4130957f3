#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "protocols/protocol_files.h"

namespace zorv {
namespace {

struct LibraryFixture : ::testing::Test {
    QTemporaryDir tmp;
    PathMap paths{tmp.path() + "/root", tmp.path() + "/start"};
    QString zorvdat;

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        zorvdat = tmp.path() + "/root/C/ZORVDAT";
        ASSERT_TRUE(QDir().mkpath(zorvdat));
        ASSERT_TRUE(QDir().mkpath(tmp.path() + "/start"));
    }
    void WriteBytes(const QString& name, const QByteArray& bytes) {
        QFile f(zorvdat + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray ReadBytes(const QString& name) {
        QFile f(zorvdat + "/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(LibraryFixture, StartUpReadsProgrammedFilesOverTheDefaults) {
    ProtocolState s;
    LoadProgrammedProtocols(s, paths);  // no files: defaults, silently
    EXPECT_STREQ(s.treadmill.Nome, "PROG_sem_nome");
    EXPECT_STREQ(s.cycle.Nome, "PROB_sem_nome");

    ProgrammedProtocol p = DefaultProgrammedProtocol();
    SetFieldBytes(p.Nome, "PROG_rapido");
    p.Velocidade[0] = 50;
    ProgrammedCycleProtocol c = DefaultProgrammedCycleProtocol();
    SetFieldBytes(c.Nome, "PROB_leve");
    c.Potencia[0] = 5;
    ASSERT_TRUE(SaveProgrammedTreadmill(p, paths));
    ASSERT_TRUE(SaveProgrammedCycle(c, paths));
    EXPECT_EQ(ReadBytes("PROTPROG.DAT").size(), 115);
    EXPECT_EQ(ReadBytes("PRPRGBIC.DAT").size(), 85);

    LoadProgrammedProtocols(s, paths);
    EXPECT_STREQ(s.treadmill.Nome, "PROG_rapido");
    EXPECT_EQ(FieldBytes(s.treadmillTable.stage[0].label), "5.0MPH-01.0%");
    EXPECT_EQ(s.treadmillTable.stage[0].speedCode, 120);
    EXPECT_EQ(FieldBytes(s.cycleTable.stage[0].label), "  5 WATTS");

    // A damaged (short) file leaves the record as it was.
    WriteBytes("PROTPROG.DAT", QByteArray(60, 'x'));
    ProtocolState fresh;
    LoadProgrammedProtocols(fresh, paths);
    EXPECT_STREQ(fresh.treadmill.Nome, "PROG_sem_nome");
    EXPECT_STREQ(fresh.cycle.Nome, "PROB_leve");
}

TEST_F(LibraryFixture, SaveListReadRemove) {
    const ProtocolLibrary lib = ProtocolLibrary::Treadmill(paths);
    ProgrammedProtocol p = DefaultProgrammedProtocol();
    SetFieldBytes(p.Nome, "PROG_esteira1");
    EXPECT_EQ(lib.Write("zeta", &p), ProtocolLibrary::SaveResult::Created);
    EXPECT_EQ(lib.Write("Alfa", &p), ProtocolLibrary::SaveResult::Created);
    EXPECT_EQ(lib.Write("Alfa", &p), ProtocolLibrary::SaveResult::Saved);
    EXPECT_EQ(lib.Write("", &p), ProtocolLibrary::SaveResult::Empty);
    EXPECT_EQ(ReadBytes("Alfa.PRP").size(), 115);
    WriteBytes("beta.prp", QByteArray(115, '\0'));  // a file from another system, lower-case extension
    WriteBytes("gama.PPB", QByteArray(85, '\0'));   // another library
    EXPECT_EQ(lib.List(), (QStringList{"Alfa", "beta", "zeta"}));
    EXPECT_EQ(lib.Write("BETA", &p), ProtocolLibrary::SaveResult::Saved);  // same file, any case

    ProgrammedProtocol back{};
    ASSERT_TRUE(lib.Read("Alfa", &back));
    EXPECT_EQ(LibraryRecordName(back.Nome), "esteira1");
    EXPECT_FALSE(lib.Read("nenhum", &back));

    EXPECT_TRUE(lib.Remove("zeta"));
    EXPECT_FALSE(lib.Remove("zeta"));
    EXPECT_EQ(lib.List(), (QStringList{"Alfa", "beta"}));
}

TEST_F(LibraryFixture, IdentifiersThatMayNotBecomeFilesAreRefused) {
    for (const ProtocolLibrary& lib : {ProtocolLibrary::Treadmill(paths), ProtocolLibrary::Cycle(paths),
                                       ProtocolLibrary::OtherExam(paths)}) {
        SCOPED_TRACE(lib.Extension().toStdString());
        const QByteArray record(600, 'r');
        for (const char* ident : {"lpt1", "LPT1", "con", "Clock$", "com9", "nul", "..", "../fora", "a/b", "a\\b"}) {
            EXPECT_EQ(lib.Write(QString::fromLatin1(ident), record.constData()), ProtocolLibrary::SaveResult::Refused)
                << ident;
            EXPECT_TRUE(lib.FilePath(QString::fromLatin1(ident)).isEmpty()) << ident;
        }
        EXPECT_FALSE(QFile::exists(tmp.path() + "/root/C/fora." + lib.Extension()));
        EXPECT_EQ(lib.Write("lpt10", record.constData()), ProtocolLibrary::SaveResult::Created);
        EXPECT_EQ(lib.Write("Teste.v2", record.constData()), ProtocolLibrary::SaveResult::Created);
        EXPECT_EQ(lib.List(), (QStringList{"lpt10", "Teste.v2"}));  // dots inside an identifier are kept
    }
}

TEST_F(LibraryFixture, OtherExamRecordRoundTrip) {
    const ProtocolLibrary lib = ProtocolLibrary::OtherExam(paths);
    OtherExamProtocol p{};
    SetFieldText(p.Titulo, QString::fromUtf8("Teste de inclinação"));
    SetFieldBytes(p.Estagio[0], "SUPINO");
    p.Duracao[0] = 0;
    ASSERT_EQ(lib.Write("Tilt", &p), ProtocolLibrary::SaveResult::Created);
    const QByteArray bytes = ReadBytes("Tilt.POE");
    ASSERT_EQ(bytes.size(), 266);
    EXPECT_EQ(static_cast<unsigned char>(bytes[16]), 0xE7);  // ç in Windows-1252
    OtherExamProtocol back{};
    ASSERT_TRUE(lib.Read("Tilt", &back));
    EXPECT_EQ(FieldText(back.Titulo), QString::fromUtf8("Teste de inclinação"));
    EXPECT_FALSE(HasStageTable(back));
}

}  // namespace
}  // namespace zorv
