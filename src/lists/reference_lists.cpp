#include "lists/reference_lists.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "common/cp1252.h"
#include "common/error_display.h"
#include "common/paths.h"
#include "common/record_file.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

constexpr ReferenceListInfo kInfo[kReferenceListCount] = {
    {"convenio", "C:\\ZORVDAT\\CONVENIO.TXT", 15, 900},
    {"medicamentos", "C:\\ZORVDAT\\MEDICAM.TXT", 20, 1000},
    {"indicantes", "C:\\ZORVDAT\\INDICA.TXT", 40, 1600},
    {"responsaveis", "RESPONS.TXT", 35, 1400},
    {"ritmos", "RITMOS.TXT", 20, 400},
};

// The built-in rhythms: Sinusal, Taquicardia Sinusal, Juncional.
constexpr int kBuiltInRhythmTexts[] = {42, 43, 44};

QString ErrnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

const ReferenceListInfo& InfoOf(ReferenceList list) { return kInfo[static_cast<int>(list)]; }

QStringList SplitListFile(const QByteArray& bytes) {
    QStringList lines;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        const bool ended = end >= 0;
        if (!ended) end = bytes.size();
        qsizetype stop = end;
        if (stop > start && bytes[stop - 1] == '\r') --stop;
        // A last line without a line end counts when it holds anything.
        if (ended || stop > start)
            lines.append(Cp1252Decode(bytes.constData() + start, static_cast<std::size_t>(stop - start)));
        start = end + 1;
    }
    return lines;
}

QStringList ParseListFile(const QByteArray& bytes, int entryLength) {
    QStringList entries = SplitListFile(bytes);
    for (QString& e : entries) e.truncate(entryLength);
    return entries;
}

QByteArray EncodeListFile(const QStringList& lines) {
    QByteArray out;
    for (const QString& line : lines) {
        out += Cp1252Encode(line);
        out += "\r\n";
    }
    return out;
}

QStringList EditorLines(const QString& text) {
    if (text.isEmpty()) return {};
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QChar(0x2029), QLatin1Char('\n'));  // paragraph and line separators of rich text
    t.replace(QChar(0x2028), QLatin1Char('\n'));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (t.endsWith(QLatin1Char('\n'))) t.chop(1);
    return t.split(QLatin1Char('\n'));
}

QList<int> TooLongLines(const QStringList& lines, int entryLength) {
    QList<int> out;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].size() > entryLength) out.append(i);
    return out;
}

int MemoLength(const QString& text) {
    return static_cast<int>(text.size() + text.count(QLatin1Char('\n')) + text.count(QChar(0x2029)));
}

int ReferenceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant ReferenceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= entries_.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return entries_[index.row()];
    return {};
}

void ReferenceListModel::SetEntries(const QStringList& entries) {
    beginResetModel();
    entries_ = entries;
    endResetModel();
}

ReferenceLists::ReferenceLists(const PathMap& paths, const UiTextTable& texts) : paths_(paths), texts_(texts) {
    for (ReferenceList list : kAllReferenceLists) models_[Index(list)] = new ReferenceListModel(&owner_);
    // What a list holds before its file was ever read: the medication list
    // offers "AAS", the rhythm list its built-in rhythms, the others nothing.
    fileEntries_[Index(ReferenceList::Medicamentos)] = {QStringLiteral("AAS")};
    for (ReferenceList list : kAllReferenceLists) Model(list).SetEntries(WithBuiltIns(list, fileEntries_[Index(list)]));
}

QString ReferenceLists::HostPath(ReferenceList list) const {
    return paths_.ToHost(QString::fromLatin1(InfoOf(list).windowsPath));
}

QStringList ReferenceLists::BuiltInRhythms() const {
    QStringList out;
    for (int n : kBuiltInRhythmTexts) out.append(texts_.Text(n));
    return out;
}

QStringList ReferenceLists::WithBuiltIns(ReferenceList list, const QStringList& fileEntries) const {
    if (list != ReferenceList::Ritmos) return fileEntries;
    return BuiltInRhythms() + fileEntries;
}

void ReferenceLists::LoadAll() {
    for (ReferenceList list : kAllReferenceLists) Refill(list);
}

