// getXML: the worker thread that polls the controller's code-load progress document until the load ends.
#include "array/getXML.h"

#include "array/CurlSupport.h"
#include "array/ProgressReport.h"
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

// 960 cycles of 2000 ms each bound the polling to about 32 minutes before any scaling by
// platform::scaledMs; the cycle count falls whether or not a fetch succeeds.
constexpr int pollCycles = 960;
constexpr int pollIntervalMs = 2000;
// Once a line has been read, each cycle whose latest parse found no line counts toward this limit.
// The count is never reset, and reaching exactly 10 ends polling as a finished load.
constexpr int cyclesWithoutDataLimit = 10;

// One download: the local file is created on the first data only.
struct DownloadContext {
    std::string path;
    FILE* file = nullptr;
};

// Opens the local file only when curl hands over the first bytes, so an empty download leaves no
// file. readBaseline and run depend on this when they test whether the file exists.
size_t writeLazily(char* data, size_t size, size_t count, void* context)
{
    auto* download = static_cast<DownloadContext*>(context);
    if (download->file == nullptr) {
        download->file = std::fopen(download->path.c_str(), "wb");
        // Returning a count other than size * count makes curl abort the transfer with a write
        // error.
        if (download->file == nullptr)
            return static_cast<size_t>(-1);
    }
    return std::fwrite(data, size, count, download->file);
}

// The whole local file; false when it cannot be opened.
bool readDocument(const std::string& path, QByteArray& content)
{
    // nativePath is applied here, so callers pass the unconverted localFile.
    QFile file(QString::fromStdString(platform::nativePath(path)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    content = file.readAll();
    return true;
}

// True when the local file may be a read of the held report.
bool heldReport(const std::string& path, const ProgressReport& held)
{
    QByteArray content;
    // An unreadable file counts as not the held report.
    return readDocument(path, content) && ProgressReport(content).mayBe(held);
}

// The number after "line", read like atoi but kept within int.
int lineNumber(const QString& name)
{
    // Skips the four characters of "line", so "line12" yields 12. Text with no leading digits
    // yields 0.
    const QByteArray digits = name.mid(4).toLatin1();
    const long value = std::strtol(digits.constData(), nullptr, 10);
    // strtol itself saturates at the long limits. The clamp then keeps values such as
    // "line99999999999" at INT_MAX instead of wrapping where long is wider than int.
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
    // Stop is requested before waiting, so a destroyed object does not sit out the remaining pause
    // or transfer.
    requestStop();
    wait();
}

void getXML::requestStop()
{
    {
        // stop_ is set under the mutex that pause waits on, so the predicate cannot miss the
        // notify that follows.
        std::lock_guard<std::mutex> lock(pauseMutex_);
        stop_ = true;
    }
    pauseWake_.notify_all();
    transfer_.stop();
}

bool getXML::waitForBaseline(int ms)
{
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // Returns false when ms pass first. run calls baselineOver on every path, also when the URL
    // does not fit, so callers wait only as long as the baseline read takes.
    return pauseWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return baselineOver_; });
}

void getXML::baselineOver()
{
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        baselineOver_ = true;
    }
    pauseWake_.notify_all();
}

void getXML::imageNotSent()
{
    {
        std::lock_guard<std::mutex> lock(pauseMutex_);
        imageNotSent_ = true;
    }
    pauseWake_.notify_all();
    // Both the pause and a transfer in progress are cut short, so run sees the flag without
    // waiting out the current cycle.
    transfer_.stop();
}

void getXML::pause(int ms)
{
    std::unique_lock<std::mutex> lock(pauseMutex_);
    // Returns early on a stop or on imageNotSent; otherwise it sleeps the scaled interval.
    pauseWake_.wait_for(lock, std::chrono::milliseconds(platform::scaledMs(ms)),
        [this] { return stop_.load() || imageNotSent_.load(); });
}

// Returns false only when no curl handle can be made. Otherwise the transfer's outcome is in
// result, and the file, if any data came, is closed before returning.
bool getXML::fetch(const std::string& url, const std::string& nativeFile, CURLcode& result)
{
    CURL* handle = curl_easy_init();
    if (handle == nullptr)
        return false;
    DownloadContext download { nativeFile };
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(handle, CURLOPT_PORT, static_cast<long>(port));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeLazily);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &download);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curlsupport::setTimeLimits(handle);
    result = transfer_.perform(handle);
    curl_easy_cleanup(handle);
    if (download.file != nullptr)
        std::fclose(download.file);
    return true;
}

std::optional<ProgressReport> getXML::readBaseline(const std::string& url, const std::string& nativeFile)
{
    // The old file is removed first, so a file present after the fetch was written by this fetch.
    if (platform::fileExists(localFile) && !platform::removeFile(localFile))
        util::log("Not able to delete temporary file- %s after (%d) times fetch *****", localFile.c_str(), 0);
    CURLcode result = CURLE_FAILED_INIT;
    QByteArray content;
    // An empty document makes no file: a report without lines.
    if (fetch(url, nativeFile, result) && result == CURLE_OK
        && (!QFile::exists(QString::fromStdString(nativeFile)) || readDocument(localFile, content))) {
        ProgressReport held(content);
        if (!held.unknown())
            return held;
        util::log("DOWNLOAD: The Progress XML held before the upload was cut before its first line: every "
                  "report fetched after the firmware image was sent is taken as this code load's *****");
        return std::nullopt;
    }
    // After a stop, a failed transfer is expected and is not logged.
    if (!stop_)
        util::log(
            "DOWNLOAD: The Progress XML held before the upload could not be read (Curl API returned %d): "
            "every report fetched after the firmware image was sent is taken as this code load's *****",
            static_cast<int>(result));
    return std::nullopt;
}

