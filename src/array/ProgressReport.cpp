// ProgressReport: the progress lines of one code-load progress document, and whether it was read whole.
#include "array/ProgressReport.h"

#include <algorithm>

// An empty document skips the reader entirely, so whole_ keeps its default of true and lines_
// stays empty.
ProgressReport::ProgressReport(const QByteArray& document)
{
    if (document.isEmpty())
        return;
    QXmlStreamReader reader(document);
    bool scanning = false;
    while (nextLine(reader, scanning)) {
        const QString name = reader.attributes().value(QLatin1String("name")).toString();
        // Reading the text moves the reader past the PROPERTY's end tag, so the next nextLine call
        // resumes after it; the text of any child elements is included.
        const QString text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        if (reader.hasError())
            break;
        lines_.emplace_back(name, text.trimmed());
    }
    // A document cut short ends in a premature-end error from QXmlStreamReader, so a truncated
    // read is marked not whole but keeps the lines read before the cut.
    whole_ = !reader.hasError();
}

bool ProgressReport::nextLine(QXmlStreamReader& reader, bool& scanning)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (!scanning) {
            if (reader.isStartElement() && reader.name() == QLatin1String("RESPONSE")) {
                const auto controller = reader.attributes().value(QLatin1String("CONTROLLER"));
                const auto activity = reader.attributes().value(QLatin1String("ACTIVITY"));
                // Each RESPONSE is tested until one matches; once scanning is true it stays true,
                // so later RESPONSE elements are not checked.
                scanning = (controller == QLatin1String("A") || controller == QLatin1String("B"))
                    && activity == QLatin1String("codeload");
            }
            continue;
        }
        const auto name = reader.attributes().value(QLatin1String("name"));
        // End tags carry no attributes, so only a PROPERTY start tag can pass the name test.
        if (reader.name() == QLatin1String("PROPERTY")
            && name.startsWith(QLatin1String("line"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool ProgressReport::mayBe(const ProgressReport& held) const
{
    const size_t common = std::min(lines_.size(), held.lines_.size());
    if (!std::equal(
            lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(common), held.lines_.begin()))
        return false;
    // Example: held is whole with 2 lines and this is cut with 3 agreeing lines, so held.whole_
    // with 2 < 3 fails the second test; if this were whole instead, both tests pass.
    return (!whole_ || lines_.size() >= held.lines_.size())
        && (!held.whole_ || held.lines_.size() >= lines_.size());
}
