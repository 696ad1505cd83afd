// Tests of the drive image bundle: CRC-16, time stamp, model record, signed containers and the pipeline.
#include "flash/Crc.h"
#include "flash/imgBundle.h"
#include "framework/Error.h"
#include "framework/Logging.h"
#include "platform/Clock.h"

#include "TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Bitwise CRC-16 XMODEM, independent of the table-driven one, continued from crc.
uint16_t referenceCrc16(const uint8_t* p, size_t n, uint16_t crc = 0)
{
    // Processes each byte most significant bit first, with no reflection and no final XOR. From 0,
    // the text "123456789" therefore gives 0x31C3, the standard XMODEM check value that the first
    // CRC test expects.
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(p[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Starts from 0, as every trailer and header CRC built in these tests does.
uint16_t referenceCrc16(const Bytes& b)
{
    return referenceCrc16(b.data(), b.size());
}

// Writes the low `bytes` bytes of v, least significant first. b is never grown, so at + bytes must
// already lie inside it. For example, v 92 with bytes 4 writes 5C 00 00 00.
void putLe(Bytes& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t getLe32(const Bytes& b, size_t at)
{
    // The top byte is cast before the shift by 24, so a value of 0x80 or more does not shift into
    // the sign bit of int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Builds the 32-byte trailer the tools append. It holds "MG", the kind at 2, the data length at 4,
// the data CRC at 8, the time stamp at 16, the sub-kind at 27, the value 2 at 29, and at 30 the
// CRC of the first 30 bytes. Every other byte stays 0.
Bytes signature(uint8_t kind, const Bytes& data, uint32_t timeStamp, uint8_t subKind)
{
    Bytes t(32, 0);
    t[0] = 'M';
    t[1] = 'G';
    t[2] = kind;
    putLe(t, 4, static_cast<uint32_t>(data.size()), 4);
    putLe(t, 8, referenceCrc16(data), 2);
    putLe(t, 16, timeStamp, 4);
    t[27] = subKind;
    t[29] = 2;
    // The trailer CRC is taken only after every other field is set, because it covers all of them.
    putLe(t, 30, referenceCrc16(t.data(), 30), 2);
    return t;
}

// The trailer follows the data, so a signed file is its data plus 32 bytes.
Bytes withSignature(const Bytes& data, uint8_t kind, uint32_t timeStamp, uint8_t subKind)
{
    Bytes out = data;
    Bytes t = signature(kind, data, timeStamp, subKind);
    out.insert(out.end(), t.begin(), t.end());
    return out;
}

// Builds the 92-byte header that comes before the data in a flash file. It holds 92 (the header
// length) at 4, the data size at 12 and its CRC at 20, and two names of at most 31 bytes at 24 and
// 56.
Bytes flashFile(const Bytes& data, const std::string& first, const std::string& second)
{
    Bytes h(92, 0);
    putLe(h, 0, 0xFFFFFFFE, 4);
    putLe(h, 4, 92, 4);
    putLe(h, 8, 3, 4);
    putLe(h, 12, static_cast<uint32_t>(data.size()), 4);
    putLe(h, 16, 19, 4);
    putLe(h, 20, referenceCrc16(data), 2);
    // Copying at most 31 bytes keeps byte 55, and byte 87 for the second name, as a terminating
    // zero.
    std::memcpy(h.data() + 24, first.data(), std::min<size_t>(first.size(), 31));
    std::memcpy(h.data() + 56, second.data(), std::min<size_t>(second.size(), 31));
    h.insert(h.end(), data.begin(), data.end());
    return h;
}

Bytes concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// The fixed seed makes each test's data the same on every run, so a failure can be reproduced.
Bytes randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// An encrypted image as packages carry it: AES-128-CBC of the image and pad bytes up to whole cipher
// blocks, then the pad count in clear.
Bytes encryptImage(const Bytes& plain, unsigned int pad)
{
    // The pad bytes are filled with 0xA5 rather than zero, so a pipeline that kept them would not
    // match the plain image.
    Bytes padded = plain;
    padded.resize(plain.size() + pad, 0xA5);
    // The cipher runs with padding off, so the caller must pick a pad that reaches a multiple of
    // 16; padFor gives that count.
    EXPECT_EQ(padded.size() % 16, 0u);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // CBC runs with an all-zero IV and kImageKeyText as the key.
    const uint8_t iv[16] = {};
    EVP_EncryptInit_ex(
        ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kImageKeyText), iv);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // The output buffer has one spare block beyond the input. It is then cut down to the n bytes
    // that EVP_EncryptUpdate reports.
    Bytes out(padded.size() + 16);
    int n = 0;
    EVP_EncryptUpdate(ctx, out.data(), &n, padded.data(), static_cast<int>(padded.size()));
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n));
    // The pad count follows in clear as one byte, so an encrypted file is the cipher size plus 1.
    // For example, 507 bytes with pad 5 gives 512 + 1 = 513.
    out.push_back(static_cast<uint8_t>(pad));
    return out;
}

// Gives the bytes needed to reach the next multiple of 16, or 0 when the size is already aligned.
// For example, 600 gives 16 - 8 = 8, and 70000 gives 0.
unsigned int padFor(size_t size)
{
    return static_cast<unsigned int>((16 - size % 16) % 16);
}

Bytes readBytes(const std::string& path)
{
    std::string s = kvotest::readFile(path);
    return Bytes(s.begin(), s.end());
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Formats local time as the twelve-digit YYMMDDhhmmss text that packTimeStamp takes. Packing puts
// the year in the highest bits and the seconds in the lowest, so a later time in the same century
// gives a larger number and can bound the stamps the tools write.
uint32_t nowStamp()
{
    platform::LocalTime t = platform::localTimeNow();
    char text[32];
    std::snprintf(text, sizeof(text), "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour,
        t.minute, t.second);
    return packTimeStamp(text);
}

// Runs each test in a folder of its own with the engine log captured.
class BundleFolder : public ::testing::Test {
protected:
    // Work happens in a subfolder, so the log file one level up never appears in files().
    void SetUp() override
    {
        m_previousDir = fs::current_path();
        fs::create_directories(m_dir.file("work"));
        // The tools are called with relative file names, so changing the current folder sends all
        // their output here.
        fs::current_path(m_dir.file("work"));
        // The logger is created before fd() is read, so the saved descriptor is the one it really
        // had.
        util::Logging::instance();
        m_previousFd = util::Logging::fd();
        m_logPath = m_dir.file("engine.log");
        // Opening in append mode lets log() see every line written so far in the test.
        m_fd = ::open(m_logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        util::Logging::instance()->setFd(m_fd);
    }
    void TearDown() override
    {
        // The logger gets its old descriptor back before this one is closed, so no later message
        // goes to a closed descriptor. The folder is also restored before m_dir removes the
        // temporary tree.
        util::Logging::instance()->setFd(m_previousFd);
        ::close(m_fd);
        fs::current_path(m_previousDir);
    }
    // Rereads the whole file on each call, so a check sees everything logged up to that point.
    std::string log() const { return kvotest::readFile(m_logPath); }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    // Names are sorted so tests can compare them against a fixed list. Uppercase sorts before
    // lowercase, which is why the final SEAGATE_… name comes before drive.img.fw.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator("."))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    kvotest::TempDir m_dir;
    fs::path m_previousDir;
    std::string m_logPath;
    int m_fd = -1;
    int m_previousFd = 2;
};

TEST(Crc16, XmodemCheckValue)
{
    // The second check chains two calls across a split of the same text. The third shows that an
    // empty input returns the start value unchanged.
    EXPECT_EQ(crc16(0, "123456789", 9), 0x31C3);
    EXPECT_EQ(crc16(crc16(0, "1234", 4), "56789", 5), 0x31C3);
    EXPECT_EQ(crc16(0, "", 0), 0);
    Bytes data = randomBytes(5000, 1);
    EXPECT_EQ(crc16(0, data.data(), data.size()), referenceCrc16(data));
}

// The CRC takes many bytes per step: every length around the step, every start address within it, and
// a running CRC that is not 0 must give what the bitwise CRC gives.
TEST(Crc16, EveryShortLengthAtEveryAlignment)
{
    Bytes data = randomBytes(16 + 64, 21);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length <= 64; ++length) {
            const uint8_t* p = data.data() + offset;
            // Three start values are tried: zero, a mixed value and all ones.
            for (uint16_t start : { 0x0000, 0xB5BD, 0xFFFF }) {
                ASSERT_EQ(crc16(start, p, length), referenceCrc16(p, length, start))
                    << "offset " << offset << ", length " << length << ", start " << start;
            }
        }
    }
}

// Each byte value at each place of a 32-byte run, the rest zero, and each running CRC that enters with it:
// every table entry the steps use is checked.
TEST(Crc16, EveryByteValueAtEveryPlace)
{
    for (size_t place = 0; place < 32; ++place) {
        for (unsigned int value = 0; value < 256; ++value) {
            Bytes data(32, 0);
            data[place] = static_cast<uint8_t>(value);
            ASSERT_EQ(crc16(0, data.data(), data.size()), referenceCrc16(data)) << place << " " << value;
            // For an odd place the value goes into the high byte of the start, and for an even
            // place into the low byte, so each value meets both halves of the running CRC. For
            // example, place 3 with value 0x12 gives start 0x1200.
            uint16_t start = static_cast<uint16_t>(value << (place % 2 ? 8 : 0));
            ASSERT_EQ(crc16(start, data.data(), data.size()), referenceCrc16(data.data(), data.size(), start))
                << place << " " << value << " start " << start;
        }
    }
}

TEST(Crc16, SplitAnywhereGivesTheWholeCrc)
{
    Bytes data = randomBytes(100, 22);
    uint16_t whole = referenceCrc16(data);
    // k runs from 0 up to the full size, so a split with an empty first half and one with an empty
    // second half are both covered.
    for (size_t k = 0; k <= data.size(); ++k)
        EXPECT_EQ(crc16(crc16(0, data.data(), k), data.data() + k, data.size() - k), whole) << k;
}

TEST(Crc16, LargeInputsMatchTheBitwiseCrc)
{
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes alternating(1000);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? 0x55 : 0xAA;
    // The lengths sit just under and just over powers of two, so any whole-step loop leaves tails
    // of different lengths.
    const Case cases[] = {
        { "zeros", Bytes(4099, 0) },
        { "ones", Bytes(4097, 0xFF) },
        { "alternating", alternating },
        { "random 255", randomBytes(255, 23) },
        { "random 257", randomBytes(257, 24) },
        { "random 65537", randomBytes(65537, 25) },
        { "random 1 MiB + 3", randomBytes((1u << 20) + 3, 26) },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crc16(0, c.data.data(), c.data.size()), referenceCrc16(c.data)) << c.name;
        // Starting one byte in moves the data off the alignment of the vector's start.
        EXPECT_EQ(crc16(0, c.data.data() + 1, c.data.size() - 1),
            referenceCrc16(c.data.data() + 1, c.data.size() - 1))
            << c.name << " from an odd address";
    }
}

TEST(TimeStamp, FieldsFromTwoDigitTexts)
{
    // Fields are packed as year << 26, month << 22, day << 17, hour << 12, minute << 6 and second,
    // so each two-digit pair keeps its own bits. For example, 24-01-31 23:59:58 gives the value
    // shown.
    EXPECT_EQ(packTimeStamp("240131235958"),
        (24u << 26) | (1u << 22) | (31u << 17) | (23u << 12) | (59u << 6) | 58u);
    // With year 00 and an all-zero clock, only month 1 and day 1 set bits.
    EXPECT_EQ(packTimeStamp("000101000000"), (1u << 22) | (1u << 17));
}

TEST(TimeStamp, NonDigitRaisesTheAssertion)
{
    // Each text has a single non-digit: at the eleventh, the first and the third character.
    for (const char* text : { "2401312359x8", " 40131235958", "24-131235958" }) {
        try {
            packTimeStamp(text);
            ADD_FAILURE() << text;
        } catch (const error::Assertion& e) {
            // The whole message must match, including the source name and number it carries.
            EXPECT_STREQ(e.what(), "Assertion Failure: imgBundle(55): isdigit(achar)");
        }
    }
}

TEST(Signature, TrailerLayout)
{
    uint8_t t[32];
    // The arguments are kind 18, length 0x01020304, data CRC 0xBEEF, stamp 0x11223344 and sub-kind
    // 0. Each multi-byte field comes out least significant byte first.
    makeSignature(t, 18, 0x01020304, 0xBEEF, 0x11223344, 0);
    Bytes expected = { 'M', 'G', 18, 0, 4, 3, 2, 1, 0xEF, 0xBE, 0, 0, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 2 };
    // The last two bytes are the CRC of the 30 bytes before them, low byte first.
    uint16_t c = referenceCrc16(expected);
    expected.push_back(static_cast<uint8_t>(c));
    expected.push_back(static_cast<uint8_t>(c >> 8));
    EXPECT_EQ(Bytes(t, t + 32), expected);
}

TEST_F(BundleFolder, ModelRecordByteForByte)
{
    // The record file is named after the model and revision only; the vendor and function go
    // inside it.
    EXPECT_EQ(dfudrivemodel("SEAGATE", "ST900MM0006", "N003", "General_SAS"), "MODEL_ST900MM0006_N003.bin");
    // The vendor is padded with spaces to 8 bytes at 0, the model to 16 bytes at 9, and the
    // revision sits at 26, with zero bytes between them. Byte 38 holds the function code, which is
    // 1 for General_SAS.
    Bytes expected(96, 0);
    std::memcpy(expected.data(), "SEAGATE ", 8);
    std::memcpy(expected.data() + 9, "ST900MM0006     ", 16);
    std::memcpy(expected.data() + 26, "N003", 4);
    expected[38] = 1;
    EXPECT_EQ(readBytes("MODEL_ST900MM0006_N003.bin"), expected);
    EXPECT_TRUE(logged(
        "\nVendor:\t\tSEAGATE\nModel:\t\tST900MM0006\nRevision:\tN003\nUpdateFunction:\tGeneral_SAS\n"));
    EXPECT_TRUE(logged("dfudrivemodel: Opened output file 'MODEL_ST900MM0006_N003.bin' \n"));
    EXPECT_TRUE(logged("dfudrivemodel - driveStruct size;96\n"));
    EXPECT_TRUE(logged("dfudrivemodel - created file 'MODEL_ST900MM0006_N003.bin'\n"));
}

TEST_F(BundleFolder, UpdateFunctionCodesInAnyCase)
{
    struct Case {
        const char* name;
        uint8_t code;
    };
    const Case cases[] = { { "GENERAL_SAS", 1 }, { "hitachi_sata", 2 }, { "Maxtor_Sata", 3 },
        { "SEAGATE_SATA", 4 }, { "ssd_sas", 5 } };
    for (const auto& c : cases) {
        std::string name = dfudrivemodel("HGST", "HUC109090", "A440", c.name);
        ASSERT_EQ(name, "MODEL_HUC109090_A440.bin") << c.name;
        Bytes record = readBytes(name);
        // The function name matches in any case. The code fills bytes 35 to 38 most significant
        // first, unlike the little-endian fields of trailers and headers.
        EXPECT_EQ(Bytes(record.begin() + 35, record.begin() + 39), (Bytes { 0, 0, 0, c.code })) << c.name;
    }
    // An unknown or empty function name gives kNoFile.
    EXPECT_EQ(dfudrivemodel("HGST", "HUC109090", "A440", "NVME_PCIE"), kNoFile);
    EXPECT_TRUE(logged("dfudrivemodel - Invalid Update Function name\n"));
    EXPECT_EQ(dfudrivemodel("HGST", "HUC109090", "A440", ""), kNoFile);
}

TEST_F(BundleFolder, ModelRecordLimits)
{
    struct Case {
        std::string vendor, model, revision, function, message;
    };
    // The limits are 8 characters for vendor, 16 for model, 4 for revision and 24 for function,
    // and each case goes one over. The last two cases put a path separator into a name that
    // becomes part of the file name.
    const Case cases[] = {
        { "SEAGATE12", "M", "R", "SSD_SAS", "dfudrivemodel - invalid Vendor string length:9\n" },
        { "V", "ABCDEFGHIJKLMNOPQ", "R", "SSD_SAS", "dfudrivemodel - invalid Model string length:17\n" },
        { "V", "M", "R0001", "SSD_SAS", "dfudrivemodel - invalid Revision string length:5\n" },
        { "V", "M", "R", "SSD_SAS_SSD_SAS_SSD_SAS_X",
            "dfudrivemodel - invalid Update Function string length:25\n" },
        { "V", "../../x", "R", "SSD_SAS", "dfudrivemodel - invalid character" },
        { "V", "M", "a\\b", "SSD_SAS", "dfudrivemodel - invalid character" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dfudrivemodel(c.vendor, c.model, c.revision, c.function), kNoFile) << c.message;
        EXPECT_TRUE(logged(c.message)) << c.message;
    }
    // No rejected call leaves a file behind.
    EXPECT_TRUE(files().empty());
    // the longest texts are accepted
    EXPECT_EQ(
        dfudrivemodel("SEAGATE1", "ABCDEFGHIJKLMNOP", "R001", "SSD_SAS"), "MODEL_ABCDEFGHIJKLMNOP_R001.bin");
}

TEST_F(BundleFolder, BflsigAppendsTheSignature)
{
    Bytes data = randomBytes(70000, 2);
    writeBytes("DFUDRIVEFW.BIN", data);
    // The tool reads the clock itself, so stamps are taken on both sides of the call and the
    // trailer's stamp must lie between them.
    uint32_t before = nowStamp();
    ASSERT_TRUE(Bflsig("DFUDRIVEFW.BIN"));
    uint32_t after = nowStamp();
    // The output name is the input name lowercased, with .bfl in place of .bin.
    Bytes out = readBytes("dfudrivefw.bfl");
    ASSERT_EQ(out.size(), data.size() + 32);
    uint32_t stamp = getLe32(out, data.size() + 16);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    // Comparing with a trailer built here checks kind 18, the data length and CRC, and that the
    // data is copied unchanged.
    EXPECT_EQ(out, withSignature(data, 18, stamp, 0));
    char expectedLog[200];
    std::snprintf(expectedLog, sizeof(expectedLog),
        "Created dfudrivefw.bfl from DFUDRIVEFW.BIN byte_count=0x%X CRC=0x%X.\n", 70000u,
        static_cast<unsigned int>(referenceCrc16(data)));
    EXPECT_TRUE(logged(expectedLog));

    writeBytes("dfudrivemodel.bin", Bytes(96, 7));
    ASSERT_TRUE(Bflsig("dfudrivemodel.bin"));
    // Byte 2 of the trailer that follows the 96-byte model record holds kind 17.
    EXPECT_EQ(readBytes("dfudrivemodel.bfl")[96 + 2], 17);

    // A name other than the firmware or model file is refused.
    EXPECT_FALSE(Bflsig("other.bin"));
    EXPECT_TRUE(logged("Bflsig: invalid file other.bin\n"));
    fs::remove("dfudrivemodel.bin");
    EXPECT_FALSE(Bflsig("dfudrivemodel.bin"));
    // 2 is the errno for a missing file.
    EXPECT_TRUE(logged("Bflsig: error opening source file dfudrivemodel.bin: 2\n"));
}

TEST_F(BundleFolder, SizeMismatchIsLoggedAndTheCopyGoesOn)
{
    // the kernel reports its status files with size 0 but gives their text when read
    const char* source = "/proc/self/status";
    // The test needs a source whose reported size differs from what reading it yields, and it is
    // skipped where no such file exists.
    if (!fs::exists(source) || fs::file_size(source) != 0)
        GTEST_SKIP() << "no file whose size differs from its data";
    // The tools accept only certain names, so the source is reached through a link under an
    // accepted name.
    fs::create_symlink(source, "dfudrivefw.bin");
    // fileCopy logs the gap between the reported size and the bytes it read, then still copies the
    // data and succeeds.
    ASSERT_TRUE(fileCopy("dfudrivefw.bin", "copy.bin"));
    EXPECT_GT(fs::file_size("copy.bin"), 0u);
    EXPECT_TRUE(logged("fileCopy: dfudrivefw.bin file size error: byte_count=0x"));
    EXPECT_TRUE(logged(" charCount=0x0\n"));
    ASSERT_TRUE(Bflsig("dfudrivefw.bin"));
    EXPECT_GT(fs::file_size("dfudrivefw.bfl"), 32u); // the status text changes between reads
    EXPECT_TRUE(logged("Bflsig: dfudrivefw.bin file size error: byte_count=0x"));
}

TEST_F(BundleFolder, FlasigHeader)
{
    Bytes data = randomBytes(1000, 3);
    writeBytes("in.bin", data);
    // The second name is longer than 31 characters, so it is cut.
    ASSERT_TRUE(flasig("in.bin", "out.fla", "dfudrivefw", "A_NAME_OF_MORE_THAN_31_CHARACTERS_X"));
    EXPECT_EQ(readBytes("out.fla"), flashFile(data, "dfudrivefw", "A_NAME_OF_MORE_THAN_31_CHARACTERS_X"));
    EXPECT_EQ(readBytes("out.fla")[56 + 31], 0);
    EXPECT_TRUE(logged("Created CAPI flash file out.fla\n"));

    EXPECT_FALSE(flasig("missing.bin", "out2.fla", "a", "b"));
    EXPECT_TRUE(logged("\nflasig: Could not open input file missing.bin: 2"));
    // A failed open leaves no output file.
    EXPECT_FALSE(fs::exists("out2.fla"));
}

TEST_F(BundleFolder, FlasigSizeLimit)
{
    // A file of exactly kFlashBufferSize bytes is refused, while one byte less is accepted.
    Bytes big(kFlashBufferSize, 0x5A);
    writeBytes("big.bin", big);
    EXPECT_FALSE(flasig("big.bin", "big.fla", "a", "b"));
    EXPECT_TRUE(logged("\nflasig: The file big.bin is too large -- max size is 18874367.\n"));
    EXPECT_FALSE(fs::exists("big.fla"));

    big.pop_back();
    writeBytes("big.bin", big);
    EXPECT_TRUE(flasig("big.bin", "big.fla", "a", "b"));
    // The output is the input plus the 92-byte header.
    EXPECT_EQ(fs::file_size("big.fla"), kFlashBufferSize - 1 + 92);
}

TEST_F(BundleFolder, BundleAndBundlex)
{
    Bytes fw = randomBytes(3000, 4);
    Bytes model = randomBytes(300, 5);
    writeBytes("dfudrivefw.fla", fw);
    writeBytes("dfudrivemodel.fla", model);
    // Run first, Bundlex fails on the missing model bundle and logs errno 2.
    EXPECT_FALSE(Bundlex());
    EXPECT_TRUE(logged("Bundlex: error opening dfudrivemodel.bdl: 2\n"));
    ASSERT_TRUE(Bundle("dfudrivefw.fla"));
    ASSERT_TRUE(Bundle("dfudrivemodel.fla"));
    // Bundle appends a trailer with kind 9 and stamp 0. The sub-kind is 138 for the firmware file
    // and 139 for the model file.
    Bytes fwBdl = withSignature(fw, 9, 0, 138);
    Bytes modelBdl = withSignature(model, 9, 0, 139);
    EXPECT_EQ(readBytes("dfudrivefw.bdl"), fwBdl);
    EXPECT_EQ(readBytes("dfudrivemodel.bdl"), modelBdl);
    ASSERT_TRUE(Bundlex());
    // Bundlex joins the model bundle and then the firmware bundle, each with its trailer, and
    // signs the joined data with sub-kind 137.
    Bytes both = concat(modelBdl, fwBdl);
    EXPECT_EQ(readBytes("bundlec.bdl"), withSignature(both, 9, 0, 137));
    EXPECT_TRUE(logged("Creating bundlec.bdl from dfudrivemodel.bdl & dfudrivefw.bdl\n"));
    char expectedLog[200];
    std::snprintf(expectedLog, sizeof(expectedLog), "Bundlex: Created bundlec.bdl: byte count=%d CRC=0x%X\n",
        static_cast<int>(both.size()), static_cast<unsigned int>(referenceCrc16(both)));
    EXPECT_TRUE(logged(expectedLog));

    // Bundle does not accept the name bundlec.fla.
    EXPECT_FALSE(Bundle("bundlec.fla"));
    EXPECT_TRUE(logged("Bundle: invalid file bundlec.fla\n"));
}

TEST_F(BundleFolder, WriteFailureIsReported)
{
    // Each case links its output name to /dev/full, where writes fail, so each tool's write-error
    // path runs.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    struct Case {
        const char* output; // the file that cannot take its data
        std::function<bool()> step;
        const char* message;
    };
    const Case cases[] = {
        { "MODEL_M_R.bin", [] { return dfudrivemodel("V", "M", "R", "SSD_SAS") != kNoFile; },
            "dfudrivemodel: Could not write output file MODEL_M_R.bin" },
        { "copy.bin", [] { return fileCopy("dfudrivefw.bin", "copy.bin"); },
            "fileCopy: error writing destination file copy.bin" },
        { "dfudrivefw.bfl", [] { return Bflsig("dfudrivefw.bin"); }, "Bflsig: error writing dfudrivefw.bfl" },
        { "out.fla", [] { return flasig("dfudrivefw.bin", "out.fla", "a", "b"); },
            "\nflasig: Could not write output file out.fla" },
        { "dfudrivefw.bdl", [] { return Bundle("dfudrivefw.fla"); }, "Bundle: error writing dfudrivefw.bdl" },
        { "bundlec.bdl", [] { return Bundlex(); }, "Bundlex: error writing bundlec.bdl" },
        { "drive.img", [] { return bundleDriveImage("V", "M", "R", "drive.img", "SSD_SAS") != kNoFile; },
            "FW decryption failed " },
    };
    // These are the inputs the steps read: the plain source, a flash file, the two bundles and an
    // encrypted image.
    writeBytes("dfudrivefw.bin", randomBytes(100, 6));
    writeBytes("dfudrivefw.fla", randomBytes(100, 7));
    writeBytes("dfudrivemodel.bdl", randomBytes(100, 8));
    writeBytes("dfudrivefw.bdl", randomBytes(100, 9));
    // A pad of 0 is valid because 64 is a multiple of 16.
    writeBytes("drive.img.fw", encryptImage(randomBytes(64, 10), 0));
    for (const auto& c : cases) {
        fs::path target(c.output);
        fs::path saved = target.string() + ".saved";
        // An output that is also another step's input, such as dfudrivefw.bdl, is moved aside and
        // restored afterwards so later cases still find it.
        if (fs::exists(target))
            fs::rename(target, saved);
        fs::create_symlink("/dev/full", target);
        // For the drive image, the link stands in the place of the decrypted output, drive.img, so
        // the failure is logged as a decryption failure.
        EXPECT_FALSE(c.step()) << c.output;
        EXPECT_TRUE(logged(c.message)) << c.message;
        fs::remove(target);
        if (fs::exists(saved))
            fs::rename(saved, target);
    }
}

