// zorv88-tool: the workstation's command-line face for support staff and
// integration tests.
//   parse [--frames] FILE|-      decode an amplifier byte stream to JSON lines
//   encode COMMAND [ARGS]        print the bytes of a command packet
//   encode ergometer --model N …  print the ergometer pass-through packets
//   detect-beats RECORD          the virtual amplifier's beat detector on a WFDB record
//   config show|set              the configuration record ZORV88.DAT
//   uitext N                     an interface text
//   link-check                   the amplifier start-up and streaming, headless
//   db create|dump|check|rebuild-index|rebuild   the patient and exam tables
//   ros|res FILE, ros|res set FIELD VALUE FILE     the exam records
//   exam next-number|save|load                    exam numbers and exam folders
//   exams incomplete|previous DBDIR …              the incomplete and previous exams as the lists show them
//   exam complete|edit FOLDER --db DBDIR …         an archived exam completed or changed, headless
//   protocol show NAME [--km] | protocol read FILE  protocol stage tables as JSON
//   lists show [--start-dir DIR]                   the reference lists as the windows offer them
//   print FOLDER --pdf OUT.pdf                     an exam's printed report as PDF
//   calc ROS_FILE RES_FILE [--write]               the exercise-test calculation as JSON
//   results exercise|resting ROS RES …              the results forms, headless
//   trends DIR [--triple K --png OUT]               the trend table (and the trend graphs' image)
//   regview DIR --ops FILE --answer yes|no|cancel   the register viewer's edits, headless
//   export FOLDER (--wfdb BASE | --edf FILE | --json FILE) [--anonymize]   an exam for outside tools
//   recording info|select|page|rga DIR …           the recording analysis, headless
//   rga FILE                                       a stand-alone record as JSON
//   --help | --version

#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ramp_tool.h"
#include "tool_commands.h"
#include "zorv88_version.h"

