// zorv88-virtual-amp: the virtual amplifier as a program of its own.
//
//   zorv88-virtual-amp [--record PATH | --synthetic] [--script FILE|rest|exercise] [--hr BPM]
//                      [--ergometer MODEL] [--patient SETTINGS] [--mains 50|60] [--seed N] [--describe]
//                      (--listen [HOST:]PORT | --out FILE --seconds N [--fast])
//   zorv88-virtual-amp [--patient SETTINGS] --explain
//   zorv88-virtual-amp --write-program FILE     (the program image it accepts, "zorv88V2.bin")
//   zorv88-virtual-amp --help | --version
//
// Unless the script or --hr sets the heart rate, a virtual patient's heart
// follows the work of the ergometer: --patient age=62,vo2max=45,sex=f,
// rest=65,max=160,weight=70,sbp=130,dbp=85 sets it, --patient off keeps a
// fixed 70 bpm. --explain prints what the patient is expected to do (rate
// and blood pressure per Bruce stage and cycle load); each workload the
// ergometer is given is logged on stderr with the same figures.
//
// --listen serves the amplifier's byte stream to one TCP client at a time
// (loopback unless a host is named), in real time. --out plays the part of
// the workstation too: it loads the program, starts acquisition, asks for
// summaries every 2.6 s and complexes every 30 s, and writes everything the
// amplifier sends to FILE.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <sched.h>
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "amplifier.h"
#include "link/commands.h"
#include "zorv88_version.h"

using namespace zorv;
using namespace zorv::vamp;

namespace {

struct Options {
    std::string record, script, out, listen;
    double hr = 0, seconds = 0, mains = 60;
    int ergometer = -1;
    unsigned seed = 88;
    bool synthetic = false, fast = false, describe = false, explain = false;
    bool patient = true;
    PatientSettings patientSettings;
};

void PrintUsage(std::FILE* out) {
    std::fputs(
        "Usage: zorv88-virtual-amp [OPTION]... (--listen [HOST:]PORT | --out FILE --seconds N [--fast])\n"
        "   or: zorv88-virtual-amp [--patient SETTINGS] --explain\n"
        "   or: zorv88-virtual-amp --write-program FILE\n"
        "   or: zorv88-virtual-amp --help | --version\n"
        "The ZORV88 virtual amplifier: plays a WFDB record or a synthetic heart as the amplifier's\n"
        "byte stream, to one workstation over TCP or to a file.\n"
        "\n"
        "Options:\n"
        "  --record PATH          play the WFDB record PATH (PATH.hea and its signal file)\n"
        "  --synthetic            play the synthetic 12-lead heart (the default)\n"
        "  --script FILE          timed instructions (heart rate, ST, electrodes, noise, faults);\n"
        "                         rest and exercise are built in\n"
        "  --hr BPM               a fixed heart rate\n"
        "  --ergometer MODEL      the ergometer model the amplifier passes commands to\n"
        "  --patient SETTINGS     the virtual patient whose heart follows the ergometer's work:\n"
        "                         age=55,rest=70,max=BPM,vo2max=40,sex=m|f,weight=80,sbp=125,dbp=80;\n"
        "                         off keeps a fixed rate\n"
        "  --mains 50|60          the mains frequency of the interference\n"
        "  --seed N               the seed of the synthetic heart and the noise\n"
        "  --describe             print the amplifier's state while it plays\n"
        "  --listen [HOST:]PORT   serve one workstation at a time over TCP (loopback unless HOST)\n"
        "  --out FILE             write the stream a workstation would receive to FILE\n"
        "  --seconds N            how long --out plays\n"
        "  --fast                 --out as fast as it can, not in real time\n"
        "  --explain              print the virtual patient's expected rate and blood pressure\n"
        "  --write-program FILE   write the program image the amplifier accepts (zorv88V2.bin)\n"
        "  --help                 print this help and exit\n"
        "  --version              print the version and exit\n",
        out);
}

int Usage(const char* why) {
    if (why) std::fprintf(stderr, "zorv88-virtual-amp: %s\n", why);
    PrintUsage(stderr);
    return 2;
}

bool Number(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0;
}

std::unique_ptr<VirtualAmplifier> Build(const Options& o) {
    std::unique_ptr<SignalSource> source;
    if (!o.record.empty() && !o.synthetic) {
        std::string notes, error;
        source = MakeRecordSource(o.record, &notes, &error);
        if (!source)
            std::fprintf(stderr, "zorv88-virtual-amp: %s; playing the synthetic heart instead\n", error.c_str());
        else if (!notes.empty())
            std::fprintf(stderr, "zorv88-virtual-amp: %s\n", notes.c_str());
    }
    if (!source) source = MakeSyntheticSource(o.seed);
    PhysiologyScript script = PhysiologyScript::Constant(o.hr);
    if (!o.script.empty()) {
        if (o.script == "rest" || o.script == "exercise" || o.script == "faults") {
            script = PhysiologyScript::BuiltIn(o.script);
        } else {
            std::ifstream in(o.script);
            if (!in) {
                std::fprintf(stderr, "zorv88-virtual-amp: cannot open script %s\n", o.script.c_str());
                return nullptr;
            }
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            if (!script.Parse(text.str(), &error)) {
                std::fprintf(stderr, "zorv88-virtual-amp: %s: %s\n", o.script.c_str(), error.c_str());
                return nullptr;
            }
        }
    } else if (o.hr <= 0 && o.patient) {
        script = PhysiologyScript{};  // the virtual patient sets the rate
    } else if (o.hr <= 0 && (o.record.empty() || o.synthetic)) {
        script = PhysiologyScript::Constant(70);
    }
    AmpOptions options;
    options.ergometerModel = o.ergometer;
    options.mainsHz = o.mains;
    options.seed = o.seed;
    options.patient = o.patient;
    options.patientSettings = o.patientSettings;
    options.log = [](const std::string& line) { std::fprintf(stderr, "zorv88-virtual-amp: %s\n", line.c_str()); };
    auto amp = std::make_unique<VirtualAmplifier>(std::move(source), std::move(script), options);
    std::fprintf(stderr, "zorv88-virtual-amp: %s\n", amp->Source().Describe().c_str());
    return amp;
}

int WriteStream(const Options& o) {
    auto amp = Build(o);
    if (!amp) return 1;
    std::ofstream out(o.out, std::ios::binary);
    if (!out) {
        std::fprintf(stderr, "zorv88-virtual-amp: cannot write %s\n", o.out.c_str());
        return 1;
    }
    auto send = [&](const Packet& p, double t) { amp->Receive(p.bytes.data(), p.size, t); };
    double t = 0.01;
    const std::uint8_t probe = 0;
    amp->Receive(&probe, 1, t);
    std::vector<std::uint8_t> image = VirtualProgramImage();
    image.insert(image.begin(), 0);
    amp->Receive(image.data(), image.size(), t += 0.05);
    amp->AdvanceTo(t += 0.1);
    send(EncodeCommand(Command::ZeroOff), t);
    send(EncodeCommand(Command::MainsFilterOn), t);
    send(EncodeCommand(Command::StartAcquisition), t);
    const double end = t + o.seconds;
    double nextSummary = t + 2.6, nextComplex = t + 30;
    std::vector<std::uint8_t> buffer(1 << 16);
    const auto wallStart = std::chrono::steady_clock::now();
    while (t < end) {
        t = std::min(end, t + 0.01);
        amp->AdvanceTo(t);
        if (t >= nextSummary) {
            send(EncodeCommand(Command::RequestSummaries), t);
            nextSummary += 2.6;
        }
        if (t >= nextComplex) {
            send(EncodeCommand(Command::RequestComplexes), t);
            nextComplex += 30;
        }
        while (const std::size_t n = amp->Take(buffer.data(), buffer.size()))
            out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
        if (!o.fast) std::this_thread::sleep_until(wallStart + std::chrono::duration<double>(t - 0.16));
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "zorv88-virtual-amp: error writing %s\n", o.out.c_str());
        return 1;
    }
    if (o.describe) std::fputs(amp->Describe().c_str(), stdout);
    return 0;
}

