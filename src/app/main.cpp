// zorv88: the workstation program.
//   zorv88 [--amplifier=ftdi|virtual[:RECORD]|tcp:HOST:PORT] [--start-dir DIR] [--monitor]
//   zorv88 --help | --version
// Data live under $ZORV88_ROOT (default ~/.local/share/zorv88): drive C: is
// $ZORV88_ROOT/C. The start folder (TMP, zorv88V2.bin) is --start-dir; else,
// with $ZORV88_ROOT set, the current folder; else the user's own
// ~/.local/share/zorv88/C/ZORV88, which an installed program fills on its
// first start from the installation's share/zorv88 beside its bin folder.
// A data root that cannot be written is reported in a box (closing by
// itself after ZORV88_MESSAGE_TIMEOUT_MS, default 2 minutes) and the
// program exits with code 1.

#include <unistd.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "acquisition/link_settings.h"
#include "exam/ui/exam_window.h"
#include "app/remote_status.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "config/system_config.h"
#include "common/ui/dialog_texts.h"
#include "app/ui/error_bar.h"
#include "app/ui/main_window.h"
#include "app/ui/screen_fit.h"
#include "app/workstation.h"
#include "common/clock.h"
#include "link/backends/amplifier_choice.h"
#include "link/connection.h"
#include "zorv88_version.h"

namespace {

// Log lines go to stderr and to a daily file under $XDG_STATE_HOME/zorv88.
QFile* gLogFile = nullptr;
std::mutex gLogMutex;

void LogHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const char* level = type == QtDebugMsg     ? "debug"
                        : type == QtInfoMsg    ? "info"
                        : type == QtWarningMsg ? "warning"
                                               : "error";
    const QByteArray line = QStringLiteral("%1 %2 %3: %4\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs), QLatin1String(level),
                                     QLatin1String(context.category ? context.category : "default"), message)
                                .toUtf8();
    std::lock_guard lock(gLogMutex);
    std::fputs(line.constData(), stderr);
    if (gLogFile) {
        gLogFile->write(line);
        gLogFile->flush();
    }
}

void OpenLog() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::homePath() + QStringLiteral("/.local/state");
    const QString dir = state + QStringLiteral("/zorv88");
    QDir().mkpath(dir);
    gLogFile = new QFile(dir + QStringLiteral("/zorv88-%1.log").arg(QDate::currentDate().toString(Qt::ISODate)));
    if (!gLogFile->open(QIODevice::Append | QIODevice::Text)) {
        delete gLogFile;
        gLogFile = nullptr;
    }
    qInstallMessageHandler(LogHandler);
}

// Milliseconds since the kernel started this process (its start time in
// clock ticks since boot, so to 10 ms), or -1 when /proc cannot tell.
double MsSinceProcessStart() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command name in parentheses; start time is field 22.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20) return -1;
    const double startTicks = fields[19].toDouble();
    timespec now{};
    if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - startTicks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// With ZORV88_MEASURE set, logs once the time from the start of the process
