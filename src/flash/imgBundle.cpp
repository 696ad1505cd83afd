// Drive image bundling: AES-128-CBC decryption, drive model record, signed containers and flash header.
#include "flash/imgBundle.h"

#include "flash/Crc.h"
#include "framework/Error.h"
#include "framework/Logging.h"
#include "platform/Clock.h"
#include "platform/PathMap.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

// dfudrivemodel and bundleDriveImage return this text instead of a file name on any failure, so
// callers compare against it.
const char kNoFile[] = "no_file";
// These bytes are passed directly to the AES-128-CBC decryption setup as the key.
const char kImageKeyText[] = "T3kqZx8vLm2Pw9RbN4cYe7HsJ1uAf6GdKo0WiXtV5rQyEgSnMhUpBlCjDaI+zF/w";

namespace {

// All intermediate names are relative to the current working folder, so bundles run in the same
// folder would share these files.
const char kFwFile[] = "dfudrivefw.bin";
const char kModelFile[] = "dfudrivemodel.bin";
const char kFwBfl[] = "dfudrivefw.bfl";
const char kModelBfl[] = "dfudrivemodel.bfl";
const char kFwFla[] = "dfudrivefw.fla";
const char kModelFla[] = "dfudrivemodel.fla";
const char kFwBdl[] = "dfudrivefw.bdl";
const char kModelBdl[] = "dfudrivemodel.bdl";
const char kBundleBdl[] = "bundlec.bdl";
const char kBundleFla[] = "bundlec.fla";
const char kFwName[] = "dfudrivefw";
const char kModelName[] = "dfudrivemodel";
const char kEncryptedSuffix[] = ".fw";

// These bytes go into the signature trailer: Bflsig uses the model and firmware kinds, while
// Bundle and Bundlex use the bundle kind with a sub-kind naming the content.
constexpr uint8_t kKindModel = 17;
constexpr uint8_t kKindFirmware = 18;
constexpr uint8_t kKindBundle = 9;
constexpr uint8_t kSubKindFirmware = 138;
constexpr uint8_t kSubKindModel = 139;
constexpr uint8_t kSubKindCombined = 137;
constexpr uint8_t kSignatureVersion = 2;

// flasig writes these header fields little-endian. Each name field holds at most one byte less
// than its size, so a zero always follows the name.
constexpr uint32_t kFlashMagic = 0xFFFFFFFEu;
constexpr uint32_t kFlashVersion = 3;
constexpr uint32_t kFlashType = 19;
constexpr size_t kFlashNameSize = 32;

// The 256-byte decryption chunk is a whole multiple of the 16-byte cipher block; plain copies move
// 256 KiB at a time.
constexpr size_t kChunkSize = 256;
constexpr size_t kCipherBlock = 16;
constexpr size_t kCopyBlock = 256 * 1024;

// dfudrivemodel checks these upper bounds; the vendor, model and revision limits equal the widths
// of the space-padded record fields.
constexpr size_t kMaxVendor = 8;
constexpr size_t kMaxModel = 16;
constexpr size_t kMaxRevision = 4;
constexpr size_t kMaxUpdateFunction = 24;

struct UpdateFunction {
    const char* name;
    uint32_t code;
};
// Names are matched after upper-casing, so "ssd_sas" finds code 5. Unknown names give 0, which no
// entry uses.
const UpdateFunction kUpdateFunctions[] = {
    { "GENERAL_SAS", 1 },
    { "HITACHI_SATA", 2 },
    { "MAXTOR_SATA", 3 },
    { "SEAGATE_SATA", 4 },
    { "SSD_SAS", 5 },
};

// The data of every flash file passes through this one buffer.
uint8_t flashBuffer[kFlashBufferSize];

// Lets each File close itself on every early return.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const std::string& path, const char* mode)
{
    return File(std::fopen(path.c_str(), mode));
}

// Closes a file written to; false when its data did not reach the disk.
bool closeWritten(File& f)
{
    // Ownership is released first so the deleter does not close the stream a second time.
    return std::fclose(f.release()) == 0;
}

// Appends the signature trailer behind the copied data and closes the file; false when the copy failed
// or the file did not reach the disk.
bool finishSigned(
    File& out, bool copied, uint8_t kind, uint32_t count, uint16_t crc, uint32_t timeStamp, uint8_t subKind)
{
    // The trailer is built even when copying failed; the && chain then skips writing and closing,
    // and the deleter of out closes the file.
    uint8_t trailer[kSignatureSize];
    makeSignature(trailer, kind, count, crc, timeStamp, subKind);
    return copied && std::fwrite(trailer, 1, kSignatureSize, out.get()) == kSignatureSize
        && closeWritten(out);
}

void putLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v)
{
    // Bytes are written little-endian: 0x12345678 gives 78 56 34 12.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

std::string lowerCase(std::string text)
{
    // The character goes through unsigned char because tolower on a negative char value is
    // undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A name that becomes part of a file name must stay in the current folder.
bool isFileNameSafe(const std::string& text)
{
    return text.find_first_of("/\\") == std::string::npos && text.find('\0') == std::string::npos;
}

int twoDigits(const char* text)
{
    int value = 0;
    for (int i = 0; i < 2; ++i) {
        // A non-digit calls the assertion handler. For example "07" gives 0 * 10 + 7 = 7.
        char achar = text[i];
        if (!std::isdigit(static_cast<unsigned char>(achar)))
            error::assertFail("imgBundle", 55, "isdigit(achar)");
        value = value * 10 + (achar - '0');
    }
    return value;
}

uint32_t localTimeStamp()
{
    platform::LocalTime t = platform::localTimeNow();
    char text[32];
    // Each field is reduced modulo 100 and zero-padded, giving exactly the twelve digits
    // packTimeStamp reads two at a time.
    std::snprintf(text, sizeof(text), "%02u%02u%02u%02u%02u%02u", static_cast<unsigned int>(t.year) % 100,
        static_cast<unsigned int>(t.month) % 100, static_cast<unsigned int>(t.day) % 100,
        static_cast<unsigned int>(t.hour) % 100, static_cast<unsigned int>(t.minute) % 100,
        static_cast<unsigned int>(t.second) % 100);
    return packTimeStamp(text);
}

// Appends the rest of in to out, adding to count and, when crc is given, to the CRC-16 of the bytes in the
// same pass; false when a read or write fails.
bool copyData(std::FILE* in, std::FILE* out, uint32_t& count, uint16_t* crc)
{
    std::vector<uint8_t> block(kCopyBlock);
    for (;;) {
        size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n > 0) {
            if (crc != nullptr)
                *crc = crc16(*crc, block.data(), n);
            count += static_cast<uint32_t>(n);
            if (std::fwrite(block.data(), 1, n, out) != n)
                return false;
        }
        // A short read ends the copy: end of file returns true and a read error returns false. A
        // file exactly one block long takes one more pass that reads 0 bytes.
        if (n < block.size())
            return std::ferror(in) == 0;
    }
}

// Log texts of a checked copy: source and destination opening, the source's size, a size mismatch.
struct CopyTexts {
    const char* openSource;
    const char* access;
    const char* openDestination;
    const char* sizeError;
};

// Opens both files and copies the data into out, which stays open; a copy whose byte count differs from
// the size the file system reports is logged and goes on. False (logged) when a file cannot be opened;
// copied tells whether reading and writing succeeded; crc, when given, gets the data's CRC-16.
bool openAndCopy(const CopyTexts& texts, const std::string& source, const std::string& destination, File& out,
    bool& copied, uint32_t& count, uint16_t* crc)
{
    File in = openFile(source, "rb");
    if (!in) {
        util::log(texts.openSource, source.c_str(), errno);
        return false;
    }
    std::error_code ec;
    // The file system's size is used only to check the byte count after copying.
    uintmax_t size = std::filesystem::file_size(source, ec);
    if (ec) {
        util::log(texts.access, source.c_str(), ec.value());
        return false;
    }
    // The destination opens only after the source was opened and sized, so a bad source leaves no
    // empty output.
    out = openFile(destination, "wb");
    if (!out) {
        util::log(texts.openDestination, destination.c_str(), errno);
        return false;
    }
    copied = copyData(in.get(), out.get(), count, crc);
    if (copied && count != size)
        util::log(texts.sizeError, source.c_str(), count, static_cast<unsigned int>(size));
    return true;
}

// Decrypts the ".fw" file in 256-byte chunks, one CBC chain over the whole file. A 1-byte read after a
// full chunk, or the last byte of a short final chunk, is the count of pad bytes to drop.
bool decryptImage(std::FILE* in, std::FILE* out, EVP_CIPHER_CTX* ctx)
{
    uint8_t chunk[kChunkSize];
    uint8_t next[kChunkSize];
    uint8_t plain[kChunkSize + kCipherBlock];
    int plainLength = 0;

    // One chunk is held back so that a following 1-byte read can be recognized as the pad count
    // before this chunk's plaintext is written.
    size_t n = std::fread(chunk, 1, kChunkSize, in);
    while (n == kChunkSize) {
        // With padding off and whole blocks, CBC output length equals input length, so any other
        // length counts as failure.
        if (EVP_DecryptUpdate(ctx, plain, &plainLength, chunk, static_cast<int>(kChunkSize)) != 1
            || plainLength != static_cast<int>(kChunkSize)) {
            util::log("FW decryption failed ");
            return false;
        }
        size_t m = std::fread(next, 1, kChunkSize, in);
        // Example: a 513-byte file holds two full chunks; at the second, m is 1 and next[0] is 12,
        // so 244 bytes are written. The loop then ends with n = 1, which the final block below
        // skips.
        size_t keep = m == 1 ? kChunkSize - next[0] : kChunkSize;
        if (std::fwrite(plain, 1, keep, out) != keep) {
            util::log("FW decryption failed ");
            return false;
        }
        // Only the m bytes read are copied, so a short final chunk becomes the chunk handled after
        // the loop.
        std::memcpy(chunk, next, m);
        n = m;
    }
    if (std::ferror(in)) {
        util::log("FW decryption failed ");
        return false;
    }
    // A short final chunk is cipher data plus one trailing pad-count byte. For example n = 49
    // gives 48 cipher bytes, and a pad of 5 writes 43. When n is 0 or 1 nothing remains to
    // decrypt.
    if (n >= 2) {
        size_t cipherLength = n - 1;
        size_t pad = chunk[n - 1];
        // Encrypted images hold whole cipher blocks and never pad more than they hold.
        if (cipherLength % kCipherBlock != 0 || pad > cipherLength) {
            util::log("FW decryption failed: last chunk of %u bytes with pad count %u is not valid\n",
                static_cast<unsigned int>(n), static_cast<unsigned int>(pad));
            return false;
        }
        if (EVP_DecryptUpdate(ctx, plain, &plainLength, chunk, static_cast<int>(cipherLength)) != 1
            || plainLength != static_cast<int>(cipherLength)) {
            util::log("FW decryption failed ");
            return false;
        }
        size_t keep = cipherLength - pad;
        if (std::fwrite(plain, 1, keep, out) != keep) {
            util::log("FW decryption failed ");
            return false;
        }
    }
    return true;
}

bool decryptFile(const std::string& imagePath)
{
    // The 256-byte chunks go through stream buffers of a copy block each, not a system call per 4 KiB;
    // the buffers outlive the streams.
    std::vector<char> inBuffer(kCopyBlock);
    std::vector<char> outBuffer(kCopyBlock);
    File in = openFile(platform::nativePath(imagePath + kEncryptedSuffix), "rb");
    if (!in) {
        util::log("Not able to open encrypted FW file for reeading");
        return false;
    }
    File out = openFile(platform::nativePath(imagePath), "wb");
    if (!out) {
        util::log("Not able to create derypted FW file for writing");
        return false;
    }
    // setvbuf must run before any read or write on the stream, which is why it follows the opens
    // directly.
    std::setvbuf(in.get(), inBuffer.data(), _IOFBF, inBuffer.size());
    std::setvbuf(out.get(), outBuffer.data(), _IOFBF, outBuffer.size());
    // The unique_ptr frees the context on every return path.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(
        EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const uint8_t iv[kCipherBlock] = {};
    // Cipher padding is turned off because decryptImage drops pad bytes itself, using the image's
    // own count byte.
    if (!ctx
        || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
               reinterpret_cast<const unsigned char*>(kImageKeyText), iv)
            != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
        util::log("Not able to set decrypt key properly ");
        return false;
    }
    if (!decryptImage(in.get(), out.get(), ctx.get()))
        return false;
    // The close is checked because buffered plaintext can still fail to reach the disk. On the
    // earlier returns, the deleters close both files.
    if (!closeWritten(out)) {
        util::log("FW decryption failed ");
        return false;
    }
    return true;
}

} // namespace

