// Our own reader of Windows INF files: sections, keyed lines, fields and "%key%" string substitution.
#pragma once

#include "platform/RegularFile.h"

#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

class InfFile {
public:
    struct Line {
        std::u16string key; // the text before "=", or the first field of a line without "="
        std::vector<std::u16string> fields; // after "=", or the whole line's fields when there is no "="
        bool keyed = false; // the line has "="
    };
    // The folder of a directory id ("%11%"); false for an id it does not know.
    using DirectoryIds = std::function<bool(unsigned id, std::u16string& folder)>;

    static constexpr std::size_t maxLineLength = 4096;
    // A file, and a file with every file appended to it together, holds at most this many bytes.
    static constexpr std::size_t maxFileBytes = 4u << 20;
    // A key or field is cut at this length after substitution.
    static constexpr std::size_t maxSubstitutedLength = 4096;
    // The substituted keys and fields of a file (with the files appended to it) together hold at most this
    // many times its characters, and at least minSubstitutedTotal.
    static constexpr std::size_t substitutedTotalFactor = 4;
    static constexpr std::size_t minSubstitutedTotal = 4u << 20;

    // Reads a file: UTF-16LE with its byte-order mark, UTF-8 with its byte-order mark, else the ANSI code
    // page. False with a reason when the file cannot be read, is too large, holds a line longer than
    // maxLineLength characters or substitutes to more text than the limit above.
    bool load(const std::string& windowsPath, std::string& error);
    // The same for a file already open (read from its start); windowsPath names it in the error texts.
    bool load(const FileHandle& file, const std::string& windowsPath, std::string& error);
    // A Ctrl-Z ends the text; a NUL reads as a blank.
    bool loadText(const std::u16string& text, std::string& error);
    // The directory ids that substitution knows besides the strings; set before loading.
    void setDirectoryIds(DirectoryIds ids) { m_directoryIds = std::move(ids); }
    // Reads another file (with its own strings) and adds its sections: lines of a section both files have
    // are appended. The limits of one file hold for this file and every file appended to it together; a
    // refused file leaves this one as it was.
    bool appendFile(const std::string& windowsPath, std::string& error);
    bool appendFile(const FileHandle& file, const std::string& windowsPath, std::string& error);
    // Why a file was not opened, as the errors of load and appendFile say it.
    static std::string openError(FileRefusal refusal, const std::string& windowsPath);

    // What a section, key or string name is known by: names that give the same key are one name (UTF-16
    // with each unit upper-cased, as Windows compares names).
    static std::u16string nameKey(const std::u16string& name);

    bool hasSection(const std::u16string& name) const;
    // The lines of a section (names compare by nameKey), null when absent.
    const std::vector<Line>* section(const std::u16string& name) const;
    // Every section name, in the order of first appearance.
    std::vector<std::u16string> sectionNames() const;
    // The first field of the first line with key in section; false when absent.
    bool value(const std::u16string& section, const std::u16string& key, std::u16string& out) const;

    // "%key%" replaced by the entry of that key in "Strings.LLLL" (LLLL the system language's id in hex),
    // else in "Strings", else by the folder of a directory id; "%%" by "%". An unknown key stays as
    // written. The result is cut at maxSubstitutedLength characters.
    std::u16string substitute(const std::u16string& text) const;

private:
    struct Section {
        std::u16string name;
        std::vector<Line> lines;
    };
    Section* findSection(const std::u16string& name);
    const Section* findSection(const std::u16string& name) const;
    Section& addSection(const std::u16string& name);
    // The entries of the strings section by upper-case key (the first of each key), of the lines added
    // after before (see addText), of all lines without it.
    using StringsTable = std::unordered_map<std::u16string, std::u16string>;
    StringsTable stringsTable(const std::vector<std::size_t>& before = {}) const;
    std::u16string substituteFrom(const StringsTable& strings, const std::u16string& text) const;
    // What the files and texts read into this one hold together: bytes, characters and substituted text.
    struct Extent {
        std::size_t bytes = 0;
        std::size_t characters = 0;
        std::size_t substituted = 0;
    };
    void clear();
    // Adds a text's sections and lines to what is held, within the limits together; false with the reason,
    // and nothing added, when it is refused.
    bool addText(const std::u16string& text, std::string& error);
    // before: each section's line count before a text was added; its lines from there are the text's.
    std::size_t firstAdded(const std::vector<std::size_t>& before, const Section& section) const;
    void takeBack(const std::vector<std::size_t>& before);
    bool substituteAdded(const std::vector<std::size_t>& before, std::size_t characters, std::string& error);

    std::vector<Section> m_sections;
    std::unordered_map<std::u16string, std::size_t> m_index; // name key to position in m_sections
    DirectoryIds m_directoryIds;
    Extent m_extent;
};

} // namespace platform
