// The drive's upload step in this process against the simulated array: a compressed image is expanded and
// sent as it is when the controllers take unbundled images; an image that does not expand stops every drive.
#include "FlashRunSupport.h"

#include "../framework/LogCapture.h"

#include "array/Tarq_Info.h"
#include "array/Uploaders.h"
#include "flash/CompressedImage.h"
#include "flash/TarqDevice.h"
#include "platform/WideText.h"

#include <cstring>
#include <memory>

namespace {

using flashrun::FlashArray;

constexpr std::size_t imageBytes = 250000;

// A compressed image file of three blocks; its header names a drive image.
void writeCompressedImage(const std::string& path)
{
    std::vector<std::uint8_t> data(imageBytes);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 9));
    std::vector<std::uint8_t> header(kBlockHeaderSize, 0);
    const auto size = static_cast<std::uint32_t>(data.size());
    std::memcpy(header.data(), &size, 4);
    std::memcpy(header.data() + kBlockTagOffset, "KVO", 3);
    const char description[] = "SCSI Drive XR1200MM0009 N004";
    std::memcpy(header.data() + kBlockDescriptionOffset, description, sizeof description - 1);
    ASSERT_TRUE(
        writeBlockFile(header.data(), platform::utf8ToUtf16(path), data.data(), data.size(), 3, 100000));
}

TEST(FlashDrive, CompressedImageIsExpandedAndSentUnbundled)
{
    kvotest::TempDir dir;
    const std::string a = flashrun::address(flashrun::freeAddressNumber(94));
    FlashArray array(
        dir, a, std::string(), "\"controllers\": {\"A\": {\"properties\": {\"ip-address\": \"" + a + "\"}}}");
    ASSERT_TRUE(array.start()) << array.errors();

    TarqVantorComponent* state = plugintest::freshRunState();
    state->address = a;
    state->userName = "manage";
    state->password = "!manage";
    state->romVersion = "N004";
    state->romImage = dir.file("hvxdrive.img");
    state->bundledImage = false;
    writeCompressedImage(state->romImage);
    useCurlUploader = true;
    uploadProtocol = "sftp";
    uploadPort = 1022;
    Tarq_Info::getInstance()->setCredentials(a, "manage", "!manage");

    kvotest::LogCapture log;
    auto drive = std::make_unique<TarqDevice>();
    drive->setKind("disk:");
    drive->setLocation("1:1");
    drive->setDualPort(true);
    ASSERT_EQ(drive->uncompressImage(), 0);
    EXPECT_EQ(state->getRomImage(), dir.file("hvxdrive.img_unc"));
    drive->flashDrive();
    EXPECT_TRUE(drive->wasUploaded());
    // The controller took the file and ended its code load (it refuses a file that is no bundle).
    EXPECT_EQ(drive->getFlashStatus(), 1);
    const std::vector<std::string> uploads = array.transferLines("UPLOAD");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_NE(
        uploads[0].find("sftp\tUPLOAD\tmanage\tdisk:1:1\t" + std::to_string(imageBytes) + "\trejected: "),
        std::string::npos)
        << uploads[0];
    const std::string text = log.text();
    EXPECT_NE(text.find("Compressed firmware image found! Uncompressing..."), std::string::npos);
    EXPECT_NE(text.find("Firmware uncompress done"), std::string::npos);
    EXPECT_NE(text.find("Using UnBundled Image"), std::string::npos);
    EXPECT_NE(
        text.find("Starting Drive Flash: might take a few mins.- target : disk:1:1"), std::string::npos);

    // An image that does not expand makes every later drive refuse its upload.
    log.mark();
    {
        std::string bytes = kvotest::readFile(dir.file("hvxdrive.img"));
        bytes[kBlockHeaderSize + 10] = static_cast<char>(bytes[kBlockHeaderSize + 10] ^ 0xFF);
        dir.write("hvxdrive.img", bytes);
    }
    state->romImage = dir.file("hvxdrive.img");
    auto second = std::make_unique<TarqDevice>();
    second->setKind("disk:");
    second->setLocation("1:2");
    second->setDualPort(true);
    EXPECT_NE(second->uncompressImage(), 0);
    second->flashDrive();
    EXPECT_FALSE(second->wasUploaded());
    EXPECT_EQ(second->getFlashStatus(), 7);
    EXPECT_NE(
        log.text().find("Uncompressed disk drive image not found - target : disk:1:2"), std::string::npos);
    EXPECT_EQ(array.transferLines("UPLOAD").size(), 1u);
    TarqDevice::setImageUsable(true);
    releaseUploader();
    array.stop();
}

} // namespace
