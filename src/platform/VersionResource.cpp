// PE resource directory walk down to the version block, its fixed part and its string tables.
#include "platform/VersionResource.h"

#include "platform/RegularFile.h"
#include "platform/SystemLanguage.h"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// Passed as the size limit to readRegularFile.
const std::size_t maxFileBytes = 64u << 20;
const std::uint32_t resourceTypeVersion = 16;
const std::uint32_t fixedSignature = 0xFEEF04BD;
// The fixed part must be at least 52 bytes, covering the signature and the four version dwords
// read at offsets 8 to 20.
const std::uint32_t fixedInfoBytes = 52;
// In a directory entry the top bit of the offset marks a subdirectory. The remaining bits are an
// offset from the start of the resource data.
const std::uint32_t subdirectoryBit = 0x80000000u;
const std::uint32_t neutralLanguage = 0x0000;
const std::uint32_t usEnglish = 0x0409;
const std::uint32_t subDefault = 0x0400; // SUBLANG_DEFAULT in a language id
const std::uint32_t primaryLanguageMask = 0x03FF;

// Little-endian reads over the file's bytes. u16 and u32 do no bounds checks, so callers confirm
// the range with has() or a limit first. has compares count with size - at, so a large at cannot
// wrap the sum.
class Bytes {
public:
    explicit Bytes(const std::string& data)
        : m_data(data)
    {
    }
    bool has(std::uint64_t at, std::uint64_t count) const
    {
        return at <= m_data.size() && count <= m_data.size() - at;
    }
    std::uint16_t u16(std::uint64_t at) const
    {
        return static_cast<std::uint16_t>(byte(at) | (byte(at + 1) << 8));
    }
    std::uint32_t u32(std::uint64_t at) const
    {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }

private:
    unsigned byte(std::uint64_t at) const { return static_cast<unsigned char>(m_data[at]); }

    const std::string& m_data;
};

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

// File offset of an RVA range inside one section's raw data.
bool rvaToOffset(
    const std::vector<Section>& sections, std::uint32_t rva, std::uint32_t size, std::uint64_t& offset)
{
    for (const Section& s : sections) {
        // The usable extent is the raw size when the virtual size is larger or zero, otherwise the
        // virtual size. With virtual 0x1000 and raw 0x800 the extent is 0x800, so a range must be
        // backed by file data.
        const std::uint64_t extent
            = s.rawSize < s.virtualSize || s.virtualSize == 0 ? s.rawSize : s.virtualSize;
        // Computed in 64 bits so that rva - virtualAddress + size cannot wrap.
        if (rva >= s.virtualAddress && static_cast<std::uint64_t>(rva) - s.virtualAddress + size <= extent) {
            offset = static_cast<std::uint64_t>(s.rawOffset) + (rva - s.virtualAddress);
            return true;
        }
    }
    return false;
}

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
std::uint64_t align4(std::uint64_t at)
{
    return (at + 3) & ~static_cast<std::uint64_t>(3);
}

// One block of the version data: its key, value and children, all inside [begin, end).
struct Block {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    std::uint16_t valueLength = 0;
    std::uint16_t type = 0;
    std::u16string key;
    // File offset of the value, after the key and its padding.
    std::uint64_t value = 0;
    // File offset of the first child block, or end when there are none.
    std::uint64_t children = 0;
};

// A block is a 16-bit length, a 16-bit value length, a 16-bit type and a NUL-terminated UTF-16
// key, then the value at the next 4-byte boundary and the children at the one after. For example a
// block at 0x100 with key "A" has units at 0x106 and 0x108, so its value starts at align4(0x10A) =
// 0x10C.
bool readBlock(const Bytes& b, std::uint64_t at, std::uint64_t limit, Block& block)
{
    if (at + 6 > limit || !b.has(at, 6))
        return false;
    const std::uint16_t length = b.u16(at);
    // The minimum of 6 keeps every sibling loop advancing, since the next block starts at
    // align4(end) and end is at least at + 6.
    if (length < 6 || at + length > limit)
        return false;
    block.begin = at;
    block.end = at + length;
    block.valueLength = b.u16(at + 2);
    block.type = b.u16(at + 4);
    block.key.clear();
    std::uint64_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > block.end)
            return false;
        const char16_t unit = b.u16(p);
        if (unit == 0)
            break;
        block.key.push_back(unit);
    }
    block.value = align4(p + 2);
    // Type 1 marks text, whose value length counts UTF-16 units, so the byte count is doubled.
    const std::uint64_t valueBytes = block.type == 1 ? 2ull * block.valueLength : block.valueLength;
    // A value that runs past the block is refused unless it is empty; an empty value is placed at
    // the block's end.
    if (block.value + valueBytes > block.end) {
        if (valueBytes != 0)
            return false;
        block.value = block.end;
    }
    block.children = std::min(align4(block.value + valueBytes), block.end);
    return true;
}

