/*
 * Tests the configuration store that reads and writes the fixed 2176-byte record under a temporary
 * drive root. The fixture maps that root, builds a ConfigStore on the map and hands each test a
 * zeroed SystemConfig. The tests check that a first start writes the defaults and that file
 * contents are loaded over those defaults. They also cover a short file filling only its own
 * length, little-endian storage, and a reload that keeps exam fields. A final check confirms that
 * the field table covers the record.
 */
#include "config/system_config.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

class SystemConfigTest : public ::testing::Test {
  protected:
    SystemConfigTest() : paths(dir.path(), dir.path() + QStringLiteral("/C/ZORV88")) {}
    QByteArray FileBytes() const {
        QFile f(store.FilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void WriteFile(const QByteArray& bytes) const {
        // Creates the data folder first, so a file can be planted before any save has made it.
        QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
        QFile f(store.FilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir dir;
    PathMap paths;
    // Declared after paths because it is built from it, and members initialise in declaration
    // order.
    ConfigStore store{paths, QStringLiteral("C:\\ZORV88")};
    SystemConfig config{};
};

TEST_F(SystemConfigTest, FirstStartWritesTheDefaults) {
    EXPECT_EQ(store.FilePath(), dir.path() + QStringLiteral("/C/ZORVDAT/ZORV88.DAT"));
    EXPECT_FALSE(store.Load(config));
    ASSERT_TRUE(store.ApplyStartUp(config, QStringLiteral("estacao-1")));
    const QByteArray bytes = FileBytes();
    ASSERT_EQ(bytes.size(), 2176);
    QByteArray expected(2176, '\0');
    auto put = [&](int offset, const char* text) {
        expected.replace(offset, static_cast<int>(std::strlen(text)), text);
    };
    put(0, "VS 6");
    expected[218] = 2;   // CriterioY
    expected[2173] = 1;  // CorMonit
    expected[232] = 1;   // Salvar
    put(284, "C:\\ZORVDAT\\EXAMES");
    put(884, "C:\\ZORVDAT\\EXAMES");
    put(1567, "C:\\ZORV88\\logo.wmf");
    // NomeHost is filled in memory by ApplyStartUp but stays zero on disk until Save.
    EXPECT_EQ(bytes, expected) << "every other byte zero; the host name waits for the next save";
    EXPECT_EQ(FieldText(config.NomeHost), QStringLiteral("estacao-1"));
}

TEST_F(SystemConfigTest, FileOverDefaultsAndStartUpOverrides) {
    SystemConfig onDisk{};
    SetFieldText(onDisk.Usuario, QStringLiteral("Clínica Coração"));
    onDisk.Bip = 1;
    onDisk.Idioma = 1;
    onDisk.CriterioY = 0;
    // Writes the struct's raw bytes, so the test relies on the file layout matching the in-memory
    // layout of SystemConfig.
    WriteFile(QByteArray(reinterpret_cast<const char*>(&onDisk), sizeof onDisk));
    ASSERT_TRUE(store.Load(config));
    EXPECT_EQ(FieldText(config.Usuario), QStringLiteral("Clínica Coração"));
    EXPECT_EQ(config.CriterioY, 0) << "no first-start defaults when the file opens";
    EXPECT_TRUE(IsSpanish(config));
    EXPECT_EQ(FieldBytes(config.DirDefaultTrechos), "C:\\ZORVDAT\\EXAMES") << "empty folders reset";
    EXPECT_EQ(FieldBytes(config.DirACCESS), "C:\\ZORVDAT\\EXAMES");
    // Bip was 1 on disk; ApplyStartUp resets it to 0.
    store.ApplyStartUp(config, QStringLiteral("h"));
    EXPECT_EQ(config.Bip, 0);
    config.Idioma = 2;
    EXPECT_FALSE(IsSpanish(config)) << "an unknown language reads as Portuguese";
}

TEST_F(SystemConfigTest, ShortFileFillsOnlyItsLength) {
    // 13 bytes in all: "VS 5", six zeros, then "Abc" at bytes 10 to 12, which Load places in
    // Usuario.
    WriteFile(QByteArray("VS 5\0\0\0\0\0\0Abc", 13));
    ASSERT_TRUE(store.Load(config));
    EXPECT_EQ(FieldBytes(config.Versao), "VS 5");
    EXPECT_EQ(FieldBytes(config.Usuario), "Abc");
    EXPECT_EQ(FieldBytes(config.Logo), "C:\\ZORV88\\logo.wmf") << "beyond the file, the defaults stay";
    EXPECT_EQ(config.CriterioY, 0);
}

TEST_F(SystemConfigTest, DefaultLogoPath) {
    EXPECT_EQ(ConfigStore::DefaultLogo(QStringLiteral("C:\\")), QStringLiteral("C:\\logo.wmf"));
    EXPECT_EQ(ConfigStore::DefaultLogo(QStringLiteral("C:\\PROG")), QStringLiteral("C:\\PROG\\logo.wmf"));
    EXPECT_EQ(ConfigStore::DefaultLogo(QStringLiteral("/opt/zorv")), QStringLiteral("/opt/zorv/logo.wmf"));
}

TEST_F(SystemConfigTest, ServTcpIsStoredLittleEndian) {
    store.Load(config);
    config.ServTCP = 3000;
    ASSERT_TRUE(store.Save(config));
    const QByteArray bytes = FileBytes();
    // 3000 is 0x0BB8, so the low byte B8 comes first, at 1565, and 0B follows at 1566.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1565]), 0xB8);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1566]), 0x0B);
}

TEST_F(SystemConfigTest, ReloadKeepsWhatTheExamChanged) {
    store.Load(config);
    config.ControleEsteira = 2;
    config.Papel = 1;
    ASSERT_TRUE(store.Save(config));
    // The values change only in memory, so afterwards the file still holds ControleEsteira 2 and
    // Papel 1.
    config.Bip = 1;
    config.ControleEsteira = 0;
    config.RegAutoEsforco = 1;
    config.RegAutoApos = 3;
    config.Papel = 0;
    store.ReloadKeepingExamFields(config);
    EXPECT_EQ(config.Bip, 1);
    EXPECT_EQ(config.ControleEsteira, 0);
    EXPECT_EQ(config.RegAutoEsforco, 1);
    EXPECT_EQ(config.RegAutoApos, 3);
    EXPECT_EQ(config.Papel, 1) << "the rest comes from the file";
    // With the flag set, ControleEsteira is also taken from the file (2), while Bip keeps its
    // in-memory 1.
    store.ReloadKeepingExamFields(config, true);
    EXPECT_EQ(config.Bip, 1);
    EXPECT_EQ(config.ControleEsteira, 2);
}

TEST_F(SystemConfigTest, PhraseModeSavedOrReported) {
    store.Load(config);
    RecordingErrorDisplay errors;
    ASSERT_TRUE(store.SetPhraseMode(config, 2, errors, PortugueseTexts()));
    EXPECT_EQ(static_cast<std::uint8_t>(FileBytes()[235]), 2);
    // A file where the folder should be: the configuration cannot be written.
    QDir(dir.path() + QStringLiteral("/C/ZORVDAT")).removeRecursively();
    // A plain file named ZORVDAT stops the data folder from being created, so the save cannot open
    // its file.
    QFile blocker(dir.path() + QStringLiteral("/C/ZORVDAT"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(store.SetPhraseMode(config, 1, errors, PortugueseTexts()));
    EXPECT_EQ(errors.Errors(), QStringList{QStringLiteral("Erro na abertura do arquivo ZORV88.DAT!")});
    EXPECT_EQ(config.ModoFrase, 1) << "memory keeps the new value";
}

TEST(ConfigFields, TableMatchesTheRecord) {
    std::size_t covered = 0;
    for (const ConfigField& f : ConfigFields()) covered += f.width;
    // 2176 − 3 = 2173, so the three uncovered bytes are the only gaps and no two fields overlap in
    // total width.
    EXPECT_EQ(covered, 2176u - 3u) << "all bytes but 219, 221 and 228";
    EXPECT_EQ(FindConfigField("ServTCP")->offset, 1565u);
    EXPECT_EQ(FindConfigField("TipoEsteira")->options, 9);
    EXPECT_EQ(FindConfigField("Nada"), nullptr);
    EXPECT_EQ(ErgometerModelNames().size(), 9u);
    EXPECT_STREQ(ErgometerModelNames()[8], "Cicloergômetro ERGOLINE");
}

}  // namespace
}  // namespace zorv
