#include "app/startup.h"

#include "app/exam_records.h"

#include <sys/statvfs.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <optional>
#include <thread>

#include "config/system_config.h"
#include "app/workstation.h"
#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "link/connection.h"

Q_LOGGING_CATEGORY(zorvApp, "zorv.app")

namespace zorv {

std::int64_t SystemDiskSpace::FreeUnits(const QString& folder) {
    struct statvfs s {};
    if (::statvfs(QFile::encodeName(folder).constData(), &s) != 0) return 0;
    return static_cast<std::int64_t>(s.f_bavail / 2000) * static_cast<std::int64_t>(s.f_frsize / 512);
}

std::optional<QString> SystemHostInfo::HostName() {
    const QString name = StationHostName();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

SystemHostInfo::SystemHostInfo() : door_(std::make_shared<Door>()) {}

SystemHostInfo::~SystemHostInfo() {
    std::lock_guard lock(door_->lock);
    door_->open = false;
}

void SystemHostInfo::Resolve(const QString& name, std::function<void(bool)> done) {
    // A thread of its own rather than Qt's look-up pool, which the
    // application waits for when it ends: quitting never waits for a name
    // server. The answer is queued to the application object; once this
    // object is gone (the program ending) it is dropped.
    std::thread([name, door = door_, done = std::move(done)]() mutable {
        QElapsedTimer timer;
        timer.start();
        const QHostInfo answer = QHostInfo::fromName(name);
        const bool resolved = answer.error() == QHostInfo::NoError;
        const QString why = resolved ? QStringLiteral("found") : answer.errorString();
        const qint64 ms = timer.elapsed();
        // Posted while the door is held open, so never to an application
        // that is being torn down.
        std::lock_guard lock(door->lock);
        QCoreApplication* app = QCoreApplication::instance();
        if (!door->open || !app) return;
        QMetaObject::invokeMethod(
            app,
            [name, resolved, why, ms, done = std::move(done)] {
                qCInfo(zorvApp) << "host name" << name << "looked up in" << ms << "ms:" << why;
                done(resolved);
            },
            Qt::QueuedConnection);
    }).detach();
}

namespace {

std::optional<QByteArray> ReadWhole(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    return f.readAll();
}

bool WriteWhole(const QString& path, const QByteArray& bytes) {
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

QByteArray Sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The program image in the start folder: the installed one when there is
// none, or when the one there is what an earlier installation put there
// (its checksum is kept beside it); an image put there by hand (a real
// amplifier's, from its maker) stays.
void PlaceProgramImage(const QString& installed, const QString& start) {
    const std::optional<QByteArray> image = ReadWhole(installed);
    if (!image) return;
    const QString target = start + QStringLiteral("/zorv88V2.bin");
    const QString mark = start + QStringLiteral("/.zorv88V2.bin.installed");
    const QByteArray sum = Sha256Hex(*image);
    const std::optional<QByteArray> current = ReadWhole(target);
    if (current && *current != *image) {
        const std::optional<QByteArray> placed = ReadWhole(mark);
        if (!placed || placed->trimmed() != Sha256Hex(*current)) {
            qCInfo(zorvApp) << "the start folder's own program image stays:" << target;
            return;
        }
    }
    if ((!current || *current != *image) && !WriteWhole(target, *image)) {
        qCWarning(zorvApp) << "the amplifier's program image could not be copied from" << installed << "to" << target;
        return;
    }
    if (ReadWhole(mark).value_or(QByteArray()).trimmed() != sum) WriteWhole(mark, sum + '\n');
}

}  // namespace

QString PrepareUserStartFolder(const QString& driveRoot, const QString& installedFiles) {
    const QString start = driveRoot + QStringLiteral("/C/ZORV88");
    QDir().mkpath(start);
    PlaceProgramImage(installedFiles + QStringLiteral("/zorv88V2.bin"), start);
    const PathMap paths(driveRoot, start);
    const std::optional<QByteArray> counter = ReadWhole(installedFiles + QStringLiteral("/MANZORV.TXT"));
    if (counter && !QFileInfo::exists(paths.ToHost(QStringLiteral("C:\\ZORVDAT\\ZORV88.DAT")))) {
        const QString target = paths.ToHost(QStringLiteral("C:\\ZORVDAT\\MANZORV.TXT"));
        QDir().mkpath(QFileInfo(target).path());
        if (!QFileInfo::exists(target) && !WriteWhole(target, *counter))
            qCWarning(zorvApp) << "the maintenance counter could not be put at" << target;
    }
    return start;
}

QString LastExamNumberFromFile(const QByteArray& bytes) {
    // Blank or NUL padding (older files were NUL-padded) is no part of the number.
    QByteArray b = bytes.left(10);
    while (!b.isEmpty() && (b.back() == ' ' || b.back() == '\0')) b.chop(1);
    while (!b.isEmpty() && (b.front() == ' ' || b.front() == '\0')) b.remove(0, 1);
    return Cp1252Decode(b);
}

StartUp::StartUp(Workstation& ws, const ConfigStore& store, AmplifierConnection& connection, DiskSpace& disk,
                 HostInfo& host)
    : ws_(ws), store_(store), connection_(connection), disk_(disk), host_(host) {}

StartUpOutcome StartUp::Run(const StartUpUi& ui) {
    ErrorDisplay& errors = ws_.services.errors;
    auto text = [this](int n) { return ws_.texts.Text(n); };
    ws_.texts.Select(PortugueseTexts());

    // Folders: TMP in the start folder, C:\ZORVDAT and its exam folder.
    for (const char* folder : {"TMP", "C:\\ZORVDAT", "C:\\ZORVDAT\\EXAMES"})
        QDir().mkpath(ws_.paths.ToHost(QString::fromLatin1(folder)));

    store_.Load(ws_.config);
    ws_.texts.Select(TextsForLanguage(ws_.config.Idioma));

    // The amplifier, its program, and the splash meanwhile.
    connection_.BringUp(ui.showSplash);
    if (ui.hideSplash) ui.hideSplash();

    auto readFile = [this](const char* windowsPath, qint64 max) {
        QFile f(ws_.paths.ToHost(QString::fromLatin1(windowsPath)));
        return f.open(QIODevice::ReadOnly) ? f.read(max) : QByteArray();
    };
    // PROTPROG.DAT and PRPRGBIC.DAT over the built-in defaults; missing files are silent.
    LoadProgrammedProtocols(ws_.protocols, ws_.paths);

    SetFieldBytes(ws_.config.Versao, "VS 6");
    if (!store_.Save(ws_.config)) qCWarning(zorvApp) << "configuration could not be written";
    ws_.protocol.Beep(false);

    const std::int64_t units = disk_.FreeUnits(ws_.paths.StartDir());
    if (units < kMinimumFreeUnits) {
        errors.ShowErrorMessage(text(31));
        return {false, 0};
    }

    ws_.config.Bip = 0;
    ws_.exam.qrsBeep.store(false);
    ws_.leads = LeadDisplayState{};
    if (ws_.config.ControleEsteira != 0) ws_.protocol.SetErgometerPortSpeed(ws_.config.TipoEsteira);

    const int model = ws_.config.TipoEsteira;
    if (model == 0 || model == 4 || model == 5) ReadMaintenanceCounter();

    lastExamNumber = LastExamNumberFromFile(readFile("C:\\ZORVDAT\\SANEXAME.TXT", 10));

    if (const auto name = host_.HostName()) {
        SetFieldText(ws_.config.NomeHost, *name);
        // The start goes on while the name is looked up.
        Workstation* ws = &ws_;
        host_.Resolve(*name, [ws](bool resolved) {
            if (!resolved) ws->services.errors.ShowErrorMessage(ws->texts.Text(659));
        });
    } else {
        errors.ShowErrorMessage(text(658));
    }
    qCInfo(zorvApp) << "start-up done; free space" << units << "units";
    return {true, 0};
}

void StartUp::ReadMaintenanceCounter() {
    ErrorDisplay& errors = ws_.services.errors;
    QFile f(ws_.paths.ToHost(QStringLiteral("C:\\ZORVDAT\\MANZORV.TXT")));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        errors.ShowErrorMessage(ws_.texts.Text(27));
        return;
    }
    long* values[3] = {&maintenance.warningLevel, &maintenance.lockLevel, &maintenance.examCount};
    for (long* v : values) {
        const QByteArray line = f.readLine(20);
        if (line.isEmpty()) {
            errors.ShowErrorMessage(ws_.texts.Text(27));
            continue;
        }
        *v = LenientToLong(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
    }
}

}  // namespace zorv
