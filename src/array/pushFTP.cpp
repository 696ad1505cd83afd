// pushFTP: the worker thread that sends one firmware file to the controller under a remote name.
#include "array/pushFTP.h"

#include "array/CurlSupport.h"
#include "framework/Logging.h"
#include "platform/Clock.h"
#include "platform/PathMap.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

// Picks the log line that announces the kind of load from the remote name. Only the three names
// shown match, exactly and with case, so any other name, such as a typo of one of them, is
// announced as an enclosure flash.
const char* remoteNameLine(const std::string& remoteName)
{
    if (remoteName == "flash:sys")
        return "UPLOAD: Recommended system load will be performed";
    if (remoteName == "flash:sys:all")
        return "UPLOAD: Recommended system load reflash will be performed";
    if (remoteName == "flash")
        return "UPLOAD: Normal controller flash will be performed";
    return "UPLOAD: Normal enclosure flash will be performed";
}

// The image as libcurl reads it, with the mark set when the read reaches its end.
struct ImageReader {
    FILE* file;
    std::uintmax_t size;
    // Counts bytes, not items: each read adds items read times item size.
    std::uintmax_t handed = 0;
    // Refers to the worker's imageSent_ member, so a reader must not outlive its worker; run keeps
    // it on its own stack.
    std::atomic<bool>& sent;
};

// libcurl's read callback. It returns the number of items read, and 0 at the end tells libcurl the
// upload data is over. The mark is set on the call that brings the count up to the size or meets
// end of file; e.g. a 10-byte image read as 4, 4, 2 sets it on the third call.
size_t readImage(char* buffer, size_t size, size_t count, void* context)
{
    auto* image = static_cast<ImageReader*>(context);
    const size_t read = std::fread(buffer, size, count, image->file);
    image->handed += read * size;
    if (image->handed >= image->size || std::feof(image->file))
        image->sent = true;
    return read;
}

// Bytes sent per second of the transfer, with its fraction (libcurl's own rate is a whole number).
double uploadRate(CURL* handle, double seconds)
{
    curl_off_t value = 0;
    // With no elapsed time to divide by, it falls back to libcurl's whole-number average.
    // Otherwise it divides uploaded bytes by seconds; e.g. 1,000,000 bytes over 4.0 s gives
    // 250000.0.
    if (seconds <= 0) {
        curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD_T, &value);
        return static_cast<double>(value);
    }
    curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &value);
    return static_cast<double>(value) / seconds;
}

} // namespace

pushFTP::pushFTP(std::string user_, std::string password_, std::string imagePath_, std::string remoteName_,
    std::string protocol_, std::string address_, int port_)
    : user(std::move(user_))
    , password(std::move(password_))
    , imagePath(std::move(imagePath_))
    , remoteName(std::move(remoteName_))
    , protocol(std::move(protocol_))
    , address(std::move(address_))
    , port(port_)
{
}

pushFTP::~pushFTP()
{
    // Stopping first lets wait return promptly. The thread must end before transfer_ and
    // imageSent_ go away, since run's reader and transfer use them.
    requestStop();
    wait();
}

void pushFTP::requestStop()
{
    transfer_.stop();
}

long long pushFTP::lastActivityMs() const
{
    // Taking the later of the start and the last movement makes a transfer that has not moved data
    // yet count as active from its start.
    return std::max<long long>(started_, transfer_.lastMovedMs());
}

const std::atomic<bool>& pushFTP::imageSent() const
{
    // Returns the member itself. Whatever watches it, such as a getXML given its address, must be
    // done with it before this worker is destroyed.
    return imageSent_;
}

void pushFTP::run()
{
    // Set first, so lastActivityMs counts from the start of run even while the URL is built and
    // the file is opened.
    started_ = platform::monotonicMs();
    std::string url;
    // The fit is checked only after the settings are logged, so even a refused URL leaves its
    // controller, protocol and port in the log.
    const bool urlFits = curlsupport::formatUrl(url, "%s://%s/%s", protocol, address, &remoteName);
    util::log("UPLOAD: controller IP: %s ", address.c_str());
    util::log("UPLOAD: protocol used: %s ", protocol.c_str());
    util::log("UPLOAD: port used:     %d ", port);
    util::log("%s", remoteNameLine(remoteName));
    if (!urlFits) {
        util::log("ERROR:UPLOAD: URL for %s is longer than 399 characters, nothing is sent *****",
            remoteName.c_str());
        return;
    }

    const std::string nativePath = platform::nativePath(imagePath);
    std::error_code error;
    // The full 64-bit size: a 32-bit count would misstate an image of 2 GiB or more.
    const std::uintmax_t size = std::filesystem::file_size(nativePath, error);
    if (error) {
        util::log("ERROR:UPLOAD: Could not open the bin file - %s: error- %s *****", imagePath.c_str(),
            error.message().c_str());
        return;
    }
    util::log("UPLOAD: FW Binary file size: %ld bytes", static_cast<long>(size));
    FILE* file = std::fopen(nativePath.c_str(), "rb");
    if (file == nullptr) {
        // errno is read at once, before the logging call can change it.
        const int code = errno;
        util::log("ERROR:UPLOAD: Could not open the bin file - %s: error- %s *****", imagePath.c_str(),
            std::strerror(code));
        return;
    }

    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        // The file is closed on this path too; nothing is logged.
        std::fclose(file);
        return;
    }
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, readImage);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(handle, CURLOPT_PORT, static_cast<long>(port));
    // libcurl reaches reader through READDATA, so it must stay alive until curl_easy_cleanup
    // below.
    ImageReader reader { file, size, 0, imageSent_ };
    curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curlsupport::setTimeLimits(handle);
    // The final reply keeps libcurl's own minute, which the reply wait set above would replace: a controller
    // holds the STOR reply through its code load.
    const CURLcode result
        = transfer_.perform(handle, protocol == "ftp" ? curlsupport::finalReplyLimitMs() : 0);

    // For ftp, a timeout is logged with its speed like a finished transfer, since the final-reply
    // limit can run out while the controller holds its reply. Any other failure is logged with
    // libcurl's numeric code.
    if (result == CURLE_OK || (result == CURLE_OPERATION_TIMEDOUT && protocol == "ftp")) {
        double total = 0;
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &total);
        util::log("UPLOAD: Speed: %f bytes/sec during %f seconds", uploadRate(handle, total), total);
    } else {
        util::log("ERROR:UPLOAD: Curl API returned with  : %d *****", static_cast<int>(result));
    }
    // The handle is cleaned up before the file is closed, because until then libcurl still holds
    // the reader that points at the file.
    curl_easy_cleanup(handle);
    std::fclose(file);
}
