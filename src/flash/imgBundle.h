// The drive firmware image bundle: decryption of the package's image and the signed flash file around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Answer of the pipeline steps that produce no file.
extern const char kNoFile[];

// The decryption key text; its first 16 bytes are the AES-128 key.
extern const char kImageKeyText[];

// Largest data of a flash file: the size of the buffer it is read into, less one.
constexpr size_t kFlashBufferSize = 0x1200000;
constexpr size_t kDriveStructSize = 96;
constexpr size_t kSignatureSize = 32;
constexpr size_t kFlashHeaderSize = 92;

// Decrypts imagePath + ".fw" into imagePath and turns it with the drive model record into the flash
// file vendor_model_revision.fla in the current folder; returns its name or "no_file".
std::string bundleDriveImage(const std::string& vendor, const std::string& model, const std::string& revision,
    const std::string& imagePath, const std::string& updateFunction);

// Writes the 96-byte drive model record "MODEL_<model>_<revision>.bin"; returns its name or "no_file".
std::string dfudrivemodel(const std::string& vendor, const std::string& model, const std::string& revision,
    const std::string& updateFunction);

// Update function code of a name (any case); 0 when the name is unknown.
uint32_t updateFunctionCode(const std::string& name);

// Copies a file; false when either file cannot be opened or written.
bool fileCopy(const std::string& source, const std::string& destination);

// "dfudrivefw.bin" to "dfudrivefw.bfl", "dfudrivemodel.bin" to "dfudrivemodel.bfl": data plus trailer.
bool Bflsig(const std::string& file);

// Header of a CAPI flash file plus the input's data, written to output.
bool flasig(const std::string& input, const std::string& output, const std::string& firstName,
    const std::string& secondName);

// "dfudrivefw.fla" to "dfudrivefw.bdl", "dfudrivemodel.fla" to "dfudrivemodel.bdl": data plus trailer.
bool Bundle(const std::string& file);

// "bundlec.bdl": "dfudrivemodel.bdl" and "dfudrivefw.bdl" behind one another plus a trailer.
bool Bundlex();

// The 32-bit time stamp of a ".bfl" trailer from the text "yymmddhhmmss"; a character that is not a
// digit raises an assertion failure.
uint32_t packTimeStamp(const char* digits);

// The 32-byte signature trailer for count bytes of data with the given CRC-16.
void makeSignature(
    uint8_t* trailer, uint8_t kind, uint32_t count, uint16_t crc, uint32_t timeStamp, uint8_t subKind);
