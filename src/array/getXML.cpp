// getXML: the worker thread that polls the controller's code-load progress document until the load ends.
#include "array/getXML.h"

#include "array/CurlSupport.h"
#include "framework/HostMessages.h"
#include "framework/Logging.h"
#include "platform/Clock.h"
#include "platform/PathMap.h"

#include <QFile>
#include <QXmlStreamReader>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int pollCycles = 960;
constexpr int pollIntervalMs = 2000;
constexpr int cyclesWithoutDataLimit = 10;

// One download: the local file is created on the first data only.
struct DownloadContext {
    std::string path;
    FILE* file = nullptr;
};

size_t writeLazily(char* data, size_t size, size_t count, void* context)
{
    auto* download = static_cast<DownloadContext*>(context);
    if (download->file == nullptr) {
        download->file = std::fopen(download->path.c_str(), "wb");
        if (download->file == nullptr)
            return static_cast<size_t>(-1);
    }
    return std::fwrite(data, size, count, download->file);
}

// The number after "line", read like atoi but kept within int.
int lineNumber(const QString& name)
{
    const QByteArray digits = name.mid(4).toLatin1();
    const long value = std::strtol(digits.constData(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

getXML::getXML(std::string user_, std::string password_, std::string localFile_, std::string remoteName_,
    std::string protocol_, std::string address_, int port_, const std::atomic<bool>* imageSent)
    : user(std::move(user_))
    , password(std::move(password_))
    , localFile(std::move(localFile_))
    , remoteName(std::move(remoteName_))
    , protocol(std::move(protocol_))
    , address(std::move(address_))
    , port(port_)
    , imageSent_(imageSent)
{
    curlsupport::globalInit();
}

getXML::~getXML()
{
    requestStop();
    wait();
}

void getXML::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stop_ = true;
    }
    pauseWake_.notify_all();
    transfer_.stop();
}

bool getXML::pause(int ms)
{
    std::unique_lock<std::mutex> lock(pauseMutex_);
    pauseWake_.wait_for(
        lock, std::chrono::milliseconds(platform::scaledMs(ms)), [this] { return stop_.load(); });
    return !stop_;
}

bool getXML::parseProgressXml(std::string path, int& lastLine, bool& keepPolling)
{
    QFile file(QString::fromStdString(platform::nativePath(path)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        util::log("ERROR:DOWNLOAD: %s cant be opened *****", path.c_str());
        return true;
    }
    const QByteArray content = file.readAll();
    file.close();

    QXmlStreamReader reader(content);
    bool scanning = false;
    bool dataPresent = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!scanning) {
            if (reader.isStartElement() && reader.name() == QLatin1String("RESPONSE")) {
                const auto controller = reader.attributes().value(QLatin1String("CONTROLLER"));
                const auto activity = reader.attributes().value(QLatin1String("ACTIVITY"));
                scanning = (controller == QLatin1String("A") || controller == QLatin1String("B"))
                    && activity == QLatin1String("codeload");
            }
            continue;
        }
        if (reader.name() != QLatin1String("PROPERTY"))
            continue;
        const QString name = reader.attributes().value(QLatin1String("name")).toString();
        if (!name.startsWith(QLatin1String("line"), Qt::CaseInsensitive))
            continue;
        dataPresent = true;
        const int number = lineNumber(name);
        if (number <= lastLine)
            continue;
        const QString element = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        // A document cut inside this line holds only its beginning: it is reported whole from a later fetch.
        if (reader.hasError())
            break;
        const std::string text = element.trimmed().toLocal8Bit().toStdString();
        util::log("Line Number : %d | %s", number, text.c_str());
        hostLiveMessage(text);
        if (text.find("RETURN_CODE: 8") != std::string::npos) {
            util::log("CodeLoad completed with RETURN_CODE: 8 *****\n");
            keepPolling = false;
            done = true;
        } else if (text.find("RETURN_CODE: 9") != std::string::npos) {
            returnCode9Seen = true;
            keepPolling = false;
            done = true;
        } else if (text.find("RETURN_CODE: 10") != std::string::npos) {
            util::log("CodeLoad completed with RETURN_CODE: 10 *****\n");
            keepPolling = false;
            done = true;
        } else if (text.find("RETURN_CODE: 11") != std::string::npos) {
            util::log("CodeLoad completed with RETURN_CODE: 11 *****\n");
            keepPolling = false;
            done = true;
        }
        lastLine = number;
    }
    return dataPresent;
}