std::u16string upperAscii(std::u16string text)
{
    for (char16_t& c : text) {
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return text;
}

// Each child of StringFileInfo is a table stored under its uppercased key, and tables with the
// same key merge. Entry keys keep their case. For a duplicate entry key the later entry wins.
void readStringTables(const Bytes& b, const Block& info, VersionResource& resource)
{
    Block table;
    for (std::uint64_t t = info.children; readBlock(b, t, info.end, table); t = align4(table.end)) {
        auto& strings = resource.strings[upperAscii(table.key)];
        Block entry;
        for (std::uint64_t s = table.children; readBlock(b, s, table.end, entry); s = align4(entry.end)) {
            std::u16string value;
            for (std::uint64_t p = entry.value;
                 p + 2 <= entry.end && p < entry.value + 2ull * entry.valueLength; p += 2) {
                const char16_t unit = b.u16(p);
                if (unit == 0)
                    break;
                value.push_back(unit);
            }
            strings[entry.key] = value;
        }
    }
}

// The root must be keyed VS_VERSION_INFO and carry the fixed part with its signature. Only
// StringFileInfo children are read; other children are skipped.
bool parseVersionBlock(const Bytes& b, std::uint64_t at, std::uint32_t size, VersionResource& resource)
{
    Block root;
    if (!readBlock(b, at, at + size, root) || root.key != u"VS_VERSION_INFO"
        || root.valueLength < fixedInfoBytes || b.u32(root.value) != fixedSignature)
        return false;
    resource.fileVersionMS = b.u32(root.value + 8);
    resource.fileVersionLS = b.u32(root.value + 12);
    resource.productVersionMS = b.u32(root.value + 16);
    resource.productVersionLS = b.u32(root.value + 20);
    Block child;
    for (std::uint64_t c = root.children; readBlock(b, c, root.end, child); c = align4(child.end)) {
        if (child.key == u"StringFileInfo")
            readStringTables(b, child, resource);
    }
    return true;
}

// The entry of a resource directory that rank puts first: the lowest rank (a negative one never counts), the
// earliest of equal ones; an entry of rank 0 ends the search.
template <typename Rank>
bool directoryEntry(
    const Bytes& b, std::uint64_t limit, std::uint64_t directory, Rank rank, std::uint32_t& target)
{
    if (directory + 16 > limit || !b.has(directory, 16))
        return false;
    // The two counts at offsets 12 and 14 together give the number of 8-byte entries after the
    // 16-byte header.
    const std::uint32_t count = static_cast<std::uint32_t>(b.u16(directory + 12)) + b.u16(directory + 14);
    int best = -1;
    // Stops as soon as an entry ranks 0. An entry running past limit fails the whole search, even
    // if an earlier entry had been chosen.
    for (std::uint32_t i = 0; i < count && best != 0; ++i) {
        const std::uint64_t entry = directory + 16 + 8ull * i;
        if (entry + 8 > limit)
            return false;
        const int entryRank = rank(b.u32(entry));
        // The strict comparison keeps the earliest entry among equal ranks.
        if (entryRank >= 0 && (best < 0 || entryRank < best)) {
            best = entryRank;
            target = b.u32(entry + 4);
        }
    }
    return best >= 0;
}

// The order in which Windows looks for a language: language-neutral, then the user's language (its default
// sublanguage first), then US English, then any (the first entry).
int languageRank(std::uint32_t id, std::uint32_t userPrimary)
{
    // With German as the user's language (0x07): 0x0000 ranks 0, 0x0407 ranks 1, 0x0807 ranks 2,
    // 0x0409 ranks 3 and 0x040C ranks 4. The mask includes the subdirectory bit, so a named entry
    // never reaches rank 2.
    if (id == neutralLanguage)
        return 0;
    if (id == (subDefault | userPrimary))
        return 1;
    if ((id & (subdirectoryBit | primaryLanguageMask)) == userPrimary)
        return 2;
    return id == usEnglish ? 3 : 4;
}

} // namespace

