#include "exam/record_fields.h"

#include <cstring>

#include "exam/exam_header.h"
#include "exam/exam_results.h"

namespace zorv {
namespace {

#define F(T, f, k) RecordField{#f, offsetof(T, f), sizeof(T::f), RecordField::k}

const RecordField kHeader[] = {
    F(ExamHeader, ExameN, Text),
    F(ExamHeader, Data, Text),
    F(ExamHeader, Paciente, Text),
    F(ExamHeader, Indicacao, Text),
    F(ExamHeader, Idade, Text),
    F(ExamHeader, Peso, Text),
    F(ExamHeader, Individuo, Text),
    F(ExamHeader, Sexo, Text),
    F(ExamHeader, Estatura, Text),
    F(ExamHeader, Hora, Text),
    F(ExamHeader, Temperatura, Text),
    F(ExamHeader, Marcapasso, Text),
    F(ExamHeader, FCMaxima, Text),
    F(ExamHeader, Ergometro, Text),
    F(ExamHeader, Protocolo, Text),
    F(ExamHeader, FCSubmaxima, Text),
    F(ExamHeader, Frequencia, Text),
    F(ExamHeader, PS, Text),
    F(ExamHeader, PD, Text),
    F(ExamHeader, Finalidade, Text),
    F(ExamHeader, Responsavel, Text),
    F(ExamHeader, Ritmo, Text),
    F(ExamHeader, DadosClinicos, Text),
    F(ExamHeader, Medicamentos, Text),
    F(ExamHeader, ConCom, Text),
    F(ExamHeader, Tipo, U8),
    F(ExamHeader, Titulo, Text),
    F(ExamHeader, Modop, U8),
    F(ExamHeader, Convenio, Text),
    F(ExamHeader, RampaVf, F64),
    F(ExamHeader, RampaIf, F64),
    F(ExamHeader, RampaTempo, U8),
    F(ExamHeader, RampaExercicio, U8),
    F(ExamHeader, RampaVO2, Text),
    F(ExamHeader, Ident1, Text),
    F(ExamHeader, Ident2, Text),
    F(ExamHeader, Ident3, Text),
    F(ExamHeader, RG, Text),
    F(ExamHeader, CPF, Text),
    F(ExamHeader, Sobrenome, Text),
    F(ExamHeader, DataNascimento, Text),
    F(ExamHeader, EstadoCivil, Text),
    F(ExamHeader, Profissao, Text),
    F(ExamHeader, Endereco, Text),
    F(ExamHeader, Complemento, Text),
    F(ExamHeader, Bairro, Text),
    F(ExamHeader, Cidade, Text),
    F(ExamHeader, UF, Text),
    F(ExamHeader, CEP, Text),
    F(ExamHeader, TelRes, Text),
    F(ExamHeader, TelCom, Text),
    F(ExamHeader, Email, Text),
    F(ExamHeader, DataCadastro, Text),
    F(ExamHeader, IdPaciente, I32),
    F(ExamHeader, IdExame, Text),
    F(ExamHeader, Conclusoes, I32),
    F(ExamHeader, RampaVi, F64),
    F(ExamHeader, RampaIi, F64),};

const RecordField kResults[] = {
    F(ExamResults, TipoErgometro, U8),
    F(ExamResults, GrupoVO2, U8),
    F(ExamResults, GrupoDC, U8),
    F(ExamResults, FreqMax, Text),
    F(ExamResults, PSmaxEsf, Text),
    F(ExamResults, PSPre, Text),
    F(ExamResults, Preavaliacao, Text),
    F(ExamResults, CargaMax, Text),
    F(ExamResults, Durmin, Text),
    F(ExamResults, Durseg, Text),
    F(ExamResults, VelMax, Text),
    F(ExamResults, IncMax, Text),
    F(ExamResults, GrupoFuncional, Text),
    F(ExamResults, Aptidao, Text),
    F(ExamResults, TxtParCli, Text),
    F(ExamResults, TxtECGRep, Text),
    F(ExamResults, TxtEsforco, Text),
    F(ExamResults, TxtRecuperacao, Text),
    F(ExamResults, TxtConCom, Text),
    F(ExamResults, STPre, Text),
    F(ExamResults, STEsf, Text),
    F(ExamResults, STApos, Text),
    F(ExamResults, STTempo, Text),
    F(ExamResults, STPreDeriv, Text),
    F(ExamResults, STEsfDeriv, Text),
    F(ExamResults, STAposDeriv, Text),
    F(ExamResults, Resultado, Text),
    F(ExamResults, SegmentoST, Text),
    F(ExamResults, Sintomas, Text),
    F(ExamResults, Arritmia, Text),
    F(ExamResults, PresencaDeDor, Text),
    F(ExamResults, Teste, Text),
    F(ExamResults, FAI, Text),
    F(ExamResults, MAI, Text),
    F(ExamResults, PAS, Text),
    F(ExamResults, PAD, Text),
    F(ExamResults, SegmentoPR, Text),
    F(ExamResults, SegmentoQRS, Text),
    F(ExamResults, SegmentoP, Text),
    F(ExamResults, SegmentoQT, Text),
    F(ExamResults, PemD2, Text),
    F(ExamResults, PRiemD2, Text),
    F(ExamResults, Duracao, Text),
    F(ExamResults, AmplitudeQ, Text),
    F(ExamResults, AmplitudeR, Text),
    F(ExamResults, AmplitudeS, Text),
    F(ExamResults, OndaU, Text),
    F(ExamResults, TipoRelatorio, U8),
    F(ExamResults, VO2max, Text),
    F(ExamResults, MVO2, Text),
    F(ExamResults, METs, Text),
    F(ExamResults, DuploProduto, Text),
    F(ExamResults, DebitoCardiaco, Text),
    F(ExamResults, VariacaoPA, Text),
    F(ExamResults, DeficitCronotropico, Text),
    F(ExamResults, DeficitFuncionalVE, Text),
    F(ExamResults, VelMaxNum, F32),
    F(ExamResults, IncMaxNum, F32),
    F(ExamResults, FreqMaxNum, I16),
    F(ExamResults, PSmaxEsfNum, I16),
    F(ExamResults, PSPreNum, I16),
    F(ExamResults, NumGraf, I16),
    F(ExamResults, NumRegistros, I16),
    F(ExamResults, SAP, Text),
    F(ExamResults, SAQRS, Text),
    F(ExamResults, Angina, I16),
    F(ExamResults, HICCDig, I16),
    F(ExamResults, ScoreDuke, Text),
    F(ExamResults, ScoreVA, Text),
    F(ExamResults, HistDor, I16),
    F(ExamResults, Diabetes, I16),
    F(ExamResults, Hipercol, I16),
    F(ExamResults, Fumo, I16),
    F(ExamResults, Estrogeno, I16),
    F(ExamResults, ScoreRaxwal, Text),};

#undef F

}  // namespace

std::span<const RecordField> ExamHeaderFields() { return kHeader; }
std::span<const RecordField> ExamResultsFields() { return kResults; }

const RecordField* FindRecordField(std::span<const RecordField> table, const char* name) {
    for (const RecordField& f : table)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

}  // namespace zorv