uint32_t packTimeStamp(const char* digits)
{
    // The six two-digit fields are packed from the top: year shifted by 26, then month in 4 bits
    // at 22, day in 5 at 17, hour in 5 at 12, minute in 6 at 6, and second in 6 at 0.
    uint32_t year = static_cast<uint32_t>(twoDigits(digits));
    uint32_t month = static_cast<uint32_t>(twoDigits(digits + 2));
    uint32_t day = static_cast<uint32_t>(twoDigits(digits + 4));
    uint32_t hour = static_cast<uint32_t>(twoDigits(digits + 6));
    uint32_t minute = static_cast<uint32_t>(twoDigits(digits + 8));
    uint32_t second = static_cast<uint32_t>(twoDigits(digits + 10));
    return (year << 26) | ((month & 0xF) << 22) | ((day & 0x1F) << 17) | ((hour & 0x1F) << 12)
        | ((minute & 0x3F) << 6) | (second & 0x3F);
}

void makeSignature(
    uint8_t* trailer, uint8_t kind, uint32_t count, uint16_t crc, uint32_t timeStamp, uint8_t subKind)
{
    // Bytes not set stay zero. The layout is 'M' and 'G', kind at 2, count at 4, CRC at 8, time
    // stamp at 16, sub-kind at 27 and version at 29. A CRC-16 over the first 30 bytes goes at 30,
    // so the trailer checks itself.
    std::memset(trailer, 0, kSignatureSize);
    trailer[0] = 'M';
    trailer[1] = 'G';
    trailer[2] = kind;
    putLe32(trailer + 4, count);
    putLe16(trailer + 8, crc);
    putLe32(trailer + 16, timeStamp);
    trailer[27] = subKind;
    trailer[29] = kSignatureVersion;
    putLe16(trailer + 30, crc16(0, trailer, 30));
}

