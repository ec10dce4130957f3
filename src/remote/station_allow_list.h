#pragma once
// The remote stations the clinic allows to watch an exam. The list is a
// text file beside the configuration, C:\ZORVDAT\ESTACOES.TXT: one IPv4 or
// IPv6 address ("192.168.0.20") or subnet ("192.168.0.0/24") a line, CR LF
// or LF; blank lines and lines starting with '#' are skipped. A station
// whose address no entry covers is refused. With no file, or a file without
// a valid entry, only the workstation itself (loopback) is allowed: the
// stream carries the patient's name and ECG.
//
// Threads: a list is a value; load it on any thread, then copy it where it
// is used.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace zorv {

class PathMap;

constexpr const char* kStationListFile = "C:\\ZORVDAT\\ESTACOES.TXT";

class StationAllowList {
  public:
    // Parses the file's bytes; lines that name no address or subnet are
    // collected in InvalidLines (1-based numbers with their text).
    static StationAllowList Parse(const QByteArray& bytes);
    // Reads the file of a workstation; a missing or unreadable file is the
    // empty list.
    static StationAllowList Load(const PathMap& paths);

    bool Allows(const QHostAddress& peer) const;
    bool Empty() const { return subnets_.isEmpty(); }
    int Size() const { return static_cast<int>(subnets_.size()); }
    const QStringList& InvalidLines() const { return invalid_; }

  private:
    QList<QPair<QHostAddress, int>> subnets_;
    QStringList invalid_;
};

// One line of the list: an address or a subnet it accepts, after trimming.
bool IsStationEntry(const QString& line);

}  // namespace zorv
