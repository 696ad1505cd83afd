// The lookup files are read afresh on every lookup, so a changed file takes effect at once.
#include "array/LookupFiles.h"

#include <QFile>
#include <QString>
#include <QTextStream>

namespace {

const char* const VersionMapFile = "ver_map";
const char* const DriveIssuesFile = "HDDWithIssuesSNs";

} // namespace

std::string mapVersion(const std::string& key)
{
    QFile file(QString::fromLatin1(VersionMapFile));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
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
    QFile file(QString::fromLatin1(fileName));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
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