uint32_t updateFunctionCode(const std::string& name)
{
    std::string upper = name;
    std::transform(
        upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const auto& f : kUpdateFunctions) {
        if (upper == f.name)
            return f.code;
    }
    return 0;
}

std::string dfudrivemodel(const std::string& vendor, const std::string& model, const std::string& revision,
    const std::string& updateFunction)
{
    util::log("\nVendor:\t\t%s\nModel:\t\t%s\nRevision:\t%s\nUpdateFunction:\t%s\n", vendor.c_str(),
        model.c_str(), revision.c_str(), updateFunction.c_str());
    // Lengths are checked before anything else, so a 9-character vendor fails here.
    if (vendor.size() > kMaxVendor) {
        util::log("dfudrivemodel - invalid Vendor string length:%d\n", static_cast<int>(vendor.size()));
        return kNoFile;
    }
    if (model.size() > kMaxModel) {
        util::log("dfudrivemodel - invalid Model string length:%d\n", static_cast<int>(model.size()));
        return kNoFile;
    }
    if (revision.size() > kMaxRevision) {
        util::log("dfudrivemodel - invalid Revision string length:%d\n", static_cast<int>(revision.size()));
        return kNoFile;
    }
    if (updateFunction.size() > kMaxUpdateFunction) {
        util::log("dfudrivemodel - invalid Update Function string length:%d\n",
            static_cast<int>(updateFunction.size()));
        return kNoFile;
    }
    // The update function must name a table entry, in any letter case.
    uint32_t code = updateFunctionCode(updateFunction);
    if (code == 0) {
        util::log("dfudrivemodel - Invalid Update Function name\n");
        return kNoFile;
    }
    // The three texts name files: a path separator would write outside the current folder.
    if (!isFileNameSafe(vendor) || !isFileNameSafe(model) || !isFileNameSafe(revision)) {
        util::log("dfudrivemodel - invalid character in Vendor, Model or Revision string\n");
        return kNoFile;
    }

    // The vendor fills bytes 0-7, the model 9-24 and the revision 26-29, each padded with spaces.
    // The update code is written big-endian at 35-38, unlike the little-endian trailer fields, and
    // the bytes between fields stay zero. The length checks above keep each copy inside its field.
    uint8_t record[kDriveStructSize] = {};
    std::memset(record, ' ', 8);
    std::memcpy(record, vendor.data(), vendor.size());
    std::memset(record + 9, ' ', 16);
    std::memcpy(record + 9, model.data(), model.size());
    std::memset(record + 26, ' ', 4);
    std::memcpy(record + 26, revision.data(), revision.size());
    for (int i = 0; i < 4; ++i)
        record[35 + i] = static_cast<uint8_t>(code >> (8 * (3 - i)));

    // The file lands in the current folder; for example model "X1" with revision "A0" gives
    // MODEL_X1_A0.bin.
    std::string name = "MODEL_" + model + "_" + revision + ".bin";
    File out = openFile(name, "wb");
    if (!out) {
        util::log("dfudrivemodel: Could not open output file %s: %d\n", name.c_str(), errno);
        return kNoFile;
    }
    util::log("dfudrivemodel: Opened output file '%s' \n", name.c_str());
    util::log("dfudrivemodel - driveStruct size;%d\n", static_cast<int>(kDriveStructSize));
    if (std::fwrite(record, 1, kDriveStructSize, out.get()) != kDriveStructSize || !closeWritten(out)) {
        util::log("dfudrivemodel: Could not write output file %s: %d\n", name.c_str(), errno);
        return kNoFile;
    }
    util::log("dfudrivemodel - created file '%s'\n", name.c_str());
    return name;
}

