// Small PE images for the tests: headers, a section with an export directory and, when asked, a resource
// section with a version resource.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kvotest {

// Writes the low 16 bits of v little-endian, growing the vector with zeros when at lies past its
// end. Higher bits of v are dropped.
inline void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Same as put16 for four bytes, lowest byte first.
inline void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// A version resource: the fixed version words and the strings of one string table.
struct PeVersionInfo {
    std::uint32_t fileMS = 0;
    std::uint32_t fileLS = 0;
    std::uint32_t productMS = 0;
    std::uint32_t productLS = 0;
    std::string table = "040904B0";
    std::vector<std::pair<std::string, std::string>> strings;
    // Written as the first word of the fixed block by versionData. A test can set another value
    // here.
    std::uint32_t signature = 0xFEEF04BD;
};

struct PeLayout {
    std::uint32_t machine = 0x014C;
    std::vector<std::string> names { "GetInterfaceVersion", "GetProperty" };
    // The function table, by index. Each entry of ordinals is the index into this table for the
    // name at the same position.
    std::vector<std::uint32_t> functions { 0x2000, 0x2010 };
    // Read once per name, so it needs at least as many entries as names.
    std::vector<std::uint32_t> ordinals { 0, 1 };
    bool zeroVirtualSize = false;
    // Stored as the export data directory's address. The default matches the section's virtual
    // address, where the directory is written.
    std::uint32_t exportRva = 0x1000;
    // Only the pointer at 0x3C takes this value. The headers themselves are written at 0x40 either
    // way.
    std::uint32_t headerOffset = 0x40;
    std::uint16_t magic = 0x10B;
    std::optional<PeVersionInfo> version; // the version resource in language 0x409
    // Or several, by language id in directory order.
    std::vector<std::pair<std::uint32_t, PeVersionInfo>> languages;
};

