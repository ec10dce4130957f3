#pragma once
// Program start-up after the single-instance check: folders, configuration,
// amplifier and its program, protocol tables, disk space, maintenance
// counter, last exam number and host name, in that order, each failure
// reported and the start-up going on, except too little disk space. The
// host name's look-up is only started here; its failure is reported when
// the answer comes.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace zorv {

class AmplifierConnection;
class ConfigStore;
class Workstation;

// Free space of the drive holding a folder, in units of about 1 024 000
// bytes: (free blocks / 2000) x (block size / 512).
class DiskSpace {
  public:
    virtual ~DiskSpace() = default;
    virtual std::int64_t FreeUnits(const QString& hostFolder) = 0;
};
class SystemDiskSpace final : public DiskSpace {
  public:
    std::int64_t FreeUnits(const QString& hostFolder) override;
};

// The workstation's host name and its look-up. The look-up may wait for a
// name server (seconds when none answers), so it never blocks the caller:
// `done` runs later on the caller's thread, from its event loop.
class HostInfo {
  public:
    virtual ~HostInfo() = default;
    virtual std::optional<QString> HostName() = 0;
    virtual void Resolve(const QString& hostName, std::function<void(bool resolved)> done) = 0;
};
// Resolves on a thread of its own and hands the answer to the application's
// event loop.
// Its answers are dropped once it is destroyed (it lives in main() beside
// the application object).
class SystemHostInfo final : public HostInfo {
  public:
    SystemHostInfo();
    ~SystemHostInfo() override;
    std::optional<QString> HostName() override;
    void Resolve(const QString& hostName, std::function<void(bool resolved)> done) override;

  private:
    // Written by the destructor, read by the look-up threads, under `lock`.
    struct Door {
        std::mutex lock;
        bool open = true;
    };
    std::shared_ptr<Door> door_;
};

// What the start-up shows besides the error bar.
struct StartUpUi {
    std::function<void()> showSplash;
    std::function<void()> hideSplash;
};

// Maintenance counter of the maker's treadmills (MANZORV.TXT) as the
// start-up reads it: warning level, lock level, exam count. (The exam
// session keeps its own MaintenanceCounter; the names differ so that the
// two records never meet under one name in one program.)
struct MaintenanceLevels {
    long warningLevel = 0;
    long lockLevel = 100;
    long examCount = 0;
};

struct StartUpOutcome {
    bool proceed = true;  // false: the program ends with exitCode
    int exitCode = 0;
};

// The start folder of a program started without a start folder of its own
// (no --start-dir, no $ZORV88_ROOT): <driveRoot>/C/ZORV88, created when
// missing, with the files an installation gives it from `installedFiles`
// (the package's /usr/share/zorv88): the amplifier's program image when the
// folder has none, or has the one an earlier installation put there (an
// upgrade brings a new one; its checksum is kept in .zorv88V2.bin.installed),
// never over an image put there by hand (a real amplifier's, from its
// maker); and on a data root that has no configuration yet, the maintenance
// counter C:\ZORVDAT\MANZORV.TXT an installation leaves. Nothing is written
// outside the data root. A file that cannot be copied is logged and the
// start goes on (the amplifier's start-up then reports a missing image).
QString PrepareUserStartFolder(const QString& driveRoot, const QString& installedFiles);

// The last exam number from the bytes of SANEXAME.TXT: blanks and NULs
// around it are padding, so a file of blanks or NULs reads as empty.
QString LastExamNumberFromFile(const QByteArray& bytes);

class StartUp {
  public:
    StartUp(Workstation& ws, const ConfigStore& store, AmplifierConnection& connection, DiskSpace& disk,
            HostInfo& host);

    StartUpOutcome Run(const StartUpUi& ui);

    // What the start-up read, for the windows that use it later.
    MaintenanceLevels maintenance;
    QString lastExamNumber;  // SANEXAME.TXT, at most 10 characters

    static constexpr std::int64_t kMinimumFreeUnits = 50;

  private:
    void ReadMaintenanceCounter();
    Workstation& ws_;
    const ConfigStore& store_;
    AmplifierConnection& connection_;
    DiskSpace& disk_;
    HostInfo& host_;
};

}  // namespace zorv