// The whole flash file the pipeline must produce for an image, given the two time stamps it wrote.
Bytes expectedFlashFile(const Bytes& image, uint32_t modelStamp, uint32_t fwStamp)
{
    // Builds the model record for the test drive with code 4, the SEAGATE_SATA function.
    Bytes record(96, 0);
    std::memcpy(record.data(), "SEAGATE ", 8);
    std::memcpy(record.data() + 9, "ST900MM0006     ", 16);
    std::memcpy(record.data() + 26, "N003", 4);
    record[38] = 4;
    // Each part is signed as a .bfl file (kind 17 for the model, 18 for the firmware), wrapped in
    // a flash header and signed as a bundle. The join of both bundles is then signed with 137 and
    // wrapped once more under the name dfudrivefw.
    Bytes modelFla = flashFile(withSignature(record, 17, modelStamp, 0), "dfudrivemodel", "dfudrivemodel");
    Bytes fwFla = flashFile(withSignature(image, 18, fwStamp, 0), "dfudrivefw", "dfudrivefw");
    Bytes both = concat(withSignature(modelFla, 9, 0, 139), withSignature(fwFla, 9, 0, 138));
    return flashFile(withSignature(both, 9, 0, 137), "dfudrivefw", "dfudrivefw");
}

// Uses the same folder setup, under its own suite name for the whole-pipeline tests.
class BundlePipeline : public BundleFolder { };