// Returns true when the file cannot be opened, so that cycle is not counted as one without data.
// Otherwise it returns whether the document holds any line.
bool getXML::parseProgressXml(std::string path, int& lastLine, bool& keepPolling)
{
    QByteArray content;
    if (!readDocument(path, content)) {
        util::log("ERROR:DOWNLOAD: %s cant be opened *****", path.c_str());
        return true;
    }

    QXmlStreamReader reader(content);
    bool scanning = false;
    bool dataPresent = false;
    while (ProgressReport::nextLine(reader, scanning)) {
        dataPresent = true;
        const int number = lineNumber(reader.attributes().value(QLatin1String("name")).toString());
        if (number <= lastLine)
            continue;
        const QString element = reader.readElementText(QXmlStreamReader::IncludeChildElements);
        // A document cut inside this line holds only its beginning: it is reported whole from a later fetch.
        if (reader.hasError())
            break;
        const std::string text = element.trimmed().toLocal8Bit().toStdString();
        util::log("Line Number : %d | %s", number, text.c_str());
        hostLiveMessage(text);
        // Codes 8, 9, 10 and 11 end polling, but the remaining lines of this document are still
        // read. Code 9 is logged once at the end of run instead of here.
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
    // Results of an earlier run are cleared before anything can return.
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
        // Waiters are released even though no baseline will be read.
        baselineOver();
        return;
    }

    const std::string nativeFile = platform::nativePath(localFile);
    // The report the controller holds before the upload begins: until a fetched document differs from it,
    // the load this upload starts has not begun. Without it every document counts.
    std::optional<ProgressReport> baseline;
    // Without the imageSent flag no baseline is read, and every fetched document counts as this
    // load's report.
    if (imageSent_ != nullptr)
        baseline = readBaseline(url, nativeFile);
    baselineOver();
    if (stop_)
        return;
    bool unsent = false;
    int cyclesLeft = pollCycles;
    int fetchCount = 0;
    bool keepPolling = true;
    int lastLine = -1;
    int cyclesWithoutData = 0;
    bool dataFlag = false;
    int sshErrors = 0;
    int connectErrors = 0;

    while (cyclesLeft > 0 && keepPolling) {
        // Each cycle waits first, so the first fetch comes one interval after the baseline.
        pause(pollIntervalMs);
        if (stop_)
            return;
        if (imageNotSent_) {
            unsent = true;
            break;
        }
        if (platform::fileExists(localFile) && !platform::removeFile(localFile))
            util::log("Not able to delete temporary file- %s after (%d) times fetch *****", localFile.c_str(),
                fetchCount);

        // A code load begins only once its whole image has arrived, and until the controller accepts that
        // image it reports the load before: a fetch begun earlier cannot read this load's report.
        const bool imageSentBefore = imageSent_ == nullptr || *imageSent_;
        CURLcode result = CURLE_OK;
        if (fetch(url, nativeFile, result)) {
            if (stop_)
                return;
            if (imageNotSent_) {
                unsent = true;
                break;
            }

            // SSH and connect failures are only counted here. Their totals are logged, then
            // zeroed, once new lines arrive, or logged at the end of run.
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
            } else if (QFile::exists(QString::fromStdString(nativeFile)) && baseline
                && heldReport(localFile, *baseline)) {
                util::log("DOWNLOAD: Progress XML is the one held before the upload: not this code load's "
                          "report yet, ignored *****");
            } else if (QFile::exists(QString::fromStdString(nativeFile))) {
                // This load has begun: every later document is its report, even one like the baseline.
                baseline.reset();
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
            // Counts every transfer attempted with a handle, failed ones included.
            ++fetchCount;
        }

        // lastLine starts at -1, so empty cycles count only after a line numbered above 0 has been
        // read. A failed fetch keeps dataFlag from the last parse.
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

    if (unsent)
        util::log("DOWNLOAD: The upload ended before the firmware image was sent: no code load follows, "
                  "progress is no longer read *****");
    if (sshErrors != 0)
        util::log(
            "Curl API responded with return code-79 for last %d calls to download Progress XML", sshErrors);
    if (connectErrors != 0)
        util::log("Curl API responded with return code-7 for last %d calls to download Progress XML",
            connectErrors);
    if (returnCode9Seen)
        util::log("CodeLoad completed with RETURN_CODE: 9 *****");
    util::log("DOWNLOAD: Progress XML is fetched total %d times*****", fetchCount);
    // Logs -1 when no line was ever read.
    util::log("DOWNLOAD: Total number lines read during codeload : %d *****", lastLine);
}
