// Tests of implode and explode: worked streams, result codes, match rules, code tables and round trips.
#include "ImplodeTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>

using namespace flashtest;

namespace {

// The stream starts with the mode byte (0, binary) and the dictionary bits (4 for 1024); the rest
// holds the literal and the end marker.
TEST(Implode, OneByteGivesTheSixByteStream)
{
    Result r = runImplode({ 0x41 }, ImplodeBinary, 1024);
    EXPECT_EQ(r.code, ImplodeNoError);
    EXPECT_EQ(r.data, (Bytes { 0x00, 0x04, 0x82, 0x02, 0xFE, 0x01 }));

    Result back = runExplode(r.data);
    EXPECT_EQ(back.code, ImplodeNoError);
    EXPECT_EQ(back.data, (Bytes { 0x41 }));
}

// After two literals, a copy of 8 at distance 2 overlaps its own output, each byte coming from two
// before it, so 2 + 8 = 10 bytes of 0x41.
TEST(Explode, TenByteStreamWithAnOverlappingCopy)
{
    Result r = runExplode({ 0x00, 0x04, 0x82, 0x04, 0xE5, 0x23, 0xE0, 0x1F });
    EXPECT_EQ(r.code, ImplodeNoError);
    EXPECT_EQ(r.data, Bytes(10, 0x41));

    // BitWriter encodes the same three items and must give the bytes decoded above, so the test
    // helper and explode agree bit for bit.
    BitWriter w({ 0x00, 0x04 });
    w.literal(0x41);
    w.literal(0x41);
    w.copy(8, 2, 4);
    w.end();
    EXPECT_EQ(w.bytes(), (Bytes { 0x00, 0x04, 0x82, 0x04, 0xE5, 0x23, 0xE0, 0x1F }));
}

TEST(Implode, EmptyInputIsHeaderAndEndMarker)
{
    for (unsigned int dict : { 1024u, 2048u, 4096u }) {
        for (unsigned int mode : { 0u, 1u }) {
            Result r = runImplode({}, mode, dict);
            EXPECT_EQ(r.code, ImplodeNoError);
            // The second header byte is 4, 5 or 6 for dictionaries of 1024, 2048 and 4096. For
            // empty input the body after the header is the same end marker in both modes.
            unsigned int bits = dict == 1024 ? 4 : dict == 2048 ? 5 : 6;
            EXPECT_EQ(r.data, (Bytes { static_cast<uint8_t>(mode), static_cast<uint8_t>(bits), 0x01, 0xFF }));
            Result back = runExplode(r.data);
            EXPECT_EQ(back.code, ImplodeNoError);
            EXPECT_TRUE(back.data.empty());
        }
    }
}

struct CodeCase {
    const char* name;
    Bytes stream;
    unsigned int expected;
};

TEST(Explode, ResultCodes)
{
    // Two literals and a copy, with no end() call, so no end marker follows.
    BitWriter truncated({ 0x00, 0x04 });
    truncated.literal('a');
    truncated.literal('b');
    truncated.copy(30, 2, 4);
    // A stream cut before its end marker gives ImplodeBadData at four bytes or fewer in these
    // cases, and ImplodeAbort when longer. A byte after the marker, as in the ASCII case, is
    // ignored.
    const CodeCase cases[] = {
        { "empty", {}, ImplodeBadData },
        { "four bytes", { 0x00, 0x04, 0x82, 0x02 }, ImplodeBadData },
        { "four bytes of an empty input", { 0x00, 0x04, 0x01, 0xFF }, ImplodeNoError },
        { "three bytes", { 0x00, 0x04, 0x01 }, ImplodeBadData },
        { "dictionary code 7", { 0x00, 0x07, 0x82, 0x02, 0xFE, 0x01 }, ImplodeInvalidDictSize },
        { "dictionary code 3", { 0x00, 0x03, 0x82, 0x02, 0xFE, 0x01 }, ImplodeInvalidDictSize },
        { "literal mode 2", { 0x02, 0x04, 0x82, 0x02, 0xFE, 0x01 }, ImplodeInvalidMode },
        { "size tested before mode", { 0x02, 0x07, 0x82, 0x02, 0xFE, 0x01 }, ImplodeInvalidDictSize },
        { "no end marker", truncated.bytes(), ImplodeAbort },
        { "end marker cut short", { 0x00, 0x04, 0x82, 0x02, 0xFE }, ImplodeAbort },
        { "ascii mode", { 0x01, 0x04, 0x01, 0xFF, 0x00 }, ImplodeNoError },
    };
    for (const auto& c : cases)
        EXPECT_EQ(runExplode(c.stream).code, c.expected) << c.name;
}

TEST(Implode, ResultCodes)
{
    // Only 1024, 2048 and 4096 and modes 0 and 1 are accepted. Mode 2 with size 1000 reports the
    // size, the same order explode uses.
    EXPECT_EQ(runImplode({ 1, 2, 3 }, ImplodeBinary, 512).code, ImplodeInvalidDictSize);
    EXPECT_EQ(runImplode({ 1, 2, 3 }, ImplodeBinary, 8192).code, ImplodeInvalidDictSize);
    EXPECT_EQ(runImplode({ 1, 2, 3 }, 2, 1024).code, ImplodeInvalidMode);
    EXPECT_EQ(runImplode({ 1, 2, 3 }, 2, 1000).code, ImplodeInvalidDictSize);
    // nothing is written for a refused call
    EXPECT_TRUE(runImplode({ 1, 2, 3 }, 2, 1024).data.empty());
}

TEST(Explode, CopyBeforeTheFirstByteIsRejected)
{
    // Dictionary bits 6. A copy of 3 at distance 2 after a single byte reaches before the start.
    BitWriter w({ 0x00, 0x06 });
    w.literal('a');
    w.copy(3, 2, 6);
    w.end();
    Result r = runExplode(w.bytes());
    EXPECT_EQ(r.code, ImplodeBadData);
    EXPECT_EQ(r.data, bytesOf("a")); // what was decoded still goes out

    // A copy as the first item has nothing behind it at all.
    BitWriter first({ 0x00, 0x04 });
    first.copy(519 - 1, 1024, 4);
    first.end();
    EXPECT_EQ(runExplode(first.bytes()).code, ImplodeBadData);
}

// For each dictionary, distance 5 with length 2 is written with the two-bit low part. From
// position 6 it copies "bc" from index 1, giving "abcdefbc".
TEST(Explode, ShortCopyUsesTwoLowDistanceBitsForEveryDictionary)
{
    for (unsigned int bits : { 4u, 5u, 6u }) {
        BitWriter w({ 0x00, static_cast<uint8_t>(bits) });
        for (char c : std::string("abcdef"))
            w.literal(static_cast<uint8_t>(c));
        w.copy(2, 5, bits); // distance 5: symbol 1, low bits 00
        w.end();
        Result r = runExplode(w.bytes());
        EXPECT_EQ(r.code, ImplodeNoError);
        EXPECT_EQ(r.data, bytesOf("abcdefbc")) << bits;
    }
    // and implode writes it that way
    Result r = runImplode(bytesOf("xyQxy"), ImplodeBinary, 4096);
    BitWriter w({ 0x00, 0x06 });
    w.literal('x');
    w.literal('y');
    w.literal('Q');
    w.copy(2, 3, 6);
    w.end();
    EXPECT_EQ(r.data, w.bytes());
}

TEST(Explode, EndMarkerExactlyAtTheEndOfInputAndTrailingBytes)
{
    BitWriter w({ 0x00, 0x05 });
    for (int i = 0; i < 7; ++i)
        w.literal('z'); // 63 bits, so the 16-bit marker ends exactly on a byte
    w.end();
    // Seven 9-bit literals and the marker use 80 bits after the header, ten whole bytes, so no
    // padding bits follow.
    ASSERT_EQ((w.bytes().size() - 2) * 8, 7u * 9 + 16 + 1);
    EXPECT_EQ(runExplode(w.bytes()).data, bytesOf("zzzzzzz"));
    Bytes trailing = w.bytes();
    trailing.insert(trailing.end(), { 0xAA, 0xBB, 0xCC });
    // Bytes after the end marker are ignored and the result is still NoError.
    Result r = runExplode(trailing);
    EXPECT_EQ(r.code, ImplodeNoError);
    EXPECT_EQ(r.data, bytesOf("zzzzzzz"));
}

TEST(ImplodeRules, RunOfOneValue)
{
    Result r = runImplode(Bytes(100, 0x37), ImplodeBinary, 1024);
    // The copy at distance 2 overlaps itself: 2 literals plus 98 copied bytes make 100.
    EXPECT_EQ(parseItems(r.data), (std::vector<Item> { lit(0x37), lit(0x37), copy(98, 2) }));
}

TEST(ImplodeRules, LongestCopyIs516AndTheOldestFullMatchIsTaken)
{
    // the last copy is cut short by the end of the input: not a full match, so the nearest is taken
    Result r = runImplode(Bytes(2000, 'x'), ImplodeBinary, 1024);
    // Lengths 2 + 3 × 516 + 450 = 2000. At 518 the oldest match is 518 back; at 1034 and 1550 the
    // 1024 dictionary caps the distance at 1023. The last copy is cut short by the input and takes
    // distance 2.
    EXPECT_EQ(parseItems(r.data),
        (std::vector<Item> {
            lit('x'), lit('x'), copy(516, 2), copy(516, 518), copy(516, 1023), copy(450, 2) }));
}

TEST(ImplodeRules, LiteralWhenTheNextPositionMatchesTwoBytesLonger)
{
    // At 5, "bc" matches 4 back for 2 bytes. At 12, "abc" matches 12 back, but 13 gives "bcdef" 8
    // back, two bytes longer, so 'a' becomes a literal.
    Result r = runImplode(bytesOf("abcQQbcdefZZabcdef"), ImplodeBinary, 4096);
    std::vector<Item> expected;
    for (char c : std::string("abcQQ"))
        expected.push_back(lit(static_cast<uint8_t>(c)));
    expected.push_back(copy(2, 4));
    for (char c : std::string("defZZa"))
        expected.push_back(lit(static_cast<uint8_t>(c)));
    expected.push_back(copy(5, 8));
    EXPECT_EQ(parseItems(r.data), expected);
}

// "abcK", filler, "bcdeL", filler, "abcdeM": at the last "a" the match is 3 bytes, one position later 4.
Bytes oneLongerCase(unsigned int filler1, unsigned int filler2)
{
    Bytes data = bytesOf("abcK");
    uint8_t next = 0x80;
    for (unsigned int i = 0; i < filler1; ++i)
        data.push_back(next++);
    for (char c : std::string("bcdeL"))
        data.push_back(static_cast<uint8_t>(c));
    for (unsigned int i = 0; i < filler2; ++i)
        data.push_back(next++);
    for (char c : std::string("abcdeM"))
        data.push_back(static_cast<uint8_t>(c));
    return data;
}

// With fillers 60 and 65, the last 'a' is at 134. The next position matches "bcde" at 64, distance
// 71, one byte longer, and the literal is chosen.
TEST(ImplodeRules, OneByteLongerIsWorthALiteralOnlyForAFarCopy)
{
    // far: the 3-byte match is 134 bytes back
    std::vector<Item> far = parseItems(runImplode(oneLongerCase(60, 65), ImplodeBinary, 4096).data);
    ASSERT_GE(far.size(), 3u);
    EXPECT_EQ(far[far.size() - 3], lit('a'));
    EXPECT_EQ(far[far.size() - 2], copy(4, 134 + 1 - 64));
    EXPECT_EQ(far.back(), lit('M'));

    // near: the 3-byte match is 49 bytes back and is taken
    std::vector<Item> near = parseItems(runImplode(oneLongerCase(20, 20), ImplodeBinary, 4096).data);
    ASSERT_GE(near.size(), 3u);
    EXPECT_EQ(near[near.size() - 3], copy(3, 49));
    EXPECT_EQ(near[near.size() - 2], copy(2, 49 + 3 - 26));
    EXPECT_EQ(near.back(), lit('M'));
}

TEST(ImplodeRules, TwoByteMatchFurtherThan256IsALiteral)
{
    // The filler uses only 'c' to 'v', so the final "ab" can match only the first. Distance 252
    // stays within 256 and is copied; 302 is not, and 'b' ends as a literal.
    for (unsigned int gap : { 250u, 300u }) {
        Bytes data = bytesOf("ab");
        std::mt19937 rng(gap);
        while (data.size() < gap + 2)
            data.push_back(static_cast<uint8_t>('c' + rng() % 20));
        data.push_back('a');
        data.push_back('b');
        std::vector<Item> items = parseItems(runImplode(data, ImplodeBinary, 4096).data);
        ASSERT_GE(items.size(), 2u);
        if (gap + 2 <= 256)
            EXPECT_EQ(items.back(), copy(2, gap + 2));
        else
            EXPECT_EQ(items.back(), lit('b'));
    }
}

// "abcd" sits at 0, 13 and 26. At 26 both earlier ones match exactly 4 bytes, distances 26 and 13,
// and the nearer 13 wins. The last three items are Z, F0 and F1.
TEST(ImplodeRules, EqualLengthsTakeTheNearest)
{
    Bytes data = bytesOf("abcdX");
    for (uint8_t c = 0x80; c < 0x88; ++c)
        data.push_back(c);
    data.insert(data.end(), { 'a', 'b', 'c', 'd', 'Y' });
    for (uint8_t c = 0x90; c < 0x98; ++c)
        data.push_back(c);
    data.insert(data.end(), { 'a', 'b', 'c', 'd', 'Z', 0xF0, 0xF1 });
    std::vector<Item> items = parseItems(runImplode(data, ImplodeBinary, 4096).data);
    ASSERT_GE(items.size(), 4u);
    EXPECT_EQ(items[items.size() - 4], copy(4, 13));
}

struct ItemsCase {
    const char* input;
    std::vector<Item> items;
};

TEST(ImplodeRules, ItemsOfShortInputs)
{
    // Builds one literal per character of text, then appends the given tail.
    auto lits = [](const char* text, std::vector<Item> tail) {
        std::vector<Item> items;
        for (const char* c = text; *c; ++c)
            items.push_back(lit(static_cast<uint8_t>(*c)));
        items.insert(items.end(), tail.begin(), tail.end());
        return items;
    };
    // In "abcdXabcYabcd", the copy at 5 matches "abc" 5 back. At 9, 4 back gives 3 bytes and 9
    // back gives 4, so the longer, farther one wins.
    const ItemsCase cases[] = {
        // at the end, matches cut short by the input are equal: the nearest wins
        { "abcXabcYabc", lits("abcX", { copy(3, 4), lit('Y'), copy(3, 4) }) },
        { "xyzAxyzBxyzCxyz", lits("xyzA", { copy(3, 4), lit('B'), copy(3, 4), lit('C'), copy(3, 4) }) },
        // the nearer match is longer
        { "abcdXabcYabcd", lits("abcdX", { copy(3, 5), lit('Y'), copy(4, 9) }) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseItems(runImplode(bytesOf(c.input), ImplodeBinary, 4096).data), c.items) << c.input;
}

// Bytes from 0x80 up in which no two neighbours form a pair that occurs twice: no copy can start there.
Bytes pairFreeFiller(size_t size)
{
    // used marks each ordered pair of 7-bit values at prev * 128 + next. A pair is taken once, so
    // no two neighbours repeat.
    std::vector<bool> used(128 * 128);
    Bytes out { 0x80 };
    while (out.size() < size) {
        unsigned int prev = out.back() - 0x80u;
        // Starts from a value mixed from the previous byte and the position, then steps to the
        // next unused pair.
        unsigned int next = (prev * 37 + out.size()) % 128;
        while (used[prev * 128 + next])
            next = (next + 1) % 128;
        used[prev * 128 + next] = true;
        out.push_back(static_cast<uint8_t>(0x80 + next));
    }
    return out;
}

TEST(ImplodeRules, LastPositionOfAPassLooksAhead)
{
    // The first pass of 4096 bytes codes the positions below 4096 - 516; its last one, 3579, starts
    // "xyzuvwQ": 3 bytes match "xyzR" at 100, 5 from the next position match "yzuvwS" at 1000. The index
    // holds the look-ahead too, so the next position is searched as anywhere else: a literal, then the
    // longer copy.
    const size_t last = 4096 - 516 - 1;
    Bytes data = pairFreeFiller(6000);
    auto plant
        = [&](size_t at, const char* text) { std::copy(text, text + std::strlen(text), data.begin() + at); };
    plant(100, "xyzR");
    plant(1000, "yzuvwS");
    plant(last, "xyzuvwQ");
    std::vector<Item> items = parseItems(runImplode(data, ImplodeBinary, 4096).data);
    size_t pos = 0;
    size_t i = 0;
    // Advances through items, counting a literal (length 0) as one byte, until the position
    // reaches last; the copy found there is at distance 3579 + 1 - 1000 = 2580.
    for (; i < items.size() && pos < last; ++i)
        pos += items[i].length == 0 ? 1 : items[i].length;
    ASSERT_EQ(pos, last);
    ASSERT_LT(i + 2, items.size());
    EXPECT_EQ(items[i], lit('x'));
    EXPECT_EQ(items[i + 1], copy(5, last + 1 - 1000));
    EXPECT_EQ(items[i + 2], lit('Q'));
    EXPECT_EQ(runExplode(runImplode(data, ImplodeBinary, 4096).data).data, data);
}

TEST(ImplodeRules, CopiesReachAcrossPasses)
{
    // a 3000-byte random block repeated: every repeat is found, also across the 4096-byte passes
    Bytes block = sampleRandom(3000, 7);
    Bytes data;
    for (int i = 0; i < 10; ++i)
        data.insert(data.end(), block.begin(), block.end());
    Result r = runImplode(data, ImplodeBinary, 4096);
    // 3000 bytes of 9-bit literals need 3375 bytes. The extra 600 leave 60 bytes per repeat for
    // its copies, and each repeat needs at least six copies of 516 or less.
    EXPECT_LT(r.data.size(), 3000 * 9 / 8 + 10 * 60);
    EXPECT_EQ(runExplode(r.data).data, data);
}

TEST(Implode, WritesPiecesOf2048AndReadsPassesOf4096)
{
    Stream trace;
    Bytes data = sampleRandom(20000, 3);
    runImplode(data, ImplodeBinary, 2048, &trace);
    ASSERT_GE(trace.writeSizes.size(), 2u);
    for (size_t i = 0; i + 1 < trace.writeSizes.size(); ++i)
        EXPECT_EQ(trace.writeSizes[i], 2048u);
    EXPECT_GT(trace.writeSizes.back(), 0u);
    EXPECT_LE(trace.writeSizes.back(), 2048u);
    // 20000 bytes: four full passes, a short one that ends the input
    EXPECT_EQ(trace.reads, 6);
}

TEST(Explode, WritesPiecesOf4096)
{
    Bytes data = sampleText(30000, 4);
    Stream trace;
    // SIZE_MAX places no limit on the read size; the 5 in the round-trip test limits reads to five
    // bytes.
    runExplode(runImplode(data, ImplodeBinary, 4096).data, SIZE_MAX, &trace);
    ASSERT_EQ(trace.output, data);
    for (size_t i = 0; i + 1 < trace.writeSizes.size(); ++i)
        EXPECT_EQ(trace.writeSizes[i], 4096u);
    // 30000 = 7 × 4096 + 1328, so seven full writes and one of 1328.
    EXPECT_EQ(trace.writeSizes.back(), 30000u % 4096);
}

// Every pattern of maxBits bits starts with exactly one code.
template <typename Code>
void expectCompletePrefixCode(const uint8_t* bits, const Code* codes, unsigned int n, unsigned int maxBits)
{
    for (uint32_t pattern = 0; pattern < (1u << maxBits); ++pattern) {
        int matches = 0;
        for (unsigned int s = 0; s < n; ++s)
            if ((pattern & ((1u << bits[s]) - 1)) == codes[s])
                ++matches;
        ASSERT_EQ(matches, 1) << "pattern " << pattern;
    }
}

TEST(ImplodeCodes, TablesAreCompletePrefixCodes)
{
    using namespace implodecodes;
    // Sixteen length symbols and 64 distance symbols within 8 bits, and 256 ASCII literals within
    // 13.
    expectCompletePrefixCode(LenBits, LenCode, 16, 8);
    expectCompletePrefixCode(DistBits, DistCode, 64, 8);
    expectCompletePrefixCode(AsciiBits, AsciiCode, 256, 13);
    for (unsigned int b = 0; b < 256; ++b) {
        EXPECT_GE(AsciiBits[b], 4);
        EXPECT_LE(AsciiBits[b], 13);
    }
}

TEST(ImplodeCodes, AsciiRowsOfTheFormat)
{
    using namespace implodecodes;
    // Rows from the format, checked here without the data file.
    EXPECT_EQ(AsciiBits[0x00], 11);
    EXPECT_EQ(AsciiCode[0x00], 0x490);
    EXPECT_EQ(AsciiBits[0x09], 8);
    EXPECT_EQ(AsciiCode[0x09], 0xB8);
    EXPECT_EQ(AsciiBits[0x0A], 7);
    EXPECT_EQ(AsciiCode[0x0A], 0x62);
    EXPECT_EQ(AsciiBits[0x0D], 7);
    EXPECT_EQ(AsciiCode[0x0D], 0x22);
}

// The format's ASCII literal code as the data file gives it: bits and code per byte value.
struct AsciiRow {
    unsigned int bits = 0;
    unsigned int code = 0;
};

// Needs KVO_SOURCE_DIR to find the file. It skips blank lines, '#' lines and the line starting
// "byte"; each other row is a hex byte, decimal bits and a hex code. A bad row, a byte above 255
// or a count other than 256 gives an empty vector, which the callers assert against.
std::vector<AsciiRow> formatAsciiTable()
{
    const char* source = std::getenv("KVO_SOURCE_DIR");
    std::vector<AsciiRow> rows(256);
    if (source == nullptr)
        return {};
    std::ifstream in(std::string(source) + "/tests/flash/data/implode-ascii-literals.tsv");
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("byte", 0) == 0)
            continue;
        unsigned int byte = 0;
        AsciiRow row;
        if (std::sscanf(line.c_str(), "%x %u %x", &byte, &row.bits, &row.code) != 3 || byte > 255)
            return {};
        rows[byte] = row;
        ++count;
    }
    return count == 256 ? rows : std::vector<AsciiRow> {};
}

