// getXML: the worker thread that polls the controller's code-load progress document until the load ends.
#pragma once

#include "array/CurlTransfer.h"
#include "array/ProgressReport.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

class getXML : public QThread {
public:
    // imageSent, when given, is the mark of the upload this worker follows (it must outlive the worker). The
    // worker then first reads the report the controller holds before that upload begins (the baseline). A
    // document fetched before the mark was set is an earlier load's report and is ignored, and so is one
    // that may be a read of the baseline (its lines, or a read of them cut short) until a document differs.
    getXML(std::string user, std::string password, std::string localFile, std::string remoteName,
        std::string protocol, std::string address, int port, const std::atomic<bool>* imageSent = nullptr);
    ~getXML() override;

    // Wakes the pause between polls and ends a running download; the loop then ends.
    void requestStop();
    // Waits up to ms (already scaled) for the baseline read to be over, whether it was taken, failed or not
    // needed; true once it is. The upload begins after it.
    bool waitForBaseline(int ms);
    // The upload ended before its image was sent: no code load follows, and the polling ends.
    void imageNotSent();

    // Reports each progress line above lastLine once; clears keepPolling and sets done at an end line.
    // True when the document held a progress line or could not be opened.
    bool parseProgressXml(std::string path, int& lastLine, bool& keepPolling);

    std::string user;
    std::string password;
    std::string localFile;
    std::string remoteName;
    std::string protocol;
    std::string address;
    int port = 0;
    std::atomic<bool> done { false };
    std::atomic<bool> returnCode9Seen { false };

protected:
    void run() override;

private:
    // Sleeps the scaled interval unless a stop is asked for first or the image was not sent.
    void pause(int ms);
    // Downloads the progress document into the local file (an empty one makes none); false when no handle
    // could be made, else result is libcurl's.
    bool fetch(const std::string& url, const std::string& nativeFile, CURLcode& result);
    // Fetches the baseline; none when it cannot be read or was cut before its first line (logged).
    std::optional<ProgressReport> readBaseline(const std::string& url, const std::string& nativeFile);
    void baselineOver();

    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
    bool baselineOver_ = false;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> imageNotSent_ { false };
    CurlTransfer transfer_;
    const std::atomic<bool>* imageSent_;
};
