// zorv88-station: the remote monitoring station.
//   zorv88-station [HOST[:PORT]]                     the viewer window (asks for
//                                                    the workstation when none is given)
//   zorv88-station --dump HOST[:PORT] --seconds N [--frames]
//                                                    one JSON object per packet
//   zorv88-station --help | --version
// PORT defaults to 3000.

#include <QApplication>
#include <QInputDialog>
#include <QSettings>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/ui/dialog_texts.h"
#include "station_dump.h"
#include "station_window.h"
#include "zorv88_version.h"

namespace {

// Writes the full help text to the given stream; main sends it to stdout for --help and -h, and
// Usage sends it to stderr for a bad command line.
void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: zorv88-station [HOST[:PORT]]\n"
        "   or: zorv88-station --dump HOST[:PORT] --seconds N [--frames]\n"
        "   or: zorv88-station --help | --version\n"
        "The ZORV88 remote monitoring station: shows the exam a workstation streams (TCP port 3000\n"
        "unless PORT is given). Started without HOST it asks for the workstation's address.\n"
        "\n"
        "Options:\n"
        "  --dump HOST[:PORT]  print one JSON object per packet instead of the window, then a summary\n"
        "  --seconds N         how long --dump listens\n"
        "  --frames            --dump prints the ECG frames too\n"
        "  --help              print this help and exit\n"
        "  --version           print the version and exit\n",
        out);
}

// Exit code 2 marks a bad command line; main returns this value directly.
int Usage() {
    PrintUsage(stderr);
    return 2;
}

// Asks for the workstation to watch, offering the last one; false when the
// operator cancels.
bool AskForWorkstation(std::string* host, std::uint16_t* port) {
    // The last address that parsed is kept under the key "workstation" and pre-fills the dialog.
    // It is stored only after ParseStationTarget accepts it, so a rejected text is never
    // remembered.
    QSettings settings(QStringLiteral("ZORV88"), QStringLiteral("zorv88-station"));
    QString text = settings.value(QStringLiteral("workstation")).toString();
    QString prompt = QStringLiteral("Endereço da estação de trabalho (HOST ou HOST:PORTA):");
    // Keeps asking, with a prompt that now says the address was invalid, until the text parses or
    // the operator cancels. Cancelling returns false, and main then exits with 0.
    for (;;) {
        bool ok = false;
        text = QInputDialog::getText(nullptr, QStringLiteral("ZORV88 Estação"), prompt, QLineEdit::Normal, text, &ok)
                   .trimmed();
        if (!ok) return false;
        if (!text.isEmpty() && zorv::ParseStationTarget(text.toStdString(), host, port)) {
            settings.setValue(QStringLiteral("workstation"), text);
            return true;
        }
        prompt = QStringLiteral("Endereço inválido. Endereço da estação de trabalho (HOST ou HOST:PORTA):");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no display.
    for (int i = 1; i < argc; ++i) {
        // These are checked before any other argument, so --help or --version wins even next to
        // arguments that would fail to parse. They also run before a QApplication exists.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            PrintUsage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zorv88-station %s\n", zorv::kVersion);
            return 0;
        }
    }
    // The viewer lets Qt take its own options first (-geometry, -platform ...).
    bool wantsDump = false;
    // Dump mode never builds a QApplication, so it can run without a display. It also means no Qt
    // options are removed from argv, and any such option then reaches the parser below and gives
    // Usage.
    for (int i = 1; i < argc; ++i) wantsDump = wantsDump || std::strcmp(argv[i], "--dump") == 0;
    std::unique_ptr<QApplication> app;
    if (!wantsDump) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("ZORV88 Estação"));
        QApplication::setApplicationVersion(QString::fromLatin1(zorv::kVersion));
        QGuiApplication::setDesktopFileName(QStringLiteral("zorv88-station"));
        // The station speaks Portuguese; so do Qt's own buttons.
        zorv::SelectQtTranslations(0);
    }
    bool dump = false;
    zorv::DumpOptions options;
    std::string target;
    // --dump and --seconds use up the next argument; either one given as the last argument falls
    // to the final branch and gives Usage. The first argument without a leading dash is the
    // target, and a second one gives Usage.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--dump") == 0 && i + 1 < argc) {
            dump = true;
            target = argv[++i];
        } else if (std::strcmp(a, "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
            // The end pointer must reach the string's terminator: "5x" stops at 'x' and is
            // rejected. A value of zero or below is rejected too, and so is an empty string, since
            // it parses as 0.
            options.seconds = std::strtod(argv[++i], &end);
            if (*end != 0 || options.seconds <= 0) return Usage();
        } else if (std::strcmp(a, "--frames") == 0) {
            options.frames = true;
        } else if (a[0] != '-' && target.empty()) {
            target = a;
        } else {
            return Usage();
        }
    }
    // Only the viewer asks for the address. Dump mode always has a target through --dump, unless
    // that target is an empty argument, which gives Usage.
    if (target.empty() && !dump) {
        if (!AskForWorkstation(&options.host, &options.port)) return 0;
    } else if (target.empty() || !zorv::ParseStationTarget(target, &options.host, &options.port)) {
        return Usage();
    }
    // The dump returns here, so QApplication::exec is only reached in viewer mode, where app is
    // not null.
    if (dump) return zorv::RunStationDump(options, stdout, stderr);

    zorv::StationWindow window(QString::fromStdString(options.host), options.port);
    window.show();
    return QApplication::exec();
}