// A literal-only ASCII-mode stream of the bytes, coded from the data file's rows.
Bytes asciiStream(const Bytes& data, unsigned int dictBits, const std::vector<AsciiRow>& table)
{
    BitWriter w({ 0x01, static_cast<uint8_t>(dictBits) });
    for (uint8_t b : data)
        w.put(table[b].code << 1, table[b].bits + 1);
    w.end();
    return w.bytes();
}

TEST(ImplodeCodes, AsciiCodeIsTheFormatsTable)
{
    using namespace implodecodes;
    const std::vector<AsciiRow> table = formatAsciiTable();
    ASSERT_EQ(table.size(), 256u) << "tests/flash/data/implode-ascii-literals.tsv not readable";
    for (unsigned int b = 0; b < 256; ++b) {
        EXPECT_EQ(AsciiBits[b], table[b].bits) << b;
        EXPECT_EQ(AsciiCode[b], table[b].code) << b;
    }
    // every byte value, both directions: no value repeats a pair, so the stream is all literals
    Bytes all;
    for (unsigned int b = 0; b < 256; ++b)
        all.push_back(static_cast<uint8_t>(b));
    Bytes stream = asciiStream(all, 5, table);
    EXPECT_EQ(runImplode(all, ImplodeAscii, 2048).data, stream);
    Result back = runExplode(stream);
    EXPECT_EQ(back.code, ImplodeNoError);
    EXPECT_EQ(back.data, all);
}

