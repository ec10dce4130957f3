#pragma once
// ExamHeader: the identification record of the exam in memory (patient,
// exam kind, set-up choices, the patient's registration block and the exam's
// database keys). One 1767-byte image, written whole as TMP\ROS.001 and as
// the exam folder's <n>.ROS. Integers are little-endian like the host.

#include <QDate>
#include <QString>
#include <cstdint>
#include <optional>

#include "common/byte_record.h"

namespace zorv {

#pragma pack(push, 1)
struct ExamHeader {
    char ExameN[11];
    char Data[7];
    char Paciente[41];
    char Indicacao[41];
    char Idade[4];
    char Peso[4];
    char Individuo[11];
    char Sexo[10];
    char Estatura[5];
    char Hora[6];
    char Temperatura[3];
    char Marcapasso[4];
    char FCMaxima[4];
    char Ergometro[10];
    char Protocolo[25];
    char FCSubmaxima[4];
    char Frequencia[4];
    char PS[4];
    char PD[4];
    char Finalidade[71];
    char Responsavel[36];
    char Ritmo[21];
    char DadosClinicos[284];
    char Medicamentos[213];
    char ConCom[426];
    std::uint8_t Tipo;
    char Titulo[41];
    std::uint8_t Modop;
    char Convenio[16];
    char Reserved1312[5];
    double RampaVf;
    double RampaIf;
    std::uint8_t RampaTempo;
    std::uint8_t RampaExercicio;
    char RampaVO2[6];
    char Ident1[17];
    char Ident2[17];
    char Ident3[17];
    char RG[21];
    char CPF[21];
    char Sobrenome[26];
    char DataNascimento[11];
    char EstadoCivil[2];
    char Profissao[21];
    char Endereco[41];
    char Complemento[21];
    char Bairro[31];
    char Cidade[31];
    char UF[3];
    char CEP[10];
    char TelRes[15];
    char TelCom[15];
    char Email[41];
    char DataCadastro[11];
    std::int32_t IdPaciente;
    char IdExame[21];
    std::int32_t Conclusoes;
    double RampaVi;
    char Reserved1750[9];
    double RampaIi;
};
#pragma pack(pop)
ZORV_RECORD_SIZE(ExamHeader, 1767);
ZORV_FIELD(ExamHeader, ExameN, 0, 11);
ZORV_FIELD(ExamHeader, Data, 11, 7);
ZORV_FIELD(ExamHeader, Paciente, 18, 41);
ZORV_FIELD(ExamHeader, Indicacao, 59, 41);
ZORV_FIELD(ExamHeader, Idade, 100, 4);
ZORV_FIELD(ExamHeader, Peso, 104, 4);
ZORV_FIELD(ExamHeader, Individuo, 108, 11);
ZORV_FIELD(ExamHeader, Sexo, 119, 10);
ZORV_FIELD(ExamHeader, Estatura, 129, 5);
ZORV_FIELD(ExamHeader, Hora, 134, 6);
ZORV_FIELD(ExamHeader, Temperatura, 140, 3);
ZORV_FIELD(ExamHeader, Marcapasso, 143, 4);
ZORV_FIELD(ExamHeader, FCMaxima, 147, 4);
ZORV_FIELD(ExamHeader, Ergometro, 151, 10);
ZORV_FIELD(ExamHeader, Protocolo, 161, 25);
ZORV_FIELD(ExamHeader, FCSubmaxima, 186, 4);
ZORV_FIELD(ExamHeader, Frequencia, 190, 4);
ZORV_FIELD(ExamHeader, PS, 194, 4);
ZORV_FIELD(ExamHeader, PD, 198, 4);
ZORV_FIELD(ExamHeader, Finalidade, 202, 71);
ZORV_FIELD(ExamHeader, Responsavel, 273, 36);
ZORV_FIELD(ExamHeader, Ritmo, 309, 21);
ZORV_FIELD(ExamHeader, DadosClinicos, 330, 284);
ZORV_FIELD(ExamHeader, Medicamentos, 614, 213);
ZORV_FIELD(ExamHeader, ConCom, 827, 426);
ZORV_FIELD(ExamHeader, Tipo, 1253, 1);
ZORV_FIELD(ExamHeader, Titulo, 1254, 41);
ZORV_FIELD(ExamHeader, Modop, 1295, 1);
ZORV_FIELD(ExamHeader, Convenio, 1296, 16);
ZORV_FIELD(ExamHeader, Reserved1312, 1312, 5);
ZORV_FIELD(ExamHeader, RampaVf, 1317, 8);
ZORV_FIELD(ExamHeader, RampaIf, 1325, 8);
ZORV_FIELD(ExamHeader, RampaTempo, 1333, 1);
ZORV_FIELD(ExamHeader, RampaExercicio, 1334, 1);
ZORV_FIELD(ExamHeader, RampaVO2, 1335, 6);
ZORV_FIELD(ExamHeader, Ident1, 1341, 17);
ZORV_FIELD(ExamHeader, Ident2, 1358, 17);
ZORV_FIELD(ExamHeader, Ident3, 1375, 17);
ZORV_FIELD(ExamHeader, RG, 1392, 21);
ZORV_FIELD(ExamHeader, CPF, 1413, 21);
ZORV_FIELD(ExamHeader, Sobrenome, 1434, 26);
ZORV_FIELD(ExamHeader, DataNascimento, 1460, 11);
ZORV_FIELD(ExamHeader, EstadoCivil, 1471, 2);
ZORV_FIELD(ExamHeader, Profissao, 1473, 21);
ZORV_FIELD(ExamHeader, Endereco, 1494, 41);
ZORV_FIELD(ExamHeader, Complemento, 1535, 21);
ZORV_FIELD(ExamHeader, Bairro, 1556, 31);
ZORV_FIELD(ExamHeader, Cidade, 1587, 31);
ZORV_FIELD(ExamHeader, UF, 1618, 3);
ZORV_FIELD(ExamHeader, CEP, 1621, 10);
ZORV_FIELD(ExamHeader, TelRes, 1631, 15);
ZORV_FIELD(ExamHeader, TelCom, 1646, 15);
ZORV_FIELD(ExamHeader, Email, 1661, 41);
ZORV_FIELD(ExamHeader, DataCadastro, 1702, 11);
ZORV_FIELD(ExamHeader, IdPaciente, 1713, 4);
ZORV_FIELD(ExamHeader, IdExame, 1717, 21);
ZORV_FIELD(ExamHeader, Conclusoes, 1738, 4);
ZORV_FIELD(ExamHeader, RampaVi, 1742, 8);
ZORV_FIELD(ExamHeader, Reserved1750, 1750, 9);
ZORV_FIELD(ExamHeader, RampaIi, 1759, 8);

// Exam kinds stored in Tipo.
enum ExamKind : std::uint8_t { kRestingEcg = 0, kExerciseTest = 2, kOtherExam = 5 };

// Empties the patient's registration fields (new patient).
void ClearPatientFields(ExamHeader& h);

// Reset for a new exam of a kind before any set-up window opens: the
// patient key, kind and operating mode set; IdExame, Conclusoes, Idade,
// Peso, Estatura, DadosClinicos, Medicamentos emptied, and RampaVO2 for an
// exercise test, ConCom for a resting ECG. Every other field keeps what the
// previous exam left, as the set-up windows' defaults.
void ResetExamHeader(ExamHeader& h, ExamKind kind, int idPaciente, std::uint8_t modop);

// The set-up window's "LIMPAR": ExameN, Paciente, Indicacao, Idade, Peso,
// Estatura, Ritmo, Convenio, Temperatura, Finalidade, DadosClinicos and
// Medicamentos emptied.
void ClearExamPatient(ExamHeader& h);

// Age in whole years on `today` from a birth date "dd/mm/yyyy"; nullopt when
// the date does not read. Only the last two digits of today's year count
// (2000 + yy), as the exam set-up computes it.
std::optional<int> AgeFromBirthDate(const QString& birthDate, const QDate& today);
// Idade from DataNascimento when Idade is empty and the birth date reads.
// Returns true when Idade was written.
bool FillAgeFromBirthDate(ExamHeader& h, const QDate& today);

// FCMaxima = 220 - age and FCSubmaxima = 85 % of it (truncated), each as
// three digits with leading zeros.
void SetDefaultHeartRateTargets(ExamHeader& h, int age);

// The exam key: yy mm dd of Data, HH MM of Hora, then the first 10
// characters of the host name (20 characters at most).
QString BuildExamId(const ExamHeader& h, const QString& hostName);

// Reads the whole record; false when the file cannot be opened or its size
// is not the record's (then `h` is untouched).
bool ReadExamHeader(const QString& path, ExamHeader& h);
// Writes the whole record in one step (temporary file, flush, rename): a
// failure leaves the old file as it was.
bool WriteExamHeader(const QString& path, const ExamHeader& h);

}  // namespace zorv