// The amplifier is a device with its own clock: it does not stall because
// the PC is busy. Standing in for it, the server asks for the scheduling a
// device's pacing deserves (real-time when granted, else a better nice
// value), so a loaded machine does not read as an amplifier that stalled.
// It sleeps between ticks, so it never takes the processor from others for
// longer than one tick's work.
const char* RaisePriority() {
    sched_param p{};
    p.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO, &p) == 0) return "real-time";
    if (setpriority(PRIO_PROCESS, 0, -10) == 0) return "raised";
    return "normal";
}

int Listen(const Options& o, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    auto amp = Build(o);
    if (!amp) return 1;
    QString host = QStringLiteral("127.0.0.1");
    QString portText = QString::fromStdString(o.listen);
    if (const int colon = portText.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        host = portText.left(colon);
        portText = portText.mid(colon + 1);
    }
    bool ok = false;
    const int port = portText.toInt(&ok);
    if (!ok || port <= 0 || port > 65535) return Usage("--listen wants [HOST:]PORT");
    QHostAddress address;
    if (!address.setAddress(host)) return Usage("--listen wants a numeric host address");
    QTcpServer server;
    if (!server.listen(address, static_cast<quint16>(port))) {
        std::fprintf(stderr, "zorv88-virtual-amp: cannot listen on %s:%d: %s\n", qPrintable(host), port,
                     qPrintable(server.errorString()));
        return 1;
    }
    std::fprintf(stderr, "zorv88-virtual-amp: listening on %s:%d (%s priority)\n", qPrintable(host), port,
                 RaisePriority());
    QElapsedTimer clock;
    clock.start();
    QTcpSocket* client = nullptr;
    int plugGeneration = 0;
    auto now = [&] { return clock.nsecsElapsed() / 1e9; };
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) {
            if (client) {  // one workstation at a time, like a USB device
                s->close();
                s->deleteLater();
                continue;
            }
            client = s;
            std::fprintf(stderr, "zorv88-virtual-amp: workstation connected from %s\n",
                         qPrintable(s->peerAddress().toString()));
            QObject::connect(s, &QTcpSocket::readyRead, [&, s] {
                const QByteArray data = s->readAll();
                amp->Receive(reinterpret_cast<const std::uint8_t*>(data.constData()),
                             static_cast<std::size_t>(data.size()), now(), false);
            });
            QObject::connect(s, &QTcpSocket::disconnected, [&, s] {
                std::fprintf(stderr, "zorv88-virtual-amp: workstation disconnected\n");
                if (client == s) client = nullptr;
                s->deleteLater();
            });
        }
    });
    std::vector<std::uint8_t> buffer(1 << 16);
    double lastBurst = 0, lastDescribe = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double t = now();
        amp->AdvanceTo(t);
        const LinkCondition c = amp->Condition();
        if (c.plugGeneration != plugGeneration) {  // unplugged: the connection drops
            plugGeneration = c.plugGeneration;
            if (client) client->abort();
        }
        if (c.unplugged)
            server.pauseAccepting();
        else
            server.resumeAccepting();
        const bool burstDue = c.burstPeriodMs <= 0 || (t - lastBurst) * 1000 >= c.burstPeriodMs;
        if (burstDue) lastBurst = t;
        if (!client) {
            amp->DiscardOutput();  // nobody is listening at the other end of the cable
        } else if (burstDue) {
            while (const std::size_t n = amp->Take(buffer.data(), buffer.size()))
                client->write(reinterpret_cast<const char*>(buffer.data()), static_cast<qint64>(n));
        }
        if (o.describe && t - lastDescribe >= 10) {
            lastDescribe = t;
            std::fputs(amp->Describe().c_str(), stderr);
        }
    });
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(5);
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        double d;
        if (a == "--record") {
            const char* v = value();
            if (!v) return Usage("--record wants a path");
            o.record = v;
        } else if (a == "--synthetic") {
            o.synthetic = true;
        } else if (a == "--script") {
            const char* v = value();
            if (!v) return Usage("--script wants a file, rest or exercise");
            o.script = v;
        } else if (a == "--hr") {
            const char* v = value();
            if (!v || !Number(v, d) || d < 20 || d > 250) return Usage("--hr wants 20..250");
            o.hr = d;
        } else if (a == "--ergometer") {
            const char* v = value();
            if (!v || !Number(v, d) || d < 0 || d > 8) return Usage("--ergometer wants a model 0..8");
            o.ergometer = static_cast<int>(d);
        } else if (a == "--mains") {
            const char* v = value();
            if (!v || !Number(v, d) || (d != 50 && d != 60)) return Usage("--mains wants 50 or 60");
            o.mains = d;
        } else if (a == "--seed") {
            const char* v = value();
            if (!v || !Number(v, d) || d < 0) return Usage("--seed wants a number");
            o.seed = static_cast<unsigned>(d);
        } else if (a == "--listen") {
            const char* v = value();
            if (!v) return Usage("--listen wants [HOST:]PORT");
            o.listen = v;
        } else if (a == "--out") {
            const char* v = value();
            if (!v) return Usage("--out wants a file");
            o.out = v;
        } else if (a == "--seconds") {
            const char* v = value();
            if (!v || !Number(v, d) || d <= 0 || d > 86400) return Usage("--seconds wants 0..86400");
            o.seconds = d;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--write-program") {
            const char* v = value();
            if (!v) return Usage("--write-program wants a file");
            const std::vector<std::uint8_t> image = VirtualProgramImage();
            std::ofstream f(v, std::ios::binary);
            f.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            if (!f) {
                std::fprintf(stderr, "zorv88-virtual-amp: cannot write %s\n", v);
                return 1;
            }
            return 0;
        } else if (a == "--patient") {
            const char* v = value();
            if (!v) return Usage("--patient wants key=value settings or off");
            std::string error;
            const std::string text = std::string(v) == "off" ? "patient=off" : v;
            if (!ParsePatientOptions(text, &o.patient, &o.patientSettings, &error)) return Usage(error.c_str());
        } else if (a == "--explain") {
            o.explain = true;
        } else if (a == "--describe") {
            o.describe = true;
        } else if (a == "-h" || a == "--help") {
            PrintUsage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("zorv88-virtual-amp %s\n", kVersion);
            return 0;
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (o.explain) {
        if (!o.patient) {
            std::puts("virtual patient off: the heart keeps its scripted or fixed rate");
            return 0;
        }
        std::fputs(ExplainPatient(o.patientSettings).c_str(), stdout);
        return 0;
    }
    if (!o.out.empty() && !o.listen.empty()) return Usage("choose --listen or --out");
    if (!o.out.empty()) {
        if (o.seconds <= 0) return Usage("--out needs --seconds");
        return WriteStream(o);
    }
    if (!o.listen.empty()) return Listen(o, argc, argv);
    return Usage("choose --listen or --out");
}
