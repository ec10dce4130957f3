/*
 * Computes the exercise-test parameters from the header and results records, writes them back as
 * fitted fixed-width texts, and converts between those texts and the calculations form.
 * ComputeExerciseParameters runs numbered steps. Each later step reads the float already stored in
 * ExerciseParameters, so the order of steps matters and float rounding carries forward.
 * FormValuesAfterCompute turns those floats and the written record fields into form texts.
 * StoreFormValues parses edited texts back into the floats and rewrites the record. The label
 * functions show which formula the chosen ergometer, protocol and group select.
 */
#include "analysis/exercise_parameters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string_view>

#include "analysis/field_format.h"
#include "common/byte_record.h"
#include "common/ui_text.h"
#include "protocols/treadmill_protocols.h"

namespace zorv {

namespace {

// Indices into the current language's UiTextTable; fields are compared with the table's text, so a
// match depends on the language in use.
constexpr int kTextSedentary = 117;
constexpr int kTextFemale = 116;
constexpr int kTextFirstAptitude = 286;  // 286 "Excelente" ... 290 "Muito Baixa"
constexpr int kTextRecovery = 293;
constexpr int kTextPreExercise = 294;

// Parse a fixed-size char field's bytes with the lenient parsers; the field size N comes from the
// array type.
template <std::size_t N>
long FieldLong(const char (&field)[N]) {
    return LenientToLong(FieldBytes(field));
}
template <std::size_t N>
long double FieldReal(const char (&field)[N]) {
    return LenientToDouble(FieldBytes(field));
}

// Saturates instead of wrapping: 40000 becomes 32767 and -40000 becomes -32768.
std::int16_t ToInt16(long v) {
    return static_cast<std::int16_t>(
        std::clamp<long>(v, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

// Formats the value and fits the text to the field's N bytes through FitNumber before storing it.
template <std::size_t N>
void WriteNumber(char (&field)[N], double value, NumberFormat format) {
    SetFieldBytes(field, FitNumber(value, format, N));
}

// "%-4.0f" from 100 up and from -10 down, else the finer form.
NumberFormat SwitchAt100AndMinus10(double v, NumberFormat finer) {
    // For example, 99.5 and -9.9 keep the finer form, while 100 and -10 switch to four characters
    // with no decimals.
    return v >= 100 || v <= -10 ? NumberFormat{true, 4, 0} : finer;
}

constexpr NumberFormat kLeft2{true, 0, 2};       // "%-.02f"
constexpr NumberFormat kLeft1{true, 0, 1};       // "%-.01f"
constexpr NumberFormat kLeft5Whole{true, 5, 0};  // "%-5.0f"
constexpr NumberFormat kLeft4One{true, 4, 1};    // "%-4.1f"

NumberFormat VO2maxFormat(double v) { return NumberFormat{false, 0, v >= 100 ? 1 : 2}; }  // "%.02f" / "%.01f"

// Aptitude thresholds by decade (20-29 ... 60-69): women, men.
constexpr std::array<std::array<int, 4>, 5> kWomen{
    {{49, 38, 31, 24}, {45, 34, 28, 20}, {42, 31, 24, 17}, {38, 28, 21, 15}, {35, 24, 18, 13}}};
// Each row descends, so the first threshold the VO2max reaches picks the class; a value below the
// last threshold gives class 4.
constexpr std::array<std::array<int, 4>, 5> kMen{
    {{53, 43, 34, 25}, {49, 39, 31, 23}, {45, 36, 27, 20}, {43, 34, 25, 18}, {41, 31, 23, 16}}};

// A whole number fitted to 6 characters when its items were answered; otherwise an empty text.
QString ScoreText(long long value, bool written) {
    return written ? QString::fromStdString(FitWholeNumber(static_cast<long double>(value), 6)) : QString();
}

}  // namespace

// An exact comparison with the table's female text; any other Sexo text, including one from
// another language, counts as not female.
bool IsFemale(const ExamHeader& h, const UiTextTable& texts) { return FieldText(h.Sexo) == texts.Text(kTextFemale); }

CalculationDetail ComputeExerciseParameters(const ExamHeader& h, ExamResults& r, ExerciseParameters& p,
                                            const UiTextTable& texts) {
    CalculationDetail d;
    d.female = IsFemale(h, texts);
    d.sedentary = FieldText(h.Individuo) == texts.Text(kTextSedentary);
    const std::string_view protocol = FieldBytes(h.Protocolo);
    d.bruce = protocol == "Bruce";
    // Age and weight are clamped to ±99999 before narrowing to int. The cycle formula uses the
    // full real weight; cardiac output uses the integer weightKg.
    d.age = static_cast<int>(std::clamp<long>(FieldLong(h.Idade), -99999, 99999));
    d.weightKg = static_cast<int>(std::clamp<long>(FieldLong(h.Peso), -99999, 99999));
    const long double weight = FieldReal(h.Peso);
    const long double age = d.age;

    // 1. Duration and the integer copies of the rates and pressures.
    p.Tempo = static_cast<float>(static_cast<long double>(FieldLong(r.Durseg)) / 60 + FieldLong(r.Durmin));
    r.PSPreNum = ToInt16(FieldLong(r.PSPre));
    r.FreqMaxNum = ToInt16(FieldLong(r.FreqMax));
    r.PSmaxEsfNum = ToInt16(FieldLong(r.PSmaxEsf));
    const long double tempo = p.Tempo;

    // 2. ST term: depression counts in mm, elevation not at all.
    const long double st = FieldReal(r.STEsf);
    // For example, STEsf -1.5 gives s = 1.5, and +2 gives 0.
    d.stTerm = st < 0 ? -st : 0;
    const long double s = d.stTerm;

    // 3. Pressure score from the systolic rise.
    const int rise = r.PSmaxEsfNum - r.PSPreNum;
    // A rise of 45 gives 0, exactly 40 gives 1, 5 gives 4, and any fall in pressure gives 5.
    d.pressureScore = rise > 40 ? 0 : rise > 30 ? 1 : rise > 20 ? 2 : rise > 10 ? 3 : rise >= 0 ? 4 : 5;

    // 4. VO2max by ergometer, protocol and group.
    const long double v = r.VelMaxNum;
    const long double g = r.IncMaxNum;
    // Shared by treadmill protocols other than Bruce and RAMPA and by Bruce group 5; it uses the
    // stored integer speed and grade.
    const long double speedAndGrade = 1.8L * v * 26.8225L * (0.01L * g + 0.073L);
    // Kind 1 uses load and weight; kind 2 chooses by protocol; any other kind leaves VO2max
    // unchanged.
    if (r.TipoErgometro == 1) {
        const long double load = FieldReal(r.CargaMax);
        // Zero weight gives 0 rather than dividing; a load of 150 at 75 kg gives (1800 + 300) / 75
        // = 28.
        p.VO2max = weight != 0 ? static_cast<float>((12 * load + 300) / weight) : 0.0f;
    } else if (r.TipoErgometro == 2) {
        if (!d.bruce) {
            if (protocol == "RAMPA") {
                // RampaExercicio 0 and any other value use different coefficient sets.
                p.VO2max = static_cast<float>(h.RampaExercicio == 0 ? 2.68278645L * v + 3.5L + 0.482805L * v * g
                                                                    : 5.36396355L * v + 3.5L + 0.2414025L * v * g);
            } else {
                p.VO2max = static_cast<float>(speedAndGrade);
            }
        } else {
            // Groups 1-4 are linear in the duration: group 1 at 9 min gives 2.33 × 9 + 9.48 =
            // 30.45.
            switch (r.GrupoVO2) {
                case 1: p.VO2max = static_cast<float>(2.33L * tempo + 9.48L); break;
                case 2: p.VO2max = static_cast<float>(3.29L * tempo + 4.07L); break;
                case 3: p.VO2max = static_cast<float>(3.78L * tempo + 0.19L); break;
                case 4: p.VO2max = static_cast<float>(3.36L * tempo + 1.06L); break;
                case 5: p.VO2max = static_cast<float>(speedAndGrade); break;
                default: break;  // left as it was
            }
        }
    }
    // Read back from the float, so every later step uses the value as stored, not the long double
    // it came from.
    const long double vo2 = p.VO2max;

    // 5. Cardiac output and the Bruce-equivalent time by group.
    const long double w = d.weightKg;
    // Group 2 splits by sex, group 3 by activity class, and any other group uses one formula. Each
    // case also sets the Bruce-equivalent time that step 8 uses when the protocol is not Bruce.
    switch (r.GrupoDC) {
        case 2:
            p.DebitoCardiaco =
                static_cast<float>(d.female ? w * 0.001L * vo2 * 4.07L + 4.72L : w * 0.001L * vo2 * 5.9L + 3.1L);
            d.timeEquivalent = (vo2 - 9.48L) * 0.4291845493562232L;
            break;
        case 3:
            p.DebitoCardiaco =
                static_cast<float>(d.sedentary ? w * 0.001L * vo2 * 4.07L + 4.72L : w * 0.001L * vo2 * 4.6L + 5.31L);
            d.timeEquivalent = (vo2 - 1.06L) * 0.2976190476190476L;
            break;
        default:
            p.DebitoCardiaco = static_cast<float>(w * (0.001L * vo2) * 4.6L + 5.31L);
            // In the default group the equivalent time, not the cardiac output, depends on the
            // activity class.
            d.timeEquivalent = d.sedentary ? (vo2 - 4.07L) * 0.303951367781155L : (vo2 - 0.19L) * 0.2645502645502646L;
            break;
    }

    // 6. METs.
    p.METs = static_cast<float>(vo2 * 0.2857142857142857L);
    // For example, a VO2max of 35 gives 10 METs.
    const long double mets = p.METs;

    // 7. Double product and myocardial oxygen uptake.
    p.DuploProduto = static_cast<float>(static_cast<long double>(r.FreqMaxNum) * r.PSmaxEsfNum);
    // At 160 bpm and 200 mmHg the product is 32000, so MVO2 = 32000 × 0.0014 − 6.3 = 38.5.
    p.MVO2 = static_cast<float>(static_cast<long double>(p.DuploProduto) * 0.0014L - 6.3L);

    // 8. Duke-type score: Bruce minutes (or their equivalent) less ST and angina.
    const long double x = d.bruce ? tempo : d.timeEquivalent;
    // 9.5 min with s = 1 and Angina 1 gives 9.5 − 5 − 4 = 0.5, truncated to 0. An unanswered
    // Angina (-1) adds 4 here, but step 19 then leaves the text empty.
    d.duke = TruncTowardZero(x - 5 * s - 4 * static_cast<long double>(r.Angina));

    // 9. Veterans-type score.
    d.veterans = TruncTowardZero(5 * static_cast<long double>(r.HICCDig) + s + d.pressureScore - mets);

    // 10. Raxwal codes and score.
    RaxwalCodes& c = d.codes;
    const int hr = r.FreqMaxNum;
    // A higher maximal rate gives a lower code: 150 bpm falls below 160 and gets code 3; 220 and
    // above get 0.
    c.heartRate = hr < 100 ? 5 : hr < 130 ? 4 : hr < 160 ? 3 : hr < 190 ? 2 : hr < 220 ? 1 : 0;
    c.st = s > 2 ? 5 : s >= 1 ? 3 : 0;
    if (d.female)
        c.age = d.age > 65 ? 5 : d.age < 50 ? 0 : 3;
    else
        c.age = d.age > 55 ? 5 : d.age < 40 ? 0 : 3;
    c.estrogen = d.female ? (r.Estrogeno != 0 ? 5 : -5) : 0;
    // Any answer below 1, including -1 for unanswered, codes as 1 here and as 0 for exertional
    // angina. The score number therefore always exists, even when its text is suppressed.
    c.anginaHistory = r.HistDor > 1 ? 5 : r.HistDor < 1 ? 1 : 3;
    c.exertionalAngina = r.Angina > 1 ? 5 : r.Angina < 1 ? 0 : 3;
    c.hypercholesterolaemia = r.Hipercol != 0 ? 5 : 0;
    c.diabetes = r.Diabetes != 0 ? 5 : 0;
    c.smoking = r.Fumo != 0 ? 5 : 0;
    // The sexes weight the codes differently and use different items: hypercholesterolaemia counts
    // only for men, smoking and estrogen only for women.
    d.raxwal = d.female ? 4 * c.heartRate + 2 * c.st + 5 * c.age + 2 * c.anginaHistory + 2 * c.smoking +
                              2 * c.diabetes + 3 * c.exertionalAngina + c.estrogen
                        : 6 * c.heartRate + 5 * c.st + 4 * c.age + c.anginaHistory + c.hypercholesterolaemia +
                              c.diabetes + c.exertionalAngina;

    // 11. Systolic rise per MET.
    p.VariacaoPA = mets != 0 ? static_cast<float>(static_cast<long double>(rise) / mets) : 0.0f;

    // 12. Chronotropic deficit.
    p.FCPrevista = static_cast<float>(FieldReal(h.FCMaxima));
    const long double fcPrev = p.FCPrevista;
    // Predicted 170 and reached 153 give (170 − 153) × 100 / 170 = 10%.
    p.DeficitCronotropico = fcPrev != 0 ? static_cast<float>((fcPrev - r.FreqMaxNum) * 100 / fcPrev) : 0.0f;

    // 13. Left-ventricular functional deficit.
    p.DPPrevisto = static_cast<float>(36000 - 54 * age);
    const long double dpPrev = p.DPPrevisto;
    p.DeficitFuncionalVE =
        dpPrev != 0 ? static_cast<float>((dpPrev - static_cast<long double>(p.DuploProduto)) * 100 / dpPrev) : 0.0f;

    // 14. Predicted VO2 and functional aerobic impairment.
    const bool ramp = protocol.substr(0, 5) == "RAMPA";
    if (d.female)
        d.predictedVO2 = ramp ? (48 - 0.37L * age) * 1.11L : d.sedentary ? 41.2L - 0.343L * age : 44.4L - 0.343L * age;
    else
        d.predictedVO2 = ramp ? (60 - 0.55L * age) * 1.11L : d.sedentary ? 57.8L - 0.445L * age : 69.7L - 0.6142L * age;
    // A predicted 40 and a VO2max of 30 give 25%.
    p.FAIValor = d.predictedVO2 != 0 ? static_cast<float>((d.predictedVO2 - vo2) * 100 / d.predictedVO2) : 0.0f;

    // 15. Predicted MVO2 and myocardial aerobic impairment.
    d.predictedMVO2 = 44.1L - 0.0756L * age;
    p.MAIValor = d.predictedMVO2 != 0
                     ? static_cast<float>((d.predictedMVO2 - static_cast<long double>(p.MVO2)) * 100 / d.predictedMVO2)
                     : 0.0f;

    // 16. Functional class from the METs.
    const long long n = TruncTowardZero(1000 * mets);
    SetFieldBytes(r.GrupoFuncional, n >= 7000 ? "I   " : n >= 5000 ? "II  " : n >= 1600 ? "III " : "IV  ");

    // 17. Cardiorespiratory aptitude by decade and sex; blank outside 20-69.
    const int decade = d.age / 10;
    // Only ages 20-69 get a class. Outside them, both the functional class written at step 16 and
    // the aptitude are blanked, and aptitudeClass stays -1.
    if (decade >= 2 && decade <= 6) {
        const std::array<int, 4>& limits = (d.female ? kWomen : kMen)[static_cast<std::size_t>(decade - 2)];
        // Starts at the lowest class and takes the first threshold reached. A man of 45 uses row
        // {45, 36, 27, 20}, so a VO2max of 30 gives class 2.
        d.aptitudeClass = 4;
        for (int k = 0; k < 4; ++k) {
            if (vo2 >= limits[static_cast<std::size_t>(k)]) {
                d.aptitudeClass = k;
                break;
            }
        }
        SetFieldText(r.Aptidao, texts.Text(kTextFirstAptitude + d.aptitudeClass));
    } else {
        SetFieldBytes(r.GrupoFuncional, "     ");
        SetFieldBytes(r.Aptidao, "           ");
    }

    // 18. The parameter texts.
    WriteNumber(r.VO2max, p.VO2max, VO2maxFormat(p.VO2max));
    WriteNumber(r.METs, p.METs, kLeft2);
    WriteNumber(r.MVO2, p.MVO2, kLeft2);
    WriteNumber(r.DuploProduto, p.DuploProduto, kLeft5Whole);
    WriteNumber(r.DebitoCardiaco, p.DebitoCardiaco, kLeft1);
    WriteNumber(r.VariacaoPA, p.VariacaoPA, kLeft1);
    WriteNumber(r.DeficitCronotropico, p.DeficitCronotropico, kLeft1);
    WriteNumber(r.DeficitFuncionalVE, p.DeficitFuncionalVE, kLeft1);
    WriteNumber(r.FAI, p.FAIValor, SwitchAt100AndMinus10(p.FAIValor, kLeft4One));
    WriteNumber(r.MAI, p.MAIValor, SwitchAt100AndMinus10(p.MAIValor, kLeft4One));

    // 19. The score texts, empty when an item they need was not answered.
    const bool raxwalAnswered =
        d.female ? r.Angina >= 0 && r.Estrogeno >= 0 && r.Fumo >= 0 && r.Diabetes >= 0 && r.HistDor >= 0
                 : r.Angina >= 0 && r.Diabetes >= 0 && r.Hipercol >= 0 && r.HistDor >= 0;
    SetFieldText(r.ScoreDuke, ScoreText(d.duke, r.Angina >= 0));
    SetFieldText(r.ScoreVA, ScoreText(d.veterans, r.HICCDig >= 0));
    SetFieldText(r.ScoreRaxwal, ScoreText(d.raxwal, raxwalAnswered));
    return d;
}

int DistanceCoveredMetres(const ExamResults& r, const UiTextTable& texts) {
    // Only points 0-31 count; they all live in the primary arrays.
    const int end = std::clamp<int>(r.NumGraf, 0, kPrimaryDataPoints);
    const QString pre = texts.Text(kTextPreExercise);
    const QString recovery = texts.Text(kTextRecovery);
    auto outsideExercise = [&](int k) {
        const QString label = FieldText(r.GrafFase[k]);
        return label == pre || label == recovery;
    };
    // Skips leading pre-exercise and recovery points, then sums exercise points until the next
    // such point or the end.
    int k = 0;
    while (k < end && outsideExercise(k)) ++k;
    long double metres = 0;
    long previous = 0;
    for (; k < end && !outsideExercise(k); ++k) {
        // Speed in km/h from the label's first 3 characters ("2.7km/h"), or 4 ("12.9km/h").
        const QByteArray kmh = StageLabelToKmh(FieldText(r.GrafFase[k])).toLatin1();
        // The count is capped at the text's length, so a short label is read as far as it goes.
        const qsizetype digits = std::min<qsizetype>(kmh.size() > 2 && kmh[2] == '.' ? 4 : 3, kmh.size());
        const long double speed = LenientToDouble(std::string_view(kmh.constData(), static_cast<std::size_t>(digits)));
        // The point's elapsed time in seconds, from its minute and second fields.
        const long t = 60 * LenientToLong(FieldBytes(r.GrafMin[k])) + LenientToLong(FieldBytes(r.GrafSeg[k]));
        // Only forward steps add distance: 60 s at 2.7 adds 60 × 2.7 × 0.2777… = 45. A time that
        // goes back still becomes the new reference.
        if (t > previous) metres += (t - previous) * speed * 0.2777777777777778L;
        previous = t;
    }
    return static_cast<int>(TruncTowardZero(metres));
}

namespace {

// NaN or infinite values show as asterisks instead of a number.
QString Display(double value, NumberFormat f) {
    return std::isfinite(value) ? QString::fromStdString(FormatNumber(value, f)) : QStringLiteral("*****");
}

// FAI and MAI come back from the record text, so the form shows them as fitted to their fields.
template <std::size_t N>
double ReadBack(const char (&field)[N], float kept) {
    const std::string_view text = FieldBytes(field);
    // An overflow mark stands for the kept value, not for 0.
    return IsOverflowMark(text) ? kept : LenientToDouble(text);
}

// Form text is parsed from its Latin-1 bytes with the lenient parser.
double Number(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return LenientToDouble(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

}  // namespace

// Numbers use the form's own widths, which differ from the stored formats; class, aptitude and
// scores are copied from the record as steps 16-19 wrote them.
CalculationFormValues FormValuesAfterCompute(const ExamResults& r, const ExerciseParameters& p) {
    CalculationFormValues v;
    v.vo2max = Display(p.VO2max, {false, 5, p.VO2max >= 100 ? 1 : 2});
    v.mets = Display(p.METs, {false, 5, 2});
    v.mvo2 = Display(p.MVO2, {false, 5, 2});
    v.duploProduto = Display(p.DuploProduto, {true, 5, 0});
    v.debitoCardiaco = Display(p.DebitoCardiaco, {false, 4, 1});
    v.variacaoPA = Display(p.VariacaoPA, {false, 4, 1});
    v.deficitCronotropico = Display(p.DeficitCronotropico, {false, 4, 1});
    v.deficitFuncionalVE = Display(p.DeficitFuncionalVE, {false, 4, 1});
    v.fai = Display(ReadBack(r.FAI, p.FAIValor), {false, 5, 1});
    v.mai = Display(ReadBack(r.MAI, p.MAIValor), {false, 5, 1});
    v.grupoFuncional = FieldText(r.GrupoFuncional);
    v.aptidao = FieldText(r.Aptidao);
    v.scoreDuke = FieldText(r.ScoreDuke);
    v.scoreVA = FieldText(r.ScoreVA);
    v.scoreRaxwal = FieldText(r.ScoreRaxwal);
    return v;
}

void StoreFormValues(const CalculationFormValues& v, ExerciseParameters& p, ExamResults& r) {
    // Every float is replaced, even one the operator left unchanged, so each takes the precision
    // of its displayed text.
    p.VO2max = static_cast<float>(Number(v.vo2max));
    p.METs = static_cast<float>(Number(v.mets));
    p.MVO2 = static_cast<float>(Number(v.mvo2));
    p.DuploProduto = static_cast<float>(Number(v.duploProduto));
    p.DebitoCardiaco = static_cast<float>(Number(v.debitoCardiaco));
    p.VariacaoPA = static_cast<float>(Number(v.variacaoPA));
    p.DeficitCronotropico = static_cast<float>(Number(v.deficitCronotropico));
    p.DeficitFuncionalVE = static_cast<float>(Number(v.deficitFuncionalVE));
    p.FAIValor = static_cast<float>(Number(v.fai));
    p.MAIValor = static_cast<float>(Number(v.mai));

    WriteNumber(r.VO2max, p.VO2max, VO2maxFormat(p.VO2max));
    WriteNumber(r.MVO2, p.MVO2, kLeft2);
    WriteNumber(r.METs, p.METs, kLeft2);
    WriteNumber(r.DuploProduto, p.DuploProduto, kLeft5Whole);
    WriteNumber(r.DebitoCardiaco, p.DebitoCardiaco, kLeft1);
    WriteNumber(r.VariacaoPA, p.VariacaoPA, kLeft1);
    WriteNumber(r.DeficitCronotropico, p.DeficitCronotropico, kLeft1);
    WriteNumber(r.DeficitFuncionalVE, p.DeficitFuncionalVE, SwitchAt100AndMinus10(p.DeficitFuncionalVE, kLeft1));
    WriteNumber(r.FAI, p.FAIValor, SwitchAt100AndMinus10(p.FAIValor, kLeft4One));
    WriteNumber(r.MAI, p.MAIValor, SwitchAt100AndMinus10(p.MAIValor, kLeft4One));
    SetFieldText(r.GrupoFuncional, v.grupoFuncional);
    SetFieldText(r.Aptidao, v.aptidao);
    SetFieldText(r.ScoreDuke, v.scoreDuke);
    SetFieldText(r.ScoreVA, v.scoreVA);
    SetFieldText(r.ScoreRaxwal, v.scoreRaxwal);
}

// Mirrors step 4's branches: the cycle formula; Bruce groups 1-4 as slope × duration text +
// constant; group 5 and other treadmill protocols the shared text; ramp one of two texts. Other
// ergometers get an empty label.
QString VO2FormulaLabel(const ExamHeader& h, const ExamResults& r, const UiTextTable& texts) {
    if (r.TipoErgometro == 1)
        return QStringLiteral("( 12 x ") + texts.Text(92) + QStringLiteral(" + 300 ) / ") + texts.Text(112);
    if (r.TipoErgometro != 2) return {};
    const std::string_view protocol = FieldBytes(h.Protocolo);
    if (protocol == "Bruce") {
        static constexpr const char* kSlope[] = {"2.33 x ", "3.29 x ", "3.78 x ", "3.36 x "};
        static constexpr const char* kConstant[] = {" + 9.48", " + 4.07", " + 0.19", " + 1.06"};
        if (r.GrupoVO2 >= 1 && r.GrupoVO2 <= 4)
            return QLatin1String(kSlope[r.GrupoVO2 - 1]) + texts.Text(113) + QLatin1String(kConstant[r.GrupoVO2 - 1]);
        // Bruce groups outside 1-5 get an empty label, matching step 4, which leaves VO2max
        // unchanged for them.
        return r.GrupoVO2 == 5 ? texts.Text(114) : QString();
    }
    if (protocol == "RAMPA") return texts.Text(h.RampaExercicio == 0 ? 574 : 575);
    return texts.Text(114);
}

// The same choice of formula as step 5: group 3 non-sedentary and every group other than 2 and 3
// share the default tail.
QString CardiacOutputFormulaLabel(const ExamHeader& h, const ExamResults& r, const UiTextTable& texts) {
    const bool female = IsFemale(h, texts);
    const bool sedentary = FieldText(h.Individuo) == texts.Text(kTextSedentary);
    const char* tail = " x 4.6 + 5.31";
    if (r.GrupoDC == 2)
        tail = female ? " x 4.07 + 4.72" : " x 5.9 + 3.1";
    else if (r.GrupoDC == 3)
        tail = sedentary ? " x 4.07 + 4.72" : " x 4.6 + 5.31";
    return texts.Text(115) + QLatin1String(tail);
}

}  // namespace zorv
