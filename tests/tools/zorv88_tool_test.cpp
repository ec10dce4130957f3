#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "link/inbound_packets.h"
#include "tool_commands.h"

namespace zorv::tool {
namespace {

struct Result {
    int code;
    std::string out, err;
};

// Runs a subcommand with its output captured in memory.
template <typename Fn>
Result Capture(Fn fn, const std::vector<std::string>& args) {
    char* outBuf = nullptr;
    char* errBuf = nullptr;
    std::size_t outLen = 0, errLen = 0;
    std::FILE* out = open_memstream(&outBuf, &outLen);
    std::FILE* err = open_memstream(&errBuf, &errLen);
    Result r;
    r.code = fn(args, out, err);
    std::fclose(out);
    std::fclose(err);
    r.out.assign(outBuf, outLen);
    r.err.assign(errBuf, errLen);
    std::free(outBuf);
    std::free(errBuf);
    return r;
}

TEST(ToolEncode, PrintsPacketsAsUpperCaseHex) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const Result r = Capture(RunEncode, c.args);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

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
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        const Result r = Capture(RunEncode, args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

class ToolParse : public ::testing::Test {
  protected:
    std::string WriteStream(const std::vector<std::uint8_t>& bytes) {
        char name[] = "/tmp/zorv-parse-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        files.push_back(name);
        return name;
    }
    ~ToolParse() override {
        for (const auto& f : files) std::remove(f.c_str());
    }
    std::vector<std::string> files;
};

TEST_F(ToolParse, PrintsEachPacketAndASummary) {
    std::vector<std::uint8_t> s = {0x13, 0x37};  // noise before the first packet
    AppendHeader(s, PacketType::AwaitingProgram);
    AppendHeader(s, PacketType::ProgramRunning);
    std::array<std::int16_t, 17> ch{};
    ch[1] = 500;
    AppendFullFrame(s, ch, 0x2001);
    std::array<std::int16_t, 14> sh{};
    AppendShortFrame(s, sh, 0);
    AppendBeatInterval(s, 240);
    std::array<std::int16_t, 240> cx{};
    for (int i = 0; i < 240; ++i) cx[i] = static_cast<std::int16_t>(i);
    AppendAveragedComplex(s, 20, cx, std::array<std::int16_t, 3>{1, -2, 3});
    std::array<std::uint8_t, 80> sm{};
    sm[0] = 9;
    AppendComplexSummary(s, 2, sm, std::array<std::int16_t, 3>{-15, 4, 0});
    s.insert(s.end(), {0x55, 0xAA, 0x09, 0x80});  // unknown type
    const std::string file = WriteStream(s);

    Result r = Capture(RunParse, {file});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    for (std::size_t pos = 0, next; (next = r.out.find('\n', pos)) != std::string::npos; pos = next + 1)
        lines.push_back(r.out.substr(pos, next - pos));
    ASSERT_EQ(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[0], R"({"type": "AwaitingProgram"})");
    EXPECT_EQ(lines[1], R"({"type": "ProgramRunning"})");
    EXPECT_EQ(lines[2], R"({"type": "BeatInterval", "interval": 240, "ms": 800, "heart_rate": 75})");
    EXPECT_EQ(lines[3].rfind(R"({"type": "AveragedComplex", "lead_slot": 20, "slot": 15, "samples": [0, 1, 2,)", 0), 0u)
        << lines[3];
    EXPECT_NE(lines[3].find(R"(238, 239], "measurements": [1, -2, 3]})"), std::string::npos);
    EXPECT_EQ(lines[4].rfind(R"({"type": "ComplexSummary", "lead_slot": 2, "slot": 2, "samples": [9, 0,)", 0), 0u);
    EXPECT_NE(lines[4].find(R"("st": -15, "st_slope": 4, "values": [-15, 4, 0]})"), std::string::npos);
    EXPECT_EQ(lines[5], R"({"summary": {"frames": 2, "beat_intervals": 1, "complexes": 1, "summaries": 1, )"
                        R"("awaiting_program": 1, "program_running": 1, "skipped_bytes": 6, "heart_rate": 75}})");

    r = Capture(RunParse, {"--frames", file});
    EXPECT_NE(r.out.find(R"({"type": "FullFrame", "index": 0, "status": 8193, "channels": [0, 0,)"), std::string::npos)
        << "settling frames are stored as zeros";
    EXPECT_NE(r.out.find(R"({"type": "ShortFrame", "index": 1, "status": 0, "channels": [)"), std::string::npos);
}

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

TEST(ToolLinkCheck, StartsAndStreamsFromTheVirtualAmplifier) {
    const std::string program = std::string(ZORV_BINARY_DIR) + "/zorv88V2.bin";
    const Result r = Capture(RunLinkCheck, {"--amplifier=virtual", "--seconds", "3", "--program", program, "--watch"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("t=   3s frames="), std::string::npos) << r.out;
    const auto json =
        r.out.rfind("{\"link\": {\"device_type\": 2, \"link_open\": true, \"program_running\": true, \"frames\": ");
    ASSERT_NE(json, std::string::npos) << r.out;
    const long frames = std::atol(r.out.c_str() + r.out.find("\"frames\": ", json) + 10);
    EXPECT_NEAR(frames, 900, 30);
    EXPECT_NE(r.out.find("\"errors_reported\": [], \"recoveries\": 0, \"reloads\": 0, \"gap_frames\": 0", json),
              std::string::npos)
        << r.out;
}

TEST(ToolLinkCheck, MissingProgramIsReported) {
    const Result r =
        Capture(RunLinkCheck, {"--amplifier=virtual", "--seconds", "1", "--program", "/nonexistent/zorv88V2.bin"});
    ASSERT_EQ(r.code, 1) << "no program running: the check failed";
    EXPECT_NE(r.out.find("\"program_running\": false"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Erro na leitura do arquivo: zorv88V2.bin : Programa do DSP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Esta função só pode ser executada com o DSP ativo"), std::string::npos) << r.out;
    EXPECT_EQ(Capture(RunLinkCheck, {"--amplifier=serial"}).code, 2);
    EXPECT_EQ(Capture(RunLinkCheck, {"--seconds", "x"}).code, 2);
}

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
    char name[] = "/tmp/zorv-config-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(name);  // config set creates a first-start record
    struct Set {
        std::vector<std::string> args;
        int code;
    };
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
    const Result r = Capture(RunConfig, {"show", name});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"Versao\": \"\", \"Usuario\": \"Clínica São José\", ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\"TipoEsteira\": 8,"), std::string::npos);
    EXPECT_NE(r.out.find("\"CriterioY\": 2,"), std::string::npos) << "first-start defaults";
    EXPECT_NE(r.out.find("\"ServTCP\": 3000,"), std::string::npos);
    EXPECT_NE(r.out.find("\"DirACCESS\": \"C:\\\\ZORVDAT\\\\EXAMES\""), std::string::npos);
    EXPECT_NE(r.out.find("\"ImpFolhaRosto\": 0}"), std::string::npos);
    std::remove(name);
    EXPECT_EQ(Capture(RunConfig, {"show", "/nonexistent/ZORV88.DAT"}).code, 1);
    EXPECT_EQ(Capture(RunConfig, {"frobnicate"}).code, 2);
}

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
    QFile::copy(QDir(QString::fromStdString(db)).filePath(QStringLiteral("EXAMES.MDX")),
                QDir(QString::fromStdString(db)).filePath(QStringLiteral("PACIENTES.MDX")));
    r = Capture(RunDb, {"check", db});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.out.find("tag TBPACIENTESINDEXNOME missing"), std::string::npos) << r.out;
    EXPECT_EQ(Capture(RunDb, {"rebuild-index", db}).code, 0);
    EXPECT_EQ(Capture(RunDb, {"check", db}).code, 0);

    // A damaged table is reported, not touched.
    QFile f(QDir(QString::fromStdString(db)).filePath(QStringLiteral("Exames.dbf")));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(100);
    f.close();
    r = Capture(RunDb, {"dump", db});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("damaged dBase table"), std::string::npos) << r.err;
    EXPECT_EQ(QFileInfo(f.fileName()).size(), 100);

    EXPECT_EQ(Capture(RunDb, {"rebuild", db}).code, 2);  // --exams is required
}

}  // namespace
}  // namespace zorv::tool