// Each ASCII character becomes one 16-bit little-endian unit, then a two-byte terminator follows.
// For example, "ab" gives 61 00 62 00 00 00.
inline void putWide(std::vector<unsigned char>& b, const std::string& ascii)
{
    for (char c : ascii) {
        b.push_back(static_cast<unsigned char>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
}

inline void pad4(std::vector<unsigned char>& b)
{
    while (b.size() % 4 != 0)
        b.push_back(0);
}

// One block of the version data: length, value length, type, key, value, children, each aligned to 4 bytes.
inline std::vector<unsigned char> versionBlock(const std::string& key,
    const std::vector<unsigned char>& value, std::uint16_t valueLength, std::uint16_t type,
    const std::vector<std::vector<unsigned char>>& children = {})
{
    // The total length at offset 0 is filled in last, once the key, value and children are in. No
    // padding follows the last child, so it is not counted. For example, key "k" with nothing else
    // gives 6 + 4 bytes, padded to 12, so the length is 12.
    std::vector<unsigned char> b(6, 0);
    put16(b, 2, valueLength);
    put16(b, 4, type);
    putWide(b, key);
    pad4(b);
    b.insert(b.end(), value.begin(), value.end());
    for (const auto& child : children) {
        pad4(b);
        b.insert(b.end(), child.begin(), child.end());
    }
    put16(b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
}

inline std::vector<unsigned char> versionData(const PeVersionInfo& v)
{
    // A 52-byte fixed block. Offset 4 holds 0x00010000, then the file and product version words,
    // and zeros after them.
    std::vector<unsigned char> fixed(52, 0);
    put32(fixed, 0, v.signature);
    put32(fixed, 4, 0x00010000);
    put32(fixed, 8, v.fileMS);
    put32(fixed, 12, v.fileLS);
    put32(fixed, 16, v.productMS);
    put32(fixed, 20, v.productLS);
    std::vector<std::vector<unsigned char>> strings;
    for (const auto& [name, text] : v.strings) {
        std::vector<unsigned char> value;
        putWide(value, text);
        // The value length counts characters including the terminator. Type 1 marks text.
        strings.push_back(versionBlock(name, value, static_cast<std::uint16_t>(text.size() + 1), 1));
    }
    const auto table = versionBlock(v.table, {}, 0, 1, strings);
    const auto info = versionBlock("StringFileInfo", {}, 0, 1, { table });
    return versionBlock("VS_VERSION_INFO", fixed, 52, 0, { info });
}

// A minimal 32-bit PE image: headers, one section holding the export directory and its tables.
inline std::vector<unsigned char> buildPe(const PeLayout& layout)
{
    std::vector<unsigned char> b(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, layout.headerOffset);
    const std::size_t h = 0x40;
    std::memcpy(&b[h], "PE\0\0", 4);
    put16(b, h + 4, layout.machine);
    // The section count is 2 when a resource section will be added, otherwise 1.
    put16(b, h + 6, layout.version || !layout.languages.empty() ? 2 : 1);
    put16(b, h + 0x14, 0xE0);
    put16(b, h + 0x18, layout.magic);
    put32(b, h + 0x74, 16);
    put32(b, h + 0x78, layout.exportRva);
    // The section table follows the 0xE0-byte optional header, which starts at h + 0x18. This
    // section maps RVA 0x1000 to file offset 0x200.
    const std::size_t section = h + 0x18 + 0xE0;
    const std::uint32_t va = 0x1000, raw = 0x200, size = 0x200;
    put32(b, section + 8, layout.zeroVirtualSize ? 0 : size);
    put32(b, section + 12, va);
    put32(b, section + 16, size);
    put32(b, section + 20, raw);
    b.resize(raw + size, 0);

    // The tables sit at fixed offsets inside the section and are stored as RVAs (va plus the
    // offset).
    const std::uint32_t dir = raw, functions = 0x40, names = 0x80, ordinals = 0xC0, strings = 0x100;
    put32(b, dir + 0x14, static_cast<std::uint32_t>(layout.functions.size()));
    put32(b, dir + 0x18, static_cast<std::uint32_t>(layout.names.size()));
    put32(b, dir + 0x1C, va + functions);
    put32(b, dir + 0x20, va + names);
    put32(b, dir + 0x24, va + ordinals);
    for (std::size_t i = 0; i < layout.functions.size(); ++i)
        put32(b, raw + functions + 4 * i, layout.functions[i]);
    std::uint32_t next = strings;
    // Names are packed one after another. For example, "GetInterfaceVersion" fills 0x100 to 0x113,
    // so "GetProperty" starts at 0x114.
    for (std::size_t j = 0; j < layout.names.size(); ++j) {
        put32(b, raw + names + 4 * j, va + next);
        put16(b, raw + ordinals + 2 * j, layout.ordinals[j]);
        std::memcpy(&b[raw + next], layout.names[j].c_str(), layout.names[j].size() + 1);
        next += static_cast<std::uint32_t>(layout.names[j].size() + 1);
    }
    std::vector<std::pair<std::uint32_t, PeVersionInfo>> languages = layout.languages;
    if (languages.empty() && layout.version)
        languages.emplace_back(0x409, *layout.version);
    if (!languages.empty()) {
        // Type 16, name 1, the languages, then one data entry and the version data per language.
        const std::uint32_t rsrcVa = 0x2000, rsrcRaw = raw + size;
        const std::uint32_t count = static_cast<std::uint32_t>(languages.size());
        // Two directories of 0x18 bytes each (type 16 at 0, name 1 at 0x18), then the language
        // directory at 0x30 with 8 bytes per language. The 16-byte data entries start at this
        // offset. With one language, entries is 0x48 and r begins 0x60 long, so the data lands at
        // RVA 0x2060.
        const std::uint32_t entries = 0x30 + 16 + 8 * count;
        std::vector<unsigned char> r((entries + 16 * count + 0xF) & ~0xFu, 0);
        const std::uint32_t levels[] = { 16, 1 };
        for (std::uint32_t level = 0; level < 2; ++level) {
            const std::uint32_t at = level * 0x18;
            put16(r, at + 14, 1);
            put32(r, at + 16, levels[level]);
            // The high bit marks the offset as a subdirectory. The language entries at 867 leave
            // it clear, so they point at data entries.
            put32(r, at + 20, 0x80000000u | (at + 0x18));
        }
        put16(r, 0x30 + 14, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            pad4(r);
            const std::vector<unsigned char> data = versionData(languages[i].second);
            put32(r, 0x30 + 16 + 8 * i, languages[i].first);
            put32(r, 0x30 + 20 + 8 * i, entries + 16 * i);
            put32(r, entries + 16 * i, rsrcVa + static_cast<std::uint32_t>(r.size()));
            put32(r, entries + 16 * i + 4, static_cast<std::uint32_t>(data.size()));
            r.insert(r.end(), data.begin(), data.end());
        }
        // The section is rounded up to 0x200 bytes. The resource data directory (index 2, 96 + 16
        // into the optional header) gets only the bytes actually filled.
        const std::uint32_t used = static_cast<std::uint32_t>(r.size());
        const std::uint32_t rsrcSize = static_cast<std::uint32_t>((r.size() + 0x1FF) & ~0x1FFu);
        r.resize(rsrcSize, 0);
        const std::size_t second = section + 40;
        put32(b, second + 8, static_cast<std::uint32_t>(rsrcSize));
        put32(b, second + 12, rsrcVa);
        put32(b, second + 16, rsrcSize);
        put32(b, second + 20, rsrcRaw);
        put32(b, h + 0x18 + 96 + 16, rsrcVa);
        put32(b, h + 0x18 + 96 + 20, used);
        b.resize(rsrcRaw);
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}

// The image as a file's bytes.
inline std::string peFile(const PeLayout& layout = PeLayout())
{
    // Each byte becomes one char, so the string's length equals the image size.
    std::vector<unsigned char> bytes = buildPe(layout);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kvotest
