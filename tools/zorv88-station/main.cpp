// zorv88-station: the remote monitoring station.
//   zorv88-station HOST[:PORT]                       the viewer window
//   zorv88-station --dump HOST[:PORT] --seconds N [--frames]
//                                                    one JSON object per packet
// PORT defaults to 3000.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "station_dump.h"
#include "station_window.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: zorv88-station HOST[:PORT]\n"
                 "       zorv88-station --dump HOST[:PORT] --seconds N [--frames]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The viewer lets Qt take its own options first (-geometry, -platform ...).
    bool wantsDump = false;
    for (int i = 1; i < argc; ++i) wantsDump = wantsDump || std::strcmp(argv[i], "--dump") == 0;
    std::unique_ptr<QApplication> app;
    if (!wantsDump) {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("ZORV88 Estação"));
    }
    bool dump = false;
    zorv::DumpOptions options;
    std::string target;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--dump") == 0 && i + 1 < argc) {
            dump = true;
            target = argv[++i];
        } else if (std::strcmp(a, "--seconds") == 0 && i + 1 < argc) {
            char* end = nullptr;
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
    if (target.empty() || !zorv::ParseStationTarget(target, &options.host, &options.port)) return Usage();
    if (dump) return zorv::RunStationDump(options, stdout, stderr);

    zorv::StationWindow window(QString::fromStdString(options.host), options.port);
    window.show();
    return QApplication::exec();
}
