// INF parsing: comments, continuation lines, quoted fields and the "Strings" section.
#include "platform/InfFile.h"

#include "platform/AnsiCodePage.h"
#include "platform/NameCase.h"
#include "platform/SystemLanguage.h"
#include "platform/WideText.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace platform {

namespace {

bool equalNoCase(const std::u16string& a, const std::u16string& b)
{
    // Sizes are compared first as a quick reject; after nameKey, "Strings" and "STRINGS" are
    // equal.
    return a.size() == b.size() && InfFile::nameKey(a) == InfFile::nameKey(b);
}

bool isBlank(char16_t c)
{
    // '\r' counts as a blank, so lines ending in CR LF lose the CR when trimmed.
    return c == u' ' || c == u'\t' || c == u'\r';
}

// "Strings" or a language's "Strings.LLLL": tables of the substitution, not substituted themselves.
bool isStringsSection(const std::u16string& name)
{
    const std::u16string upper = InfFile::nameKey(name);
    if (upper == u"STRINGS")
        return true;
    // "Strings." plus four hex digits makes 12 units. "strings.040a" becomes "STRINGS.040A" and
    // matches, while "Strings.409" has 11 units and does not.
    if (upper.size() != 12 || upper.compare(0, 8, u"STRINGS.") != 0)
        return false;
    return std::all_of(upper.begin() + 8, upper.end(),
        [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); });
}

// A directory id: decimal digits only.
bool directoryId(const std::u16string& name, unsigned& id)
{
    // At most nine digits keeps the value below 1,000,000,000, so it cannot overflow a 32-bit
    // unsigned. "010" gives 10.
    if (name.empty() || name.size() > 9)
        return false;
    id = 0;
    for (char16_t c : name) {
        if (c < u'0' || c > u'9')
            return false;
        id = id * 10 + static_cast<unsigned>(c - u'0');
    }
    return true;
}

