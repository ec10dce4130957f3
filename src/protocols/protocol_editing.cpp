#include "protocols/protocol_editing.h"

#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace zorv {
namespace {

int IndexOrNone(int index, int entries) { return index >= 0 && index < entries ? index : -1; }

QString Printf(const char* format, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return QString::fromLatin1(buf);
}

}  // namespace

QStringList TreadmillSpeedList(int treadmillModel, bool kmh) {
    const int entries = treadmillModel == 6 ? 172 : treadmillModel > 4 ? 135 : 85;
    QStringList out;
    for (int k = 0; k < entries; ++k) out << (kmh ? Printf("%.1f", 2.4 + 0.160935 * k) : Printf("%.1f", 1.5 + 0.1 * k));
    return out;
}

QStringList GradeList() {
    QStringList out;
    for (int k = 0; k <= 52; ++k) out << Printf("%04.1f", k / 2.0);
    return out;
}

QStringList DurationList() {
    QStringList out;
    for (int k = 0; k < 19; ++k) out << Printf("%.1f", (k + 1) / 2.0);
    return out;
}

TreadmillRows RowsOf(const ProgrammedProtocol& p, int speedEntries) {
    TreadmillRows r;
    r.name = Cp1252Decode(FieldBytes(p.Nome + 5, sizeof p.Nome - 5));
    for (std::size_t i = 0; i < 15; ++i) {
        r.speed[i] = IndexOrNone(p.Velocidade[i] - 15, speedEntries);
        r.grade[i] = IndexOrNone(p.Inclinacao[i], 53);
        r.duration[i] = IndexOrNone(p.Duracao[i] - 1, 19);
    }
    return r;
}

std::array<bool, 15> RowsBeyondLists(const ProgrammedProtocol& p, int speedEntries) {
    std::array<bool, 15> beyond{};
    for (std::size_t i = 0; i < 15; ++i)
        beyond[i] = p.Velocidade[i] - 15 >= speedEntries || p.Inclinacao[i] > static_cast<int>(GradeList().size()) - 1;
    return beyond;
}

void StoreRows(const TreadmillRows& rows, ProgrammedProtocol& p) {
    SetFieldBytes(p.Nome, "PROG_" + Cp1252Encode(rows.name.left(19)).toStdString());
    for (std::size_t i = 0; i < 15; ++i) {
        p.Velocidade[i] = static_cast<std::int16_t>(rows.speed[i] + 15);  // none: 14
        p.Inclinacao[i] = static_cast<std::int16_t>(rows.grade[i]);       // none: -1
        p.Duracao[i] = static_cast<std::int16_t>(rows.duration[i] + 1);   // none: 0
    }
}

CycleRows RowsOf(const ProgrammedCycleProtocol& p) {
    CycleRows r;
    r.name = Cp1252Decode(FieldBytes(p.Nome + 5, sizeof p.Nome - 5));
    for (std::size_t i = 0; i < 15; ++i) {
        r.load[i] = QString::number(p.Potencia[i]);
        r.duration[i] = IndexOrNone(p.Duracao[i] - 1, 19);
    }
    return r;
}

void StoreRows(const CycleRows& rows, ProgrammedCycleProtocol& p) {
    SetFieldBytes(p.Nome, "PROB_" + Cp1252Encode(rows.name.left(19)).toStdString());
    for (std::size_t i = 0; i < 15; ++i) {
        QString digits;
        for (const QChar c : rows.load[i])
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;
        p.Potencia[i] = static_cast<std::int16_t>(std::min(digits.left(5).toInt(), 32767));
        p.Duracao[i] = static_cast<std::int16_t>(rows.duration[i] + 1);
    }
}

OtherExamRows RowsOf(const OtherExamProtocol& p) {
    OtherExamRows r;
    r.title = FieldText(p.Titulo);
    for (std::size_t i = 0; i < 15; ++i) {
        r.text[i] = FieldText(p.Estagio[i]);
        r.duration[i] = IndexOrNone(p.Duracao[i] - 1, 19);
    }
    return r;
}

void StoreRows(const OtherExamRows& rows, OtherExamProtocol& p) {
    SetFieldText(p.Titulo, rows.title.left(40));
    for (std::size_t i = 0; i < 15; ++i) {
        SetFieldText(p.Estagio[i], rows.text[i].left(12));
        p.Duracao[i] = static_cast<std::int16_t>(rows.duration[i] + 1);
    }
}

LibraryEditing::LibraryEditing(ProtocolLibrary library, ErrorDisplay& errors, const UiTextTable& texts)
    : library_(std::move(library)), errors_(errors), texts_(texts), entries_(library_.List()) {}

bool LibraryEditing::Select(const QString& ident, void* work) {
    if (ident.isEmpty() || ident == loaded_) return false;
    if (!library_.Read(ident, work)) return false;
    loaded_ = ident;
    return true;
}

LibraryEditing::SaveOutcome LibraryEditing::Save(const QString& ident, const std::function<const void*()>& takeRows) {
    if (!ident.isEmpty() && library_.FilePath(ident).isEmpty()) {
        errors_.ShowErrorMessage(texts_.Text(374));
        return SaveOutcome::Refused;
    }
    const void* work = takeRows();
    if (ident.isEmpty()) return SaveOutcome::NoIdentifier;
    switch (library_.Write(ident, work)) {
        case ProtocolLibrary::SaveResult::Empty: return SaveOutcome::NoIdentifier;
        case ProtocolLibrary::SaveResult::Refused:
            errors_.ShowErrorMessage(texts_.Text(374));
            return SaveOutcome::Refused;
        case ProtocolLibrary::SaveResult::Failed:
            errors_.ShowErrorMessage(texts_.Text(375));
            return SaveOutcome::Failed;
        case ProtocolLibrary::SaveResult::Created:
        case ProtocolLibrary::SaveResult::Saved:
            break;
    }
    // The list shows what is on disk (a file written under another spelling
    // of the name replaced that file).
    entries_ = library_.List();
    loaded_ = ident;
    return SaveOutcome::Written;
}

bool LibraryEditing::Delete(const QString& selected) {
    if (selected.isEmpty()) {
        errors_.ShowErrorMessage(texts_.Text(373));
        return false;
    }
    library_.Remove(selected);
    entries_ = library_.List();
    loaded_.clear();
    return !entries_.contains(selected);
}

}  // namespace zorv
