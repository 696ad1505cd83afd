// The lookup files are read afresh on every lookup, so a changed file takes effect at once.
#include "array/LookupFiles.h"

#include "platform/PathMap.h"

#include <QFile>
#include <QString>
#include <QTextStream>

namespace {

const char* const VersionMapFile = "ver_map";
const char* const DriveIssuesFile = "HDDWithIssuesSNs";

// Opens a lookup file of the current folder; its name matches in any letter case, as on Windows.
bool openLookupFile(QFile& file, const char* name)
{
    file.setFileName(QString::fromStdString(platform::nativePath(name)));
    return file.open(QIODevice::ReadOnly | QIODevice::Text);
}

} // namespace

std::string mapVersion(const std::string& key)
{
    QFile file;
    if (!openLookupFile(file, VersionMapFile))
        return key;
    const QString wanted = QString::fromStdString(key);
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        const qsizetype firstBlank = line.indexOf(QLatin1Char(' '));
        if (line.left(firstBlank) != wanted)
            continue;
        if (firstBlank < 0)
            return std::string();
        const qsizetype secondBlank = line.indexOf(QLatin1Char(' '), firstBlank + 1);
        const qsizetype length = secondBlank < 0 ? -1 : secondBlank - firstBlank - 1;
        return line.mid(firstBlank + 1, length).toStdString();
    }
    return key;
}

bool isDriveSerialWithIssue(const std::string& prefix)
{
    return lookupFileHasLine(DriveIssuesFile, prefix);
}

bool lookupFileHasLine(const char* fileName, const std::string& text)
{
    QFile file;
    if (!openLookupFile(file, fileName))
        return false;
    const QString wanted = QString::fromStdString(text);
    QTextStream in(&file);
    QString line;
    while (in.readLineInto(&line)) {
        if (line == wanted)
            return true;
    }
    return false;
}