struct AsciiStreamCase {
    const char* text;
    Bytes stream;
};

TEST(ImplodeCodes, AsciiModeStreamsOfTheFormat)
{
    const AsciiStreamCase cases[] = {
        { "AB", { 0x01, 0x04, 0x62, 0xD4, 0x80, 0x7F } },
        { "rA", { 0x01, 0x04, 0x9A, 0x38, 0xE0, 0x1F } },
    };
    for (const auto& c : cases) {
        Result back = runExplode(c.stream);
        EXPECT_EQ(back.code, ImplodeNoError) << c.text;
        EXPECT_EQ(back.data, bytesOf(c.text)) << c.text;
        EXPECT_EQ(runImplode(bytesOf(c.text), ImplodeAscii, 1024).data, c.stream) << c.text;
    }
    // ASCII literals around a copy: "kvo" three times, then a line end
    const std::vector<AsciiRow> table = formatAsciiTable();
    ASSERT_EQ(table.size(), 256u);
    BitWriter w({ 0x01, 0x06 });
    for (uint8_t b : bytesOf("kvo"))
        w.put(table[b].code << 1, table[b].bits + 1);
    // After "kvo", six bytes repeat from 3 back, overlapping the copy's own output.
    w.copy(6, 3, 6);
    w.put(table['\n'].code << 1, table['\n'].bits + 1);
    w.end();
    EXPECT_EQ(runImplode(bytesOf("kvokvokvo\n"), ImplodeAscii, 4096).data, w.bytes());
    EXPECT_EQ(runExplode(w.bytes()).data, bytesOf("kvokvokvo\n"));
}