TEST_F(BundlePipeline, FinalFileByteForByteAndNothingElseLeft)
{
    struct Case {
        size_t size;
        unsigned int pad;
        size_t fwFileSize;
    };
    const Case cases[] = {
        { 512 - 5, 5, 513 }, // two full chunks, then the pad count alone
        { 16 - 3, 3, 17 }, // one short chunk
        { 256, 0, 257 }, // one full chunk, pad count 0
        { 0, 0, 1 }, // an empty image
        { 1000, 8, 1009 }, // full chunks, then a short one
        { 70000, padFor(70000), 70001 + padFor(70000) },
    };
    for (const auto& c : cases) {
        // Seeding by size gives each case different data.
        Bytes image = randomBytes(c.size, static_cast<uint32_t>(c.size));
        Bytes fw = encryptImage(image, c.pad);
        // The encrypted file holds the image, its pad and one pad-count byte.
        ASSERT_EQ(fw.size(), c.fwFileSize);
        writeBytes("drive.img.fw", fw);
        // The function name is given in lower case and still selects code 4.
        std::string name = bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "seagate_sata");
        ASSERT_EQ(name, "SEAGATE_ST900MM0006_N003.fla") << c.size;

        Bytes out = readBytes(name);
        // The model stamp sits after 92 bytes of outer header, 92 of model flash header and 96 of
        // record, then 16 bytes into its trailer: 296 in all.
        const size_t modelStampAt = 92 + 92 + 96 + 16;
        // The model bundle takes 252 bytes: a 92-byte header, the 96-byte record and two 32-byte
        // trailers. The firmware flash header and the image then come before the firmware trailer.
        const size_t fwStampAt = 92 + 252 + 92 + image.size() + 16;
        ASSERT_GT(out.size(), fwStampAt + 4);
        // The stamps are read back from the output because the tool writes the current time; every
        // other byte must match exactly.
        EXPECT_EQ(out, expectedFlashFile(image, getLe32(out, modelStampAt), getLe32(out, fwStampAt)))
            << c.size;
        // Only the final file and the untouched input remain, so each intermediate file was
        // removed.
        EXPECT_EQ(files(), (std::vector<std::string> { name, "drive.img.fw" })) << c.size;
    }
    EXPECT_TRUE(logged("Bundling of drive image drive.img started\n"));
    EXPECT_TRUE(logged("Bundling successful: SEAGATE_ST900MM0006_N003.fla\n"));
    EXPECT_TRUE(logged("Created CAPI flash file bundlec.fla\n"));
}

