// The setup-library file test: the PE rules, and the same question asked of an ELF shared object.
#include "SetupDllFile.h"

#include "platform/RegularFile.h"
#include "platform/WideText.h"

#include <cstdint>
#include <cstring>

namespace {

// The names are matched as prefixes, so an export that merely begins with one of them also counts.
const char firstExport[] = "GetInterfaceVersion";
const char secondExport[] = "GetProperty";

// Larger files are not libraries this host loads.
const std::size_t maximumFileSize = 512u * 1024u * 1024u;

// Gives bounds-checked little-endian reads over the file's bytes. Each reader returns false
// instead of reading past the end.
class Image {
public:
    Image(const unsigned char* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }

    bool has(std::uint64_t offset, std::uint64_t count) const
    {
        // The test is written as a subtraction so that offset plus count cannot wrap. With size
        // 100, offset 98 and count 4, the check 4 <= 2 fails and the read is refused.
        return offset <= size_ && count <= size_ - offset;
    }
    bool u16(std::uint64_t offset, std::uint32_t& value) const
    {
        if (!has(offset, 2))
            return false;
        // The value is little-endian: bytes 0x4D 0x5A give 0x5A4D.
        value = static_cast<std::uint32_t>(data_[offset] | (data_[offset + 1] << 8));
        return true;
    }
    bool u32(std::uint64_t offset, std::uint32_t& value) const
    {
        if (!has(offset, 4))
            return false;
        value = 0;
        // The value is built from the highest byte down, so bytes 01 02 03 04 give 0x04030201.
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | data_[offset + static_cast<std::uint64_t>(i)];
        return true;
    }
    bool u64(std::uint64_t offset, std::uint64_t& value) const
    {
        if (!has(offset, 8))
            return false;
        value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | data_[offset + static_cast<std::uint64_t>(i)];
        return true;
    }
    // A name at offset starts with prefix (its bytes lie inside the file and, when limit is set, before it).
    bool startsWith(std::uint64_t offset, const char* prefix, std::uint64_t limit) const
    {
        std::size_t n = std::strlen(prefix);
        // limit keeps the comparison inside one table. The PE caller passes the file size, and the
        // ELF caller passes the end of the string table.
        if (!has(offset, n) || offset + n > limit)
            return false;
        return std::memcmp(data_ + offset, prefix, n) == 0;
    }
    std::size_t size() const { return size_; }
    const unsigned char* data() const { return data_; }

private:
    const unsigned char* data_;
    std::size_t size_;
};

// Records which of the two required names has been seen. It passes only when both flags are set,
// whether by one export or by several.
struct Found {
    bool first = false;
    bool second = false;
    void check(const Image& image, std::uint64_t nameOffset, std::uint64_t limit)
    {
        if (image.startsWith(nameOffset, firstExport, limit))
            first = true;
        if (image.startsWith(nameOffset, secondExport, limit))
            second = true;
    }
};

// Maps a relative virtual address to a file offset through the section table.
bool rvaToOffset(
    const Image& image, std::uint32_t sections, std::uint32_t count, std::uint32_t rva, std::uint64_t& offset)
{
    // Each section header is 40 bytes. The fields at 8, 12, 16 and 20 are the virtual size,
    // virtual address, raw size and raw offset.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t entry = static_cast<std::uint64_t>(sections) + 40ull * i;
        std::uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
        if (!image.u32(entry + 8, virtualSize) || !image.u32(entry + 12, virtualAddress)
            || !image.u32(entry + 16, rawSize) || !image.u32(entry + 20, rawOffset))
            return false;
        // A zero virtual size falls back to the raw size, so that such a section can still contain
        // an address.
        if (virtualSize == 0)
            virtualSize = rawSize;
        if (rva >= virtualAddress
            && static_cast<std::uint64_t>(rva) < static_cast<std::uint64_t>(virtualAddress) + virtualSize) {
            // For example, with virtual address 0x1000, size 0x2000 and raw offset 0x400, the
            // address 0x1234 maps to 0x634. The first section that covers the address wins.
            offset = static_cast<std::uint64_t>(rva) - virtualAddress + rawOffset;
            return true;
        }
    }
    // Reached when no section covers the address. A header that lies outside the file has already
    // returned false above.
    return false;
}