bool ReferenceLists::Refill(ReferenceList list) {
    QFile f(HostPath(list));
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) return false;
    fileEntries_[Index(list)] = ParseListFile(bytes, InfoOf(list).entryLength);
    Model(list).SetEntries(WithBuiltIns(list, fileEntries_[Index(list)]));
    return true;
}

void ReferenceLists::RetranslateBuiltIns() {
    Model(ReferenceList::Ritmos)
        .SetEntries(WithBuiltIns(ReferenceList::Ritmos, fileEntries_[Index(ReferenceList::Ritmos)]));
}

std::optional<QStringList> ReferenceLists::EditorStart(ReferenceList list, ErrorDisplay& errors) {
    const QString path = HostPath(list);
    if (!QFileInfo::exists(path)) return memo_[Index(list)];
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        errors.ShowErrorMessage(ListFileReadErrorText(texts_, path, f.errorString()));
        return std::nullopt;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        errors.ShowErrorMessage(ListFileReadErrorText(texts_, path, f.errorString()));
        return std::nullopt;
    }
    memo_[Index(list)] = SplitListFile(bytes);
    return memo_[Index(list)];
}

bool ReferenceLists::Save(ReferenceList list, const QStringList& lines, ErrorDisplay& errors) {
    memo_[Index(list)] = lines;
    const QString path = HostPath(list);
    errno = 0;
    if (!WriteFileAtomically(path, EncodeListFile(lines))) {
        const int error = errno ? errno : EIO;
        errors.ShowErrorMessage(ListFileCreateErrorText(texts_, path, ErrnoText(error)));
        return false;
    }
    Refill(list);
    return true;
}

bool ListTextsAreSpanish(const UiTextTable& texts) {
    if (auto* current = dynamic_cast<const CurrentUiTexts*>(&texts)) return &current->Table() == &SpanishTexts();
    return &texts == &SpanishTexts();
}

QString ListFileCreateErrorText(const UiTextTable& texts, const QString& path, const QString& reason) {
    return ListTextsAreSpanish(texts) ? QStringLiteral("No se pudo crear el archivo \"%1\". %2").arg(path, reason)
                                      : QStringLiteral("Não foi possível criar o arquivo \"%1\". %2").arg(path, reason);
}

QString ListFileReadErrorText(const UiTextTable& texts, const QString& path, const QString& reason) {
    return ListTextsAreSpanish(texts) ? QStringLiteral("No se pudo leer el archivo \"%1\". %2").arg(path, reason)
                                      : QStringLiteral("Não foi possível ler o arquivo \"%1\". %2").arg(path, reason);
}

QString ListUnstorableText(const UiTextTable& texts, const QString& characters) {
    return ListTextsAreSpanish(texts)
               ? QStringLiteral("La lista contiene caracteres que no se pueden grabar: %1").arg(characters)
               : QStringLiteral("A lista contém caracteres que não podem ser gravados: %1").arg(characters);
}

QString ListTooLongQuestionText(const UiTextTable& texts, const QStringList& lines, const QList<int>& tooLong,
                                int entryLength) {
    constexpr int kShown = 5;
    QStringList shown;
    for (int i = 0; i < tooLong.size() && i < kShown; ++i) {
        const QString& line = lines[tooLong[i]];
        shown.append(
            QStringLiteral("%1: %2 | %3").arg(tooLong[i] + 1).arg(line.left(entryLength), line.mid(entryLength)));
    }
    if (tooLong.size() > kShown) shown.append(QStringLiteral("…"));
    const bool es = ListTextsAreSpanish(texts);
    const QString head =
        tooLong.size() == 1
            ? (es ? QStringLiteral("Una línea tiene más de %1 caracteres; la lista la mostrará cortada en la barra:")
                  : QStringLiteral("Uma linha tem mais de %1 caracteres; a lista a mostrará cortada na barra:"))
            : (es ? QStringLiteral("%2 líneas tienen más de %1 caracteres; la lista las mostrará cortadas en la barra:")
                  : QStringLiteral("%2 linhas têm mais de %1 caracteres; a lista as mostrará cortadas na barra:"));
    const QString tail =
        es ? QStringLiteral("¿Grabar las líneas cortadas?") : QStringLiteral("Gravar as linhas cortadas?");
    QString headText = head.arg(entryLength);
    if (tooLong.size() != 1) headText = headText.arg(tooLong.size());
    return headText + QStringLiteral("\n\n") + shown.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + tail;
}

}  // namespace zorv
