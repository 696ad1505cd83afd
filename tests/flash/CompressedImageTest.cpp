// Tests of the compressed image file: reader, writer, the block wrappers and uncompressing a drive image.
#include "flash/CompressedImage.h"
#include "flash/Crc.h"

#include "ImplodeTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

using namespace flashtest;

namespace {

// Stores v least significant byte first, so 0x11223344 becomes 44 33 22 11; the tests build
// headers byte by byte with it.
void putLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads four bytes back in the same order. p[3] is widened to uint32_t before the shift because a
// byte promoted to int and shifted by 24 overflows int once it is 0x80 or more.
uint32_t le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Builds a zeroed header of kBlockHeaderSize bytes: image size at 0, tag at 12 and the description
// at 20, copied without its terminator. A description longer than 40 bytes would reach the type
// byte at 60. The nonzero bytes at 8 and 70 let the round-trip test see that the writer copies
// template bytes it has no reason to touch.
Bytes headerTemplate(uint32_t imageSize, const char* description = "SCSI Drive ST900 image")
{
    Bytes h(kBlockHeaderSize, 0);
    putLe32(h.data(), imageSize);
    std::memcpy(h.data() + 12, "KVO", 3);
    std::memcpy(h.data() + 20, description, std::strlen(description));
    h[8] = 0x5A; // bytes the reader does not interpret
    h[70] = 0xA5;
    return h;
}

// One block: a header with the payload's CRC, the type and the length, then the payload.
Bytes block(
    const Bytes& payload, uint8_t type, uint32_t imageSize = 0, const char* description = "SCSI Drive")
{
    Bytes b = headerTemplate(imageSize, description);
    // The stored CRC is the complement of crc32 started at all ones, the standard CRC-32 that the
    // Crc32 test pins down.
    putLe32(b.data() + 4, ~crc32(0xFFFFFFFF, payload.data(), payload.size()));
    b[60] = type;
    // The length field at 63 is unaligned, so it goes through putLe32 rather than a cast.
    putLe32(b.data() + 63, static_cast<uint32_t>(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Keeps only the stream and drops the result code, so callers must use inputs that implode without
// error.
Bytes imploded(const Bytes& data, unsigned int mode = ImplodeBinary, unsigned int dict = 1024)
{
    return runImplode(data, mode, dict).data;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string& path)
{
    std::string s = kvotest::readFile(path);
    return Bytes(s.begin(), s.end());
}

struct ReadResult {
    bool ok;
    Bytes data;
};

// dest has one byte more than capacity, filled with 0xEE, and that byte must survive the read.
// length goes in as the room and comes back as the bytes produced. The min keeps the result inside
// the written area even when a failed read reports more than capacity.
ReadResult readBlocks(const std::string& path, size_t capacity)
{
    Bytes dest(capacity + 1, 0xEE);
    size_t length = capacity;
    bool ok = readBlockFile(path, dest.data(), length);
    EXPECT_EQ(dest[capacity], 0xEE) << "written past the capacity";
    dest.resize(std::min(length, capacity));
    return { ok, dest };
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 0xCBF43926 is the well-known CRC-32 check value of "123456789".
TEST(Crc32, StandardCheckValue)
{
    EXPECT_EQ(~crc32(0xFFFFFFFF, "123456789", 9), 0xCBF43926u);
    // the update step continues over pieces
    uint32_t c = crc32(0xFFFFFFFF, "1234", 4);
    // The running value from the first piece goes in without the final complement, and the result
    // matches the one-piece CRC.
    EXPECT_EQ(~crc32(c, "56789", 5), 0xCBF43926u);
    // With no bytes the state stays 0xFFFFFFFF, and its complement is 0.
    EXPECT_EQ(~crc32(0xFFFFFFFF, "", 0), 0u);
}

// Each test gets a fresh temporary directory. path is declared after dir, and members are
// initialised in declaration order, so dir exists before file() is called.
class BlockFile : public ::testing::Test {
protected:
    kvotest::TempDir dir;
    std::string path = dir.file("image.bin");
};

// A type 0 block is copied as is, and a capacity equal to the data is enough.
TEST_F(BlockFile, StoredBlockComesBackUnchanged)
{
    Bytes data = sampleBinary(5000, 1);
    writeBytes(path, block(data, 0, 5000));
    ReadResult r = readBlocks(path, 5000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, data);
}

TEST_F(BlockFile, ImplodedAndStoredBlocksFollowOneAnother)
{
    Bytes a = sampleText(40000, 2);
    Bytes b = sampleRandom(3000, 3);
    Bytes c = sampleBinary(102400, 4);
    // Only the type 2 blocks hold imploded streams. The type 7 block comes back unchanged like
    // type 0. In all 40000 + 3000 + 102400 = 145400 bytes fit in the 200000 of room.
    writeBytes(path, concat({ block(imploded(a), 2), block(b, 7), block(imploded(c), 2) }));
    ReadResult r = readBlocks(path, 200000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, concat({ a, b, c }));
}

// Zero blocks is a valid file that yields length 0 and success.
TEST_F(BlockFile, EmptyFileIsAnEmptyImage)
{
    writeBytes(path, {});
    ReadResult r = readBlocks(path, 100);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.data.empty());
}

TEST_F(BlockFile, MissingFileFails)
{
    EXPECT_FALSE(readBlocks(dir.file("none"), 100).ok);
}

TEST_F(BlockFile, CrcMismatchFailsTheWholeRead)
{
    Bytes good = block(imploded(sampleText(1000, 5)), 2);
    Bytes bad = block(sampleText(500, 6), 0);
    // Flips one bit inside the second block's payload. The first block still decodes, yet the
    // whole read reports failure.
    bad[kBlockHeaderSize + 17] ^= 0x01;
    writeBytes(path, concat({ good, bad }));
    EXPECT_FALSE(readBlocks(path, 10000).ok);
}

TEST_F(BlockFile, ShortHeaderAfterABlockFails)
{
    Bytes first = block(sampleText(300, 7), 0);
    Bytes second = block(sampleText(300, 8), 0);
    // Each cut from 1 to one byte short of a header fails, whether it follows a complete block or
    // is all the file holds. Only a cut of zero bytes, the empty file, succeeds.
    for (size_t cut = 1; cut < kBlockHeaderSize; ++cut) {
        writeBytes(path,
            concat({ first, Bytes(second.begin(), second.begin() + static_cast<std::ptrdiff_t>(cut)) }));
        EXPECT_FALSE(readBlocks(path, 10000).ok) << cut;
        writeBytes(path, Bytes(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_FALSE(readBlocks(path, 10000).ok) << cut;
    }
}

// One payload of exactly kMaxBlockPayload is accepted. One byte more fails although the room would
// take it, and so do a length of 0xFFFFFFFF and a payload one byte shorter than its length field.
TEST_F(BlockFile, PayloadLengthLimits)
{
    Bytes full = sampleRandom(kMaxBlockPayload, 9);
    writeBytes(path, block(full, 0));
    EXPECT_TRUE(readBlocks(path, kMaxBlockPayload).ok);

    // a length field above 102400, with that many bytes present
    Bytes big = block(sampleRandom(kMaxBlockPayload + 1, 10), 0);
    writeBytes(path, big);
    EXPECT_FALSE(readBlocks(path, 2 * kMaxBlockPayload).ok);

    Bytes huge = block(sampleRandom(100, 11), 0);
    putLe32(huge.data() + 63, 0xFFFFFFFF);
    writeBytes(path, huge);
    EXPECT_FALSE(readBlocks(path, 1000).ok);

    // fewer payload bytes than the header says
    Bytes cut = block(sampleRandom(1000, 12), 0);
    cut.resize(cut.size() - 1);
    writeBytes(path, cut);
    EXPECT_FALSE(readBlocks(path, 1000).ok);
}

TEST_F(BlockFile, CapacityMayBeFilledExactly)
{
    Bytes data = sampleText(20000, 13);
    // Two blocks of 20000 bytes each give 40000 bytes. 39999 bytes of room fail by one, and room 0
    // fails because the file is not empty.
    writeBytes(path, concat({ block(imploded(data), 2), block(data, 0) }));
    EXPECT_TRUE(readBlocks(path, 40000).ok);
    EXPECT_FALSE(readBlocks(path, 39999).ok);
    EXPECT_FALSE(readBlocks(path, 0).ok);
}

TEST_F(BlockFile, AsciiModeBlocksAreRead)
{
    // "AB" as the format's ASCII literal code has it, then blocks of both modes
    Bytes data = sampleText(5000, 14);
    // Mixes ASCII-mode and binary-mode streams in one file. The room of 10002 is 2 + 5000 + 5000.
    writeBytes(path,
        concat({ block({ 0x01, 0x04, 0x62, 0xD4, 0x80, 0x7F }, 2), block(imploded(data, ImplodeAscii), 2),
            block(imploded(data, ImplodeBinary), 2) }));
    ReadResult r = readBlocks(path, 10002);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, concat({ bytesOf("AB"), data, data }));
}

TEST_F(BlockFile, BadStreamFails)
{
    // Dropping the last three bytes removes the end-of-stream marker.
    Bytes cut = imploded(sampleText(3000, 15));
    cut.resize(cut.size() - 3);
    const Bytes streams[] = {
        {}, // nothing to explode
        { 0x00, 0x04 }, // header only
        { 0x00, 0x09, 0x82, 0x02, 0xFE, 0x01 }, // dictionary size code 9
        cut, // no end-of-stream marker
    };
    for (const auto& s : streams) {
        writeBytes(path, block(s, 2));
        EXPECT_FALSE(readBlocks(path, 10000).ok) << s.size();
    }
}

TEST_F(BlockFile, BlockExpandingBeyondTheLimitIsRefused)
{
    // one literal, then copies of 518 bytes at distance 1
    auto stream = [](size_t size) {
        // The header bytes select binary mode and dictionary bits 4, so distance 1 with 4 bits
        // matches the copies below.
        BitWriter w({ 0x00, 0x04 });
        w.literal('q');
        size_t n = 1;
        // After the first literal n is 1, and full copies of 518 are added while they fit. For
        // size 1040, n goes 1, 519, 1037, and the remaining 3 bytes become one copy.
        for (; n + 518 <= size; n += 518)
            w.copy(518, 1, 4);
        // A copy needs at least two bytes, so a leftover of one is written as a literal.
        if (size - n >= 2)
            w.copy(static_cast<unsigned int>(size - n), 1, 4);
        else if (size - n == 1)
            w.literal('q');
        w.end();
        return w.bytes();
    };
    writeBytes(path, block(stream(kMaxBlockExpansion), 2));
    ReadResult r = readBlocks(path, kMaxBlockExpansion);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.data, Bytes(kMaxBlockExpansion, 'q'));

    // One byte over kMaxBlockExpansion fails even with twice the room, so the limit is on the
    // block and not on the caller's room.
    writeBytes(path, block(stream(kMaxBlockExpansion + 1), 2));
    EXPECT_FALSE(readBlocks(path, 2 * kMaxBlockExpansion).ok);
}

TEST_F(BlockFile, WriterAndReaderRoundTrip)
{
    struct Case {
        size_t length;
        size_t blockSize;
    };
    // The block count is the ceiling of length over block size: 4097/4096 gives 2 blocks, the last
    // of one byte; 10/3 gives 4; 250000/102400 gives 3; 0 gives none. A block size above the data
    // length gives one block.
    const Case cases[] = { { 0, 4096 }, { 1, 4096 }, { 4096, 4096 }, { 4097, 4096 }, { 4100, 4096 },
        { 250000, 102400 }, { 10, 3 }, { 102400, 102400 }, { 1000, 200000 }, { 102400, 200000 } };
    Bytes data = concat({ sampleBinary(150000, 16), sampleText(100000, 17) });
    for (const auto& c : cases) {
        Bytes part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.length));
        Bytes tmpl = headerTemplate(static_cast<uint32_t>(c.length));
        size_t blocks = (c.length + c.blockSize - 1) / c.blockSize;
        // Widens each char to a UTF-16 unit, which keeps the path intact only while it is ASCII.
        std::u16string wide(path.begin(), path.end());
        ASSERT_TRUE(writeBlockFile(tmpl.data(), wide, part.data(), part.size(), blocks, c.blockSize))
            << c.length;
        ReadResult r = readBlocks(path, c.length);
        EXPECT_TRUE(r.ok) << c.length << "/" << c.blockSize;
        EXPECT_EQ(r.data, part) << c.length << "/" << c.blockSize;

        // each header: the template's bytes, with CRC, type 2 and the payload length
        Bytes file = readBytes(path);
        size_t pos = 0;
        size_t count = 0;
        // Walks the headers by their length fields. Offsets 4 to 7 (CRC), 60 (type), 61 and 62
        // (not compared) and 63 to 66 (length) are the only ones allowed to differ from the
        // template.
        while (pos < file.size()) {
            ASSERT_LE(pos + kBlockHeaderSize, file.size());
            const uint8_t* h = file.data() + pos;
            uint32_t len = le32(h + 63);
            EXPECT_EQ(h[60], 2);
            EXPECT_EQ(le32(h + 4), ~crc32(0xFFFFFFFF, h + kBlockHeaderSize, len));
            EXPECT_TRUE(std::equal(h, h + 4, tmpl.begin()));
            EXPECT_TRUE(std::equal(h + 8, h + 60, tmpl.begin() + 8));
            EXPECT_TRUE(std::equal(h + 67, h + 72, tmpl.begin() + 67));
            pos += kBlockHeaderSize + len;
            ++count;
        }
        EXPECT_EQ(count, blocks);
    }
}

TEST_F(BlockFile, WriterRefusesWhatTheReaderCannotTake)
{
    Bytes tmpl = headerTemplate(10);
    Bytes data(200000, 1);
    std::u16string wide(path.begin(), path.end());
    // a block above 102400 bytes, and one that implodes to more than that
    EXPECT_FALSE(writeBlockFile(tmpl.data(), wide, data.data(), data.size(), 1, 200000));
    EXPECT_FALSE(writeBlockFile(tmpl.data(), wide, data.data(), kMaxBlockPayload + 1, 1, 200000));
    Bytes noise = sampleRandom(kMaxBlockPayload, 23);
    // Random data grows when imploded, so a full-size block of it fails. The same bytes in two
    // blocks of 51200 are written and read back.
    EXPECT_FALSE(writeBlockFile(tmpl.data(), wide, noise.data(), noise.size(), 1, kMaxBlockPayload));
    EXPECT_TRUE(writeBlockFile(tmpl.data(), wide, noise.data(), noise.size(), 2, kMaxBlockPayload / 2));
    EXPECT_TRUE(readBlocks(path, noise.size()).ok);
    // A folder that does not exist makes the open fail.
    EXPECT_FALSE(writeBlockFile(tmpl.data(), u"/nonexistent-folder/x", data.data(), 10, 1, 10));
    // u'\xDC00' is an unpaired UTF-16 low surrogate, so the path cannot be converted, and both the
    // writer and probeBlockFile give false.
    const std::u16string loneSurrogate = wide + u'\xDC00';
    EXPECT_FALSE(writeBlockFile(tmpl.data(), loneSurrogate, data.data(), 10, 1, 10));
    EXPECT_FALSE(probeBlockFile(loneSurrogate));
    // blocks that leave the end of the data out
    EXPECT_FALSE(writeBlockFile(tmpl.data(), wide, data.data(), 10000, 2, 4096));
    EXPECT_FALSE(writeBlockFile(tmpl.data(), wide, data.data(), 10000, 5, 0));
    // Zero blocks succeeds and leaves an empty file.
    EXPECT_TRUE(writeBlockFile(tmpl.data(), wide, data.data(), data.size(), 0, 4096));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    // Writes to /dev/full fail for lack of space, which exercises the write-error path; the guard
    // skips systems without that device.
    if (std::filesystem::exists("/dev/full")) {
        std::string full = dir.file("full");
        std::filesystem::create_symlink("/dev/full", full);
        EXPECT_FALSE(writeBlockFile(
            tmpl.data(), std::u16string(full.begin(), full.end()), data.data(), 10000, 3, 4096));
    }
}

// isCompressedImage compares the description prefix "SCSI Drive" with case, so "scsi" and "SCSI
// Driv" are refused.
TEST_F(BlockFile, RecognisedByDescriptionAndTag)
{
    writeBytes(path, block(sampleText(100, 18), 0, 100, "SCSI Drive X"));
    EXPECT_TRUE(isCompressedImage(path));
    std::u16string wide(path.begin(), path.end());
    EXPECT_TRUE(probeBlockFile(wide));

    writeBytes(path, block(sampleText(100, 18), 0, 100, "scsi Drive X"));
    EXPECT_FALSE(isCompressedImage(path));
    writeBytes(path, block(sampleText(100, 18), 0, 100, "SCSI Driv"));
    EXPECT_FALSE(isCompressedImage(path));

    // probeBlockFile accepts the tag "kVo" at offset 12, so it ignores case there, but a changed
    // third letter fails.
    Bytes lower = block({}, 0, 0);
    std::memcpy(lower.data() + 12, "kVo", 3);
    writeBytes(path, lower);
    EXPECT_TRUE(probeBlockFile(wide));
    lower[14] = 'x';
    writeBytes(path, lower);
    EXPECT_FALSE(probeBlockFile(wide));

    // A file shorter than a full header is refused by both checks, as is a missing file.
    Bytes shortFile = block({}, 0, 0);
    shortFile.resize(71);
    writeBytes(path, shortFile);
    EXPECT_FALSE(isCompressedImage(path));
    EXPECT_FALSE(probeBlockFile(wide));
    EXPECT_FALSE(isCompressedImage(dir.file("missing")));
}

// implodeBlock refuses a source above kMaxBlockPayload, null pointers and a source larger than the
// given room. len is reset before each call because it is also the output length.
TEST(BlockWrappers, Limits)
{
    Bytes src(kMaxBlockPayload + 1, 'a');
    Bytes dest(4 * kMaxBlockPayload);
    size_t len = dest.size();
    EXPECT_FALSE(implodeBlock(src.data(), src.size(), dest.data(), len));
    len = dest.size();
    EXPECT_FALSE(implodeBlock(nullptr, 10, dest.data(), len));
    len = dest.size();
    EXPECT_FALSE(implodeBlock(src.data(), 10, nullptr, len));
    len = 9;
    EXPECT_FALSE(implodeBlock(src.data(), 10, dest.data(), len)); // source above the capacity
    len = 5;
    // One byte implodes to six bytes, two of them the header for binary mode and dictionary bits
    // 4, so room 5 fails and room 6 succeeds.
    EXPECT_FALSE(implodeBlock(src.data(), 1, dest.data(), len)); // six bytes do not fit into five
    len = 6;
    EXPECT_TRUE(implodeBlock(src.data(), 1, dest.data(), len));
    EXPECT_EQ(len, 6u);
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 6), (Bytes { 0x00, 0x04, 0xC2, 0x02, 0xFE, 0x01 }));

