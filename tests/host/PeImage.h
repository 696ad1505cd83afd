// Small PE images for the setup-library file test: headers, one section, an export directory.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kvotest {

// Writes the low 16 bits of v at offset at, lowest byte first, growing the buffer with zeros when
// it is too short; higher bits are dropped.
inline void put16(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 2)
        b.resize(at + 2);
    b[at] = static_cast<unsigned char>(v);
    b[at + 1] = static_cast<unsigned char>(v >> 8);
}

// Same for four bytes, lowest first: 0x2010 becomes 10 20 00 00.
inline void put32(std::vector<unsigned char>& b, std::size_t at, std::uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4);
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// Knobs of the image; names and ordinals are read in pairs, so ordinals needs at least as many
// entries as names.
struct PeLayout {
    std::uint32_t machine = 0x014C;
    std::vector<std::string> names { "GetInterfaceVersion", "GetProperty" };
    std::vector<std::uint32_t> functions { 0x2000, 0x2010 };
    std::vector<std::uint32_t> ordinals { 0, 1 };
    bool zeroVirtualSize = false;
    std::uint32_t exportRva = 0x1000;
    // Only written at 0x3C; the headers are still placed at 0x40, so another value points away
    // from them.
    std::uint32_t headerOffset = 0x40;
};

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
    put16(b, h + 6, 1);
    // With this optional header size the section table starts at 0x40 + 0x18 + 0xE0 = 0x138, as
    // computed below.
    put16(b, h + 0x14, 0xE0);
    put32(b, h + 0x78, layout.exportRva);
    const std::size_t section = h + 0x18 + 0xE0;
    const std::uint32_t va = 0x1000, raw = 0x200, size = 0x200;
    put32(b, section + 8, layout.zeroVirtualSize ? 0 : size);
    put32(b, section + 12, va);
    put32(b, section + 16, size);
    put32(b, section + 20, raw);
    // The file grows to 0x400 bytes so the section's raw data exists; RVA 0x1000 + n maps to file
    // offset 0x200 + n.
    b.resize(raw + size, 0);

    // The tables sit at fixed offsets in the section: at most 16 function entries fit before the
    // names at 0x80, and every name string must end before offset 0x200 of the section, since the
    // copy below does not grow the buffer.
    const std::uint32_t dir = raw, functions = 0x40, names = 0x80, ordinals = 0xC0, strings = 0x100;
    put32(b, dir + 0x14, static_cast<std::uint32_t>(layout.functions.size()));
    put32(b, dir + 0x18, static_cast<std::uint32_t>(layout.names.size()));
    put32(b, dir + 0x1C, va + functions);
    put32(b, dir + 0x20, va + names);
    put32(b, dir + 0x24, va + ordinals);
    for (std::size_t i = 0; i < layout.functions.size(); ++i)
        put32(b, raw + functions + 4 * i, layout.functions[i]);
    std::uint32_t next = strings;
    for (std::size_t j = 0; j < layout.names.size(); ++j) {
        put32(b, raw + names + 4 * j, va + next);
        put16(b, raw + ordinals + 2 * j, layout.ordinals[j]);
        // Strings are laid end to end with their NULs: with the defaults GetInterfaceVersion fills
        // 0x100 to 0x113 and GetProperty starts at 0x114.
        std::memcpy(&b[raw + next], layout.names[j].c_str(), layout.names[j].size() + 1);
        next += static_cast<std::uint32_t>(layout.names[j].size() + 1);
    }
    return b;
}

// The image as a file's bytes.
inline std::string peFile(const PeLayout& layout = PeLayout())
{
    std::vector<unsigned char> bytes = buildPe(layout);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace kvotest