std::u16string trimmed(const std::u16string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && isBlank(text[b]))
        ++b;
    while (e > b && isBlank(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

// Splits at unquoted commas (and, when keyed, the first unquoted "="). A doubled quote inside quotes is one.
void splitLine(
    const std::u16string& line, std::u16string& key, bool& keyed, std::vector<std::u16string>& fields)
{
    keyed = false;
    key.clear();
    fields.clear();
    std::u16string field;
    bool inQuotes = false;
    bool any = false;
    auto finish = [&]() {
        fields.push_back(field);
        field.clear();
    };
    // Blanks after text wait in pendingBlank and join the field only when more text or a quote
    // follows. So "a b , c" gives "a b" and "c". Blanks before a field's text never enter it.
    std::u16string pendingBlank;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char16_t c = line[i];
        if (inQuotes) {
            if (c == u'"') {
                // Inside quotes, commas, '=' and blanks are all taken literally, and "a""b" gives
                // a"b.
                if (i + 1 < line.size() && line[i + 1] == u'"') {
                    field += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        if (c == u'"') {
            field += pendingBlank;
            pendingBlank.clear();
            inQuotes = true;
            any = true;
        } else if (c == u'=' && !keyed && fields.empty()) {
            key = trimmed(field);
            field.clear();
            pendingBlank.clear();
            keyed = true;
        } else if (c == u',') {
            pendingBlank.clear();
            finish();
            any = true;
        } else if (isBlank(c)) {
            if (!field.empty())
                pendingBlank += c;
        } else {
            field += pendingBlank;
            pendingBlank.clear();
            field += c;
            any = true;
        }
    }
    // A comma or a quote counts as content. So "a," gives "a" and an empty field, '""' gives one
    // empty field, and a line of blanks gives none.
    if (any || !field.empty() || keyed)
        finish();
    // A line "Key=" has a key and no fields: its single empty field is dropped.
    if (keyed && fields.size() == 1 && fields[0].empty())
        fields.clear();
}

} // namespace

bool InfFile::load(const std::string& windowsPath, std::string& error)
{
    // load starts over, while appendFile adds to the sections already loaded.
    clear();
    return appendFile(windowsPath, error);
}

bool InfFile::load(const FileHandle& file, const std::string& windowsPath, std::string& error)
{
    clear();
    return appendFile(file, windowsPath, error);
}

bool InfFile::appendFile(const std::string& windowsPath, std::string& error)
{
    FileRefusal refusal = FileRefusal::none;
    int win32Error = 0;
    const FileHandle file = openRegularFile(windowsPath, refusal, win32Error);
    if (!file.isOpen()) {
        error = openError(refusal, windowsPath);
        return false;
    }
    return appendFile(file, windowsPath, error);
}

std::string InfFile::openError(FileRefusal refusal, const std::string& windowsPath)
{
    // Only notRegular has its own text; every other refusal, a failed read included, reads as
    // "cannot open".
    return refusal == FileRefusal::notRegular ? windowsPath + " is not a regular file"
                                              : "cannot open " + windowsPath;
}

bool InfFile::appendFile(const FileHandle& file, const std::string& windowsPath, std::string& error)
{
    // alone marks the first file, and is used only for the wording of the size error.
    const bool alone = m_extent.bytes == 0;
    std::string bytes;
    // The read limit is what remains of maxFileBytes after the files already added, so the cap
    // applies to all of them together.
    switch (readOpenFile(file, maxFileBytes - std::min(m_extent.bytes, maxFileBytes), bytes)) {
    case FileRefusal::none:
        break;
    case FileRefusal::tooLarge:
        error = windowsPath + (alone ? " is larger than " : " and the files it is added to are larger than ")
            + std::to_string(maxFileBytes) + (alone ? " bytes" : " bytes together");
        return false;
    default:
        error = openError(FileRefusal::readFailed, windowsPath);
        return false;
    }
    std::u16string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF
        && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // Bytes after the FF FE mark are read as little-endian UTF-16, and an odd last byte is
        // dropped. Bytes with no mark at all are read in the ANSI code page.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(
                static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = utf8ToUtf16(bytes.substr(3));
    } else {
        text = fromAnsiCodePage(bytes);
    }
    if (!addText(text, error))
        return false;
    // Counted only after addText succeeds, so a rejected file uses none of the budget.
    m_extent.bytes += bytes.size();
    return true;
}

std::u16string InfFile::nameKey(const std::u16string& name)
{
    return upperUnits(name);
}

bool InfFile::loadText(const std::u16string& text, std::string& error)
{
    clear();
    return addText(text, error);
}

void InfFile::clear()
{
    m_sections.clear();
    m_index.clear();
    m_extent = Extent();
}

bool InfFile::addText(const std::u16string& text, std::string& error)
{
    // The lines of the sections there are before: the text's lines go after them, straight into place, so
    // a file and those added to it are never held twice.
    std::vector<std::size_t> before;
    for (const Section& s : m_sections)
        before.push_back(s.lines.size());
    Section* current = nullptr;
    // find returns npos when the text has no Ctrl-Z, and min then keeps the whole text.
    const std::size_t textEnd = std::min(text.size(), text.find(u'\x1A')); // Ctrl-Z ends the file
    std::size_t start = 0;
    std::size_t lineNumber = 0;
    while (start < textEnd) {
        // Gather one logical line: a trailing "\" outside quotes joins the next physical line.
        std::u16string logical;
        bool continued = true;
        while (continued && start < textEnd) {
            // lineNumber counts physical lines, so an error names the physical line at which the
            // logical line became too long.
            ++lineNumber;
            std::size_t end = text.find(u'\n', start);
            if (end == std::u16string::npos || end > textEnd)
                end = textEnd;
            std::u16string physical = text.substr(start, end - start);
            // NULs become blanks, so they cannot cut a field or a section name short.
            std::replace(physical.begin(), physical.end(), u'\0', u' ');
            start = end + 1;
            bool inQuotes = false;
            std::size_t cut = physical.size();
            // A ';' starts a comment only outside quotes. The quote state that leaves this loop
            // also stops a trailing '\' inside an open quote from joining lines.
            for (std::size_t i = 0; i < physical.size(); ++i) {
                if (physical[i] == u'"')
                    inQuotes = !inQuotes;
                else if (physical[i] == u';' && !inQuotes) {
                    cut = i;
                    break;
                }
            }
            physical = trimmed(physical.substr(0, cut));
            continued = !physical.empty() && physical.back() == u'\\' && !inQuotes;
            if (continued)
                physical.pop_back();
            logical += physical;
            // The length is checked while the logical line grows, so a long chain of continued
            // lines fails before it is built in full. Everything this text added is then taken
            // back.
            if (logical.size() > maxLineLength) {
                error = "line " + std::to_string(lineNumber) + " is longer than "
                    + std::to_string(maxLineLength) + " characters";
                takeBack(before);
                return false;
            }
        }
        logical = trimmed(logical);
        if (logical.empty())
            continue;
        if (logical.front() == u'[') {
            // The name runs to the first ']', or to the end of the line when there is none; text
            // after the ']' is ignored.
            const std::size_t close = logical.find(u']');
            const std::u16string name = trimmed(
                logical.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1));
            // A name met again, in any letter case, reopens its earlier section. Its lines are
            // merged there, and the first spelling is kept.
            current = findSection(name);
            if (current == nullptr)
                current = &addSection(name);
            continue;
        }
        // Lines before the first section header are dropped.
        if (current == nullptr)
            continue;
        Line line;
        splitLine(logical, line.key, line.keyed, line.fields);
        current->lines.push_back(std::move(line));
    }
    // Substitution runs only after every line is in place, so a Strings section placed last in the
    // text still applies to the lines above it.
    if (!substituteAdded(before, textEnd, error)) {
        takeBack(before);
        return false;
    }
    return true;
}

void InfFile::takeBack(const std::vector<std::size_t>& before)
{
    // The sections this text created leave both the index and the list, and older sections are cut
    // back to their former line counts. Substitution touched only added lines, so the file is left
    // as it was.
    for (std::size_t i = before.size(); i < m_sections.size(); ++i)
        m_index.erase(nameKey(m_sections[i].name));
    m_sections.erase(m_sections.begin() + static_cast<std::ptrdiff_t>(before.size()), m_sections.end());
    for (std::size_t i = 0; i < before.size(); ++i) {
        std::vector<Line>& lines = m_sections[i].lines;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(before[i]), lines.end());
    }
}

