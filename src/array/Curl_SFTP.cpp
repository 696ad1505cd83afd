// Curl_SFTP: the uploader that sends the firmware file with libcurl and follows the code-load progress.
#include "array/Curl_SFTP.h"

#include "array/CurlSupport.h"
#include "array/Uploaders.h"
#include "array/getXML.h"
#include "array/pushFTP.h"
#include "framework/Logging.h"
#include "framework/Thread.h"
#include "platform/Clock.h"

#include <algorithm>

namespace {

constexpr int waitBudgetMs = 600000;
constexpr int sliceMs = 250;
constexpr int terminatePauseMs = 15000;
// A transfer still moving data when the progress worker ends is waited for; one that moved nothing for
// two minutes is stopped.
constexpr int stalledTransferMs = 120000;
const char* const progressFile = "progress.xml";

std::string progressName()
{
    std::string name = "progress";
    if (progressControllerLetter == "a")
        name += ":a";
    else if (progressControllerLetter == "b")
        name += ":b";
    return name + ":xml";
}

} // namespace

Curl_SFTP::Curl_SFTP()
{
    curlsupport::globalInit();
}

Curl_SFTP::~Curl_SFTP()
{
    delete pollThread;
    delete pushThread;
}

bool Curl_SFTP::pumpMessages()
{
    return sys::pumpMessages();
}

int Curl_SFTP::login()
{
    std::string url;
    const bool urlFits = curlsupport::formatUrl(url, "%s://%s", uploadProtocol, address);
    util::log(
        "Vantor Component is Logging-in Controller with Curl library: %s *****", urlFits ? url.c_str() : "");
    CURLcode result = CURLE_URL_MALFORMAT;
    if (!urlFits) {
        util::log("ERROR: controller URL is longer than 399 characters, log-in not tried *****");
    } else if (CURL* handle = curl_easy_init()) {
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
        curl_easy_setopt(handle, CURLOPT_PORT, static_cast<long>(uploadPort));
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
        curlsupport::setTimeLimits(handle);
        result = curl_easy_perform(handle);
        curl_easy_cleanup(handle);
    } else {
        result = CURLE_FAILED_INIT;
    }
    if (result != CURLE_OK) {
        uploadProtocol = "ftp";
        uploadPort = 21;
    }
    return static_cast<int>(result);
}

int Curl_SFTP::upload(std::string remoteName)
{
    codeLoadFinished = false;
    delete pollThread;
    delete pushThread;
    pushThread = new pushFTP(user, password, imagePath, remoteName, uploadProtocol, address, uploadPort);
    // The progress worker is deleted first: the push's mark outlives it.
    pollThread = new getXML(user, password, progressFile, progressName(), uploadProtocol, address, uploadPort,
        &pushThread->imageSent());
    // The progress worker first reads the report the controller holds; the push begins after that read.
    pollThread->start(QThread::InheritPriority);
    int budget = waitBudgetMs;
    while (budget > 0 && !pollThread->waitForBaseline(platform::scaledMs(std::min(sliceMs, budget)))) {
        pumpMessages();
        budget -= sliceMs;
    }
    if (budget > 0)
        pushThread->start(QThread::InheritPriority);

    for (; budget > 0; budget -= sliceMs) {
        if (pollThread->wait(platform::scaledMs(std::min(sliceMs, budget)))) {
            codeLoadFinished = pollThread->done;
            break;
        }
        // A push that ended before its whole image was handed over starts no code load.
        if (pushThread->isFinished() && !pushThread->imageSent())
            pollThread->imageNotSent();
        pumpMessages();
    }

    if (!pollThread->wait(platform::scaledMs(sliceMs))) {
        util::log("Forcefully terminating the getxml thread...");
        codeLoadFinished = pollThread->done;
        pollThread->requestStop();
        platform::sleepMs(terminatePauseMs);
        util::log(pollThread->isFinished() ? "\t - getxml thread is terminated"
                                           : "\t - Cannot terminate getxml thread");
    }

    // Cutting a transfer off would leave half an image on the controller: wait while it still moves data.
    while (!pushThread->wait(platform::scaledMs(sliceMs))
        && platform::monotonicMs() - pushThread->lastActivityMs() < platform::scaledMs(stalledTransferMs))
        pumpMessages();
    if (!pushThread->wait(platform::scaledMs(sliceMs))) {
        util::log("Forcefully terminating the pushftp thread...");
        pushThread->requestStop();
        pushThread->wait(platform::scaledMs(sliceMs));
        util::log(pushThread->isFinished() ? "\t - pushftp thread is terminated"
                                           : "\t - Cannot terminate pushftp thread");
    }

    util::log("Firmware Binary Flash Completed");
    return 1;
}
