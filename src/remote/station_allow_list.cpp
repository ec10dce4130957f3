/*
 * Turns the station list's text into address and prefix pairs and checks a connecting peer against
 * them. Parse splits the bytes on LF and trims each line, so a CR LF ending loses its CR. It skips
 * blank lines and '#' comments and passes each remaining line to ParseEntry, which IsStationEntry
 * also uses. Load reads the file through the path map and hands the bytes to Parse.
 */
#include "remote/station_allow_list.h"

#include <QFile>

#include "common/paths.h"

namespace zorv {

namespace {

// A bare address becomes a subnet of full width, 32 bits for IPv4 and 128 for IPv6, so isInSubnet
// matches that address alone. With out null, the text is only checked.
bool ParseEntry(const QString& text, QPair<QHostAddress, int>* out) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    QPair<QHostAddress, int> subnet;
    if (t.contains(QLatin1Char('/'))) {
        subnet = QHostAddress::parseSubnet(t);
        // parseSubnet reports a malformed text with a null address and a negative prefix; either
        // one rejects the line.
        if (subnet.first.isNull() || subnet.second < 0) return false;
    } else {
        QHostAddress address;
        if (!address.setAddress(t)) return false;
        subnet = {address, address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32};
    }
    if (out) *out = subnet;
    return true;
}

}  // namespace

bool IsStationEntry(const QString& line) { return ParseEntry(line, nullptr); }

StationAllowList StationAllowList::Parse(const QByteArray& bytes) {
    StationAllowList list;
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = QString::fromLatin1(lines[i]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        QPair<QHostAddress, int> subnet;
        // Line numbers count every LF-split piece, blanks and comments included, so "3: foo" names
        // the file's third line.
        if (ParseEntry(line, &subnet))
            list.subnets_.append(subnet);
        else
            list.invalid_.append(QStringLiteral("%1: %2").arg(i + 1).arg(line));
    }
    return list;
}

StationAllowList StationAllowList::Load(const PathMap& paths) {
    QFile file(paths.ToHost(QString::fromLatin1(kStationListFile)));
    // A missing or unreadable file yields a list with no subnets, the same as a file whose lines
    // are all invalid.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return Parse(file.readAll());
}

bool StationAllowList::Allows(const QHostAddress& peer) const {
    // An IPv4 station seen through an IPv6 socket is checked as IPv4.
    QHostAddress address = peer;
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(v4);
    if (subnets_.isEmpty()) return address.isLoopback();
    for (const auto& subnet : subnets_)
        if (address.isInSubnet(subnet)) return true;
    return false;
}

}  // namespace zorv
