#pragma once
// SystemConfig: the workstation's configuration record, one 2176-byte image
// in memory and in C:\ZORVDAT\ZORV88.DAT, read and written whole. Fields are
// read directly by every subsystem; the window thread is the only writer.

#include <QString>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/byte_record.h"

namespace zorv {

class ErrorDisplay;
class PathMap;
class UiTextTable;

#pragma pack(push, 1)
struct SystemConfig {
    char Versao[10];
    char Usuario[41];
    char Identificacao[81];
    char EnderecoClinica[81];
    std::uint8_t Bip;
    std::uint8_t Modop;
    std::uint8_t ControleEsteira;
    std::uint8_t RegAutoEsforco;
    std::uint8_t TipoEsteira;
    std::uint8_t CriterioY;
    std::uint8_t Unused219;
    std::uint8_t Papel;
    std::uint8_t Unused221;
    std::uint8_t PaginasLongo;
    std::uint8_t Reticulado;
    std::uint8_t Deriv13;
    std::uint8_t Paginas;
    std::uint8_t RegAutoApos;
    std::uint8_t Impressao;
    std::uint8_t Unused228;
    std::uint8_t TipoRegAuto;
    std::uint8_t ZeraPA;
    std::uint8_t ImpRegDurExame;
    std::uint8_t Salvar;
    std::uint8_t AutoSalvar;
    std::uint8_t Idioma;
    std::uint8_t ModoFrase;
    char Campo1[16];
    char Campo2[16];
    char Campo3[16];
    char DirDefaultTrechos[600];
    char DirACCESS[600];
    char NomeHost[81];
    std::uint16_t ServTCP;  // little-endian on disk, like the host
    char Logo[603];
    std::uint8_t UnVel;
    std::uint8_t ModeloRel;
    std::uint8_t PassoP;
    std::uint8_t CorMonit;
    std::uint8_t DNReg;
    std::uint8_t ImpFolhaRosto;
};
#pragma pack(pop)

ZORV_RECORD_SIZE(SystemConfig, 2176);
ZORV_FIELD(SystemConfig, Versao, 0, 10);
ZORV_FIELD(SystemConfig, Usuario, 10, 41);
ZORV_FIELD(SystemConfig, Identificacao, 51, 81);
ZORV_FIELD(SystemConfig, EnderecoClinica, 132, 81);
ZORV_FIELD(SystemConfig, Bip, 213, 1);
ZORV_FIELD(SystemConfig, Modop, 214, 1);
ZORV_FIELD(SystemConfig, ControleEsteira, 215, 1);
ZORV_FIELD(SystemConfig, RegAutoEsforco, 216, 1);
ZORV_FIELD(SystemConfig, TipoEsteira, 217, 1);
ZORV_FIELD(SystemConfig, CriterioY, 218, 1);
ZORV_FIELD(SystemConfig, Papel, 220, 1);
ZORV_FIELD(SystemConfig, PaginasLongo, 222, 1);
ZORV_FIELD(SystemConfig, Reticulado, 223, 1);
ZORV_FIELD(SystemConfig, Deriv13, 224, 1);
ZORV_FIELD(SystemConfig, Paginas, 225, 1);
ZORV_FIELD(SystemConfig, RegAutoApos, 226, 1);
ZORV_FIELD(SystemConfig, Impressao, 227, 1);
ZORV_FIELD(SystemConfig, TipoRegAuto, 229, 1);
ZORV_FIELD(SystemConfig, ZeraPA, 230, 1);
ZORV_FIELD(SystemConfig, ImpRegDurExame, 231, 1);
ZORV_FIELD(SystemConfig, Salvar, 232, 1);
ZORV_FIELD(SystemConfig, AutoSalvar, 233, 1);
ZORV_FIELD(SystemConfig, Idioma, 234, 1);
ZORV_FIELD(SystemConfig, ModoFrase, 235, 1);
ZORV_FIELD(SystemConfig, Campo1, 236, 16);
ZORV_FIELD(SystemConfig, Campo2, 252, 16);
ZORV_FIELD(SystemConfig, Campo3, 268, 16);
ZORV_FIELD(SystemConfig, DirDefaultTrechos, 284, 600);
ZORV_FIELD(SystemConfig, DirACCESS, 884, 600);
ZORV_FIELD(SystemConfig, NomeHost, 1484, 81);
ZORV_FIELD(SystemConfig, ServTCP, 1565, 2);
ZORV_FIELD(SystemConfig, Logo, 1567, 603);
ZORV_FIELD(SystemConfig, UnVel, 2170, 1);
ZORV_FIELD(SystemConfig, ModeloRel, 2171, 1);
ZORV_FIELD(SystemConfig, PassoP, 2172, 1);
ZORV_FIELD(SystemConfig, CorMonit, 2173, 1);
ZORV_FIELD(SystemConfig, DNReg, 2174, 1);
ZORV_FIELD(SystemConfig, ImpFolhaRosto, 2175, 1);

constexpr const char* kConfigFile = "C:\\ZORVDAT\\ZORV88.DAT";
constexpr const char* kDefaultExamFolder = "C:\\ZORVDAT\\EXAMES";

// Ergometer models (TipoEsteira) 0..8 in list order.
std::span<const char* const> ErgometerModelNames();

// A field of the record as tools and dialogs see it.
struct ConfigField {
    const char* name;
    std::size_t offset;
    std::size_t width;
    enum Kind { Text, Option, Word } kind;
    int options;  // Option: number of valid values (0..options-1); Word: unused
};
std::span<const ConfigField> ConfigFields();
const ConfigField* FindConfigField(std::string_view name);

// Reads and writes the configuration file through the path mapping.
class ConfigStore {
  public:
    // startFolder: the folder the program started in, Windows form
    // ("C:\ZORV88") or a host path; it gives the default logo path.
    ConfigStore(const PathMap& paths, QString startFolder);

    QString FilePath() const;

    // Load at start-up: zeros and defaults, the file over them when it opens
    // (a short file fills only its length), empty folders reset. Returns
    // whether the file was read.
    bool Load(SystemConfig& config) const;
    // The overrides of every start: Versao "VS 6" and a save, then Bip 0 and
    // the host name. Returns the save's result.
    bool ApplyStartUp(SystemConfig& config, const QString& hostName) const;
    // Writes the whole record (all or nothing: a failed write leaves the old
    // file in place).
    bool Save(const SystemConfig& config) const;
    // Re-reads the file keeping the fields an exam changes in memory (Bip,
    // ControleEsteira, RegAutoEsforco, RegAutoApos); with onlyBip, only Bip.
    void ReloadKeepingExamFields(SystemConfig& config, bool onlyBip = false) const;
    // Re-reads the file, sets ModoFrase and saves; UiText 32 on failure.
    bool SetPhraseMode(SystemConfig& config, int mode, ErrorDisplay& errors, const UiTextTable& texts) const;

    // The record of a first start: zeros, both folders, the default logo,
    // CriterioY 2, CorMonit 1, Salvar 1.
    static void FirstStartDefaults(SystemConfig& config, const QString& startFolder);
    // Writes a whole record to a host path, all or nothing.
    static bool WriteRecord(const QString& hostPath, const SystemConfig& config);

    // Default logo path for a start folder: "%s\logo.wmf", or "%slogo.wmf"
    // when the folder already ends with a separator.
    static QString DefaultLogo(const QString& startFolder);

  private:
    bool ReadOver(SystemConfig& config) const;
    const PathMap& paths_;
    QString startFolder_;
};

// The table a language choice selects: 1 Spanish, anything else Portuguese.
bool IsSpanish(const SystemConfig& config);

}  // namespace zorv
