// The process-wide uploader settings and the factory that keeps at most one uploader alive.
#include "array/Uploaders.h"

#include "array/Curl_SFTP.h"

bool useCurlUploader = true;
int uploadPort = 1022;
std::string uploadProtocol = "sftp";
std::string progressControllerLetter;

namespace {
Tarq_FTP* currentUploader = nullptr;
} // namespace

Tarq_FTP* createUploader()
{
    if (currentUploader != nullptr)
        return currentUploader;
    // The FTP-only uploader is not built yet: without curl there is no uploader.
    if (useCurlUploader)
        currentUploader = new Curl_SFTP();
    return currentUploader;
}

void releaseUploader()
{
    delete currentUploader;
    currentUploader = nullptr;
}
