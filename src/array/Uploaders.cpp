// The process-wide uploader settings and the factory that keeps at most one uploader alive.
#include "array/Uploaders.h"

#include "array/Curl_SFTP.h"
#include "array/QT_FTP.h"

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
    if (useCurlUploader)
        currentUploader = new Curl_SFTP();
    else
        currentUploader = new QT_FTP();
    return currentUploader;
}

void releaseUploader()
{
    delete currentUploader;
    currentUploader = nullptr;
}