std::size_t InfFile::firstAdded(const std::vector<std::size_t>& before, const Section& section) const
{
    const auto position = static_cast<std::size_t>(&section - m_sections.data());
    return position < before.size() ? before[position] : 0;
}

InfFile::Section* InfFile::findSection(const std::u16string& name)
{
    // m_index maps each nameKey to the section's position in m_sections.
    const auto found = m_index.find(nameKey(name));
    return found != m_index.end() ? &m_sections[found->second] : nullptr;
}

InfFile::Section& InfFile::addSection(const std::u16string& name)
{
    m_index.emplace(nameKey(name), m_sections.size());
    // push_back may move the sections, so a pointer from an earlier findSection must not be used
    // after this call.
    m_sections.push_back({ name, {} });
    return m_sections.back();
}

const InfFile::Section* InfFile::findSection(const std::u16string& name) const
{
    // The lookup changes nothing, so the non-const version serves both.
    return const_cast<InfFile*>(this)->findSection(name);
}

bool InfFile::hasSection(const std::u16string& name) const
{
    return findSection(name) != nullptr;
}

const std::vector<InfFile::Line>* InfFile::section(const std::u16string& name) const
{
    const Section* s = findSection(name);
    return s != nullptr ? &s->lines : nullptr;
}

std::vector<std::u16string> InfFile::sectionNames() const
{
    // Names come in the order first met, each in its first spelling.
    std::vector<std::u16string> names;
    for (const Section& s : m_sections)
        names.push_back(s.name);
    return names;
}

bool InfFile::value(const std::u16string& sectionName, const std::u16string& key, std::u16string& out) const
{
    const std::vector<Line>* lines = section(sectionName);
    if (lines == nullptr)
        return false;
    // The first line whose key matches in any case gives its first field, or an empty value when
    // it has none. Unkeyed lines carry their first field as their key, so a line "a,b" is found by
    // "a".
    for (const Line& line : *lines) {
        if (equalNoCase(line.key, key)) {
            out = line.fields.empty() ? std::u16string() : line.fields.front();
            return true;
        }
    }
    return false;
}

