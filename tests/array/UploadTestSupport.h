// Helpers of the uploader tests: a simulated array with its file servers, bundles made by the real
// pipeline, settings restored after each test, and readers of the request and engine logs.
#pragma once

#include "ArrayTestSupport.h"
#include "SimulatedArray.h"

#include "array/Curl_SFTP.h"
#include "array/Uploaders.h"
#include "array/getXML.h"
#include "array/pushFTP.h"
#include "flash/imgBundle.h"

#include <LogTimes.h>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace uploadtest {

using arraytest::contains;
using arraytest::count;
using kvotest::msBetweenLines;

// The default scenario without HTTPS (faster to start), FTP enabled, and the given members laid over it.
inline std::string overlay(const std::string& more = "")
{
    return "\"https\": {\"listen\": false}, \"protocols\": {\"ftp\": \"Enabled\"}"
        + (more.empty() ? "" : ", " + more);
}

// Starts the array; an address still held by another run of the same test (another checkout's suite on
// this machine) is tried again for a while.
inline bool startArray(arraytest::SimulatedArray& array)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (array.start())
            return true;
        if (!contains(array.errors(), "Address already in use")
            || std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

using SettingsGuard = arraytest::UploaderSettingsGuard;

// The workers with their bodies callable on the calling thread.
class PushBody : public pushFTP {
public:
    using pushFTP::pushFTP;
    using pushFTP::run;
};

class PollBody : public getXML {
public:
    using getXML::getXML;
    using getXML::run;
};

// Runs body on a thread of its own while this thread serves its Qt events (a scripted FTP server lives
// here); returns once the body has ended.
inline void runServingEvents(const std::function<void()>& body)
{
    std::atomic<bool> ended { false };
    std::thread worker([&] {
        body();
        ended = true;
    });
    while (!ended)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
}

inline void useProtocol(const std::string& protocol)
{
    uploadProtocol = protocol;
    uploadPort = protocol == "sftp" ? 1022 : 21;
}

// A drive bundle made by the plug-in's own pipeline from an encrypted image, in the given folder;
// returns its path.
inline std::string makeBundle(const kvotest::TempDir& dir, const std::string& vendor,
    const std::string& model, const std::string& revision, size_t imageSize = 4096)
{
    std::mt19937 random(7);
    std::vector<unsigned char> image(imageSize);
    for (auto& byte : image)
        byte = static_cast<unsigned char>(random());
    std::vector<unsigned char> encrypted(image.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    const unsigned char iv[16] = {};
    EVP_EncryptInit_ex(
        context, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(kImageKeyText), iv);
    EVP_CIPHER_CTX_set_padding(context, 0);
    int length = 0;
    EVP_EncryptUpdate(context, encrypted.data(), &length, image.data(), static_cast<int>(image.size()));
    EVP_CIPHER_CTX_free(context);
    encrypted.resize(static_cast<size_t>(length));
    encrypted.push_back(0);
    dir.write("drive.img.fw", std::string(encrypted.begin(), encrypted.end()));
    arraytest::CurrentFolder here(dir.path());
    const std::string name = bundleDriveImage(vendor, model, revision, "drive.img", "GENERAL_SAS");
    EXPECT_NE(name, "no_file");
    return dir.file(name);
}

// The request log's lines of one kind ("UPLOAD", "DOWNLOAD", "LOGIN"), fields joined by blanks.
inline std::vector<std::string> requests(const arraytest::SimulatedArray& array, const std::string& kind)
{
    std::vector<std::string> result;
    for (std::string line : array.requests()) {
        for (char& c : line)
            if (c == '\t')
                c = ' ';
        if (contains(line, " " + kind + " "))
            result.push_back(line);
    }
    return result;
}

// The rate and the seconds of the push's speed line; false when there is none.
inline bool speedLine(const std::string& text, double& rate, double& seconds)
{
    const size_t at = text.find("UPLOAD: Speed: ");
    return at != std::string::npos
        && std::sscanf(text.c_str() + at, "UPLOAD: Speed: %lf bytes/sec during %lf seconds", &rate, &seconds)
        == 2;
}

// An uploader with its progress document written in a folder of the test.
struct UploadRun {
    explicit UploadRun(const kvotest::TempDir& dir, const std::string& address, const std::string& image)
        : here(dir.path())
    {
        uploader = createUploader();
        EXPECT_NE(uploader, nullptr);
        if (uploader != nullptr)
            uploader->setParams(address, "manage", "!manage", image);
    }
    arraytest::CurrentFolder here;
    Tarq_FTP* uploader = nullptr;
};

} // namespace uploadtest