// to the first paint of the patient grid holding rows; ZORV88_MEASURE=quit
// ends the program there (for repeated measurements).
class FirstGridPaint final : public QObject {
  public:
    FirstGridPaint(QTableView* grid, const QElapsedTimer& sinceMain, bool quit)
        : grid_(grid), sinceMain_(sinceMain), quit_(quit) {
        grid_->viewport()->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && grid_->model() && grid_->model()->rowCount() > 0) {
            grid_->viewport()->removeEventFilter(this);
            qInfo("ZORV88_MEASURE start-to-grid-paint ms=%.0f since-main-ms=%lld rows=%d", MsSinceProcessStart(),
                  static_cast<long long>(sinceMain_.elapsed()), grid_->model()->rowCount());
            if (quit_) QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QTableView* grid_;
    const QElapsedTimer& sinceMain_;
    bool quit_;
};

void Usage(std::FILE* out) {
    std::fputs(
        "Usage: zorv88 [--amplifier=ftdi|virtual[:RECORD]|tcp:HOST:PORT] [--start-dir DIR] [--monitor]\n"
        "The ZORV88 exercise-test and resting ECG workstation.\n"
        "\n"
        "Options:\n"
        "  --amplifier=SPEC  the amplifier: ftdi (the USB serial converter; ftdi:VVVV:PPPP[,...]\n"
        "                    names other converter ids), virtual (the virtual amplifier's synthetic\n"
        "                    heart; virtual:RECORD plays a WFDB record) or tcp:HOST:PORT; by default\n"
        "                    $ZORV88_AMPLIFIER, else the converter when one is on the bus, else the\n"
        "                    virtual amplifier\n"
        "  --start-dir DIR   the start folder (TMP, the program image zorv88V2.bin); by default\n"
        "                    ~/.local/share/zorv88/C/ZORV88, or the current folder when\n"
        "                    ZORV88_ROOT is set\n"
        "  --monitor         open the exam window's monitor on the live stream at once\n"
        "  --help            print this help and exit\n"
        "  --version         print the version and exit\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    // Help and version need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zorv88 %s\n", zorv::kVersion);
            return 0;
        }
    }
    QElapsedTimer sinceMain;
    sinceMain.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZORV88"));
    QApplication::setApplicationVersion(QString::fromLatin1(zorv::kVersion));
    // The desktop entry of an installed program, for its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral("zorv88"));
    OpenLog();

    QString amplifierSpec, startDir;
    bool monitor = false;
    const QStringList args = QApplication::arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a.startsWith(QLatin1String("--amplifier=")))
            amplifierSpec = a.mid(12);
        else if (a == QLatin1String("--amplifier") && i + 1 < args.size())
            amplifierSpec = args[++i];
        else if (a.startsWith(QLatin1String("--start-dir=")))
            startDir = a.mid(12);
        else if (a == QLatin1String("--start-dir") && i + 1 < args.size())
            startDir = args[++i];
        else if (a == QLatin1String("--monitor"))
            monitor = true;
        else {
            Usage(stderr);
            return 2;
        }
    }
    const QString root = zorv::PathMap::DefaultDriveRoot();

    // One running copy per data root.
    zorv::SingleInstance instance;
    const zorv::SingleInstance::Result lock = instance.Acquire(root);
    if (lock == zorv::SingleInstance::Result::AnotherCopy) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Mensagem de Erro"),
                        QStringLiteral("ZORV88 já está em execução!"));
        QTimer::singleShot(1000, &box, &QMessageBox::accept);
        box.exec();
        return 0;
    }
    if (lock == zorv::SingleInstance::Result::NotWritable) {
        // Not another copy: the data folder itself cannot be written, and
        // nothing could be saved. The language is not known yet (the
        // configuration lives in that folder): Portuguese.
        const QString text = zorv::DataRootNotWritableText(false, QDir::toNativeSeparators(root));
        std::fprintf(stderr, "zorv88: %s\n", qPrintable(text));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Mensagem de Erro"), text);
        // Closes by itself after a while so that an unattended start ends
        // (ZORV88_MESSAGE_TIMEOUT_MS shortens it for tests).
        const int timeout = qEnvironmentVariableIsSet("ZORV88_MESSAGE_TIMEOUT_MS")
                                ? qEnvironmentVariableIntValue("ZORV88_MESSAGE_TIMEOUT_MS")
                                : 120000;
        QTimer::singleShot(timeout, &box, &QMessageBox::accept);
        box.exec();
        return 1;
    }

    if (startDir.isEmpty())
        startDir = qEnvironmentVariableIsSet("ZORV88_ROOT")
                       ? QDir::currentPath()
                       : zorv::PrepareUserStartFolder(
                             root, QCoreApplication::applicationDirPath() + QStringLiteral("/../share/zorv88"));
    QDir().mkpath(startDir);
    if (!QDir::setCurrent(startDir)) {
        std::fprintf(stderr, "zorv88: cannot use the start folder %s\n", qPrintable(startDir));
        return 1;
    }
    startDir = QDir::currentPath();
    zorv::SystemClock& clock = zorv::SystemClock::Instance();
    zorv::ErrorBar errors;
    // Every dialog and window stays inside the screen's available area.
    zorv::ScreenFit screenFit;
    app.installEventFilter(&screenFit);
    zorv::QtSound sound;
    auto ws =
        std::make_unique<zorv::Workstation>(zorv::Services{clock, clock, errors, sound}, zorv::PathMap(root, startDir));

    // A virtual amplifier gets the ergometer the configuration drives, so its
    // virtual patient works on it.
    zorv::VirtualAmplifierSettings virtualSettings;
    {
        zorv::SystemConfig configured;
        if (zorv::ConfigStore(ws->paths, startDir).Load(configured) && configured.ControleEsteira != 0 &&
            configured.TipoEsteira <= 8)
            virtualSettings.ergometerModel = configured.TipoEsteira;
        virtualSettings.log = [](const std::string& line) { qInfo("%s", line.c_str()); };
    }
    zorv::AmplifierChoice choice = zorv::ChooseAmplifier(amplifierSpec.toStdString(), clock, virtualSettings);
    if (!choice.converter) {
        std::fprintf(stderr, "zorv88: %s\n", choice.error.c_str());
        return 2;
    }
    qInfo("amplifier: %s", choice.reason.c_str());
    zorv::AmplifierConnection connection(ws->link, ws->stores, ws->parser, ws->protocol, *choice.converter, errors,
                                         ws->texts, clock, clock);
    connection.SetProgramFile(startDir + QStringLiteral("/zorv88V2.bin"));
    zorv::LinkSettings& settings = ws->linkSettings;
    connection.SetSettingsSender(&settings);

    zorv::ConfigStore store(ws->paths, startDir);
    zorv::TfrmMainZORV88 window(*ws, store);
    window.SetConnection(&connection);
    std::unique_ptr<FirstGridPaint> measure;
    if (qEnvironmentVariableIsSet("ZORV88_MEASURE"))
        measure = std::make_unique<FirstGridPaint>(window.Grid(), sinceMain,
                                                   qEnvironmentVariable("ZORV88_MEASURE") == QLatin1String("quit"));

    // The splash while the amplifier's program loads.
    QWidget splash(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    splash.setObjectName(QStringLiteral("frmAbertura"));
    splash.resize(600, 486);
    auto* layout = new QVBoxLayout(&splash);
    auto* title = new QLabel(QStringLiteral("ZORV88"), &splash);
    QFont big = title->font();
    big.setPointSize(40);
    big.setBold(true);
    title->setFont(big);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 1);
    layout->addWidget(new QLabel(QStringLiteral("PARA DESLIGAR O SISTEMA, ENCERRE ANTES O WINDOWS"), &splash), 0,
                      Qt::AlignHCenter);

    zorv::SystemDiskSpace disk;
    zorv::SystemHostInfo host;
    zorv::StartUp startup(*ws, store, connection, disk, host);
    zorv::StartUpUi ui;
    ui.showSplash = [&] {
        splash.show();
        QApplication::processEvents();
    };
    ui.hideSplash = [&] { splash.hide(); };
    errors.SetTexts(&ws->texts);
    const zorv::StartUpOutcome outcome = startup.Run(ui);
    if (!outcome.proceed) return outcome.exitCode;
    zorv::SelectQtTranslations(ws->config.Idioma);
    settings.SetConfiguration(ws->config.CriterioY, ws->config.Deriv13);
    window.SetLastExamNumber(startup.lastExamNumber);
    window.SetMaintenance(startup.maintenance);
    window.ReloadLogo();
    window.SetOptionalColumns();
    window.Recaption();
    window.showMaximized();
    // Ask for activation: the first activation opens the patient tables,
    // and a bare X server without a window manager never activates by itself.
    window.activateWindow();
    // --monitor opens the exam window's monitor straight on the live stream.
    // Remote monitoring (ServTCP) of the exam window: the status comes from
    // the records; the exam session adds its clocks and stage when it runs.
    zorv::WorkstationRemoteStatus remoteStatus(*ws);
    std::unique_ptr<zorv::RemoteMonitor> remote;
    std::unique_ptr<zorv::TfrmExame> exam;
    if (monitor) {
        if (!ws->link.programRunning.load()) {
            errors.ShowErrorMessage(ws->texts.Text(35));
        } else {
            const zorv::ExamWindowContext context{
                zorv::MonitorContext{ws->link, ws->stores, ws->protocol, connection, settings, ws->leads, errors,
                                     ws->texts, clock, clock, ws->paths.WorkingSet(), ws->config.Deriv13},
                ws->exam, ws->config.CorMonit, nullptr, zorv::ExamWindowOpeners{}};
            exam = std::make_unique<zorv::TfrmExame>(context);
            remote = zorv::MakeRemoteMonitor(*ws, remoteStatus, errors);
            if (remote) {
                exam->onMonitoringStarted = [&remote] { remote->Open(); };
                exam->onMonitoringStopping = [&remote] { remote->Close(); };
            }
            exam->show();
        }
    }
    const int code = QApplication::exec();
    exam.reset();
    return code;
}