bool fileCopy(const std::string& source, const std::string& destination)
{
    // A size mismatch is only logged; false comes only from open, read, write or close failures.
    static const CopyTexts texts = { "fileCopy: error opening source file %s: %d\n",
        "fileCopy: can't access %s: %d\n", "fileCopy: error opening destination file %s: %d\n",
        "fileCopy: %s file size error: byte_count=0x%X charCount=0x%X\n" };
    File out;
    bool copied = false;
    uint32_t count = 0;
    if (!openAndCopy(texts, source, destination, out, copied, count, nullptr))
        return false;
    // copied is false when a read or write failed; closing is then skipped and the deleter of out
    // closes the file.
    if (!copied || !closeWritten(out)) {
        util::log("fileCopy: error writing destination file %s: %d\n", destination.c_str(), errno);
        return false;
    }
    return true;
}

bool Bflsig(const std::string& file)
{
    std::string output;
    uint8_t kind;
    // Only the two fixed intermediate names are accepted, compared in lower case. The input is
    // opened under the name as passed, and the output name follows from which one matched.
    std::string lower = lowerCase(file);
    if (lower == kFwFile) {
        output = kFwBfl;
        kind = kKindFirmware;
    } else if (lower == kModelFile) {
        output = kModelBfl;
        kind = kKindModel;
    } else {
        util::log("Bflsig: invalid file %s\n", file.c_str());
        return false;
    }
    static const CopyTexts texts = { "Bflsig: error opening source file %s: %d\n",
        "Bflsig: can't access %s: %d\n", "Bflsig: error opening destination file %s: %d\n",
        "Bflsig: %s file size error: byte_count=0x%X charCount=0x%X\n" };
    File out;
    bool copied = false;
    uint32_t count = 0;
    uint16_t crc = 0;
    if (!openAndCopy(texts, file, output, out, copied, count, &crc))
        return false;
    // Only these trailers carry the local time stamp; the bundle trailers pass 0.
    if (!finishSigned(out, copied, kind, count, crc, localTimeStamp(), 0)) {
        util::log("Bflsig: error writing %s: %d\n", output.c_str(), errno);
        return false;
    }
    util::log("Created %s from %s byte_count=0x%X CRC=0x%X.\n", output.c_str(), file.c_str(), count, crc);
    return true;
}