    len = dest.size();
    // explodeBlock likewise refuses an oversized source and null pointers, and fails when the room
    // is 0.
    EXPECT_FALSE(explodeBlock(src.data(), kMaxBlockPayload + 1, dest.data(), len));
    EXPECT_FALSE(explodeBlock(nullptr, 6, dest.data(), len));
    Bytes stream { 0x00, 0x04, 0xC2, 0x02, 0xFE, 0x01 };
    EXPECT_FALSE(explodeBlock(stream.data(), stream.size(), nullptr, len));
    len = 0;
    EXPECT_FALSE(explodeBlock(stream.data(), stream.size(), dest.data(), len)); // no room for the byte
    len = 3;
    // Filling with 0x77 shows that the exploder writes the whole room, not just the decoded byte.
    dest.assign(3, 0x77);
    EXPECT_TRUE(explodeBlock(stream.data(), stream.size(), dest.data(), len));
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(dest, (Bytes { 'a', 0, 0 })); // the rest of the room is cleared
}

// Reuses the BlockFile directory and path.
class Uncompress : public BlockFile { };

TEST_F(Uncompress, WritesTheImageBesideIt)
{
    Bytes data = concat({ sampleBinary(120000, 19), sampleText(50000, 20) });
    Bytes tmpl = headerTemplate(static_cast<uint32_t>(data.size()));
    std::u16string wide(path.begin(), path.end());
    // 170000 bytes in blocks of 102400 give two blocks, the second of 67600.
    ASSERT_TRUE(writeBlockFile(tmpl.data(), wide, data.data(), data.size(), 2, 102400));
    std::string out;
    EXPECT_EQ(uncompressDriveImage(path, out), UncompressOk);
    EXPECT_EQ(out, path + "_unc");
    EXPECT_EQ(readBytes(out), data);
}