TEST_F(BundlePipeline, TimeStampsAreNow)
{
    Bytes image = randomBytes(4096, 7);
    writeBytes("drive.img.fw", encryptImage(image, 0));
    uint32_t before = nowStamp();
    std::string name = bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA");
    uint32_t after = nowStamp();
    ASSERT_NE(name, kNoFile);
    Bytes out = readBytes(name);
    // Both the model stamp and the firmware stamp must fall within the call.
    for (size_t at : { static_cast<size_t>(92 + 92 + 96 + 16), 92 + 252 + 92 + image.size() + 16 }) {
        EXPECT_GE(getLe32(out, at), before);
        EXPECT_LE(getLe32(out, at), after);
    }
}

TEST_F(BundlePipeline, MissingEncryptedImage)
{
    // Without drive.img.fw the pipeline stops before it writes anything.
    EXPECT_EQ(bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA"), kNoFile);
    EXPECT_TRUE(logged("Not able to open encrypted FW file for reeading\n"));
    EXPECT_TRUE(files().empty());
}

TEST_F(BundlePipeline, BadModelLeavesTheDecryptedImage)
{
    Bytes image = randomBytes(600, 8);
    writeBytes("drive.img.fw", encryptImage(image, padFor(600)));
    // The nine-character vendor makes the model step fail after decryption has already happened.
    EXPECT_EQ(bundleDriveImage("SEAGATE12", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA"), kNoFile);
    EXPECT_TRUE(logged("dfudrivemodel - invalid Vendor string length:9\n"));
    // The decrypted image is left in the folder and equals the plain image without its pad bytes.
    EXPECT_EQ(readBytes("drive.img"), image);
    EXPECT_EQ(files(), (std::vector<std::string> { "drive.img", "drive.img.fw" }));
}

TEST_F(BundlePipeline, MalformedEncryptedImageIsRefused)
{
    struct Case {
        const char* name;
        Bytes fw;
    };
    // A pad count of 33 is more than the 32 cipher bytes hold.
    Bytes tooMuchPad = encryptImage(randomBytes(32, 9), 0);
    tooMuchPad.back() = 33;
    Bytes partialBlock = randomBytes(21, 10); // 20 cipher bytes and the pad count
    partialBlock.back() = 0;
    const Case cases[]
        = { { "pad count above the data", tooMuchPad }, { "partial cipher block", partialBlock } };
    for (const auto& c : cases) {
        writeBytes("drive.img.fw", c.fw);
        EXPECT_EQ(bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA"), kNoFile)
            << c.name;
        // Neither case produces the final file.
        EXPECT_FALSE(fs::exists("SEAGATE_ST900MM0006_N003.fla")) << c.name;
    }
    EXPECT_TRUE(logged("FW decryption failed"));
}

TEST_F(BundlePipeline, CleanFolderLogsTheFailedDeletes)
{
    writeBytes("drive.img.fw", encryptImage(randomBytes(64, 11), 0));
    ASSERT_NE(bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA"), kNoFile);
    // Errno 2 shows that both names were absent when the pipeline tried to delete them; the run
    // still succeeds.
    EXPECT_TRUE(logged("Deleting dfudrivefw.bin failed: 2\n"));
    EXPECT_TRUE(logged("Deleting dfudrivemodel.bin failed: 2\n"));
}

TEST_F(BundlePipeline, FailedStepEndsWithNoFile)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    writeBytes("drive.img.fw", encryptImage(randomBytes(64, 12), 0));
    // The model bundle cannot be written, which makes a middle step of the pipeline fail.
    fs::create_symlink("/dev/full", "dfudrivemodel.bdl");
    EXPECT_EQ(bundleDriveImage("SEAGATE", "ST900MM0006", "N003", "drive.img", "SEAGATE_SATA"), kNoFile);
    EXPECT_FALSE(fs::exists("SEAGATE_ST900MM0006_N003.fla"));
    // No success message is logged for the failed run.
    EXPECT_FALSE(logged("Bundling successful"));
}

} // namespace