bool flasig(const std::string& input, const std::string& output, const std::string& firstName,
    const std::string& secondName)
{
    File in = openFile(input, "rb");
    if (!in) {
        util::log("\nflasig: Could not open input file %s: %d", input.c_str(), errno);
        return false;
    }
    // The CRC is taken piece by piece while the data is read, each piece still in the cache.
    size_t length = 0;
    uint16_t crc = 0;
    for (;;) {
        // At most one copy block is read at a time, never beyond the buffer end, and the CRC runs
        // over each piece just read.
        size_t want = std::min(kCopyBlock, kFlashBufferSize - length);
        size_t n = std::fread(flashBuffer + length, 1, want, in.get());
        crc = crc16(crc, flashBuffer + length, n);
        length += n;
        // Reading stops when the buffer is full; that case is rejected below, so an accepted file
        // is at most one byte shorter than the buffer.
        if (n < want || length == kFlashBufferSize)
            break;
    }
    if (std::ferror(in.get())) {
        util::log("\nflasig: Could not read input file %s: %d", input.c_str(), errno);
        return false;
    }
    // A file exactly filling the buffer is rejected as well, since reading stopped at the limit
    // without checking for more data.
    if (length >= kFlashBufferSize) {
        util::log("\nflasig: The file %s is too large -- max size is %d.\n", input.c_str(),
            static_cast<int>(kFlashBufferSize - 1));
        return false;
    }
    File out = openFile(output, "wb");
    if (!out) {
        util::log("\nflasig: Could not open output file %s: %d", output.c_str(), errno);
        return false;
    }
    // All fields are little-endian: magic at 0, header size at 4, version at 8, data length at 12,
    // type at 16, CRC at 20, first name at 24 and second name at 56. Each name is cut to 31 bytes
    // so a zero byte ends it.
    uint8_t header[kFlashHeaderSize] = {};
    putLe32(header, kFlashMagic);
    putLe32(header + 4, static_cast<uint32_t>(kFlashHeaderSize));
    putLe32(header + 8, kFlashVersion);
    putLe32(header + 12, static_cast<uint32_t>(length));
    putLe32(header + 16, kFlashType);
    putLe16(header + 20, crc);
    std::memcpy(header + 24, firstName.data(), std::min(firstName.size(), kFlashNameSize - 1));
    std::memcpy(header + 56, secondName.data(), std::min(secondName.size(), kFlashNameSize - 1));
    if (std::fwrite(header, 1, kFlashHeaderSize, out.get()) != kFlashHeaderSize
        || std::fwrite(flashBuffer, 1, length, out.get()) != length || !closeWritten(out)) {
        util::log("\nflasig: Could not write output file %s: %d", output.c_str(), errno);
        return false;
    }
    util::log("Created CAPI flash file %s\n", output.c_str());
    return true;
}