bool isPeSetupDll(const Image& image)
{
    std::uint32_t mz, header, machine, sectionCount, optionalSize, exportRva;
    // Checks the DOS header signature at the very start of the file.
    if (!image.u16(0, mz) || mz != 0x5A4D)
        return false;
    // The 32-bit value at 0x3C is the offset of the PE signature, and all four signature bytes
    // must lie inside the file.
    if (!image.u32(0x3C, header) || !image.has(header, 4))
        return false;
    if (std::memcmp(image.data() + header, "PE\0\0", 4) != 0)
        return false;
    // Only the 32-bit x86 machine type passes.
    if (!image.u16(static_cast<std::uint64_t>(header) + 4, machine) || machine != 0x014C)
        return false;
    // In a PE32 optional header, the export directory's address lies 0x78 bytes past the
    // signature, that is 0x18 plus 0x60.
    if (!image.u16(static_cast<std::uint64_t>(header) + 6, sectionCount)
        || !image.u16(static_cast<std::uint64_t>(header) + 0x14, optionalSize)
        || !image.u32(static_cast<std::uint64_t>(header) + 0x78, exportRva))
        return false;
    // The section table follows the optional header, whose size the file itself states.
    std::uint64_t sectionTable = static_cast<std::uint64_t>(header) + 0x18 + optionalSize;
    // rvaToOffset takes a 32-bit table offset, so a larger offset would be cut short. Such a file
    // is refused instead.
    if (sectionTable > UINT32_MAX)
        return false;
    auto toOffset = [&](std::uint32_t rva, std::uint64_t& offset) {
        return rvaToOffset(image, static_cast<std::uint32_t>(sectionTable), sectionCount, rva, offset);
    };

    std::uint64_t directory;
    // All 0x28 bytes of the export directory are checked here, so the five reads below cannot
    // fail.
    if (!toOffset(exportRva, directory) || !image.has(directory, 0x28))
        return false;
    std::uint32_t functionCount, nameCount, functionsRva, namesRva, ordinalsRva;
    image.u32(directory + 0x14, functionCount);
    image.u32(directory + 0x18, nameCount);
    image.u32(directory + 0x1C, functionsRva);
    image.u32(directory + 0x20, namesRva);
    image.u32(directory + 0x24, ordinalsRva);
    // A library with no functions or no named exports cannot contain the two names.
    if (functionCount == 0 || nameCount == 0)
        return false;
    std::uint64_t functions, names, ordinals;
    if (!toOffset(functionsRva, functions) || !toOffset(namesRva, names) || !toOffset(ordinalsRva, ordinals))
        return false;

    // Each name whose ordinal points at a non-empty function entry is compared.
    Found found;
    // The loop stops early once both names have been found.
    for (std::uint32_t j = 0; j < nameCount && !(found.first && found.second); ++j) {
        std::uint32_t ordinal, function, nameRva;
        // Names and ordinals are parallel arrays, so entry j pairs name j with ordinal j. A read
        // outside the file fails the whole file.
        if (!image.u16(ordinals + 2ull * j, ordinal) || !image.u32(names + 4ull * j, nameRva))
            return false;
        // An ordinal beyond the function table names no function, so that name is skipped.
        if (ordinal >= functionCount)
            continue;
        if (!image.u32(functions + 4ull * ordinal, function))
            return false;
        if (function == 0)
            continue;
        std::uint64_t nameOffset;
        // A name outside every section is skipped rather than failing the file.
        if (!toOffset(nameRva, nameOffset))
            continue;
        found.check(image, nameOffset, image.size());
    }
    return found.first && found.second;
}

// The machine this host is built for, in ELF numbering.
constexpr std::uint32_t hostElfMachine()
{
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#elif defined(__i386__)
    return 3;
#elif defined(__arm__)
    return 40;
#elif defined(__riscv)
    return 243;
#elif defined(__powerpc64__)
    return 21;
#else
    // This value matches no machine the check accepts, so on other hosts no ELF file passes.
    return 0xFFFFFFFF;
#endif
}

