/*
 * Tests the start-up sequence, preparation of the user's start folder, the single-instance lock,
 * patient search filters and the emergency stop. StartUpTest builds a workstation over a temporary
 * root and writes a small program image. It wires an AmplifierConnection to a ScriptedConverter
 * and adds a ConfigStore, FakeDisk and FakeHost. Run makes a new StartUp on each call, so a test
 * that runs twice shares the workstation, the saved configuration and the recorded messages unless
 * it calls errors.Clear. Shown flattens the recorded errors into text, marking message boxes with
 * "box: ". The single-instance tests also start the built program as a second process and inspect
 * its exit status and data root.
 */
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstring>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "../link/scripted_converter.h"
#include "app/emergency_stop.h"
#include "app/patient_search.h"
#include "app/single_instance.h"
#include "config/system_config.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "common/error_display.h"
#include "common/sound.h"
#include "link/connection.h"
#include "link/link_core.h"

namespace zorv {
namespace {

using test::ScriptedConverter;

// Reports the same free space for every path. The default of 1000 clears the start-up threshold,
// and DiskSpaceThreshold shows that 50 is the lowest value that passes.
class FakeDisk final : public DiskSpace {
  public:
    std::int64_t FreeUnits(const QString&) override { return units; }
    std::int64_t units = 1000;
};

// Answers Resolve at once, from inside the call, with the resolves flag. Resetting name makes
// HostName fail.
class FakeHost final : public HostInfo {
  public:
    std::optional<QString> HostName() override { return name; }
    void Resolve(const QString&, std::function<void(bool)> done) override { done(resolves); }
    std::optional<QString> name = QStringLiteral("estacao-3");
    bool resolves = true;
};

// A workstation whose name server does not answer: the look-up waits on a
// thread of its own until the test lets it fail, and its answer comes back
// through the event loop, as the system's look-up does.
class SlowHost final : public HostInfo {
  public:
    // Releases the waiting thread before joining it. Without the Answer call, join would block
    // forever on a look-up the test never answered.
    ~SlowHost() override {
        Answer();
        if (worker.joinable()) worker.join();
    }
    std::optional<QString> HostName() override { return QStringLiteral("estacao-sem-dns"); }
    void Resolve(const QString& name, std::function<void(bool)> done) override {
        asked = name;
        // The worker blocks until Answer is called, then posts done(false) to the application
        // object. Because the connection is queued, the failure arrives only when the event loop
        // runs, and only if a QCoreApplication exists.
        worker = std::thread([this, done = std::move(done)] {
            answer.get_future().wait();
            QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { done(false); }, Qt::QueuedConnection);
        });
    }
    void Answer() {
        // The exchange lets only the first caller set the promise. A second set_value on a
        // std::promise would throw, and the destructor also calls Answer.
        if (!answered.exchange(true)) answer.set_value();
    }
    QString asked;
    std::promise<void> answer;
    std::atomic<bool> answered{false};
    std::thread worker;
};

class StartUpTest : public ::testing::Test {
  protected:
    // The program image is written before SetProgramFile points at it. The single listed device is
    // the one the normal start expects. Tests change devices, the image file or the config before
    // calling Run.
    StartUpTest() {
        start = dir.path() + QStringLiteral("/C/ZORV88");
        QDir().mkpath(start);
        ws = std::make_unique<Workstation>(Services{clock, clock, errors, sound}, PathMap(dir.path(), start));
        QFile program(start + QStringLiteral("/zorv88V2.bin"));
        EXPECT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("\x01\x02\x03\x04", 4);
        program.close();
        connection = std::make_unique<AmplifierConnection>(ws->link, ws->stores, ws->parser, ws->protocol, converter,
                                                           errors, ws->texts, clock, clock);
        connection->SetProgramFile(start + QStringLiteral("/zorv88V2.bin"));
        converter.devices = {{"ZORV88 V2 - QTL"}};
        storePtr = std::make_unique<ConfigStore>(ws->paths, QStringLiteral("C:\\ZORV88"));
    }
    // Builds a new StartUp for each call, with SlowHost or the default FakeHost. It copies
    // lastExamNumber and maintenance out before the StartUp is destroyed, and records the order in
    // which the splash is shown and hidden.
    StartUpOutcome Run(HostInfo* otherHost = nullptr) {
        StartUp s(*ws, *storePtr, *connection, disk, otherHost ? *otherHost : host);
        StartUpUi ui;
        ui.showSplash = [this] { events.push_back("splash"); };
        ui.hideSplash = [this] { events.push_back("splash off"); };
        const StartUpOutcome o = s.Run(ui);
        lastExam = s.lastExamNumber;
        maintenance = s.maintenance;
        return o;
    }
    // Turns message-box entries into "box: " plus their text and keeps other entries as they are,
    // so the order of messages can be compared as strings.
    QStringList Shown() const {
        QStringList out;
        for (const auto& e : errors.Entries())
            out << (e.kind == RecordingErrorDisplay::Entry::Message ? QStringLiteral("box: ") + e.text : e.text);
        return out;
    }
    QTemporaryDir dir;
    QString start;
    ManualClock clock;
    RecordingErrorDisplay errors;
    RecordingSound sound;
    std::unique_ptr<Workstation> ws;
    ScriptedConverter converter;
    std::unique_ptr<AmplifierConnection> connection;
    std::unique_ptr<ConfigStore> storePtr;
    FakeDisk disk;
    FakeHost host;
    std::vector<std::string> events;
    QString lastExam;
    MaintenanceLevels maintenance;
};

TEST_F(StartUpTest, NormalStartPreparesFoldersConfigurationAndAmplifier) {
    // Bip is set to 1 so the test can check that start-up leaves it at 0.
    ws->config.Bip = 1;
    ASSERT_TRUE(Run().proceed);
    for (const char* folder : {"/C/ZORV88/TMP", "/C/ZORVDAT", "/C/ZORVDAT/EXAMES"})
        EXPECT_TRUE(QDir(dir.path() + QString::fromLatin1(folder)).exists()) << folder;
    EXPECT_TRUE(ws->link.programRunning.load());
    EXPECT_EQ(events, (std::vector<std::string>{"splash", "splash off"}));
    EXPECT_EQ(ws->config.Bip, 0);
    EXPECT_EQ(FieldText(ws->config.NomeHost), QStringLiteral("estacao-3"));
    QFile cfg(dir.path() + QStringLiteral("/C/ZORVDAT/ZORV88.DAT"));
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    // The saved configuration file is expected to start with the bytes "VS 6".
    EXPECT_EQ(cfg.read(4), QByteArray("VS 6"));
    // The maker's treadmill (model 0) without MANZORV.TXT needs maintenance.
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("A esteira ZORV-22 necessita de manutenção preventiva.")});
    EXPECT_EQ(converter.Codes().back(), 0x1D) << "BeepOff after the program";
}