namespace {

void Usage(std::FILE* out) {
    std::fputs(
        "Usage: zorv88-tool parse [--frames] FILE|-\n"
        "       zorv88-tool encode COMMAND [PARAM ...]\n"
        "       zorv88-tool encode ergometer --model N [--run-mode M] [--speed-digits DDDD]\n"
        "             [--grade-digits DDDD] [--load-digits DDD] [--target-speed N] [--ramp-speed N]\n"
        "             [--grade-code N] [--last-mode K]\n"
        "       zorv88-tool encode --list\n"
        "       zorv88-tool detect-beats RECORD [--lead N] [--from S] [--to S]\n"
        "       zorv88-tool config show [FILE]\n"
        "       zorv88-tool config set FIELD VALUE [FILE]\n"
        "       zorv88-tool uitext [--lang pt|es] N\n"
        "       zorv88-tool link-check [--amplifier=ftdi|virtual[:RECORD]|tcp:HOST:PORT] [--seconds N]\n"
        "             [--script rest|exercise|faults|FILE] [--program zorv88V2.bin] [--watch]\n"
        "       zorv88-tool db create DIR [--demo] | dump DIR | check DIR | rebuild-index DIR\n"
        "       zorv88-tool db rebuild DIR --exams ROOT [--host NAME] [--log FILE]\n"
        "       zorv88-tool ros FILE | ros set FIELD VALUE FILE\n"
        "       zorv88-tool res FILE | res set FIELD VALUE FILE\n"
        "       zorv88-tool exam next-number TEXT\n"
        "       zorv88-tool exam save --start-dir DIR\n"
        "       zorv88-tool exam load FOLDER --start-dir DIR\n"
        "       zorv88-tool exam complete FOLDER --db DBDIR --start-dir DIR --via details|text|standard|free\n"
        "                                 --conclude yes|no\n"
        "       zorv88-tool exam edit FOLDER --db DBDIR --start-dir DIR\n"
        "       zorv88-tool exams incomplete DBDIR [--after dd/mm/yyyy] [--indicacao TEXT]\n"
        "       zorv88-tool exams previous DBDIR --patient ID\n"
        "       zorv88-tool exam simulate --protocol NAME --control 0|1|2 --model N --script FILE [--start-dir DIR]\n"
        "                                 [--ramp \"RAMP OPTIONS\"]\n"
        "       zorv88-tool exam run --kind rest|exercise|other --patient NAME --protocol NAME --script FILE\n"
        "                            --start-dir DIR [--field NAME=VALUE ...] [--ramp \"RAMP OPTIONS\"]\n"
        "       zorv88-tool protocol show NAME [--km] [--data-root DIR]\n"
        "       zorv88-tool protocol read FILE [--km]\n"
        "       zorv88-tool ramp plan --kind fixed|free --model N --vi MPH --minutes T [--vo2 X] [--exercise walk|run]\n"
        "             [--vf MPH] [--if PCT] [--ii PCT] [--sex M|F --age A --height CM --weight KG --formula NAME]\n"
        "       zorv88-tool ramp adjust (the options of ramp plan) --at-minute B --op up|down|speed-up|speed-down|\n"
        "             grade-up|grade-down [--op …]\n"
        "       zorv88-tool lists show [--start-dir DIR]\n"
        "       zorv88-tool print FOLDER [--sections LIST] [--snapshot N] [--lead N] [--config FILE] --pdf OUT.pdf\n"
        "       zorv88-tool calc ROS_FILE RES_FILE [--write] [--lang pt|es]\n"
        "       zorv88-tool results exercise ROS RES --start-dir DIR [--mode 0|1|2] [--stage-label TEXT --clock mm:ss]\n"
        "                               [--set NAME=VALUE ...] [--write]\n"
        "       zorv88-tool results resting ROS RES [--set NAME=VALUE ...] [--write]\n"
        "       zorv88-tool trends DIR [--triple 0..4 --png OUT.png] [--config FILE]\n"
        "       zorv88-tool regview DIR --ops FILE --answer yes|no|cancel\n"
        "       zorv88-tool export FOLDER (--wfdb BASE | --edf FILE | --json FILE) [--anonymize]\n"
        "       zorv88-tool recording info DIR\n"
        "       zorv88-tool recording select DIR --scale S --row R (--click X Y | --mark I)\n"
        "       zorv88-tool recording page DIR --lead L --scale S --gain G --row R (--png OUT | --pdf OUT [--all])\n"
        "       zorv88-tool recording rga DIR --at BYTES [--mark I] --out FILE\n"
        "       zorv88-tool rga FILE\n"
        "       zorv88-tool --help | --version\n"
        "The ZORV88 workstation's command-line tool for support staff: amplifier streams and\n"
        "commands, the link check, the configuration record, the patient and exam tables, the\n"
        "exam records, protocols and ramp plans, reference lists, printed reports, calculations, trends and\n"
        "exports for outside tools.\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        Usage(stderr);
        return 2;
    }
    const std::string sub = args.front();
    args.erase(args.begin());
    if (sub == "-h" || sub == "--help" || sub == "help") {
        Usage(stdout);
        return 0;
    }
    if (sub == "--version") {
        std::printf("zorv88-tool %s\n", zorv::kVersion);
        return 0;
    }
    if (sub == "parse") return zorv::tool::RunParse(args, stdout, stderr);
    if (sub == "encode") return zorv::tool::RunEncode(args, stdout, stderr);
    if (sub == "config") return zorv::tool::RunConfig(args, stdout, stderr);
    if (sub == "uitext") return zorv::tool::RunUiText(args, stdout, stderr);
    if (sub == "link-check") return zorv::tool::RunLinkCheck(args, stdout, stderr);
    if (sub == "db") return zorv::tool::RunDb(args, stdout, stderr);
    if (sub == "ros") return zorv::tool::RunRos(args, stdout, stderr);
    if (sub == "res") return zorv::tool::RunRes(args, stdout, stderr);
    if (sub == "exam") return zorv::tool::RunExam(args, stdout, stderr);
    if (sub == "exams") return zorv::tool::RunExams(args, stdout, stderr);
    if (sub == "protocol") return zorv::tool::RunProtocol(args, stdout, stderr);
    if (sub == "ramp") return zorv::tool::RunRamp(args, stdout, stderr);
    if (sub == "lists") return zorv::tool::RunLists(args, stdout, stderr);
    if (sub == "calc") return zorv::tool::RunCalc(args, stdout, stderr);
    if (sub == "results") return zorv::tool::RunResults(args, stdout, stderr);
    if (sub == "export") return zorv::tool::RunExport(args, stdout, stderr);
    if (sub == "rga") return zorv::tool::RunRga(args, stdout, stderr);
    if (sub == "recording") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return zorv::tool::RunRecording(args, stdout, stderr);
    }
    if (sub == "print") {
        // Fonts and the PDF writer need a GUI application; no display is used.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return zorv::tool::RunPrint(args, stdout, stderr);
    }
    if (sub == "trends") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return zorv::tool::RunTrends(args, stdout, stderr);
    }
    if (sub == "regview") return zorv::tool::RunRegView(args, stdout, stderr);
    if (sub == "detect-beats") return zorv::tool::RunDetectBeats(args, stdout, stderr);
    std::fprintf(stderr, "zorv88-tool: unknown command '%s'\n", sub.c_str());
    Usage(stderr);
    return 2;
}
