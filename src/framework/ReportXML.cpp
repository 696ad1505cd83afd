// The one-line XML writer: deferred start tags, value elements and the five predefined entities.
#include "framework/ReportXML.h"

#include "framework/Error.h"

namespace {

// Written once by the constructor before any element and without a newline, so the whole document
// stays on one line.
const char* const declaration = "<?xml version='1.0' encoding='UTF-8'?>";

} // namespace

ReportXML::ReportXML(std::ostream& out)
    : Report(out)
{
    m_Out << declaration;
}

ReportXML::~ReportXML()
{
    while (!m_Body.empty())
        endElement();
}

void ReportXML::startElement(const std::string& name)
{
    // Opening a child first writes the parent's pending start tag, after which the parent can show
    // no more attributes.
    flushStartTag();
    m_Body.push_back(Element { name, {}, false });
}

void ReportXML::endElement()
{
    KVO_ASSERT(!m_Body.empty());
    // An element with no content is written as "<a></a>", never self-closed.
    flushStartTag();
    m_Out << "</" << m_Body.back().name << '>';
    m_Body.pop_back();
}

void ReportXML::text(const std::string& text)
{
    if (m_Body.empty())
        error::assertFail("ReportXML", 115, "!m_Body.empty()");
    flushStartTag();
    escape(text);
}

void ReportXML::valueElement(const std::string& name, const std::string& value, bool skipEmpty)
{
    // With skipEmpty an empty value drops the element entirely; otherwise it gives "<name
    // value=''/>". The name is written as given; only the value is escaped.
    if (skipEmpty && value.empty())
        return;
    flushStartTag();
    m_Out << '<' << name << " value='";
    escape(value);
    m_Out << "'/>";
}

void ReportXML::attribute(const std::string& name, const std::string& value)
{
    KVO_ASSERT(!m_Body.empty());
    m_Body.back().attributes.emplace_back(name, value);
}

void ReportXML::flushStartTag()
{
    // Nothing is pending when no element is open or its start tag is already out.
    if (m_Body.empty() || m_Body.back().started)
        return;
    Element& element = m_Body.back();
    element.started = true;
    m_Out << '<' << element.name;
    // For startElement("dev") then attribute("id", "a<b"), this writes "<dev id='a&lt;b'>".
    for (const auto& [name, value] : element.attributes) {
        m_Out << ' ' << name << "='";
        escape(value);
        m_Out << '\'';
    }
    m_Out << '>';
}

void ReportXML::escape(const std::string& text)
{
    // Escapes the five characters in text and attribute values alike; every other byte passes
    // through unchanged, so UTF-8 input is kept as it is.
    for (char c : text) {
        switch (c) {
        case '"':
            m_Out << "&quot;";
            break;
        case '&':
            m_Out << "&amp;";
            break;
        case '\'':
            m_Out << "&apos;";
            break;
        case '<':
            m_Out << "&lt;";
            break;
        case '>':
            m_Out << "&gt;";
            break;
        default:
            m_Out << c;
        }
    }
}
