// Reading helpers shared by the array client's source files: answer XML walking and console lines.
#pragma once

#include "framework/VantorComponent.h"

#include <QString>
#include <QXmlStreamReader>

namespace tarq {

inline void consolePrint(const char* text)
{
    VantorComponent::instance()->print("%s", text);
}

inline QString elementName(const QXmlStreamReader& reader)
{
    return reader.attributes().value(QLatin1String("name")).toString();
}

inline bool isStart(const QXmlStreamReader& reader, const char* element)
{
    return reader.isStartElement() && reader.name() == QLatin1String(element);
}

// Moves to the next start tag of the element; false at the document's end.
inline bool nextStart(QXmlStreamReader& reader, const char* element)
{
    while (!reader.atEnd()) {
        reader.readNext();
        if (isStart(reader, element))
            return true;
    }
    return false;
}

// Starts reading a whole answer from its beginning.
inline void restart(QXmlStreamReader& reader, const QString& answer)
{
    reader.clear();
    reader.addData(answer);
}

inline bool isEnd(const QXmlStreamReader& reader, const char* element)
{
    return reader.isEndElement() && reader.name() == QLatin1String(element);
}

inline QString readText(QXmlStreamReader& reader)
{
    return reader.readElementText(QXmlStreamReader::IncludeChildElements);
}

} // namespace tarq
