/*
 * Tests of the command-line tool's subcommands. Most run a Run* entry point in-process through
 * Capture, which returns the exit code, stdout and stderr. In the cases shown, 0 is success, 2 is
 * a bad argument and 1 is a failure while doing the work, such as a missing file, damaged data or
 * a refused change. Tests first build inputs on disk (packet streams, configuration records, dBase
 * tables, exam folders, protocol files), then check the printed JSON or text and read the files
 * back to see what was or was not written. The rebuild-lock test starts the built tool binary as
 * separate processes.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/inbound_packets.h"
#include "tool_capture.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

// Each encode case prints one line per packet, as space-separated upper-case hex. A 16-bit
// argument goes low byte first: 0x12C0 appears as "C0 12". The command name is accepted in lower
// case too. With --last-mode 0 the ergometer call emits three packets; with --last-mode 1 it emits
// only the final one. Load digits "050" and "50" give the same final packet.
TEST(ToolEncode, PrintsPacketsAsUpperCaseHex) {
    // Pairs an argument vector with the exact text expected on stdout, newlines included.
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        {{"SetLeadGain", "3", "2"}, "00 55 AA 10 90 03 00 02 00 00\n"},
        {{"startacquisition"}, "00 55 AA 02 90 00\n"},
        {{"SetErgometerPortSpeed", "0x12C0"}, "00 55 AA 20 90 C0 12 00\n"},
        {{"ergometer", "--model", "8", "--run-mode", "1", "--last-mode", "0", "--load-digits", "050"},
         "00 55 AA 21 90 02 00 73 00 0D 00 00 00 00\n"
         "00 55 AA 1E 90 00\n"
         "00 55 AA 21 90 05 00 57 00 30 00 35 00 30 00 0D 00 00 00 00\n"},
        {{"ergometer", "--model", "8", "--run-mode", "1", "--last-mode", "1", "--load-digits", "50"},
         "00 55 AA 21 90 05 00 57 00 30 00 35 00 30 00 0D 00 00 00 00\n"},
        {{"ergometer", "--model", "4"}, "00 55 AA 21 90 01 00 AA 00 00 00 00\n"},
        {{"ergometer", "--model", "6", "--run-mode", "1", "--target-speed", "390", "--grade-code", "20"},
         "00 55 AA 21 90 04 00 A0 00 01 00 04 00 14 00 00 00 00\n"},
    };
    // Several cases start with "ergometer", so their traces only show the command, not which
    // variant failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        // Capture runs RunEncode in this process with the given arguments and collects its exit
        // code and both output streams.
        const Result r = Capture(RunEncode, c.args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.out);
        // A successful encode writes nothing to stderr.
        EXPECT_EQ(r.err, "");
    }
}

// The rejected inputs are: no arguments, an unknown command, too few arguments, a byte over 255, a
// non-numeric or negative value, an unexpected extra argument, an unknown model, load digits that
// are four long or not all digits, an option missing its value, and an unknown option.
TEST(ToolEncode, BadArgumentsGiveOneLineAndExitTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"NoSuchCommand"},
        {"SetLeadGain", "3"},
        {"SetLeadGain", "256", "0"},
        {"SetLeadGain", "3", "x"},
        {"SetIsoOffset", "-1"},
        {"Calibrate", "1"},
        {"ergometer"},
        {"ergometer", "--model", "9"},
        {"ergometer", "--model", "8", "--load-digits", "0500"},
        {"ergometer", "--model", "8", "--load-digits", "5a"},
        {"ergometer", "--model", "8", "--run-mode"},
        {"ergometer", "--model", "8", "--colour", "red"},
    };
    for (const auto& args : cases) {
        // back() on the empty argument vector is undefined, so that case is labelled "(none)"
        // instead.
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        const Result r = Capture(RunEncode, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        // ASSERT first: on an empty string size() - 1 wraps to npos, which would equal find's npos
        // and pass the next check falsely.
        ASSERT_FALSE(r.err.empty());
        // The only newline must be the last character, so the message is exactly one terminated
        // line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// Writes byte streams to temporary files for the parse tests and deletes every file it made when
// the test ends.
class ToolParse : public ::testing::Test {
  protected:
    std::string WriteStream(const std::vector<std::uint8_t>& bytes) {
        // mkstemp replaces the XXXXXX in place, so the template must be a writable array, not a
        // pointer to a literal.
        char name[] = "/tmp/zorv-parse-XXXXXX";
        const int fd = mkstemp(name);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the name.
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        // Recorded so the destructor can remove it, even if the test fails later.
        files.push_back(name);
        return name;
    }
    ~ToolParse() override {
        // Any error from remove is ignored; cleanup never fails the test.
        for (const auto& f : files) std::remove(f.c_str());
    }
    std::vector<std::string> files;
};

// The stream starts with 2 noise bytes and ends with a 4-byte packet of unknown type. The summary
// counts both as skipped_bytes: 2 + 4 = 6. Frame packets are counted (frames: 2) but only printed
// with --frames.
TEST_F(ToolParse, PrintsEachPacketAndASummary) {
    std::vector<std::uint8_t> s = {0x13, 0x37};  // noise before the first packet
    AppendHeader(s, PacketType::AwaitingProgram);
    AppendHeader(s, PacketType::ProgramRunning);
    // Only channel 1 is nonzero, so the check at --frames shows whether the stored values are the
    // raw ones. The status 0x2001 prints as decimal 8193.
    std::array<std::int16_t, 17> ch{};
    ch[1] = 500;
    AppendFullFrame(s, ch, 0x2001);
    std::array<std::int16_t, 14> sh{};
    AppendShortFrame(s, sh, 0);
    // The parser prints this interval as 800 ms and heart_rate 75, and 60000 / 800 = 75.
    AppendBeatInterval(s, 240);
    std::array<std::int16_t, 240> cx{};
    for (int i = 0; i < 240; ++i) cx[i] = static_cast<std::int16_t>(i);
    // Samples run 0 to 239, so the start and end of the printed array can be matched exactly.
    AppendAveragedComplex(s, 20, cx, std::array<std::int16_t, 3>{1, -2, 3});
    std::array<std::uint8_t, 80> sm{};
    sm[0] = 9;
    // sm[0] = 9 shows up as the first sample. The first two measurement values are also printed as
    // st and st_slope.
    AppendComplexSummary(s, 2, sm, std::array<std::int16_t, 3>{-15, 4, 0});
    s.insert(s.end(), {0x55, 0xAA, 0x09, 0x80});  // unknown type
    const std::string file = WriteStream(s);

    Result r = Capture(RunParse, {file});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    // Splits stdout on '\n'. A final piece without a newline would be dropped, so every printed
    // line must be terminated.
    for (std::size_t pos = 0, next; (next = r.out.find('\n', pos)) != std::string::npos; pos = next + 1)
        lines.push_back(r.out.substr(pos, next - pos));
    // Six lines: two header packets, the beat interval, the complex, the complex summary and the
    // closing summary object.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], R"({"type": "AwaitingProgram"})");
    EXPECT_EQ(lines[1], R"({"type": "ProgramRunning"})");
    EXPECT_EQ(lines[2], R"({"type": "BeatInterval", "interval": 240, "ms": 800, "heart_rate": 75})");
    // rfind(prefix, 0) == 0 is a starts-with test on the line.
    EXPECT_EQ(lines[3].rfind(R"({"type": "AveragedComplex", "lead_slot": 20, "slot": 15, "samples": [0, 1, 2,)", 0), 0u)
        << lines[3];
    EXPECT_NE(lines[3].find(R"(238, 239], "measurements": [1, -2, 3]})"), std::string::npos);
    EXPECT_EQ(lines[4].rfind(R"({"type": "ComplexSummary", "lead_slot": 2, "slot": 2, "samples": [9, 0,)", 0), 0u);
    EXPECT_NE(lines[4].find(R"("st": -15, "st_slope": 4, "values": [-15, 4, 0]})"), std::string::npos);
    // Counts each packet kind, plus the skipped bytes, and repeats the last heart rate.
    EXPECT_EQ(lines[5], R"({"summary": {"frames": 2, "beat_intervals": 1, "complexes": 1, "summaries": 1, )"
                        R"("awaiting_program": 1, "program_running": 1, "skipped_bytes": 6, "heart_rate": 75}})");

    // --frames adds the full and short frames, numbered by their index in the stream.
    r = Capture(RunParse, {"--frames", file});
    // Channel 1 was written as 500 but prints as 0.
    EXPECT_NE(r.out.find(R"({"type": "FullFrame", "index": 0, "status": 8193, "channels": [0, 0,)"), std::string::npos)
        << "settling frames are stored as zeros";
    EXPECT_NE(r.out.find(R"({"type": "ShortFrame", "index": 1, "status": 0, "channels": [)"), std::string::npos);
}

// No file, an unknown option and two files are argument errors (2). A file that cannot be opened
// is a run failure (1) with a "cannot open" message.
TEST_F(ToolParse, ArgumentErrors) {
    EXPECT_EQ(Capture(RunParse, {}).code, 2);
    EXPECT_EQ(Capture(RunParse, {"--bogus"}).code, 2);
    EXPECT_EQ(Capture(RunParse, {"a", "b"}).code, 2);
    const Result r = Capture(RunParse, {"/nonexistent/stream.bin"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos);
}

}  // namespace
}  // namespace zorv::tool

namespace zorv::tool {
namespace {

// Runs the link check against the virtual amplifier for 3 seconds, loading the program image from
// the build folder. --watch adds a progress line per second. The closing JSON summary must report
// the link open and the program running.
TEST(ToolLinkCheck, StartsAndStreamsFromTheVirtualAmplifier) {
    const std::string program = std::string(ZORV_BINARY_DIR) + "/zorv88V2.bin";
    const Result r = Capture(RunLinkCheck, {"--amplifier=virtual", "--seconds", "3", "--program", program, "--watch"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("t=   3s frames="), std::string::npos) << r.out;
    // rfind takes the last summary object, after any progress lines.
    const auto json =
        r.out.rfind("{\"link\": {\"device_type\": 2, \"link_open\": true, \"program_running\": true, \"frames\": ");
    ASSERT_NE(json, std::string::npos) << r.out;
    // The text "frames": is 10 characters including its trailing space, so the number starts 10
    // past the match. The search starts at the summary so it finds the summary's field.
    const long frames = std::atol(r.out.c_str() + r.out.find("\"frames\": ", json) + 10);
    // 900 ± 30 frames over 3 seconds is about 300 frames a second.
    EXPECT_NEAR(frames, 900, 30);
    // A clean run reports no device errors, recoveries, reloads or gap frames.
    EXPECT_NE(r.out.find("\"errors_reported\": [], \"recoveries\": 0, \"reloads\": 0, \"gap_frames\": 0", json),
              std::string::npos)
        << r.out;
}

// A missing program file makes the check fail with 1. The summary still prints, with
// program_running false and the device's messages in Portuguese.
TEST(ToolLinkCheck, MissingProgramIsReported) {
    const Result r =
        Capture(RunLinkCheck, {"--amplifier=virtual", "--seconds", "1", "--program", "/nonexistent/zorv88V2.bin"});
    ASSERT_EQ(r.code, 1) << "no program running: the check failed";
    EXPECT_NE(r.out.find("\"program_running\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Erro na leitura do arquivo: zorv88V2.bin : Programa do DSP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Esta função só pode ser executada com o DSP ativo"), std::string::npos) << r.out;
    // The serial amplifier and a non-numeric --seconds are both argument errors here.
    EXPECT_EQ(Capture(RunLinkCheck, {"--amplifier=serial"}).code, 2);
    EXPECT_EQ(Capture(RunLinkCheck, {"--seconds", "x"}).code, 2);
}

// No arguments or a non-numeric lead gives 2; a recording that cannot be read gives 1.
TEST(ToolDetectBeats, ArgumentErrors) {
    EXPECT_EQ(Capture(RunDetectBeats, {}).code, 2);
    EXPECT_EQ(Capture(RunDetectBeats, {"rec", "--lead", "x"}).code, 2);
    EXPECT_EQ(Capture(RunDetectBeats, {"/nonexistent/rec"}).code, 1);
}

}  // namespace
}  // namespace zorv::tool

namespace zorv::tool {
namespace {

TEST(ToolConfig, SetThenShowWithTheDialogsRules) {
    // The unique name is reserved and then removed, so the first set finds no file and creates one
    // with the first-start defaults.
    char name[] = "/tmp/zorv-config-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(name);  // config set creates a first-start record
    struct Set {
        std::vector<std::string> args;
        int code;
    };
    // Valid sets pass (0). Refused sets (2): a type out of range, a port of 80, a path with '?',
    // an empty path, a 16-character field where 15 is the maximum, a character the field rejects,
    // and an unknown key. Refused sets leave the earlier values in place.
    const Set sets[] = {
        {{"set", "Usuario", "Clínica São José", name}, 0},
        {{"set", "ServTCP", "3000", name}, 0},
        {{"set", "TipoEsteira", "8", name}, 0},
        {{"set", "TipoEsteira", "9", name}, 2},
        {{"set", "ServTCP", "80", name}, 2},
        {{"set", "DirACCESS", "C:\\a?b", name}, 2},
        {{"set", "DirACCESS", "", name}, 2},
        {{"set", "Campo1", "1234567890123456", name}, 2},  // 15 characters at most
        {{"set", "Usuario", "Ж", name}, 2},
        {{"set", "Nada", "1", name}, 2},
    };
    for (const Set& s : sets) {
        SCOPED_TRACE(s.args[1] + "=" + s.args[2]);
        EXPECT_EQ(Capture(RunConfig, s.args).code, s.code);
    }
    // Prints the whole record as one JSON object, with fields in the record's order starting with
    // Versao.
    const Result r = Capture(RunConfig, {"show", name});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"Versao\": \"\", \"Usuario\": \"Clínica São José\", ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"TipoEsteira\": 8,"), std::string::npos);
    EXPECT_NE(r.out.find("\"CriterioY\": 2,"), std::string::npos) << "first-start defaults";
    EXPECT_NE(r.out.find("\"ServTCP\": 3000,"), std::string::npos);
    // Both DirACCESS sets were refused, so the first-start default remains. Its backslashes are
    // doubled by JSON and again by the C++ literal.
    EXPECT_NE(r.out.find("\"DirACCESS\": \"C:\\\\ZORVDAT\\\\EXAMES\""), std::string::npos);
    EXPECT_NE(r.out.find("\"ImpFolhaRosto\": 0}"), std::string::npos);
    std::remove(name);
    // Showing a missing file is 1; an unknown subcommand is 2.
    EXPECT_EQ(Capture(RunConfig, {"show", "/nonexistent/ZORV88.DAT"}).code, 1);
    EXPECT_EQ(Capture(RunConfig, {"frobnicate"}).code, 2);
}

// Looks a text up by its number. With no --lang it gives the same text as pt. Text 572 holds a
// newline and prints as two lines. An unsupported language, a number past the table, or a
// non-number is an argument error.
TEST(ToolUiText, PrintsATextByNumber) {
    EXPECT_EQ(Capture(RunUiText, {"0"}).out, "&Arquivo\n");
    EXPECT_EQ(Capture(RunUiText, {"--lang", "pt", "572"}).out, "Houve alteração nos parâmetros.\nDeseja atualizar?\n");
    EXPECT_EQ(Capture(RunUiText, {"--lang", "es", "0"}).out, "&Archivo\n");
    EXPECT_EQ(Capture(RunUiText, {"--lang", "fr", "0"}).code, 2);
    EXPECT_EQ(Capture(RunUiText, {"739"}).code, 2);
    EXPECT_EQ(Capture(RunUiText, {"x"}).code, 2);
}

}  // namespace
}  // namespace zorv::tool

namespace zorv::tool {
namespace {

// Creates a demo database, dumps its rows as JSON and checks it. It then replaces the patients
// index with the exams index, so the patients' tags are missing. check must then fail until
// rebuild-index restores it.
TEST(ToolDb, CreateDumpCheckAndRebuildThroughTheCommandLine) {
    QTemporaryDir dir;
    const std::string db = dir.filePath(QStringLiteral("db")).toStdString();
    Result r = Capture(RunDb, {"create", db, "--demo"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = Capture(RunDb, {"dump", db});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\"_table\":\"Pacientes\",\"_recno\":1,\"IdPaciente\":1,\"Nome\":\"DEMO ANA EXEMPLO\""),
              std::string::npos)
        << r.out;
    r = Capture(RunDb, {"check", db});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("consistent"), std::string::npos);

    // An index made stale behind the tables' back is found, then rebuilt.
    QFile::remove(QDir(QString::fromStdString(db)).filePath(QStringLiteral("PACIENTES.MDX")));
    // The remove above is needed because QFile::copy does not overwrite an existing destination.
    QFile::copy(QDir(QString::fromStdString(db)).filePath(QStringLiteral("EXAMES.MDX")),
                QDir(QString::fromStdString(db)).filePath(QStringLiteral("PACIENTES.MDX")));
    // check exits 1 and names the first tag it could not find.
    r = Capture(RunDb, {"check", db});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("tag TBPACIENTESINDEXNOME missing"), std::string::npos) << r.out;
    EXPECT_EQ(Capture(RunDb, {"rebuild-index", db}).code, 0);
    EXPECT_EQ(Capture(RunDb, {"check", db}).code, 0);

    // A damaged table is reported, not touched.
    QFile f(QDir(QString::fromStdString(db)).filePath(QStringLiteral("Exames.dbf")));
    // Cut to 100 bytes, shorter than the table's own header and rows.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(100);
    f.close();
    // dump refuses the cut table with 1 instead of printing part of it.
    r = Capture(RunDb, {"dump", db});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("damaged dBase table"), std::string::npos) << r.err;
    // The size is still 100, so dump did not repair or rewrite the file.
    EXPECT_EQ(QFileInfo(f.fileName()).size(), 100);

    EXPECT_EQ(Capture(RunDb, {"rebuild", db}).code, 2);  // --exams is required
}

}  // namespace
}  // namespace zorv::tool

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QRegularExpression>

#include "archive/patient_db.h"
#include "archive/patient_records.h"
#include "common/byte_record.h"
#include "exam/exam_header.h"
#include "exam/exam_results.h"
#include "unpacked.h"

using zorv::test::Unpacked;

namespace zorv::tool {
namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes bytes over a file at a byte offset without changing its length. A fatal assertion here
// only returns from this helper; the calling test goes on.
void Overwrite(const QString& path, qint64 at, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.seek(at));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// An exam folder holding a header for `patient` taken at `hora`.
void MakeExam(const QString& folder, const char* patient, const char* hora) {
    // Creates the folder, then writes its 1.ROS header with the patient name, a fixed date and the
    // given time.
    QDir().mkpath(folder);
    ExamHeader h{};
    SetFieldText(h.Paciente, QString::fromUtf8(patient));
    SetFieldText(h.Data, QStringLiteral("010324"));
    SetFieldText(h.Hora, QString::fromLatin1(hora));
    ASSERT_TRUE(WriteExamHeader(folder + QStringLiteral("/1.ROS"), h));
}

// The built tool binary, for the tests that must run it as separate processes.
QString ToolProgram() { return QStringLiteral(ZORV_BINARY_DIR "/tools/zorv88-tool/zorv88-tool"); }

// rebuild must refuse a nonexistent or empty exam root with 1 before any table is written. The
// patients table is compared byte for byte with its state after create.
TEST(ToolDb, RebuildRefusesAMissingOrEmptyExamRootBeforeTouchingTheTables) {
    QTemporaryDir dir;
    const std::string db = dir.filePath(QStringLiteral("db")).toStdString();
    ASSERT_EQ(Capture(RunDb, {"create", db, "--demo"}).code, 0);
    QDir().mkpath(dir.filePath(QStringLiteral("empty")));
    const QString table = dir.filePath(QStringLiteral("db/Pacientes.dbf"));
    const QByteArray before = Bytes(table);
    // The first root does not exist; the second exists but has no subfolder.
    for (const QString& root : {QStringLiteral("/nonexistent"), dir.filePath(QStringLiteral("empty"))}) {
        SCOPED_TRACE(root.toStdString());
        const Result r = Capture(RunDb, {"rebuild", db, "--exams", root.toStdString(), "--log",
                                         dir.filePath(QStringLiteral("F.LOG")).toStdString()});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("holds no exam folder"), std::string::npos) << r.err;
        EXPECT_EQ(Bytes(table), before) << "every patient kept";
    }
}

// The exam index with which the fuzzer crashed the engine (a tag header page
// of 0xFFFFFFFF): the check reports it as damaged and leaves it as it is;
// rebuild-index mends it.
TEST(ToolDb, CheckReportsADamagedIndexFile) {
    // The index is replaced by the second half of a fuzz input. check must report it as damaged
    // without changing it, and rebuild-index must bring back a consistent database.
    QTemporaryDir dir;
    const std::string db = dir.filePath(QStringLiteral("db")).toStdString();
    ASSERT_EQ(Capture(RunDb, {"create", db, "--demo"}).code, 0);
    const QByteArray input = Bytes(QStringLiteral(ZORV_TEST_DATA_DIR "/dbf/tag_header_page_wraps.fuzz"));
    // The input is 12288 bytes; the second half written below is 6144.
    ASSERT_EQ(input.size(), 12288);
    const QString mdx = dir.filePath(QStringLiteral("db/EXAMES.MDX"));
    QFile f(mdx);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(input.mid(input.size() / 2));
    f.close();
    Result r = Capture(RunDb, {"check", db});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("damaged index file (tag "), std::string::npos) << r.out;
    // Compared with the exact bytes written, so any repair done by check would show.
    EXPECT_EQ(Bytes(mdx), input.mid(input.size() / 2)) << "a check changes nothing";
    EXPECT_EQ(Capture(RunDb, {"rebuild-index", db}).code, 0);
    r = Capture(RunDb, {"check", db});
    EXPECT_EQ(r.code, 0) << r.out;
}

// Two rebuilds of one folder at once: one takes the folder, the other
// refuses (or runs after it); never every exam twice.
TEST(ToolDb, OneRebuildOfAFolderAtATime) {
    // Builds 150 exam folders, then tests the rebuild lock twice. First this process holds the
    // lock and a child rebuild must refuse. Then two children race, and the table must end with
    // exactly 150 live exams.
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("db"));
    const QString exams = dir.filePath(QStringLiteral("EXAMES"));
    constexpr int kExams = 150;
    for (int i = 0; i < kExams; ++i) {
        // Gives each exam a distinct time from its index: i = 75 gives "01:15".
        const QByteArray hora = QStringLiteral("%1:%2")
                                    .arg(i / 60, 2, 10, QLatin1Char('0'))
                                    .arg(i % 60, 2, 10, QLatin1Char('0'))
                                    .toLatin1();
        // Folder names are the index in 10 digits plus the patient, e.g. i = 23 gives
        // "0000000023_P3". Twenty patients share the 150 exams: P0 to P9 get 8 each and P10 to P19
        // get 7.
        MakeExam(exams + QStringLiteral("/%1_P%2").arg(i, 10, 10, QLatin1Char('0')).arg(i % 20),
                 qPrintable(QStringLiteral("P%1").arg(i % 20)), hora.constData());
    }
    {
        // While this process holds the folder, a rebuild refuses.
        RebuildLock held(db);
        // The lock is held by this process until the closing brace, for the whole first child run.
        ASSERT_TRUE(held.Held());
        // The child must exit 1 and say another rebuild holds the folder.
        QProcess p;
        p.start(ToolProgram(), {QStringLiteral("db"), QStringLiteral("rebuild"), db, QStringLiteral("--exams"), exams,
                                QStringLiteral("--log"), dir.filePath(QStringLiteral("F.LOG"))});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("another rebuild")));
    }
    // Both children get the same arguments and start at once.
    QProcess a, b;
    for (QProcess* p : {&a, &b})
        p->start(ToolProgram(), {QStringLiteral("db"), QStringLiteral("rebuild"), db, QStringLiteral("--exams"), exams,
                                 QStringLiteral("--host"), QStringLiteral("HOST"), QStringLiteral("--log"),
                                 dir.filePath(QStringLiteral("F.LOG"))});
    for (QProcess* p : {&a, &b}) ASSERT_TRUE(p->waitForFinished(60000));
    // At least one must succeed. The loser may have refused on the lock, or run after the winner.
    EXPECT_TRUE(a.exitCode() == 0 || b.exitCode() == 0);
    // Any child that failed must have failed on the lock, not on the tables.
    for (QProcess* p : {&a, &b}) {
        if (p->exitCode() != 0) {
            EXPECT_TRUE(QString::fromUtf8(p->readAllStandardError()).contains(QStringLiteral("another rebuild")));
        }
    }
    PatientDatabase check(db);
    check.Open(false);
    std::uint32_t live = 0;
    // Rows are numbered from 1; only rows without the deleted mark count.
    for (std::uint32_t r = 1; r <= check.Exams().RecordCount(); ++r) live += !check.Exams().IsDeleted(r);
    // 150 live rows: no exam was imported twice, even if both rebuilds ran in turn.
    EXPECT_EQ(live, static_cast<std::uint32_t>(kExams));
    const Result r = Capture(RunDb, {"check", db.toStdString()});
    EXPECT_EQ(r.code, 0) << r.out;
    // No temporary table file may remain after either run.
    EXPECT_TRUE(QDir(db).entryList({QStringLiteral("*.new*")}, QDir::Files).isEmpty()) << "no temporary left";
}

// Damage that leaves the row order alone is still found by check, and
// neither check nor dump writes anything.
TEST(ToolDb, CheckComparesStoredKeysAndTheHeaderAndReadingNeverWrites) {
    // Each case damages the patients table in a way that does not reorder rows. check must exit 1
    // with the given text, and dump must exit with dumpCode. Neither may change the table or its
    // index.
    struct Case {
        const char* what;
        std::function<void(const QString& table)> damage;
        const char* checkSays;
        int dumpCode;
    };
    // In a dBase file the header length is the 16-bit little-endian value at byte 8; rows start
    // right after it.
    auto headerSize = [](const QString& table) {
        return ReadLE16(reinterpret_cast<const std::uint8_t*>(Bytes(table).constData()) + 8);
    };
    // Offset header + 1 + 4 + 15 skips row 1's deletion-flag byte and the 4 bytes before Nome,
    // landing on the name's 16th character. The last case writes 4 as the 32-bit little-endian row
    // count at byte 4, below the demo's real count.
    const Case cases[] = {
        {"a name changed without its index",
         [&](const QString& t) {
             // Row 1's Nome "DEMO ANA EXEMPLO" becomes "DEMO ANA EXEMPLX": the order stays.
             Overwrite(t, headerSize(t) + 1 + 4 + 15, QByteArray("X"));
         },
         "stored key 'DEMO ANA EXEMPLO', the row's is 'DEMO ANA EXEMPLX'", 0},
        {"a header size one too large",
         [&](const QString& t) {
             // The header length becomes one byte too large, written low byte then high byte at
             // offset 8.
             const int size = headerSize(t) + 1;
             Overwrite(t, 8,
                       QByteArray(1, static_cast<char>(size & 0xFF)) + QByteArray(1, static_cast<char>(size >> 8)));
         },
         "header size", 1},
        {"a record count one too low", [&](const QString& t) { Overwrite(t, 4, QByteArray("\x04\0\0\0", 4)); },
         "row(s) beyond the header's count of 4", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh database per case, so one case's damage cannot affect the next.
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("db"));
        ASSERT_EQ(Capture(RunDb, {"create", db.toStdString(), "--demo"}).code, 0);
        const QString table = db + QStringLiteral("/Pacientes.dbf");
        const QString mdx = db + QStringLiteral("/PACIENTES.MDX");
        c.damage(table);
        // Taken after the damage and before check, so the comparison only covers what check and
        // dump do.
        const QByteArray tableBefore = Bytes(table), mdxBefore = Bytes(mdx);
        const Result check = Capture(RunDb, {"check", db.toStdString()});
        EXPECT_EQ(check.code, 1) << check.out;
        EXPECT_NE(check.out.find(c.checkSays), std::string::npos) << check.out;
        // A changed name still dumps (0). A wrong header length or row count makes dump fail (1).
        const Result dump = Capture(RunDb, {"dump", db.toStdString()});
        EXPECT_EQ(dump.code, c.dumpCode) << dump.err;
        EXPECT_EQ(Bytes(table), tableBefore) << "check and dump only read";
        EXPECT_EQ(Bytes(mdx), mdxBefore) << "check and dump only read";
    }
}

// Every folder of the exam root is either an exam row whose ARQUIVO names
// exactly that folder, or an entry of the failure log with its reason.
TEST(ToolDb, RebuildTakesOrLogsEveryFolder) {
    // Builds one folder per case under the exam root and rebuilds into a new database. Only the
    // two good folders may become exam rows. Each of the other eight must have its reason in the
    // failure log, and no patient may be created without a name.
    QTemporaryDir dir;
    const QString exams = dir.filePath(QStringLiteral("EXAMES"));
    const QString log = dir.filePath(QStringLiteral("FALHABD.LOG"));
    // Describes one folder: its raw name bytes, the patient written in its header, how much header
    // to write, and the text the log must hold, or "" if the folder should be taken.
    struct Folder {
        QByteArray name;  // raw bytes of the host name
        const char* patient;
        int rosBytes;        // -1: a whole header; 0 or more: a header file of that size; -2: none
        const char* reason;  // "" = taken
    };
    // 255 bytes, one over the 254 the log reason names; the next case reaches 255 with 254 'L'
    // plus 'M'.
    const QByteArray longName(255, 'L');
    const Folder folders[] = {
        {"0000000001_ANA", "ANA", -1, ""},
        {"..x", "BIA", -1, ""},
        {"bad\xff", "CAIO", -1, "não é UTF-8"},
        {longName, "DAVI", -1, "mais de 254"},
        {longName.left(254) + "M", "EVA", -1, "mais de 254"},
        {"日本", "日本", -1, "Windows-1252"},
        {"vazio", "", 0, "cabeçalho incompleto (0 de"},
        {"curto", "", 100, "cabeçalho incompleto (100 de"},
        {"sem nome", "", -1, "sem nome de paciente"},
        {"notas", "", -2, "sem arquivo .ROS"},
    };
    for (const Folder& f : folders) {
        const QByteArray path = QFile::encodeName(exams) + "/" + f.name;
        QDir().mkpath(exams);
        // mkdir takes raw bytes, so names that are not valid UTF-8 (like "bad\xff") can still be
        // created.
        ASSERT_EQ(::mkdir(path.constData(), 0755), 0) << f.name.constData();
        // The "notas" folder stays empty, with no .ROS file.
        if (f.rosBytes == -2) continue;
        ExamHeader h{};
        SetFieldText(h.Paciente, QString::fromUtf8(f.patient));
        SetFieldText(h.Data, QStringLiteral("010324"));
        // The time comes from the folder's index in the array, e.g. the third entry gets "10:02".
        SetFieldText(h.Hora, QStringLiteral("10:%1").arg(&f - folders, 2, 10, QLatin1Char('0')));
        // -1 writes the whole header; 0 and 100 write a shorter prefix, which the rebuild must
        // call incomplete.
        const int size = f.rosBytes < 0 ? static_cast<int>(sizeof h) : f.rosBytes;
        const int fd = ::open((path + "/1.ROS").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, &h, static_cast<std::size_t>(size)), size);
        ::close(fd);
    }
    const std::string db = dir.filePath(QStringLiteral("db")).toStdString();
    const Result r =
        Capture(RunDb, {"rebuild", db, "--exams", exams.toStdString(), "--host", "HOST", "--log", log.toStdString()});
    // Exits 1 because some folders failed, even though two were taken.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    PatientDatabase check(QString::fromStdString(db));
    check.Open(false);
    QStringList arquivos;
    for (std::uint32_t row = 1; row <= check.Exams().RecordCount(); ++row)
        arquivos << check.Exams().Text(row, check.Exams().FieldIndex("ARQUIVO"));
    arquivos.sort();
    // ARQUIVO holds exactly the folder name, including one that starts with "..".
    EXPECT_EQ(arquivos, (QStringList{QStringLiteral("..x"), QStringLiteral("0000000001_ANA")}));
    for (std::uint32_t row = 1; row <= check.Patients().RecordCount(); ++row)
        EXPECT_FALSE(check.Patients().Text(row, check.Patients().FieldIndex("Nome")).isEmpty())
            << "no nameless patient";
    // The log is decoded as Windows-1252 before matching the Portuguese reasons.
    const QString logText = Cp1252Decode(Bytes(log));
    for (const Folder& f : folders) {
        if (!*f.reason) continue;
        SCOPED_TRACE(f.reason);
        EXPECT_TRUE(logText.contains(QString::fromUtf8(f.reason))) << logText.toStdString();
    }
    // One failure line for each of the eight folders with a reason.
    EXPECT_EQ(logText.count(QStringLiteral("Falha ao atualizar BD")), 8) << logText.toStdString();
}

TEST(ToolConfig, SetRefusesControlCharactersMalformedNumbersAndOtherFiles) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("ZORV88.DAT"));
    // Creates the record first, so the following cases all edit an existing file.
    ASSERT_EQ(Capture(RunConfig, {"set", "Bip", "0", name.toStdString()}).code, 0);
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    // Numbers with spaces, a plus sign or trailing text are refused. So are text values with a
    // newline, tab or DEL. A plain digit and accented text are accepted.
    const Case cases[] = {
        {{"set", "Bip", " 1"}, 2},       {{"set", "Bip", "1 "}, 2},        {{"set", "Bip", "+1"}, 2},
        {{"set", "Bip", "01x"}, 2},      {{"set", "Bip", "1"}, 0},         {{"set", "Usuario", "A\nB"}, 2},
        {{"set", "Usuario", "A\tB"}, 2}, {{"set", "Usuario", "A\x7f"}, 2}, {{"set", "Usuario", "Clínica"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1] + "=" + c.args[2]);
        std::vector<std::string> args = c.args;
        args.push_back(name.toStdString());
        EXPECT_EQ(Capture(RunConfig, args).code, c.code);
    }
    // A file of another size is not a configuration record: left as it is
    // unless forced; a rewrite keeps the file's mode.
    const QString big = dir.filePath(QStringLiteral("big.dat"));
    {
        // 10 MiB of 'x', a size no configuration record has.
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(10 * 1024 * 1024, 'x'));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(big).constData(), 0640), 0);
    // Without --force, set exits 1, mentions --force, and leaves the file at its old size.
    const Result refused = Capture(RunConfig, {"set", "Bip", "1", big.toStdString()});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(QFileInfo(big).size(), 10 * 1024 * 1024);
    // Gives the real record mode 0640 before rewriting it, to show the rewrite keeps the mode.
    ASSERT_EQ(::chmod(QFile::encodeName(name).constData(), 0640), 0);
    EXPECT_EQ(Capture(RunConfig, {"set", "Bip", "0", name.toStdString()}).code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "mode kept";
    // With --force the file is rewritten as a record of 2176 bytes and keeps its 0640 mode.
    EXPECT_EQ(Capture(RunConfig, {"set", "Bip", "1", big.toStdString(), "--force"}).code, 0);
    EXPECT_EQ(QFileInfo(big).size(), 2176);
    ASSERT_EQ(::stat(QFile::encodeName(big).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "mode kept";
}

// ---- exam records and exam folders --------------------------------------------

TEST(ToolExam, NextNumberAsTheExamStartHandsItOut) {
    // Counting runs over digits and letters. 9 carries into the next place, and Z goes back to A
    // with a carry (AZ becomes BA). All Z wraps to all A. A '-' is kept and skipped by the carry.
    // A short number is padded to ten places, so "123" gives "0000000124".
    const std::pair<const char*, const char*> cases[] = {
        {"0000000099", "0000000100\n"}, {"00000000AZ", "00000000BA\n"}, {"ZZZZZZZZZZ", "AAAAAAAAAA\n"},
        {"0000-00009", "0000-00010\n"}, {"123", "0000000124\n"}};
    for (auto [in, out] : cases) {
        const Result r = Capture(RunExam, {"next-number", in});
        EXPECT_EQ(r.code, 0) << in;
        EXPECT_EQ(r.out, out) << in;
    }
    // An empty number cannot be counted on and fails with 1.
    EXPECT_EQ(Capture(RunExam, {"next-number", ""}).code, 1);
    EXPECT_EQ(Capture(RunExam, {"bogus"}).code, 2);
    // save without its options is an argument error.
    EXPECT_EQ(Capture(RunExam, {"save"}).code, 2);
}

// Writes an exam header and results and prints both as JSON. It then edits single fields with set
// and reads the files back to confirm each change.
TEST(ToolExam, RecordsAsJsonAndSupportFixes) {
    QTemporaryDir dir;
    const std::string ros = dir.filePath("12.ROS").toStdString();
    const std::string res = dir.filePath("12.RES").toStdString();
    ExamHeader h{};
    SetFieldText(h.Paciente, QString::fromUtf8("JOÃO"));
    h.Tipo = kExerciseTest;
    h.RampaVf = 3.5;
    ASSERT_TRUE(WriteExamHeader(QString::fromStdString(ros), h));
    ExamResults r{};
    // 33 points is one past the 32 of the first arrays, so point 32 is entry 0 of GrafFase2,
    // GrafECG2 and the other second arrays.
    r.NumGraf = 33;
    r.NumRegistros = 1;
    SetFieldBytes(r.GrafFase2[0], "RECUPERA");
    r.GrafECG2[0] = 0;
    SetFieldBytes(r.RotuloRegistro[0], "ESTAGIO 1    - 03:00");
    // Any nonzero mark prints as true; 'U' on record 1 gives the second true.
    r.RegistroExcluido[1] = 'U';
    ASSERT_TRUE(WriteExamResults(QString::fromStdString(res), r));

    Result out = Capture(RunRos, {ros});
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_NE(out.out.find("\"Paciente\": \"JOÃO\""), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("\"Tipo\": 2"), std::string::npos);
    EXPECT_NE(out.out.find("\"RampaVf\": 3.5"), std::string::npos);
    out = Capture(RunRes, {res});
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_NE(out.out.find("\"NumGraf\": 33"), std::string::npos);
    // Point 32 comes from the extra arrays.
    EXPECT_NE(out.out.find("{\"GrafFase\": \"RECUPERA\", \"GrafMin\": \"\", \"GrafSeg\": \"\", \"GrafFC\": \"\", "
                           "\"GrafPS\": \"\", \"GrafPD\": \"\", \"GrafECG\": 0, \"GrafAlterado\": false}]"),
              std::string::npos)
        << out.out;
    EXPECT_NE(out.out.find("\"RotuloRegistro\": [\"ESTAGIO 1    - 03:00\", \"\""), std::string::npos);
    EXPECT_NE(out.out.find("\"RegistroExcluido\": [false, true, false"), std::string::npos);

    // ros and res take the same set syntax. Index 32 of a graph array reaches the second arrays,
    // and index 40 is past them.
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"ros", {"set", "Idade", "54", ros}, 0},
        {"ros", {"set", "IdPaciente", "7", ros}, 0},
        {"ros", {"set", "Idade", "1234", ros}, 2},          // 3 characters at most
        {"ros", {"set", "Tipo", "300", ros}, 2},            // a byte
        {"ros", {"set", "Nada", "1", ros}, 2},
        {"res", {"set", "GrafFC[32]", "150", res}, 0},      // extra arrays
        {"res", {"set", "RegistroExcluido[1]", "0", res}, 0},
        {"res", {"set", "GrafFC[40]", "150", res}, 2},
        {"res", {"set", "TipoRelatorio", "1", res}, 0},
    };
    for (const Case& c : cases) {
        // Picks RunRos or RunRes by the tool name of the case.
        const Result s = Capture(std::string(c.tool) == "ros" ? RunRos : RunRes, c.args);
        EXPECT_EQ(s.code, c.code) << c.args[1] << " " << s.err;
    }
    ExamHeader h2{};
    ASSERT_TRUE(ReadExamHeader(QString::fromStdString(ros), h2));
    EXPECT_EQ(FieldText(h2.Idade), QStringLiteral("54"));
    // IdPaciente is stored packed, so it is read back through Unpacked.
    EXPECT_EQ(Unpacked(h2.IdPaciente), 7);
    ExamResults r2{};
    ASSERT_TRUE(ReadExamResults(QString::fromStdString(res), r2));
    // The set of GrafFC[32] landed in GrafFC2[0].
    EXPECT_EQ(FieldText(r2.GrafFC2[0]), QStringLiteral("150"));
    EXPECT_EQ(r2.RegistroExcluido[1], 0);
    EXPECT_EQ(r2.TipoRelatorio, 1);

    // A record of the wrong size is refused, not shown half read.
    QFile f(dir.filePath("short.ROS"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1700, 'x'));
    f.close();
    // The 1700-byte file has the wrong size for a header: exit 1 with nothing on stdout.
    out = Capture(RunRos, {dir.filePath("short.ROS").toStdString()});
    EXPECT_EQ(out.code, 1);
    EXPECT_TRUE(out.out.empty());
}

// ZORV88_ROOT points the tool's drive paths into the temporary folder. The start folder's TMP
// holds the open exam's working files (header, results and one snapshot). save must file them as
// an exam folder and add an exam row; load must copy them back into TMP.
TEST(ToolExam, SaveAndLoadAnExamFolderHeadless) {
    QTemporaryDir dir;
    qputenv("ZORV88_ROOT", dir.path().toUtf8());
    const QString start = dir.filePath("C/ZORV88");
    const QString tmp = start + "/TMP";
    QDir().mkpath(tmp);
    // Tables in the default database folder.
    PatientDatabase db(dir.filePath("C/ZORVDAT/EXAMES"));
    // The tables are created empty and closed first, so save finds an existing database to add its
    // row to.
    QDir().mkpath(db.Folder());
    db.CreateEmpty();
    db.Close();

    ExamHeader h{};
    SetFieldBytes(h.ExameN, "0000000005");
    SetFieldBytes(h.Paciente, "ANA COSTA");
    SetFieldBytes(h.Data, "010226");
    SetFieldBytes(h.Hora, "08:30");
    ExamResults r{};
    r.NumRegistros = 1;
    ASSERT_TRUE(WriteExamHeader(tmp + "/ROS.001", h));
    ASSERT_TRUE(WriteExamResults(tmp + "/RES.001", r));
    // A snapshot of 47084 bytes.
    QFile snap(tmp + "/EXM.000");
    ASSERT_TRUE(snap.open(QIODevice::WriteOnly));
    snap.write(QByteArray(47084, 's'));
    snap.close();

    // The folder name is the exam number and the patient, joined by '_', under the default
    // database folder.
    Result out = Capture(RunExam, {"save", "--start-dir", start.toStdString()});
    ASSERT_EQ(out.code, 0) << out.err;
    const QString folder = dir.filePath("C/ZORVDAT/EXAMES/0000000005_ANA COSTA");
    EXPECT_NE(out.out.find("\"database\": true"), std::string::npos) << out.out;
    // The snapshot is stored in the folder as the exam number plus "_000.ZRV".
    EXPECT_TRUE(QFile::exists(folder + "/0000000005_000.ZRV"));
    db.Open();
    EXPECT_EQ(db.Exams().RecordCount(), 1u);
    db.Close();

    // Removed so that load has to put the snapshot back itself.
    QFile::remove(tmp + "/EXM.000");
    out = Capture(RunExam, {"load", folder.toStdString(), "--start-dir", start.toStdString()});
    ASSERT_EQ(out.code, 0) << out.err;
    EXPECT_NE(out.out.find("\"snapshots\": 1"), std::string::npos);
    EXPECT_TRUE(QFile::exists(tmp + "/EXM.000"));
    // Loading a folder that does not exist fails with 1.
    out = Capture(RunExam, {"load", dir.filePath("nothing").toStdString(), "--start-dir", start.toStdString()});
    EXPECT_EQ(out.code, 1);
    // Clears the variable so later tests use their normal paths.
    qunsetenv("ZORV88_ROOT");
}

// The protocol JSON is read by other tools: it must parse, and carry the names.
QJsonObject ProtocolJson(const Result& r) {
    // A parse failure is recorded, and the empty object returned makes each later field check fail
    // as well.
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray::fromStdString(r.out), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << r.out;
    return d.object();
}

// With an empty data root the named protocols come from the built-in tables. The longer name given
// resolves to the shorter stored name. Stages are printed in one form: label, duration, and speed
// and grade as codes and as four digits.
TEST(ToolProtocol, ShowPrintsNormalisedStageTables) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    Result r = Capture(RunProtocol, {"show", "Bruce rapido", "--data-root", root});
    ASSERT_EQ(r.code, 0) << r.err;
    QJsonObject o = ProtocolJson(r);
    EXPECT_EQ(o["name"].toString(), "Bruce");
    EXPECT_EQ(o["family"].toString(), "fixed");
    QJsonArray st = o["stages"].toArray();
    ASSERT_EQ(st.size(), 7);
    const QJsonObject s1 = st[0].toObject();
    // The digits are the value times ten: 1.7 MPH gives "0017" and 10.0% gives "0100".
    EXPECT_EQ(s1["label"].toString(), "1.7MPH-10.0%");
    EXPECT_EQ(s1["minutes"].toInt(), 3);
    EXPECT_EQ(s1["speed_code"].toInt(), 41);
    EXPECT_EQ(s1["grade_code"].toInt(), 20);
    EXPECT_EQ(s1["speed_digits"].toString(), "0017");
    EXPECT_EQ(s1["grade_digits"].toString(), "0100");

    // --km switches the labels to km/h; the last stage becomes 9.7 km/h.
    r = Capture(RunProtocol, {"show", "Bruce", "--km", "--data-root", root});
    EXPECT_EQ(ProtocolJson(r)["stages"].toArray()[6].toObject()["label"].toString(), "9.7km/h-22.0%");

    // A programmed protocol gives its stages in half minutes and has no minutes field.
    r = Capture(RunProtocol, {"show", "PROG_x", "--data-root", root});
    o = ProtocolJson(r);
    EXPECT_EQ(o["family"].toString(), "programmed");
    st = o["stages"].toArray();
    ASSERT_EQ(st.size(), 15);
    EXPECT_EQ(st[0].toObject()["half_minutes"].toInt(), 2);
    EXPECT_FALSE(st[0].toObject().contains("minutes"));

    // A cycle protocol labels stages in watts, padded to three characters, and has no speed code.
    r = Capture(RunProtocol, {"show", "Astrand", "--data-root", root});
    o = ProtocolJson(r);
    EXPECT_EQ(o["family"].toString(), "cycle");
    st = o["stages"].toArray();
    ASSERT_EQ(st.size(), 7);
    EXPECT_EQ(st[0].toObject()["label"].toString(), " 25 WATTS");
    EXPECT_EQ(st[0].toObject()["minutes"].toInt(), 3);
    EXPECT_FALSE(st[0].toObject().contains("speed_code"));

    // The ramp and free families have no stage table.
    for (auto [name, family] : {std::pair{"RAMPA LIVRE", "ramp"}, std::pair{"livre", "free"}}) {
        o = ProtocolJson(Capture(RunProtocol, {"show", name, "--data-root", root}));
        EXPECT_EQ(o["family"].toString(), family);
        EXPECT_TRUE(o["stages"].toArray().isEmpty());
    }
    EXPECT_EQ(Capture(RunProtocol, {"show"}).code, 2);
}

TEST(ToolProtocol, ReadDecodesProtocolFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes bytes to a file in the temporary folder.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // A treadmill library file: the first five name bytes are not read back.
    QByteArray prp(115, '\0');
    // Name bytes come first; the name printed is "PROG_" plus the text after the first five bytes.
    std::memcpy(prp.data(), "xxxxxrapido", 11);
    // Fifteen stages, with speed, grade and duration as 2-byte slots at offsets 25, 55 and 85.
    for (int i = 0; i < 15; ++i) {
        prp[25 + 2 * i] = static_cast<char>(100);  // 10.0 MPH
        prp[55 + 2 * i] = static_cast<char>(4);    // 2 %
        prp[85 + 2 * i] = static_cast<char>(1);    // 30 s
    }
    write("RAPIDO.PRP", prp);
    Result r = Capture(RunProtocol, {"read", dir.filePath("RAPIDO.PRP").toStdString()});
    ASSERT_EQ(r.code, 0) << r.err;
    QJsonObject o = ProtocolJson(r);
    EXPECT_EQ(o["name"].toString(), "PROG_rapido");
    EXPECT_EQ(o["family"].toString(), "programmed");
    QJsonObject s = o["stages"].toArray()[0].toObject();
    EXPECT_EQ(s["label"].toString(), "10.0MPH-02.0%");
    // The stage prints as "10.0MPH" but its speed digits are "0099" and its code 241.
    EXPECT_EQ(s["speed_digits"].toString(), "0099");
    EXPECT_EQ(s["speed_code"].toInt(), 241);
    EXPECT_EQ(s["half_minutes"].toInt(), 1);

    // An 85-byte cycle file: its name is kept whole, byte 25 gives the first stage's watts and
    // byte 55 its half minutes.
    QByteArray ppb(85, '\0');
    std::memcpy(ppb.data(), "PROB_leve", 9);
    ppb[25] = 5;
    ppb[55] = 3;
    write("PRPRGBIC.DAT", ppb);
    o = ProtocolJson(Capture(RunProtocol, {"read", dir.filePath("PRPRGBIC.DAT").toStdString()}));
    EXPECT_EQ(o["name"].toString(), "PROB_leve");
    EXPECT_EQ(o["family"].toString(), "cycle");
    s = o["stages"].toArray()[0].toObject();
    EXPECT_EQ(s["label"].toString(), "  5 WATTS");
    EXPECT_EQ(s["half_minutes"].toInt(), 3);

    // A 266-byte file: the title at 0, stage labels at 41 and 54, and values at 236 and 238. The
    // name printed is the file name without its last extension.
    QByteArray poe(266, '\0');
    std::memcpy(poe.data(), "Tilt", 4);
    std::memcpy(poe.data() + 41, "SUPINO", 6);
    std::memcpy(poe.data() + 54, "70 GRAUS", 8);
    poe[236] = 10;
    poe[238] = 40;
    write("Tilt.v1.POE", poe);
    o = ProtocolJson(Capture(RunProtocol, {"read", dir.filePath("Tilt.v1.POE").toStdString()}));
    EXPECT_EQ(o["name"].toString(), "Tilt.v1");
    EXPECT_EQ(o["title"].toString(), "Tilt");
    ASSERT_EQ(o["stages"].toArray().size(), 2);
    EXPECT_EQ(o["stages"].toArray()[1].toObject()["label"].toString(), "70 GRAUS");

    // A 100-byte PRP is shorter than the layout and fails like a missing file, with 1.
    write("CURTO.PRP", QByteArray(100, '\0'));
    EXPECT_EQ(Capture(RunProtocol, {"read", dir.filePath("CURTO.PRP").toStdString()}).code, 1);
    EXPECT_EQ(Capture(RunProtocol, {"read", dir.filePath("nada.PRP").toStdString()}).code, 1);
}

TEST(ToolLists, ShowsTheListsAsTheWindowsOfferThem) {
    QTemporaryDir dir;
    // The lists are read from the root's ZORVDAT folder and the start folder. List files are read
    // as Windows-1252 and printed as UTF-8.
    qputenv("ZORV88_ROOT", dir.path().toUtf8());
    const QString start = dir.filePath("C/ZORV88");
    QDir().mkpath(start);
    QDir().mkpath(dir.filePath("C/ZORVDAT"));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // The first entry is longer than 15 characters and is cut to 15; the second ends in a single
    // non-ASCII byte.
    write(dir.filePath("C/ZORVDAT/CONVENIO.TXT"), "UNIMED COOPERATIVA DE TRABALHO MEDICO SP\r\nIP\xca\r\n");
    // An empty line is kept as an empty entry, and the last line is read without a trailing CRLF.
    write(dir.filePath("C/ZORVDAT/INDICA.TXT"), ". Jo\xe3o \"Jr\"\r\n\r\na. Ana");
    write(start + "/RESPONS.TXT", ". Carlos\r\n");
    write(start + "/RITMOS.TXT", "Flutter Atrial");
    Result out = Capture(RunLists, {"show", "--start-dir", start.toStdString()});
    ASSERT_EQ(out.code, 0) << out.err;
    // With no medicine file the default list is printed. The rhythms are the built-in ones plus
    // the file's one line. Quotes inside entries are escaped for JSON.
    EXPECT_EQ(out.out,
              "{\"convenio\": [\"UNIMED COOPERAT\", \"IP\xc3\x8a\"], \"medicamentos\": [\"AAS\"], "
              "\"indicantes\": [\". Jo\xc3\xa3o \\\"Jr\\\"\", \"\", \"a. Ana\"], \"responsaveis\": [\". Carlos\"], "
              "\"ritmos\": [\"Sinusal\", \"Taquicardia Sinusal\", \"Juncional\", \"Flutter Atrial\"]}\n");
    // --start is not an option; no subcommand is an error too; a missing start folder fails with
    // 1.
    EXPECT_EQ(Capture(RunLists, {"show", "--start"}).code, 2);
    EXPECT_EQ(Capture(RunLists, {}).code, 2);
    EXPECT_EQ(Capture(RunLists, {"show", "--start-dir", dir.filePath("missing").toStdString()}).code, 1);
    qunsetenv("ZORV88_ROOT");
}

}  // namespace
}  // namespace zorv::tool
