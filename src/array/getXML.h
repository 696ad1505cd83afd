// getXML: the worker thread that polls the controller's code-load progress document until the load ends.
#pragma once

#include "array/CurlTransfer.h"

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

class getXML : public QThread {
public:
    // imageSent, when given, is the mark of the upload this worker follows (it must outlive the worker): a
    // document fetched before it was set is an earlier load's report and is ignored.
    getXML(std::string user, std::string password, std::string localFile, std::string remoteName,
        std::string protocol, std::string address, int port, const std::atomic<bool>* imageSent = nullptr);
    ~getXML() override;

    // Wakes the pause between polls and ends a running download; the loop then ends.
    void requestStop();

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
    // Sleeps the scaled interval unless a stop is asked for first; false once stopped.
    bool pause(int ms);

    std::mutex pauseMutex_;
    std::condition_variable pauseWake_;
    std::atomic<bool> stop_ { false };
    CurlTransfer transfer_;
    const std::atomic<bool>* imageSent_;
};