TEST_F(StartUpTest, ProgrammedProtocolFilesAreReadOverTheDefaults) {
    QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
    // The test's layout for this file is 115 bytes, with the name at offset 0 and three runs of 15
    // two-byte slots at offsets 25, 55 and 85. Only the first byte of each slot is set. The values
    // 30, 10 and 4 come back as the label "3.0MPH-05.0%", and DurationOfStage returns the raw 4.
    QByteArray prog(115, '\0');
    std::memcpy(prog.data(), "PROG_caminhada", 14);
    for (int i = 0; i < 15; ++i) {
        prog[25 + 2 * i] = 30;  // 3.0 MPH
        prog[55 + 2 * i] = 10;  // 5 %
        prog[85 + 2 * i] = 4;   // 2 minutes
    }
    QFile f(dir.path() + QStringLiteral("/C/ZORVDAT/PROTPROG.DAT"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(prog);
    f.close();
    // A cycle file of the wrong size is not taken: the default stays, silently.
    QFile c(dir.path() + QStringLiteral("/C/ZORVDAT/PRPRGBIC.DAT"));
    ASSERT_TRUE(c.open(QIODevice::WriteOnly));
    c.write(QByteArray(40, 'x'));
    c.close();
    ASSERT_TRUE(Run().proceed);
    EXPECT_STREQ(ws->protocols.treadmill.Nome, "PROG_caminhada");
    EXPECT_EQ(FieldBytes(ws->protocols.treadmillTable.stage[0].label), "3.0MPH-05.0%");
    EXPECT_EQ(ws->protocols.treadmillTable.DurationOfStage(0), 4);
    // The cycle protocol keeps its default name and first label, because the 40-byte file was
    // refused.
    EXPECT_STREQ(ws->protocols.cycle.Nome, "PROB_sem_nome");
    EXPECT_EQ(FieldBytes(ws->protocols.cycleTable.stage[0].label), " 25 WATTS");
    // No error mentioning a protocol is expected for the refused cycle file.
    for (const QString& e : errors.Errors()) EXPECT_FALSE(e.contains(QStringLiteral("protocolo"))) << e.toStdString();
}

TEST_F(StartUpTest, MissingAmplifierMessagesInOrder) {
    converter.devices.clear();
    // The start still goes on when no device is found, and three messages are expected, in order.
    ASSERT_TRUE(Run().proceed) << "the program runs without an amplifier";
    const QStringList shown = Shown();
    ASSERT_GE(shown.size(), 3);
    EXPECT_EQ(shown[0], QStringLiteral("ZORV USB desconectado"));
    EXPECT_EQ(shown[1], QStringLiteral("ZORV USB inacessível! Monitorização não disponível!"));
    EXPECT_EQ(shown[2], QStringLiteral("box: Versão de hardware obsoleta!\nMonitorização não disponível!"));
}

TEST_F(StartUpTest, FirstGenerationAndMissingProgram) {
    // A device with this other name gives the obsolete-hardware box as the first message.
    converter.devices = {{"Zorv USB - QTL"}};
    Run();
    EXPECT_EQ(Shown().front(), QStringLiteral("box: Versão de hardware obsoleta!\nMonitorização não disponível!"));
    errors.Clear();
    converter.devices = {{"ZORV88 V2 - QTL"}};
    QFile::remove(start + QStringLiteral("/zorv88V2.bin"));
    // The link flag is cleared before the second Run, so it does not start from the state the
    // first Run left behind.
    ws->link.linkOpen = false;
    Run();
    EXPECT_EQ(Shown().mid(0, 2),
              (QStringList{QStringLiteral("Erro na leitura do arquivo: zorv88V2.bin : Programa do DSP"),
                           QStringLiteral("Erro na carga do DSP")}));
}

TEST_F(StartUpTest, DiskSpaceThreshold) {
    // 49 units stops the start with exit code 0 and a message, while 50 lets it go on, so the
    // limit is below 50.
    disk.units = 49;
    const StartUpOutcome low = Run();
    EXPECT_FALSE(low.proceed);
    EXPECT_EQ(low.exitCode, 0);
    EXPECT_TRUE(Shown().contains(QStringLiteral("Impossível operar com menos que 50 Mbytes livres no disco!")));
    errors.Clear();
    disk.units = 50;
    EXPECT_TRUE(Run().proceed);
    EXPECT_FALSE(Shown().contains(QStringLiteral("Impossível operar com menos que 50 Mbytes livres no disco!")));
}

TEST_F(StartUpTest, MaintenanceCounterExamNumberAndHostFailures) {
    QDir().mkpath(dir.path() + QStringLiteral("/C/ZORVDAT"));
    QFile man(dir.path() + QStringLiteral("/C/ZORVDAT/MANZORV.TXT"));
    ASSERT_TRUE(man.open(QIODevice::WriteOnly));
    // With two lines, the warning and lock levels are read as 90 and 150, and the missing third
    // line causes no error.
    man.write("90\n150\n");  // the third line is missing
    man.close();
    QFile san(dir.path() + QStringLiteral("/C/ZORVDAT/SANEXAME.TXT"));
    ASSERT_TRUE(san.open(QIODevice::WriteOnly));
    // Only the first ten characters are taken as the last exam number, and the trailing EXTRA is
    // dropped.
    san.write("0000001234EXTRA");
    san.close();
    // A failed resolve adds the GetHostbyName error after the maintenance warning.
    host.resolves = false;
    Run();
    EXPECT_EQ(maintenance.warningLevel, 90);
    EXPECT_EQ(maintenance.lockLevel, 150);
    EXPECT_EQ(lastExam, QStringLiteral("0000001234"));
    EXPECT_EQ(Shown(), (QStringList{QStringLiteral("A esteira ZORV-22 necessita de manutenção preventiva."),
                                    QStringLiteral("Erro interno: GetHostbyName falhou")}));
    errors.Clear();
    host.name.reset();
    // The changed treadmill type is saved through the store before the second Run, and that Run no
    // longer shows the maintenance warning. With no host name, it reports only the GetHostName
    // error.
    ws->config.TipoEsteira = 1;  // not the maker's: no counter read
    storePtr->Save(ws->config);
    Run();
    EXPECT_EQ(Shown(), QStringList{QStringLiteral("Erro interno: GetHostName falhou")});
}

TEST_F(StartUpTest, HostNameLookupWithoutNameServerDoesNotHoldTheStart) {
    int argc = 1;
    char name[] = "app_tests";
    char* argv[] = {name, nullptr};
    // The QCoreApplication is needed because SlowHost posts its answer through the application's
    // event loop.
    QCoreApplication app(argc, argv);
    SlowHost slow;
    // The start-up ends while the look-up is still waiting for its server.
    ASSERT_TRUE(Run(&slow).proceed);
    EXPECT_EQ(slow.asked, QStringLiteral("estacao-sem-dns"));
    EXPECT_EQ(FieldText(ws->config.NomeHost), QStringLiteral("estacao-sem-dns"));
    // One pass of the event loop before Answer shows that nothing is reported while the look-up is
    // still waiting.
    QCoreApplication::processEvents();
    const QString failed = QStringLiteral("Erro interno: GetHostbyName falhou");
    EXPECT_FALSE(Shown().contains(failed)) << "nothing said before the answer";
    // The failure is reported when the answer comes.
    slow.Answer();
    const QDeadlineTimer guard(30000);  // against a hang only
    while (!Shown().contains(failed) && !guard.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(Shown().filter(failed).size(), 1);
}

// The user's start folder of a program started without one, filled from the
// installation's share folder.
TEST(UserStartFolder, FilledFromTheInstallationAsTheDataRootNeeds) {
    struct Case {
        const char* name;
        bool installed;            // the installation's share folder exists
        const char* userImage;     // the user's program image before, nullptr: none
        const char* markOf;        // the image an earlier installation put there, nullptr: no mark
        const char* configFile;    // an existing configuration (relative to the root), nullptr: none
        const char* userCounter;   // the user's MANZORV.TXT before, nullptr: none
        const char* imageAfter;    // nullptr: no image
        const char* counterAfter;  // nullptr: no counter
    };
    // When no configuration exists, the share folder's counter is copied, so the user gets the
    // "90\n100\n0\n" counter. When a configuration exists, any counter the user had is kept, and
    // none is added.
    const Case cases[] = {
        {"fresh data root", true, nullptr, nullptr, nullptr, nullptr, "IMAGE-2", "90\n100\n0\n"},
        {"an earlier installation's image is replaced, own counter kept", true, "IMAGE-1", "IMAGE-1",
         "C/ZORVDAT/ZORV88.DAT", "5\n9\n3\n", "IMAGE-2", "5\n9\n3\n"},
        {"an image put there by hand stays", true, "MAKER", nullptr, nullptr, nullptr, "MAKER", "90\n100\n0\n"},
        {"an image put by hand over an installed one stays", true, "MAKER", "IMAGE-1", nullptr, nullptr, "MAKER",
         "90\n100\n0\n"},
        {"same image is left alone", true, "IMAGE-2", nullptr, nullptr, nullptr, "IMAGE-2", "90\n100\n0\n"},
        {"configured root without counter keeps warning", true, nullptr, nullptr, "C/ZORVDAT/ZORV88.DAT", nullptr,
         "IMAGE-2", nullptr},
        {"configuration in another spelling", true, nullptr, nullptr, "C/zorvdat/zorv88.dat", nullptr, "IMAGE-2",
         nullptr},
        {"no installation (build tree)", false, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // The mark file holds the hex SHA-256 of the installed image followed by a newline, and the
    // expected marks are built with this helper.
    auto sha = [](const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); };
    auto write = [](const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    auto read = [](const QString& path) -> std::optional<QByteArray> {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
        return f.readAll();
    };
    // Each case gets its own temporary directory, so no files carry over from one case to the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString share = dir.path() + QStringLiteral("/usr/share/zorv88");
        const QString root = dir.path() + QStringLiteral("/home/.local/share/zorv88");
        if (c.installed) {
            write(share + QStringLiteral("/zorv88V2.bin"), "IMAGE-2");
            write(share + QStringLiteral("/MANZORV.TXT"), "90\n100\n0\n");
        }
        if (c.userImage) write(root + QStringLiteral("/C/ZORV88/zorv88V2.bin"), c.userImage);
        if (c.markOf) write(root + QStringLiteral("/C/ZORV88/.zorv88V2.bin.installed"), sha(c.markOf) + '\n');
        if (c.configFile) write(root + QLatin1Char('/') + QLatin1String(c.configFile), QByteArray(10, 'x'));
        if (c.userCounter) write(root + QStringLiteral("/C/ZORVDAT/MANZORV.TXT"), c.userCounter);
        // The returned start folder is always root/C/ZORV88, and it must exist after the call.
        const QString start = PrepareUserStartFolder(root, share);
        EXPECT_EQ(start, root + QStringLiteral("/C/ZORV88"));
        EXPECT_TRUE(QFileInfo(start).isDir());
        const auto image = read(start + QStringLiteral("/zorv88V2.bin"));
        EXPECT_EQ(image.has_value(), c.imageAfter != nullptr);
        if (image && c.imageAfter) {
            EXPECT_EQ(*image, QByteArray(c.imageAfter));
        }
        // An installed image carries its mark, so the next upgrade may replace it.
        if (image && *image == "IMAGE-2") {
            // trimmed removes the newline written after the hash, and a missing mark reads as an
            // empty text that does not match.
            EXPECT_EQ(read(start + QStringLiteral("/.zorv88V2.bin.installed")).value_or("").trimmed(), sha("IMAGE-2"));
        }
        QString counterPath = root + QStringLiteral("/C/ZORVDAT/MANZORV.TXT");
        // The counter is looked for in the folder spelled as the case's configuration spells it.
        if (c.configFile && QByteArray(c.configFile).contains("zorvdat"))
            counterPath = root + QStringLiteral("/C/zorvdat/MANZORV.TXT");
        const auto counter = read(counterPath);
        EXPECT_EQ(counter.has_value(), c.counterAfter != nullptr);
        if (counter && c.counterAfter) {
            EXPECT_EQ(*counter, QByteArray(c.counterAfter));
        }
        // The installation itself is only read.
        if (c.installed) {
            // Hidden files are listed as well, so any mark written into the share folder would
            // make this comparison fail.
            EXPECT_EQ(QDir(share).entryList(QDir::Files | QDir::Hidden),
                      QStringList({QStringLiteral("MANZORV.TXT"), QStringLiteral("zorv88V2.bin")}));
            EXPECT_EQ(read(share + QStringLiteral("/zorv88V2.bin")), std::optional<QByteArray>("IMAGE-2"));
        }
    }
}

TEST(SingleInstance, SecondCopyEndsQuicklyWithoutTouchingFiles) {
    QTemporaryDir dir;
    // The lock taken here is held by this test process while the second copy runs.
    SingleInstance first;
    ASSERT_EQ(first.Acquire(dir.path()), SingleInstance::Result::Acquired);
    const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORV88_ROOT"), dir.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The state folder is placed inside the temporary directory and removed from the listing
    // below.
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(dir.path());
    // ZORV_BINARY_DIR comes from the build and points at the built program.
    second.start(QStringLiteral(ZORV_BINARY_DIR "/src/app/zorv88"), {QStringLiteral("--amplifier=virtual")});
    // A second copy that waited on a window, the amplifier or the tables would
    // not end on its own; the bound is only against that hang, not a timing.
    ASSERT_TRUE(second.waitForFinished(60000));
    // The second copy is expected to end normally with code 0, leaving the data root listing
    // unchanged.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    QStringList after = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    after.removeAll(QStringLiteral("state"));  // the daily log lives outside the data root in real use
    EXPECT_EQ(after, before) << "no folder or file of the data root touched";
}

TEST(SingleInstance, LockOfACrashedCopyDoesNotBlock) {
    QTemporaryDir dir;
    QFile stale(SingleInstance::LockPath(dir.path()));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    // The lock file of a crashed copy names this host, and Acquire is still expected to succeed
    // over it.
    stale.write("999999\nzorv88\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    stale.close();
    SingleInstance instance;
    EXPECT_EQ(instance.Acquire(dir.path()), SingleInstance::Result::Acquired);
    SingleInstance again;
    // Once the first instance has taken the lock in this process, another SingleInstance gets
    // AnotherCopy.
    EXPECT_EQ(again.Acquire(dir.path()), SingleInstance::Result::AnotherCopy);
}

TEST(SingleInstance, AnUnwritableDataRootIsSaidSoAndEndsWithAnError) {
    // A data root below a regular file can never be created (whoever runs
    // the test, root included).
    QTemporaryDir dir;
    QFile blocker(dir.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString root = blocker.fileName() + QStringLiteral("/zorv88");
    SingleInstance instance;
    // Acquire reports the unwritable root directly, before the same root is tried in the built
    // program.
    EXPECT_EQ(instance.Acquire(root), SingleInstance::Result::NotWritable);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZORV88_ROOT"), root);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), dir.path() + QStringLiteral("/state"));
    env.insert(QStringLiteral("ZORV88_MESSAGE_TIMEOUT_MS"), QStringLiteral("200"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(ZORV_BINARY_DIR "/src/app/zorv88"), {QStringLiteral("--amplifier=virtual")});
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    // The program must end with a non-zero code and print the cannot-write message on stderr, not
    // the already-running one.
    EXPECT_NE(program.exitCode(), 0);
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("não consegue gravar"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("em execução"))) << err.toStdString();
}

TEST(PatientSearch, FilterRules) {
    // Filters are built either from the name boxes or from the ID boxes. A box that is empty or
    // starts with '*' is ignored, and every value gets a trailing '*'. When both name boxes are
    // used, each condition is put in brackets and joined with AND.
    struct Case {
        const char* name;
        const char* surname;
        const char* id1;
        const char* id2;
        bool campo1, campo2;
        const char* filter;
    };
    // Box id1 goes to Ident1 only when campo1 is set, and to RG otherwise. Box id2 goes to Ident2
    // when both flags are set, to RG when only campo1 is set, and to CPF when neither is.
    const Case cases[] = {
        {"", "", "", "", false, false, ""},
        {"*", "", "", "", false, false, ""},
        {"JOA", "SIL", "", "", false, false, "(Nome = 'JOA*') AND (Sobrenome = 'SIL*')"},
        {"JOA", "", "", "", false, false, "Nome = 'JOA*'"},
        {"", "SIL", "", "", false, false, "Sobrenome = 'SIL*'"},
        {"*x", "SIL", "", "", false, false, "Sobrenome = 'SIL*'"},
        {"", "", "77", "", false, false, "RG = '77*'"},
        {"", "", "77", "", true, false, "Ident1 = '77*'"},
        {"", "", "", "123", true, false, "RG = '123*'"},
        {"", "", "", "123", true, true, "Ident2 = '123*'"},
        {"", "", "", "123", false, false, "CPF = '123*'"},
        {"D'Ávila", "", "", "", false, false, "Nome = 'D''Ávila*'"},  // a quote stays a character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        const SearchBoxes b{QString::fromUtf8(c.name), QString::fromUtf8(c.surname), QString::fromUtf8(c.id1),
                            QString::fromUtf8(c.id2)};
        EXPECT_EQ(PatientFilter(b, c.campo1, c.campo2), QString::fromUtf8(c.filter));
    }
}

TEST(PatientSearch, TypingClearsTheOtherKindOfBox) {
    // Typing in a name box clears both ID boxes and keeps the other name box. Typing in id2 clears
    // the name boxes and id1. A box holding "*" counts as unused and clears nothing.
    SearchBoxes b{QStringLiteral("JOA"), QStringLiteral("SIL"), QStringLiteral("1"), QStringLiteral("2")};
    ClearOtherBoxes(b, SearchBox::Name);
    EXPECT_TRUE(b.id1.isEmpty() && b.id2.isEmpty());
    EXPECT_EQ(b.surname, QStringLiteral("SIL"));
    b = {QStringLiteral("JOA"), QStringLiteral("SIL"), QStringLiteral("1"), QStringLiteral("2")};
    ClearOtherBoxes(b, SearchBox::Id2);
    EXPECT_TRUE(b.name.isEmpty() && b.surname.isEmpty() && b.id1.isEmpty());
    b = {QStringLiteral("JOA"), QStringLiteral("SIL"), QStringLiteral("*"), QStringLiteral("2")};
    ClearOtherBoxes(b, SearchBox::Id1);
    EXPECT_EQ(b.name, QStringLiteral("JOA")) << "an unused box clears nothing";
}

TEST(PatientSearch, OptionalColumns) {
    GridColumn third, fourth;
    // A first title makes the third column Ident1 with that title, and the fourth column falls
    // back to RG. Two titles make the fourth column Ident2. With only the second title, the
    // columns are RG and CPF.
    OptionalColumns(QStringLiteral("Prontuário"), QString(), third, fourth);
    EXPECT_EQ(third.field, QStringLiteral("Ident1"));
    EXPECT_EQ(third.title, QStringLiteral("Prontuário"));
    EXPECT_EQ(fourth.field, QStringLiteral("RG"));
    OptionalColumns(QStringLiteral("A"), QStringLiteral("B"), third, fourth);
    EXPECT_EQ(fourth.field, QStringLiteral("Ident2"));
    EXPECT_EQ(fourth.title, QStringLiteral("B"));
    OptionalColumns(QString(), QStringLiteral("B"), third, fourth);
    EXPECT_EQ(third.field, QStringLiteral("RG"));
    EXPECT_EQ(fourth.field, QStringLiteral("CPF"));
}

TEST(EmergencyStop, StopsRunningOrStoppedErgometer) {
    ManualClock clock;
    // The link is marked open and its program running, the state a live link has, and the writer
    // records every command code sent.
    auto core = std::make_unique<LinkCore>(clock, nullptr);
    core->link.linkOpen = true;
    core->link.programRunning = true;
    LinkProtocol& protocol = core->protocol;
    test::CommandRecorder writer;
    protocol.SetWriter(&writer);
    ErgometerState s;
    s.runMode = 1;
    std::memcpy(s.speedDigits, "0034", 4);
    s.targetSpeed = 82;
    // A running ergometer gets codes 0x21 then 0x1F, and its run mode, speed digits and target
    // speed are all set to zero.
    EmergencyStop(protocol, s, 2);
    EXPECT_EQ(writer.codes, (std::vector<int>{0x21, 0x1F}));
    EXPECT_EQ(s.runMode, 0);
    EXPECT_EQ(std::string(s.speedDigits, 4), "0000");
    EXPECT_EQ(s.targetSpeed, 0);
    writer.codes.clear();
    // A second stop on the now stopped ergometer sends 0x1E between the two codes.
    EmergencyStop(protocol, s, 2);
    EXPECT_EQ(writer.codes, (std::vector<int>{0x21, 0x1E, 0x1F})) << "already stopped: told again, Aux1E, Aux1F";
}

}  // namespace
}  // namespace zorv
