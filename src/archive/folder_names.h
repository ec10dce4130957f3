#pragma once
// Inside the archive: the files of a folder looked up by name without regard
// to case, shared by the working-set and exam-folder commands.

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <map>

namespace zorv::archive_detail {

// The files of a folder by upper-cased name, so that "Relivre.rtf" and
// "RELIVRE.RTF" are one file.
class FolderNames {
  public:
    explicit FolderNames(const QString& folder) : dir_(folder) {
        for (const QString& f : dir_.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name))
            byUpper_.emplace(f.toUpper(), f);
    }
    // Host path of an existing file, or empty.
    QString Find(const QString& name) const {
        auto it = byUpper_.find(name.toUpper());
        return it == byUpper_.end() ? QString() : dir_.filePath(it->second);
    }
    // Existing spelling, else the name as given (files we create are upper-case).
    QString PathFor(const QString& name) const {
        const QString found = Find(name);
        return found.isEmpty() ? dir_.filePath(name) : found;
    }
    // Every file whose extension is `ext` (ignoring case), in name order.
    QStringList WithExtension(const QString& ext) const {
        QStringList out;
        for (const auto& [upper, name] : byUpper_)
            if (QFileInfo(name).suffix().compare(ext, Qt::CaseInsensitive) == 0) out << dir_.filePath(name);
        return out;
    }
    QStringList All() const {
        QStringList out;
        for (const auto& [upper, name] : byUpper_) out << name;
        return out;
    }

  private:
    QDir dir_;
    std::map<QString, QString> byUpper_;
};

inline QString Num(int value, int digits) { return QString::number(value).rightJustified(digits, QLatin1Char('0')); }

}  // namespace zorv::archive_detail