TEST(ImplodeCodes, AsciiLiteralIsTheCodeBehindTheFlag)
{
    Result r = runImplode({ 0x0A }, ImplodeAscii, 1024);
    BitWriter w({ 0x01, 0x04 });
    // Row 0x0A is 7 bits of code 0x62 (checked above), so with the flag it takes 8 bits.
    w.put(0x62u << 1, 8);
    w.end();
    EXPECT_EQ(r.data, w.bytes());
}

struct RoundTrip {
    std::string name;
    Bytes data;
};

std::vector<RoundTrip> roundTripData()
{
    Bytes runs;
    // Forty runs of 1 + (i × 97) mod 900 bytes, 0xFF when i is a multiple of 3 and 0 otherwise;
    // for example i = 1 gives 98 zeros.
    for (int i = 0; i < 40; ++i)
        runs.insert(
            runs.end(), static_cast<size_t>(1 + (i * 97) % 900), static_cast<uint8_t>(i % 3 ? 0 : 0xFF));
    Bytes period;
    for (int i = 0; i < 9000; ++i)
        period.push_back(static_cast<uint8_t>("ab"[i % 2]));
    return {
        { "empty", {} },
        { "one_byte", { 0x41 } },
        { "two_bytes", { 0x00, 0x00 } },
        { "three_equal", { 7, 7, 7 } },
        { "text", sampleText(50000, 1) },
        { "binary", sampleBinary(60000, 2) },
        { "runs", runs },
        { "period_two", period },
        { "random", sampleRandom(30000, 3) },
        { "max_block_text", sampleText(102400, 5) },
        { "max_block_binary", sampleBinary(102400, 6) },
        { "all_values",
            [] {
                Bytes b;
                for (int r = 0; r < 3; ++r)
                    for (int v = 0; v < 256; ++v)
                        b.push_back(static_cast<uint8_t>(v));
                return b;
            }() },
        { "large_mixed",
            [] {
                Bytes b = sampleBinary(150000, 8);
                Bytes t = sampleText(150000, 9);
                b.insert(b.end(), t.begin(), t.end());
                return b;
            }() },
    };
}

