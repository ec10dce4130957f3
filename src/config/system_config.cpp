/*
 * Describes the settings record as a table of named fields (byte offset, width, and text, option
 * or word kind) and keeps the record in a file as the raw bytes of SystemConfig. Loading fills
 * defaults first and then copies the file's bytes over them, so a shorter file leaves the later
 * fields at their defaults. Saving writes the whole struct through QSaveFile and keeps the file's
 * earlier permissions. The reload and phrase-mode calls read the file over the in-memory record
 * before changing it.
 */
#include "config/system_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstring>

#include "common/error_display.h"
#include "common/paths.h"
#include "common/ui_text.h"

namespace zorv {
namespace {

// Nine names, matching the nine choices given to TipoEsteira in the field table.
constexpr const char* kModels[] = {"ZORV-22/compat.",    "Trackmaster TM-400",      "INBRAMED",
                                   "ECAFIX EG700X",      "ZORV22 <=01250608",       "ZORV SPORT",
                                   "INBRAMED Super ATL", "Cicloergômetro INBRAMED", "Cicloergômetro ERGOLINE"};

// A text field spans its whole array in the struct, while an option field is a single byte with n
// allowed values; ModoFrase's 256 covers the full byte range.
#define ZORV_TEXT(f) \
    { #f, offsetof(SystemConfig, f), sizeof(SystemConfig::f), ConfigField::Text, 0 }
#define ZORV_OPTION(f, n) \
    { #f, offsetof(SystemConfig, f), 1, ConfigField::Option, n }
constexpr ConfigField kFields[] = {
    ZORV_TEXT(Versao),
    ZORV_TEXT(Usuario),
    ZORV_TEXT(Identificacao),
    ZORV_TEXT(EnderecoClinica),
    ZORV_OPTION(Bip, 2),
    ZORV_OPTION(Modop, 2),
    ZORV_OPTION(ControleEsteira, 3),
    ZORV_OPTION(RegAutoEsforco, 2),
    ZORV_OPTION(TipoEsteira, 9),
    ZORV_OPTION(CriterioY, 3),
    ZORV_OPTION(Papel, 2),
    ZORV_OPTION(PaginasLongo, 2),
    ZORV_OPTION(Reticulado, 2),
    ZORV_OPTION(Deriv13, 7),
    ZORV_OPTION(Paginas, 2),
    ZORV_OPTION(RegAutoApos, 5),
    ZORV_OPTION(Impressao, 2),
    ZORV_OPTION(TipoRegAuto, 2),
    ZORV_OPTION(ZeraPA, 2),
    ZORV_OPTION(ImpRegDurExame, 2),
    ZORV_OPTION(Salvar, 2),
    ZORV_OPTION(AutoSalvar, 2),
    ZORV_OPTION(Idioma, 2),
    ZORV_OPTION(ModoFrase, 256),
    ZORV_TEXT(Campo1),
    ZORV_TEXT(Campo2),
    ZORV_TEXT(Campo3),
    ZORV_TEXT(DirDefaultTrechos),
    ZORV_TEXT(DirACCESS),
    ZORV_TEXT(NomeHost),
    {"ServTCP", offsetof(SystemConfig, ServTCP), 2, ConfigField::Word, 0},
    ZORV_TEXT(Logo),
    ZORV_OPTION(UnVel, 2),
    ZORV_OPTION(ModeloRel, 2),
    ZORV_OPTION(PassoP, 2),
    ZORV_OPTION(CorMonit, 2),
    ZORV_OPTION(DNReg, 2),
    ZORV_OPTION(ImpFolhaRosto, 2),
};
#undef ZORV_TEXT
#undef ZORV_OPTION

}  // namespace

std::span<const char* const> ErgometerModelNames() { return kModels; }
std::span<const ConfigField> ConfigFields() { return kFields; }

// A linear search by exact name. It returns nullptr when no field matches.
const ConfigField* FindConfigField(std::string_view name) {
    for (const ConfigField& f : kFields)
        if (name == f.name) return &f;
    return nullptr;
}

bool IsSpanish(const SystemConfig& config) { return config.Idioma == 1; }

ConfigStore::ConfigStore(const PathMap& paths, QString startFolder)
    : paths_(paths), startFolder_(std::move(startFolder)) {}

QString ConfigStore::FilePath() const { return paths_.ToHost(QString::fromLatin1(kConfigFile)); }

QString ConfigStore::DefaultLogo(const QString& start) {
    // The separator is added only when the folder does not already end in one: "/opt/zorv" becomes
    // "/opt/zorv/logo.wmf" and "C:\ZORV\" becomes "C:\ZORV\logo.wmf".
    if (start.endsWith(QLatin1Char('\\')) || start.endsWith(QLatin1Char('/')))
        return start + QStringLiteral("logo.wmf");
    // Windows-form folders take a backslash, host folders a slash.
    const QChar sep = start.startsWith(QLatin1Char('/')) ? QLatin1Char('/') : QLatin1Char('\\');
    return start + sep + QStringLiteral("logo.wmf");
}

bool ConfigStore::ReadOver(SystemConfig& config) const {
    QFile file(FilePath());
    // Fails only when the file cannot be opened; an empty file counts as read and changes nothing.
    if (!file.open(QIODevice::ReadOnly)) return false;
    // A short file fills only its own length; the rest keeps its values.
    const QByteArray bytes = file.read(sizeof(SystemConfig));
    std::memcpy(&config, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

bool ConfigStore::Load(SystemConfig& config) const {
    // Zeros, folders and logo first; the three first-start values only when
    // there is no file to read over them.
    FirstStartDefaults(config, startFolder_);
    // FirstStartDefaults gives these three their first-start values. They are zeroed again so that
    // a file too short to hold them leaves them at zero, not at those values.
    config.CriterioY = config.CorMonit = config.Salvar = 0;
    const bool read = ReadOver(config);
    if (!read) {
        config.CriterioY = 2;
        config.CorMonit = 1;
        config.Salvar = 1;
    }
    // An empty folder field, from the defaults or the file, falls back to the default exam folder.
    if (FieldBytes(config.DirDefaultTrechos).empty()) SetFieldBytes(config.DirDefaultTrechos, kDefaultExamFolder);
    if (FieldBytes(config.DirACCESS).empty()) SetFieldBytes(config.DirACCESS, kDefaultExamFolder);
    return read;
}

bool ConfigStore::ApplyStartUp(SystemConfig& config, const QString& hostName) const {
    // Saves with the version stamped but with Bip and the host name as they were; the in-memory
    // copy then gets Bip cleared and this host's name.
    SetFieldBytes(config.Versao, "VS 6");
    const bool saved = Save(config);
    config.Bip = 0;
    SetFieldText(config.NomeHost, hostName);
    return saved;
}

void ConfigStore::FirstStartDefaults(SystemConfig& config, const QString& startFolder) {
    std::memset(&config, 0, sizeof config);
    SetFieldBytes(config.DirDefaultTrechos, kDefaultExamFolder);
    SetFieldBytes(config.DirACCESS, kDefaultExamFolder);
    SetFieldText(config.Logo, DefaultLogo(startFolder));
    config.CriterioY = 2;
    config.CorMonit = 1;
    config.Salvar = 1;
}

bool ConfigStore::Save(const SystemConfig& config) const { return WriteRecord(FilePath(), config); }

bool ConfigStore::WriteRecord(const QString& path, const SystemConfig& config) {
    // Creates the folder first, because QSaveFile cannot open a file in a folder that does not
    // exist.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The replacement keeps the mode the file had (another user's or the
    // administrator's choice).
    const QFileInfo before(path);
    const bool existed = before.exists();
    const QFileDevice::Permissions mode = existed ? before.permissions() : QFileDevice::Permissions();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(reinterpret_cast<const char*>(&config), sizeof config) != sizeof config) {
        // Cancelling leaves any earlier file untouched; QSaveFile replaces it only on commit.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) return false;
    // The committed file may come out with different permissions from the old one, so the old mode
    // is put back.
    if (existed && QFileInfo(path).permissions() != mode) QFile::setPermissions(path, mode);
    return true;
}

void ConfigStore::ReloadKeepingExamFields(SystemConfig& config, bool onlyBip) const {
    const SystemConfig kept = config;
    // If the file cannot be opened, the in-memory values stay as they were before the kept fields
    // are put back.
    ReadOver(config);
    config.Bip = kept.Bip;
    if (!onlyBip) {
        config.ControleEsteira = kept.ControleEsteira;
        config.RegAutoEsforco = kept.RegAutoEsforco;
        config.RegAutoApos = kept.RegAutoApos;
    }
}

bool ConfigStore::SetPhraseMode(SystemConfig& config, int mode, ErrorDisplay& errors, const UiTextTable& texts) const {
    // Reads the file first, so the save below changes only the phrase mode and does not write
    // other unsaved in-memory changes. The mode is truncated to one byte.
    ReadOver(config);
    config.ModoFrase = static_cast<std::uint8_t>(mode);
    if (Save(config)) return true;
    errors.ShowErrorMessage(texts.Text(32));
    return false;
}

}  // namespace zorv