void getXML::run()
{
    done = false;
    returnCode9Seen = false;
    std::string url;
    const bool urlFits = curlsupport::formatUrl(url, "%s://%s/%s", protocol, address, &remoteName);
    util::log("DOWNLOAD: controller IP: %s *****", address.c_str());
    util::log("DOWNLOAD: protocol used: %s *****", protocol.c_str());
    util::log("DOWNLOAD: port used:     %d *****", port);
    if (!urlFits) {
        util::log("ERROR:DOWNLOAD: URL for %s is longer than 399 characters, progress is not read *****",
            remoteName.c_str());
        return;
    }

    const std::string nativeFile = platform::nativePath(localFile);
    int cyclesLeft = pollCycles;
    int fetchCount = 0;
    bool keepPolling = true;
    int lastLine = -1;
    int cyclesWithoutData = 0;
    bool dataFlag = false;
    int sshErrors = 0;
    int connectErrors = 0;

    while (cyclesLeft > 0 && keepPolling) {
        if (!pause(pollIntervalMs))
            return;
        if (platform::fileExists(localFile) && !platform::removeFile(localFile))
            util::log("Not able to delete temporary file- %s after (%d) times fetch *****", localFile.c_str(),
                fetchCount);

        if (CURL* handle = curl_easy_init()) {
            DownloadContext download { nativeFile };
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
            curl_easy_setopt(handle, CURLOPT_PORT, static_cast<long>(port));
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeLazily);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
            curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
            curlsupport::setTimeLimits(handle);
            // A code load begins only once its whole image has arrived, and until the controller accepts
            // that image it reports the load before: a fetch begun earlier cannot read this load's report.
            const bool imageSentBefore = imageSent_ == nullptr || *imageSent_;
            const CURLcode result = transfer_.perform(handle);
            curl_easy_cleanup(handle);
            if (download.file != nullptr)
                std::fclose(download.file);
            if (stop_)
                return;

            if (result == CURLE_SSH) {
                ++sshErrors;
            } else if (result == CURLE_COULDNT_CONNECT) {
                ++connectErrors;
            } else if (result != CURLE_OK) {
                util::log("Curl API returned %d to download Progress XML. VC will try again",
                    static_cast<int>(result));
            } else if (!imageSentBefore) {
                util::log("DOWNLOAD: Progress XML was fetched before the firmware image was sent: not this "
                          "code load's report, ignored *****");
            } else if (QFile::exists(QString::fromStdString(nativeFile))) {
                const int before = lastLine;
                dataFlag = parseProgressXml(localFile, lastLine, keepPolling);
                if (lastLine != before) {
                    if (sshErrors != 0)
                        util::log("In recent %d calls,Curl API responded with return code-79 while trying to "
                                  "download Progress XML",
                            sshErrors);
                    if (connectErrors != 0)
                        util::log("In recent %d calls,Curl API responded with return code-7 while trying to "
                                  "download Progress XML",
                            connectErrors);
                    sshErrors = 0;
                    connectErrors = 0;
                }
            } else {
                util::log("VC is unable open the downloaded file- %s after %d times fetch ******",
                    localFile.c_str(), fetchCount);
            }
            ++fetchCount;
        }

        if (lastLine > 0 && !dataFlag)
            ++cyclesWithoutData;
        if (cyclesWithoutData == cyclesWithoutDataLimit) {
            keepPolling = false;
            util::log(
                "In the last 10 progress xml files, no codeload data present. So, code load is complete");
            done = true;
        }
        --cyclesLeft;
    }

    if (sshErrors != 0)
        util::log(
            "Curl API responded with return code-79 for last %d calls to download Progress XML", sshErrors);
    if (connectErrors != 0)
        util::log("Curl API responded with return code-7 for last %d calls to download Progress XML",
            connectErrors);
    if (returnCode9Seen)
        util::log("CodeLoad completed with RETURN_CODE: 9 *****");
    util::log("DOWNLOAD: Progress XML is fetched total %d times*****", fetchCount);
    util::log("DOWNLOAD: Total number lines read during codeload : %d *****", lastLine);
}