// Parameters are the mode and the dictionary size.
class ImplodeRoundTrip : public ::testing::TestWithParam<std::tuple<unsigned int, unsigned int>> { };

TEST_P(ImplodeRoundTrip, ExplodeGivesTheInputBack)
{
    auto [mode, dict] = GetParam();
    for (const auto& c : roundTripData()) {
        Result packed = runImplode(c.data, mode, dict);
        ASSERT_EQ(packed.code, ImplodeNoError) << c.name;
        ASSERT_GE(packed.data.size(), 4u);
        EXPECT_EQ(packed.data[0], mode);
        Result back = runExplode(packed.data);
        EXPECT_EQ(back.code, ImplodeNoError) << c.name;
        EXPECT_TRUE(back.data == c.data) << c.name << ": " << back.data.size() << " of " << c.data.size();
        // small reads on either side give the same results
        Stream chunked;
        chunked.input = c.data;
        chunked.chunk = 777;
        // The work area starts three bytes into the vector, so implode runs on an offset work
        // area. Reads of 777 bytes must give the same stream as the one-shot run.
        std::vector<char> work(kImplodeWorkSize + 3);
        ASSERT_EQ(
            implode(&Stream::read, &Stream::write, work.data() + 3, &chunked, mode, dict), ImplodeNoError);
        EXPECT_TRUE(chunked.output == packed.data) << c.name;
        EXPECT_TRUE(runExplode(packed.data, 5).data == c.data) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(ModesAndDictionaries, ImplodeRoundTrip,
    ::testing::Combine(::testing::Values(0u, 1u), ::testing::Values(1024u, 2048u, 4096u)),
    [](const auto& info) {
        // Test names look like binary_1024 or ascii_4096.
        return std::string(std::get<0>(info.param) ? "ascii_" : "binary_")
            + std::to_string(std::get<1>(info.param));
    });

TEST(ImplodeRatio, CompressesTextAndRuns)
{
    Bytes text = sampleText(100000, 11);
    EXPECT_LT(runImplode(text, ImplodeBinary, 4096).data.size(), text.size() / 2);
    EXPECT_LT(
        runImplode(text, ImplodeAscii, 4096).data.size(), runImplode(text, ImplodeBinary, 4096).data.size());
    // copies of 516 bytes at 30 bits each
    EXPECT_LT(runImplode(Bytes(100000, 0), ImplodeBinary, 4096).data.size(), 100000 / 516 * 30 / 8 + 20);
}

TEST(ExplodeHostile, EveryTruncationEndsWithAbortOrBadData)
{
    Bytes data = sampleBinary(20000, 12);
    Bytes packed = runImplode(data, ImplodeBinary, 2048).data;
    // Cuts step by 1 up to 64, then by 97, and never include the whole stream. Each prefix must
    // fail with Abort or BadData, and its output must be a prefix of the original.
    for (size_t cut = 0; cut + 1 < packed.size(); cut += (cut < 64 ? 1 : 97)) {
        Bytes part(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut));
        Result r = runExplode(part);
        EXPECT_TRUE(r.code == ImplodeAbort || r.code == ImplodeBadData) << cut;
        EXPECT_LE(r.data.size(), data.size());
        EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), data.begin())) << cut;
    }
}

