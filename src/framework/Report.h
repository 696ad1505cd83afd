// Report: the abstract streaming writer that the device tree writes its discovery document through.
#pragma once

#include <ostream>
#include <string>

class Report {
public:
    // The stream is not owned.
    explicit Report(std::ostream& out);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    virtual ~Report();
    virtual void startElement(const std::string& name) = 0;
    virtual void endElement() = 0;
    virtual void text(const std::string& text) = 0;
    virtual void valueElement(const std::string& name, const std::string& value, bool skipEmpty) = 0;
    virtual void attribute(const std::string& name, const std::string& value) = 0;

protected:
    std::ostream& m_Out;
};
