#pragma once
// Subcommands of zorv88-tool, callable from tests. Each returns the exit
// code: 0 success, 1 failure while working, 2 bad arguments.

#include <QString>
#include <cstdio>
#include <string>
#include <vector>

namespace zorv::tool {

// A JSON string literal of a text (UTF-8, control characters escaped).
inline std::string JsonString(const QString& s) {
    std::string out = "\"";
    for (const char c : s.toUtf8().toStdString()) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

int RunParse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunEncode(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunDetectBeats(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunConfig(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunUiText(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunDb(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunRos(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunRes(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunExam(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunExamSimulate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunExamRun(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunProtocol(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunLists(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// Needs a QGuiApplication (fonts, PDF writer).
int RunPrint(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// Runs the exercise-test calculation on an exam's ROS and RES files.
int RunCalc(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The results forms headless on an exam's ROS and RES files.
int RunResults(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The trend table of an exam as JSON and, with --png, the trend window's
// image (needs a QGuiApplication for fonts).
int RunTrends(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The register viewer's edits on an exam, headless.
int RunRegView(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// An exam exported as WFDB, EDF+ or JSON.
int RunExport(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
// The recording analysis headless and the stand-alone records (a
// QGuiApplication for the page images and PDFs).
int RunRecording(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunRga(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);
int RunLinkCheck(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace zorv::tool
