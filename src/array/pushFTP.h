// pushFTP: the worker thread that sends one firmware file to the controller under a remote name.
#pragma once

#include "array/CurlTransfer.h"

#include <QThread>

#include <atomic>
#include <string>

class pushFTP : public QThread {
public:
    pushFTP(std::string user, std::string password, std::string imagePath, std::string remoteName,
        std::string protocol, std::string address, int port);
    ~pushFTP() override;

    // Ends a running transfer at once; a transfer not begun yet never starts.
    void requestStop();
    // Milliseconds of the monotonic clock when the transfer last moved data (or started).
    long long lastActivityMs() const;
    // Set once libcurl has been handed the image's last byte; a code load cannot begin before that.
    const std::atomic<bool>& imageSent() const;

    std::string user;
    std::string password;
    std::string imagePath;
    std::string remoteName;
    std::string protocol;
    std::string address;
    int port = 0;

protected:
    void run() override;

private:
    CurlTransfer transfer_;
    std::atomic<long long> started_ { 0 };
    std::atomic<bool> imageSent_ { false };
};