bool isElfSetupDll(const Image& image)
{
    // The ELF class must match the host's pointer width, so a 64-bit host accepts only 64-bit
    // objects.
    const bool is64 = sizeof(void*) == 8;
    // 0x34 is the size of a 32-bit ELF header. The type and machine reads below lie within it,
    // while the 64-bit-only fields further on are read with checks.
    if (!image.has(0, 0x34)
        || std::memcmp(image.data(),
               "\x7F"
               "ELF",
               4)
            != 0)
        return false;
    if (image.data()[4] != (is64 ? 2 : 1) || image.data()[5] != 1) // class, little-endian
        return false;
    std::uint32_t type, machine;
    image.u16(0x10, type);
    image.u16(0x12, machine);
    if (type != 3 || machine != hostElfMachine()) // a shared object for this machine
        return false;

    // Every loadable segment must lie inside the file, or the loader would touch pages beyond its end.
    std::uint64_t programOffset;
    std::uint32_t programEntrySize, programCount;
    if (is64) {
        if (!image.u64(0x20, programOffset) || !image.u16(0x36, programEntrySize)
            || !image.u16(0x38, programCount))
            return false;
    } else {
        std::uint32_t offset32;
        if (!image.u32(0x1C, offset32) || !image.u16(0x2A, programEntrySize)
            || !image.u16(0x2C, programCount))
            return false;
        programOffset = offset32;
    }
    // An entry smaller than the format's program header would let its fields overlap the next
    // entry. The whole table must lie in the file, so the unchecked reads in the loop stay in
    // bounds.
    if (programEntrySize < (is64 ? 0x38u : 0x20u)
        || !image.has(programOffset, static_cast<std::uint64_t>(programEntrySize) * programCount))
        return false;
    for (std::uint32_t i = 0; i < programCount; ++i) {
        // Segment type, file offset and file size are read from each entry. The offsets differ
        // between the 32-bit and 64-bit layouts.
        std::uint64_t at = programOffset + static_cast<std::uint64_t>(programEntrySize) * i;
        std::uint32_t segmentType;
        std::uint64_t offset, fileSize;
        image.u32(at, segmentType);
        if (is64) {
            image.u64(at + 8, offset);
            image.u64(at + 0x20, fileSize);
        } else {
            std::uint32_t v;
            image.u32(at + 4, v);
            offset = v;
            image.u32(at + 16, v);
            fileSize = v;
        }
        if (segmentType == 1 && !image.has(offset, fileSize))
            return false;
    }

    std::uint64_t sectionOffset;
    std::uint32_t entrySize, count;
    if (is64) {
        if (!image.u64(0x28, sectionOffset) || !image.u16(0x3A, entrySize) || !image.u16(0x3C, count))
            return false;
    } else {
        std::uint32_t offset32;
        if (!image.u32(0x20, offset32) || !image.u16(0x2E, entrySize) || !image.u16(0x30, count))
            return false;
        sectionOffset = offset32;
    }
    // The same rule holds for section headers, which need at least 0x40 or 0x28 bytes each and
    // must lie wholly in the file.
    if (entrySize < (is64 ? 0x40u : 0x28u)
        || !image.has(sectionOffset, static_cast<std::uint64_t>(entrySize) * count))
        return false;

    struct Section {
        std::uint32_t type = 0, link = 0;
        std::uint64_t offset = 0, size = 0, entrySize = 0;
    };
    // Reads a section header's type, file offset, size, link and entry size. The table was checked
    // above, so any index below count reads inside the file.
    auto readSection = [&](std::uint32_t index, Section& s) {
        std::uint64_t at = sectionOffset + static_cast<std::uint64_t>(entrySize) * index;
        image.u32(at + 4, s.type);
        if (is64) {
            image.u64(at + 0x18, s.offset);
            image.u64(at + 0x20, s.size);
            image.u32(at + 0x28, s.link);
            image.u64(at + 0x38, s.entrySize);
        } else {
            std::uint32_t v;
            image.u32(at + 0x10, v);
            s.offset = v;
            image.u32(at + 0x14, v);
            s.size = v;
            image.u32(at + 0x18, s.link);
            image.u32(at + 0x24, v);
            s.entrySize = v;
        }
    };

    // Only the first dynamic symbol table is examined, and its verdict is final.
    const std::uint32_t dynamicSymbols = 11;
    for (std::uint32_t i = 0; i < count; ++i) {
        Section symbols;
        readSection(i, symbols);
        if (symbols.type != dynamicSymbols)
            continue;
        // link names the string table that holds the symbol names. An index outside the section
        // table, an entry too small for a symbol, or a table outside the file fails the file.
        if (symbols.link >= count || symbols.entrySize < (is64 ? 24u : 16u)
            || !image.has(symbols.offset, symbols.size))
            return false;
        Section strings;
        readSection(symbols.link, strings);
        if (!image.has(strings.offset, strings.size))
            return false;
        Found found;
        // The loop steps over whole entries only, so a trailing fragment shorter than an entry is
        // never read.
        for (std::uint64_t at = symbols.offset; at + symbols.entrySize <= symbols.offset + symbols.size;
             at += symbols.entrySize) {
            std::uint32_t name, sectionIndex;
            image.u32(at, name);
            // The section index sits at offset 6 in a 64-bit symbol and at offset 14 in a 32-bit
            // one.
            image.u16(at + (is64 ? 6 : 14), sectionIndex);
            if (sectionIndex == 0 || name >= strings.size) // undefined: imported, not exported
                continue;
            // The limit is the end of the string table, so a name cannot match by running past its
            // table.
            found.check(image, strings.offset + name, strings.offset + strings.size);
        }
        return found.first && found.second;
    }
    // A shared object without a dynamic symbol table exports nothing, so it cannot pass.
    return false;
}

} // namespace

bool isSetupDllImage(const unsigned char* data, std::size_t size)
{
    if (data == nullptr)
        return false;
    Image image(data, size);
    // Either format may pass, and the PE test runs first.
    return isPeSetupDll(image) || isElfSetupDll(image);
}

bool isSetupDllFile(const std::u16string& path)
{
    if (path.empty())
        return false;
    // Only a regular file is read: opening a pipe or a device could wait for ever.
    std::string bytes;
    // A refused file, a failed read or an empty file all count as not being a setup library.
    if (platform::readRegularFile(platform::utf16ToUtf8(path), maximumFileSize, bytes)
            != platform::FileRefusal::none
        || bytes.empty())
        return false;
    return isSetupDllImage(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