bool VersionResource::queryString(
    const std::u16string& table, const std::u16string& name, std::u16string& value) const
{
    // Table and name are compared case-insensitively for ASCII. Entry keys keep their case in the
    // map, so the entries are scanned one by one and the first case variant in map order wins.
    auto t = strings.find(upperAscii(table));
    if (t == strings.end())
        return false;
    for (const auto& [key, text] : t->second) {
        if (upperAscii(key) == upperAscii(name)) {
            value = text;
            return true;
        }
    }
    return false;
}

bool readVersionResource(const std::string& windowsPath, VersionResource& resource)
{
    std::string data;
    if (readRegularFile(windowsPath, maxFileBytes, data) != FileRefusal::none)
        return false;
    const Bytes b(data);
    // The first 0x40 bytes are needed because the offset of the next header is read at 0x3C.
    if (!b.has(0, 0x40) || data[0] != 'M' || data[1] != 'Z')
        return false;
    const std::uint64_t header = b.u32(0x3C);
    if (!b.has(header, 24) || b.u32(header) != 0x00004550)
        return false;
    const std::uint16_t sectionCount = b.u16(header + 6);
    const std::uint16_t optionalSize = b.u16(header + 20);
    const std::uint64_t optional = header + 24;
    if (!b.has(optional, optionalSize) || optionalSize < 2)
        return false;
    const std::uint16_t magic = b.u16(optional);
    // The 64-bit form of the optional header (magic 0x20B) places the directory count 16 bytes
    // further than the 32-bit form (0x10B).
    const std::uint64_t countAt = magic == 0x20B ? optional + 108 : optional + 92;
    const std::uint64_t directories = countAt + 4;
    if (magic != 0x10B && magic != 0x20B)
        return false;
    // At least three directories are required because the resource directory is the third one,
    // index 2.
    if (countAt + 4 > optional + optionalSize || b.u32(countAt) < 3
        || directories + 3 * 8 > optional + optionalSize)
        return false;
    const std::uint32_t resourceRva = b.u32(directories + 2 * 8);
    const std::uint32_t resourceSize = b.u32(directories + 2 * 8 + 4);
    std::vector<Section> sections;
    // The section table follows the optional header, 40 bytes per section. Virtual size is at +8,
    // address at +12, raw size at +16 and raw offset at +20.
    const std::uint64_t table = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        const std::uint64_t s = table + 40ull * i;
        if (!b.has(s, 40))
            return false;
        sections.push_back({ b.u32(s + 12), b.u32(s + 8), b.u32(s + 16), b.u32(s + 20) });
    }
    std::uint64_t base = 0;
    // The whole resource directory must lie in one section's file data and in the buffer. Its end
    // becomes the limit for every walk below.
    if (resourceRva == 0 || resourceSize < 16 || !rvaToOffset(sections, resourceRva, resourceSize, base)
        || !b.has(base, resourceSize))
        return false;
    const std::uint64_t limit = base + resourceSize;

    // Type, then name (the first), then language.
    std::uint32_t target = 0;
    // At the type level only ID 16 counts, and it must lead to a subdirectory.
    const auto versionType = [](std::uint32_t name) { return name == resourceTypeVersion ? 0 : -1; };
    if (!directoryEntry(b, limit, base, versionType, target) || (target & subdirectoryBit) == 0)
        return false;
    // Every entry ranks 0, so the first name is taken.
    const auto first = [](std::uint32_t) { return 0; };
    if (!directoryEntry(b, limit, base + (target & ~subdirectoryBit), first, target)
        || (target & subdirectoryBit) == 0)
        return false;
    const std::uint32_t userPrimary = systemPrimaryLanguageId();
    const auto language = [userPrimary](std::uint32_t id) { return languageRank(id, userPrimary); };
    // The chosen language entry must point to a data entry, not to another directory.
    if (!directoryEntry(b, limit, base + (target & ~subdirectoryBit), language, target)
        || (target & subdirectoryBit) != 0)
        return false;
    // The data entry's offset is relative to the resource base. Its first two dwords give the
    // data's RVA and size.
    const std::uint64_t dataEntry = base + target;
    if (dataEntry + 16 > limit)
        return false;
    const std::uint32_t dataRva = b.u32(dataEntry);
    const std::uint32_t dataSize = b.u32(dataEntry + 4);
    std::uint64_t dataOffset = 0;
    if (dataSize == 0 || !rvaToOffset(sections, dataRva, dataSize, dataOffset)
        || !b.has(dataOffset, dataSize))
        return false;
    // Parses into a local copy so the caller's resource is left unchanged when parsing fails.
    VersionResource parsed;
    if (!parseVersionBlock(b, dataOffset, dataSize, parsed))
        return false;
    resource = parsed;
    return true;
}

} // namespace platform