// The image size in the first header must equal the total decoded. One byte less, one byte more or
// 0 each give UncompressReadFailed.
TEST_F(Uncompress, SizeInTheFirstHeaderMustMatch)
{
    Bytes data = sampleText(3000, 21);
    struct Case {
        uint32_t size;
        int result;
    };
    for (Case c : { Case { 3000, UncompressOk }, Case { 2999, UncompressReadFailed },
             Case { 3001, UncompressReadFailed }, Case { 0, UncompressReadFailed } }) {
        writeBytes(path, block(imploded(data), 2, c.size));
        // Removing the output first makes the existence check reflect only the current case.
        std::filesystem::remove(path + "_unc");
        std::string out;
        EXPECT_EQ(uncompressDriveImage(path, out), c.result) << c.size;
        EXPECT_EQ(std::filesystem::exists(path + "_unc"), c.result == UncompressOk) << c.size;
    }
}

TEST_F(Uncompress, ErrorCodes)
{
    std::string out;
    // out is set to the input path plus "_unc" even when the input cannot be read.
    EXPECT_EQ(uncompressDriveImage(dir.file("missing"), out), UncompressReadFailed);
    EXPECT_EQ(out, dir.file("missing") + "_unc");

    writeBytes(path, block(sampleText(100, 22), 0, 100));
    // A directory in the output's place makes the open fail.
    std::filesystem::create_directory(path + "_unc");
    EXPECT_EQ(uncompressDriveImage(path, out), UncompressOpenFailed);
    std::filesystem::remove(path + "_unc");

    if (std::filesystem::exists("/dev/full")) {
        std::filesystem::create_symlink("/dev/full", path + "_unc");
        EXPECT_EQ(uncompressDriveImage(path, out), UncompressWriteFailed);
    }
}

} // namespace
