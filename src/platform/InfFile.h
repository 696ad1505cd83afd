// Our own reader of Windows INF files: sections, keyed lines, fields and "%key%" string substitution.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class InfFile {
public:
    struct Line {
        std::u16string key; // empty for a line without "="
        std::vector<std::u16string> fields; // after "=", or the whole line's fields when there is no key
    };

    static constexpr std::size_t maxLineLength = 4096;
    static constexpr std::size_t maxFileBytes = 4u << 20;

    // Reads a file (UTF-16LE with its byte-order mark, else UTF-8); false with a reason when the file cannot
    // be read, is too large or holds a line longer than maxLineLength characters.
    bool load(const std::string& windowsPath, std::string& error);
    bool loadText(const std::u16string& text, std::string& error);
    // Adds the sections of another file; lines of a section both files have are appended.
    void append(const InfFile& other);

    bool hasSection(const std::u16string& name) const;
    // The lines of a section (names compare without regard to case), null when absent.
    const std::vector<Line>* section(const std::u16string& name) const;
    // Every section name, in the order of first appearance.
    std::vector<std::u16string> sectionNames() const;
    // The first field of the first line with key in section; false when absent.
    bool value(const std::u16string& section, const std::u16string& key, std::u16string& out) const;

    // "%key%" replaced by the "Strings" entry of that key, "%%" by "%"; an unknown key stays as written.
    std::u16string substitute(const std::u16string& text) const;

private:
    struct Section {
        std::u16string name;
        std::vector<Line> lines;
    };
    Section* findSection(const std::u16string& name);
    const Section* findSection(const std::u16string& name) const;
    Section& addSection(const std::u16string& name);
    // The "Strings" entries by upper-case key (the first of each key).
    using StringsTable = std::unordered_map<std::u16string, std::u16string>;
    StringsTable stringsTable() const;
    static std::u16string substituteFrom(const StringsTable& strings, const std::u16string& text);
    void substituteAll();

    std::vector<Section> m_sections;
    std::unordered_map<std::u16string, std::size_t> m_index; // upper-case name to position in m_sections
};

} // namespace platform