TEST(ExplodeHostile, FlippedBitsNeverOverrun)
{
    Bytes packed = runImplode(sampleText(20000, 13), ImplodeAscii, 4096).data;
    std::mt19937 rng(99);
    std::set<unsigned int> codes;
    for (int round = 0; round < 300; ++round) {
        Bytes bad = packed;
        // Flips one to four bits after the two header bytes, so the mode and dictionary stay
        // valid. The seed makes the rounds repeatable.
        for (int flips = 1 + static_cast<int>(rng() % 4); flips > 0; --flips)
            bad[2 + rng() % (bad.size() - 2)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        Result r = runExplode(bad);
        codes.insert(r.code);
        EXPECT_LE(r.code, static_cast<unsigned int>(ImplodeAbort));
    }
    EXPECT_GE(codes.size(), 2u); // corruption is noticed at least some of the time
}

TEST(ExplodeHostile, LongestCopiesAtTheFarthestDistance)
{
    BitWriter w({ 0x00, 0x06 });
    // i × 7 mod 256 repeats every 256 bytes, since 7 is odd.
    for (int i = 0; i < 4096; ++i)
        w.literal(static_cast<uint8_t>(i * 7));
    // Copies of 518 at distance 4096, the farthest that dictionary bits 6 allow, to 4096 + 40 ×
    // 518 = 24816 bytes, each equal to the byte 4096 before it.
    for (int i = 0; i < 40; ++i)
        w.copy(518, 4096, 6);
    w.end();
    Result r = runExplode(w.bytes());
    ASSERT_EQ(r.code, ImplodeNoError);
    ASSERT_EQ(r.data.size(), 4096u + 40 * 518);
    for (size_t i = 4096; i < r.data.size(); ++i)
        ASSERT_EQ(r.data[i], r.data[i - 4096]) << i;
}

} // namespace