InfFile::StringsTable InfFile::stringsTable(const std::vector<std::size_t>& before) const
{
    // The system language's strings first; "Strings" gives the keys they do not have.
    char language[16];
    // The language id is written as four upper-case hex digits; for example, 0x409 gives
    // "Strings.0409".
    std::snprintf(language, sizeof language, "Strings.%04X", systemLanguageId());
    StringsTable strings;
    // emplace never replaces an entry. So the language's table wins over "Strings", and within one
    // table the first line for a key wins.
    for (const Section* table : { findSection(utf8ToUtf16(language)), findSection(u"Strings") }) {
        if (table == nullptr)
            continue;
        // Lines start at firstAdded, so while a text is being added only its own strings count.
        for (auto line = table->lines.begin() + static_cast<std::ptrdiff_t>(firstAdded(before, *table));
             line != table->lines.end(); ++line)
            strings.emplace(
                nameKey(line->key), line->fields.empty() ? std::u16string() : line->fields.front());
    }
    return strings;
}

std::u16string InfFile::substitute(const std::u16string& text) const
{
    return substituteFrom(stringsTable(), text);
}

// Each "%name%" is replaced once, and "%%" gives "%". A decimal directory id asks m_directoryIds
// for its folder, and anything else is kept with its percent signs. The output is cut at
// maxSubstitutedLength. With NAME = "Disk", "%name% %%" gives "Disk %".
std::u16string InfFile::substituteFrom(const StringsTable& strings, const std::u16string& text) const
{
    std::u16string out;
    auto append
        = [&out](const std::u16string& part, std::size_t from = 0, std::size_t count = std::u16string::npos) {
              if (out.size() < maxSubstitutedLength)
                  out.append(part, from, std::min(count, maxSubstitutedLength - out.size()));
          };
    std::size_t i = 0;
    while (i < text.size() && out.size() < maxSubstitutedLength) {
        const std::size_t open = text.find(u'%', i);
        if (open == std::u16string::npos) {
            append(text, i);
            break;
        }
        append(text, i, open - i);
        const std::size_t close = text.find(u'%', open + 1);
        if (close == std::u16string::npos) {
            append(text, open);
            break;
        }
        const std::u16string name = text.substr(open + 1, close - open - 1);
        const auto replacement = name.empty() ? strings.end() : strings.find(nameKey(name));
        unsigned id = 0;
        std::u16string folder;
        if (name.empty())
            append(u"%");
        else if (replacement != strings.end())
            append(replacement->second); // one pass: a replacement is never expanded again
        else if (m_directoryIds && directoryId(name, id) && m_directoryIds(id, folder))
            append(folder);
        else
            append(text, open, close - open + 1);
        i = close + 1;
    }
    return out;
}

bool InfFile::substituteAdded(
    const std::vector<std::size_t>& before, std::size_t characters, std::string& error)
{
    // The added text's own strings, as written, so a string cannot expand itself.
    const StringsTable strings = stringsTable(before);
    // The limit grows with all the text added so far, times substitutedTotalFactor, and never
    // falls below minSubstitutedTotal. The total starts from what earlier texts produced, so the
    // cap covers the whole set.
    const std::size_t limit
        = std::max((m_extent.characters + characters) * substitutedTotalFactor, minSubstitutedTotal);
    std::size_t total = m_extent.substituted;
    for (Section& s : m_sections) {
        // Strings tables keep their values as written.
        if (isStringsSection(s.name))
            continue;
        for (auto line = s.lines.begin() + static_cast<std::ptrdiff_t>(firstAdded(before, s));
             line != s.lines.end(); ++line) {
            for (std::u16string& field : line->fields) {
                field = substituteFrom(strings, field);
                total += field.size();
            }
            if (line->keyed)
                line->key = substituteFrom(strings, line->key);
            else
                line->key = line->fields.empty() ? std::u16string() : line->fields.front();
            total += line->key.size();
            // The total is checked after every line, so a text that expands too far stops early,
            // and addText then takes it back.
            if (total > limit) {
                error = "the substituted text is longer than " + std::to_string(limit) + " characters";
                return false;
            }
        }
    }
    // The counts change only on success, so after a failure they still match what stays loaded.
    m_extent.characters += characters;
    m_extent.substituted = total;
    return true;
}

} // namespace platform
