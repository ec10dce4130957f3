/*
 * Prepares and stores the exam header record. It clears patient and exam fields before a new exam,
 * builds the exam id from the header's date, time and the host name, and derives the age from the
 * birth date and default heart-rate targets from the age. Reading and writing handle the record as
 * one block of sizeof(ExamHeader) bytes.
 */
#include "exam/exam_header.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/record_file.h"

namespace zorv {

// Empties the patient's personal and registration fields; exam fields such as Data, Hora and
// IdPaciente are not touched.
void ClearPatientFields(ExamHeader& h) {
    SetFieldBytes(h.Paciente, {});
    SetFieldBytes(h.Sobrenome, {});
    SetFieldBytes(h.RG, {});
    SetFieldBytes(h.CPF, {});
    SetFieldBytes(h.Ident1, {});
    SetFieldBytes(h.Ident2, {});
    SetFieldBytes(h.Ident3, {});
    SetFieldBytes(h.Sexo, {});
    SetFieldBytes(h.DataNascimento, {});
    SetFieldBytes(h.EstadoCivil, {});
    SetFieldBytes(h.Profissao, {});
    SetFieldBytes(h.Endereco, {});
    SetFieldBytes(h.Complemento, {});
    SetFieldBytes(h.Bairro, {});
    SetFieldBytes(h.Cidade, {});
    SetFieldBytes(h.UF, {});
    SetFieldBytes(h.CEP, {});
    SetFieldBytes(h.TelRes, {});
    SetFieldBytes(h.TelCom, {});
    SetFieldBytes(h.Email, {});
    SetFieldBytes(h.DataCadastro, {});
}

QString BuildExamId(const ExamHeader& h, const QString& hostName) {
    const QString data = FieldText(h.Data).leftJustified(6, QLatin1Char(' '), true);
    const QString hora = FieldText(h.Hora).leftJustified(5, QLatin1Char(' '), true);
    // Data is ddmmyy, Hora HH:MM.
    QString id = data.mid(4, 2) + data.mid(2, 2) + data.mid(0, 2) + hora.mid(0, 2) + hora.mid(3, 2);
    return id + hostName.left(10);
}

void ResetExamHeader(ExamHeader& h, ExamKind kind, int idPaciente, std::uint8_t modop) {
    h.IdPaciente = idPaciente;
    h.Tipo = kind;
    h.Modop = modop;
    // IdExame is cleared whole; the text fields below only get a zero first byte, which empties
    // them for readers that stop at the terminator.
    SetFieldBytes(h.IdExame, {});
    h.Conclusoes = 0;
    h.Idade[0] = 0;
    h.Peso[0] = 0;
    h.Estatura[0] = 0;
    h.DadosClinicos[0] = 0;
    h.Medicamentos[0] = 0;
    // RampaVO2 is cleared only for exercise tests, and ConCom only for resting ECGs.
    if (kind == kExerciseTest) h.RampaVO2[0] = 0;
    if (kind == kRestingEcg) h.ConCom[0] = 0;
}

void ClearExamPatient(ExamHeader& h) {
    for (char* f : {h.ExameN, h.Paciente, h.Indicacao, h.Idade, h.Peso, h.Estatura, h.Ritmo, h.Convenio,
                    h.Temperatura, h.Finalidade, h.DadosClinicos, h.Medicamentos})
        f[0] = 0;
}

std::optional<int> AgeFromBirthDate(const QString& birthDate, const QDate& today) {
    // "dd/mm/yyyy"
    if (birthDate.size() < 10 || birthDate[2] != QLatin1Char('/') || birthDate[5] != QLatin1Char('/'))
        return std::nullopt;
    bool okD = false, okM = false, okY = false;
    const int day = birthDate.mid(0, 2).trimmed().toInt(&okD);
    const int month = birthDate.mid(3, 2).trimmed().toInt(&okM);
    const int year = birthDate.mid(6, 4).toInt(&okY);
    if (!okD || !okM || !okY) return std::nullopt;
    // The current year is taken as 20yy from its last two digits and compared with the four-digit
    // birth year; a birthday later in the year than today's month and day takes one year off the
    // difference.
    const int thisYear = 2000 + today.year() % 100;
    int age = thisYear - year;
    if (today.month() < month || (today.month() == month && today.day() < day)) --age;
    return age;
}

bool FillAgeFromBirthDate(ExamHeader& h, const QDate& today) {
    // An age already entered is never overwritten, and a header without a birth date is left
    // alone.
    if (!FieldBytes(h.Idade).empty() || FieldBytes(h.DataNascimento).empty()) return false;
    const std::optional<int> age = AgeFromBirthDate(FieldText(h.DataNascimento), today);
    if (!age) return false;
    SetFieldBytes(h.Idade, std::to_string(*age));
    return true;
}

void SetDefaultHeartRateTargets(ExamHeader& h, int age) {
    const int max = 220 - age;
    // 85 % is the double 0.85 (a little below 0.85) times the maximum,
    // multiplied without rounding and truncated: 180 x 0.85 is 152.99...
    // and gives 152. Neither integer percent (153) nor a product rounded to
    // double (153.0) does. The double 0.85 is M / 2^53 with M an integer, so
    // the exact product is max x M / 2^53, done in 64-bit integers.
    const std::int64_t m = static_cast<std::int64_t>(std::ldexp(0.85, 53));
    const std::int64_t product = static_cast<std::int64_t>(max) * m;
    // A negative product (an age above 220) is shifted as its magnitude and then negated, so it
    // truncates toward zero like the positive case.
    const int sub = static_cast<int>(product >= 0 ? product >> 53 : -((-product) >> 53));
    char buf[16];
    // "%.03d" pads to at least three digits: age 125 gives the maximum 95, written "095", and the
    // submaximum 80 (95 x 0.85 = 80.75), written "080".
    std::snprintf(buf, sizeof buf, "%.03d", max);
    SetFieldBytes(h.FCMaxima, buf);
    std::snprintf(buf, sizeof buf, "%.03d", sub);
    SetFieldBytes(h.FCSubmaxima, buf);
}

bool ReadExamHeader(const QString& path, ExamHeader& h) {
    // Only RecordReadStatus::Ok counts as success; every other status returns false.
    return ReadRecordFile(path, &h, sizeof h) == RecordReadStatus::Ok;
}

bool WriteExamHeader(const QString& path, const ExamHeader& h) {
    return WriteFileAtomically(path, reinterpret_cast<const char*>(&h), sizeof h);
}

}  // namespace zorv