bool Bundle(const std::string& file)
{
    std::string output;
    uint8_t subKind;
    // Names must match exactly and case-sensitively here, unlike in Bflsig.
    if (file == kFwFla) {
        output = kFwBdl;
        subKind = kSubKindFirmware;
    } else if (file == kModelFla) {
        output = kModelBdl;
        subKind = kSubKindModel;
    } else {
        util::log("Bundle: invalid file %s\n", file.c_str());
        return false;
    }
    File in = openFile(file, "rb");
    if (!in) {
        util::log("Bundle: error opening %s: %d\n", file.c_str(), errno);
        return false;
    }
    File out = openFile(output, "wb");
    if (!out) {
        util::log("Bundle: error opening %s: %d\n", output.c_str(), errno);
        return false;
    }
    uint32_t count = 0;
    uint16_t crc = 0;
    bool copied = copyData(in.get(), out.get(), count, &crc);
    // Bundle trailers carry time stamp 0 and a sub-kind that tells firmware from model.
    if (!finishSigned(out, copied, kKindBundle, count, crc, 0, subKind)) {
        util::log("Bundle: error writing %s: %d\n", output.c_str(), errno);
        return false;
    }
    util::log(
        "Bundle: Created %s from %s byte count=0x%X CRC=0x%X\n", output.c_str(), file.c_str(), count, crc);
    return true;
}

