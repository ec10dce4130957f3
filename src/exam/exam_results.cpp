#include "exam/exam_results.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/record_file.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

constexpr int kTextPreExercise = 294;  // "PRÉ ESFORÇO"
constexpr int kTextRecovery = 293;     // "RECUPERAÇÃO"
constexpr int kTextRest = 292;         // "REPOUSO"

std::string Bytes(const QString& text) {
    const QByteArray b = Cp1252Encode(text);
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

std::string Printf(const char* format, auto... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

// Phase label of a data point for a phase; nullopt where the label stays as found.
std::optional<std::string> PhaseLabel(int phase, const QString& stageLabel, const UiTextTable& texts) {
    switch (phase) {
        case kPhasePreExercise: return Bytes(texts.Text(kTextPreExercise));
        case kPhaseExercise: return Bytes(stageLabel);
        case kPhaseRecovery: return Bytes(texts.Text(kTextRecovery));
        default: return std::nullopt;
    }
}

int NewestSnapshot(const ExamResults& r) { return r.NumRegistros - 1; }

}  // namespace

// ---- data points -----------------------------------------------------------

DataPoint::DataPoint(ExamResults& r, int k) : r_(&r), k_(k), i_(k >= kPrimaryDataPoints ? k - kPrimaryDataPoints : k) {}

char (&DataPoint::Fase())[14] { return InExtraArrays() ? r_->GrafFase2[i_] : r_->GrafFase[i_]; }
char (&DataPoint::Min())[3] { return InExtraArrays() ? r_->GrafMin2[i_] : r_->GrafMin[i_]; }
char (&DataPoint::Seg())[3] { return InExtraArrays() ? r_->GrafSeg2[i_] : r_->GrafSeg[i_]; }
char (&DataPoint::FC())[4] { return InExtraArrays() ? r_->GrafFC2[i_] : r_->GrafFC[i_]; }
char (&DataPoint::PS())[4] { return InExtraArrays() ? r_->GrafPS2[i_] : r_->GrafPS[i_]; }
char (&DataPoint::PD())[4] { return InExtraArrays() ? r_->GrafPD2[i_] : r_->GrafPD[i_]; }
int DataPoint::Ecg() const { return InExtraArrays() ? r_->GrafECG2[i_] : r_->GrafECG[i_]; }
void DataPoint::SetEcg(int snapshot) {
    (InExtraArrays() ? r_->GrafECG2[i_] : r_->GrafECG[i_]) = static_cast<std::int16_t>(snapshot);
}
std::uint8_t DataPoint::Alterado() const { return InExtraArrays() ? r_->GrafAlterado2[i_] : r_->GrafAlterado[i_]; }
void DataPoint::SetAlterado(std::uint8_t mark) { (InExtraArrays() ? r_->GrafAlterado2[i_] : r_->GrafAlterado[i_]) = mark; }

void DataPoint::CopyFrom(DataPoint o) {
    std::memcpy(Fase(), o.Fase(), sizeof Fase());
    std::memcpy(Min(), o.Min(), sizeof Min());
    std::memcpy(Seg(), o.Seg(), sizeof Seg());
    std::memcpy(FC(), o.FC(), sizeof FC());
    std::memcpy(PS(), o.PS(), sizeof PS());
    std::memcpy(PD(), o.PD(), sizeof PD());
    SetEcg(o.Ecg());
    SetAlterado(o.Alterado());
}

void DataPoint::Clear() {
    std::memset(Fase(), 0, sizeof Fase());
    std::memset(Min(), 0, sizeof Min());
    std::memset(Seg(), 0, sizeof Seg());
    std::memset(FC(), 0, sizeof FC());
    std::memset(PS(), 0, sizeof PS());
    std::memset(PD(), 0, sizeof PD());
    SetEcg(-1);
    SetAlterado(0);
}

// ---- resets ----------------------------------------------------------------

void ResetExamResults(ExamResults& r, ExamKind kind, bool freeFormatModel) {
    auto clearIntervals = [&r] {
        r.SegmentoP[0] = 0;
        r.SegmentoPR[0] = 0;
        r.SegmentoQRS[0] = 0;
        r.SegmentoQT[0] = 0;
    };
    auto clearTexts = [&r] {
        r.TxtParCli[0] = 0;
        r.TxtECGRep[0] = 0;
        r.TxtEsforco[0] = 0;
        r.TxtRecuperacao[0] = 0;
        r.TxtConCom[0] = 0;
    };
    switch (kind) {
        case kExerciseTest:
            r.NumGraf = 0;
            clearIntervals();
            r.Angina = r.HICCDig = r.HistDor = r.Diabetes = r.Hipercol = r.Fumo = r.Estrogeno = -1;
            clearTexts();
            std::memset(r.RegistroExcluido, 0, sizeof r.RegistroExcluido);
            r.TipoRelatorio = freeFormatModel ? 2 : 0;
            break;
        case kRestingEcg:
            clearIntervals();
            r.NumGraf = 0;
            r.TipoRelatorio = 2;
            break;
        case kOtherExam:
            clearTexts();
            r.TipoRelatorio = 2;
            break;
    }
    r.NumRegistros = 0;
}

// ---- snapshot labels -------------------------------------------------------

QString SnapshotLabelText(const ExamMoment& m, const UiTextTable& texts) {
    std::string s;
    if (m.phase == kPhaseRest)
        s = Bytes(texts.Text(kTextRest)) + Printf("     - %02d:%02d", m.minutes, m.seconds);
    else if (m.phase == kPhaseRecovery)
        s = Bytes(texts.Text(kTextRecovery)) + Printf(" - %02d:%02d", m.minutes, m.seconds);
    else
        s = Printf("%-13.13s- %02d:%02d", Bytes(m.stageLabel).c_str(), m.minutes, m.seconds);
    return Cp1252Decode(s);
}

QString SnapshotLabelFromTexts(int phase, const QString& stageLabel, const QByteArray& minutes,
                               const QByteArray& seconds, const UiTextTable& texts) {
    const std::string mm(minutes.constData(), static_cast<std::size_t>(minutes.size()));
    const std::string ss(seconds.constData(), static_cast<std::size_t>(seconds.size()));
    std::string s;
    if (phase == kPhaseRest)
        s = Bytes(texts.Text(kTextRest)) + Printf("     - %-2.2s:%-2.2s", mm.c_str(), ss.c_str());
    else if (phase == kPhaseRecovery)
        s = Bytes(texts.Text(kTextRecovery)) + Printf(" - %-2.2s:%-2.2s", mm.c_str(), ss.c_str());
    else
        s = Printf("%-13.13s- %-2.2s:%-2.2s", Bytes(stageLabel).c_str(), mm.c_str(), ss.c_str());
    return Cp1252Decode(s);
}

bool SetSnapshotLabel(ExamResults& r, int n, const ExamMoment& m, const UiTextTable& texts) {
    if (n < 0 || n >= kMaxLabelledSnapshots) return false;
    SetFieldBytes(r.RotuloRegistro[n], Bytes(SnapshotLabelText(m, texts)));
    return true;
}

bool IsSnapshotExcluded(const ExamResults& r, int n) {
    return n >= 0 && n < kMaxLabelledSnapshots && r.RegistroExcluido[n] == kMarkU;
}
void SetSnapshotExcluded(ExamResults& r, int n, bool excluded) {
    if (n >= 0 && n < kMaxLabelledSnapshots) r.RegistroExcluido[n] = excluded ? kMarkU : 0;
}
void MarkDataPointEdited(ExamResults& r, int k) {
    if (k >= 0 && k < r.NumGraf && k < kMaxDataPoints) DataPoint(r, k).SetAlterado(kMarkU);
}

// ---- appending -------------------------------------------------------------

bool AppendDataPoint(ExamResults& r, const ExamHeader& h, const ExamMoment& m, bool linkEcg,
                     const SnapshotPhase& newest, const UiTextTable& texts, const std::function<void()>& save) {
    if (h.Tipo != kExerciseTest) return false;
    const int k = r.NumGraf;
    if (m.phase == kPhasePreExercise && k >= 1) {
        // The pre-exercise phase keeps one point, refreshed by each print.
        if (k != 1 || !linkEcg) return false;
        DataPoint p(r, 0);
        SetFieldBytes(p.Min(), Printf("%-.02d", m.minutes));
        SetFieldBytes(p.Seg(), Printf("%-.02d", m.seconds));
        SetFieldBytes(p.FC(), Printf("%3d", m.heartRate));
        SetFieldBytes(p.PS(), Bytes(m.ps));
        SetFieldBytes(p.PD(), Bytes(m.pd));
        p.SetEcg(NewestSnapshot(r));
        p.SetAlterado(0);
        if (save) save();
        return true;
    }
    if (k < 0 || k >= kMaxDataPoints) return false;
    DataPoint p(r, k);
    const bool extra = p.InExtraArrays();
    // Points 32-39 take the phase and pressures of the newest snapshot.
    const int phase = extra ? newest.phase : m.phase;
    if (const auto label = PhaseLabel(phase, m.stageLabel, texts)) SetFieldBytes(p.Fase(), *label);
    SetFieldBytes(p.Min(), Printf("%-.02d", m.minutes));
    SetFieldBytes(p.Seg(), Printf("%-.02d", m.seconds));
    SetFieldBytes(p.FC(), Printf("%3d", m.heartRate));
    SetFieldBytes(p.PS(), Bytes(extra ? newest.ps : m.ps));
    SetFieldBytes(p.PD(), Bytes(extra ? newest.pd : m.pd));
    p.SetEcg(linkEcg ? NewestSnapshot(r) : -1);
    p.SetAlterado(0);
    r.NumGraf = static_cast<std::int16_t>(k + 1);
    if (save) save();
    return true;
}

bool AppendDataPointFromSnapshot(ExamResults& r, const ExamHeader& h, const SnapshotHeaderValues& s,
                                 const UiTextTable& texts) {
    if (h.Tipo != kExerciseTest) return false;
    const int k = r.NumGraf;
    if (s.phase == kPhaseRest) return false;
    if (s.phase == kPhasePreExercise && k > 0) return false;
    if (k < 0 || k >= kMaxDataPoints) return false;
    DataPoint p(r, k);
    const auto view = [](const QByteArray& b) { return std::string_view(b.constData(), static_cast<std::size_t>(b.size())); };
    if (const auto label = PhaseLabel(s.phase, Cp1252Decode(view(s.label)), texts)) SetFieldBytes(p.Fase(), *label);
    SetFieldBytes(p.Min(), view(s.minutes));
    SetFieldBytes(p.Seg(), view(s.seconds));
    SetFieldBytes(p.FC(), view(s.heartRate));
    SetFieldBytes(p.PS(), view(s.ps));
    SetFieldBytes(p.PD(), view(s.pd));
    p.SetEcg(NewestSnapshot(r));
    p.SetAlterado(0);
    r.NumGraf = static_cast<std::int16_t>(k + 1);
    return true;
}

int RemoveBlankDataPoints(ExamResults& r) {
    int removed = 0;
    int i = 0;
    while (i < r.NumGraf && i < kPrimaryDataPoints) {
        char(&label)[14] = DataPoint(r, i).Fase();
        std::size_t len = FieldBytes(label).size();
        while (len > 0 && label[len - 1] == ' ') label[--len] = 0;
        if (len > 0) {
            ++i;
            continue;
        }
        const int n = std::min<int>(r.NumGraf, kMaxDataPoints);
        for (int j = i; j + 1 < n; ++j) DataPoint(r, j).CopyFrom(DataPoint(r, j + 1));
        DataPoint(r, n - 1).Clear();
        r.NumGraf = static_cast<std::int16_t>(n - 1);
        ++removed;
    }
    return removed;
}

// ---- files -----------------------------------------------------------------

bool ReadExamResults(const QString& path, ExamResults& r) {
    return ReadRecordFile(path, &r, sizeof r) == RecordReadStatus::Ok;
}

bool WriteExamResults(const QString& path, const ExamResults& r) {
    return WriteFileAtomically(path, reinterpret_cast<const char*>(&r), sizeof r);
}

}  // namespace zorv
