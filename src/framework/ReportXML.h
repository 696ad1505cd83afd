// ReportXML: a one-line streaming XML writer with deferred start tags and entity escaping.
#pragma once

#include "framework/Report.h"

#include <list>
#include <string>
#include <utility>
#include <vector>

class ReportXML : public Report {
public:
    // Writes the XML declaration at once.
    explicit ReportXML(std::ostream& out);
    // Closes every element still open, innermost first.
    ~ReportXML() override;

    void startElement(const std::string& name) override;
    void endElement() override;
    void text(const std::string& text) override;
    void valueElement(const std::string& name, const std::string& value, bool skipEmpty) override;
    // Stored on the innermost element; written with its start tag, never after it.
    void attribute(const std::string& name, const std::string& value) override;

    void flushStartTag();
    void escape(const std::string& text);

private:
    struct Element {
        std::string name;
        std::vector<std::pair<std::string, std::string>> attributes;
        bool started = false;
    };

    std::list<Element> m_Body;
};