bool Bundlex()
{
    util::log("Creating bundlec.bdl from dfudrivemodel.bdl & dfudrivefw.bdl\n");
    File out = openFile(kBundleBdl, "wb");
    if (!out) {
        util::log("Bundlex: error opening bundlec.bdl: %d\n", errno);
        return false;
    }
    File model = openFile(kModelBdl, "rb");
    if (!model) {
        util::log("Bundlex: error opening dfudrivemodel.bdl: %d\n", errno);
        return false;
    }
    File fw = openFile(kFwBdl, "rb");
    if (!fw) {
        util::log("Bundlex: error opening dfudrivefw.bdl: %d\n", errno);
        return false;
    }
    uint32_t count = 0;
    uint16_t crc = 0;
    // The model container goes first, then the firmware. Count and CRC run on over both, so the
    // trailer covers the joined data, and && skips the firmware copy when the model copy failed.
    bool copied = copyData(model.get(), out.get(), count, &crc) && copyData(fw.get(), out.get(), count, &crc);
    if (!finishSigned(out, copied, kKindBundle, count, crc, 0, kSubKindCombined)) {
        util::log("Bundlex: error writing bundlec.bdl: %d\n", errno);
        return false;
    }
    util::log("Bundlex: Created bundlec.bdl: byte count=%d CRC=0x%X\n", static_cast<int>(count), crc);
    return true;
}

std::string bundleDriveImage(const std::string& vendor, const std::string& model, const std::string& revision,
    const std::string& imagePath, const std::string& updateFunction)
{
    util::log("Bundling of drive image %s started\n", imagePath.c_str());
    // Decryption reads imagePath with ".fw" appended and writes the plaintext to imagePath itself.
    if (!decryptFile(imagePath))
        return kNoFile;

    std::string modelRecord = dfudrivemodel(vendor, model, revision, updateFunction);
    if (modelRecord == kNoFile)
        return kNoFile;

    // Leftovers from an earlier run are removed first; a failed removal, as when none exist, is
    // only logged.
    if (std::remove(kFwFile) != 0)
        util::log("Deleting dfudrivefw.bin failed: %d\n", errno);
    if (std::remove(kModelFile) != 0)
        util::log("Deleting dfudrivemodel.bin failed: %d\n", errno);
    // The model record is renamed to dfudrivemodel.bin, the fixed name Bflsig accepts.
    if (std::rename(modelRecord.c_str(), kModelFile) != 0) {
        util::log("Renaming MODEL file to dfudrivemodel.bin failed: %d\n", errno);
        return kNoFile;
    }
    std::string decrypted = platform::nativePath(imagePath);
    if (!fileCopy(decrypted, kFwFile)) {
        util::log("copying %s to dfudrivefw.bin failed: %d", imagePath.c_str(), errno);
        return kNoFile;
    }

    // Each step reads the file the previous step wrote: Bflsig turns .bin into .bfl, flasig turns
    // .bfl into .fla, Bundle turns .fla into .bdl, Bundlex joins the two .bdl files, and flasig
    // wraps the joined file. The first failure stops the chain and leaves intermediates in place.
    bool built = Bflsig(kFwFile) && Bflsig(kModelFile) && flasig(kFwBfl, kFwFla, kFwName, kFwName)
        && flasig(kModelBfl, kModelFla, kModelName, kModelName) && Bundle(kFwFla) && Bundle(kModelFla)
        && Bundlex() && flasig(kBundleBdl, kBundleFla, kFwName, kFwName);
    if (!built)
        return kNoFile;

    std::string name = vendor + "_" + model + "_" + revision + ".fla";
    // Any file with the final name is removed first so the rename can take its place; the result
    // is ignored because no such file may exist.
    std::remove(name.c_str());
    if (std::rename(kBundleFla, name.c_str()) != 0) {
        util::log("Renaming bundlec.fla to %s failed: %d", name.c_str(), errno);
        return kNoFile;
    }

    // Intermediates are deleted only after success; the final .fla is not in this list.
    for (const char* intermediate :
        { kFwFile, kModelFile, kFwBfl, kModelBfl, kFwFla, kModelFla, kBundleBdl, kFwBdl, kModelBdl })
        std::remove(intermediate);
    util::log("Bundling successful: %s\n", name.c_str());
    // The decrypted image is deleted, and the encrypted ".fw" source stays.
    std::remove(decrypted.c_str());
    return name;
}
