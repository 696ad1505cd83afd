// CurlTransfer: runs one libcurl transfer so that another thread can end it at once.
#pragma once

#include <curl/curl.h>

#include <mutex>

class CurlTransfer {
public:
    CurlTransfer() = default;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Performs the configured easy handle; CURLE_ABORTED_BY_CALLBACK once stop() was called.
    CURLcode perform(CURL* handle);
    // From any thread: ends a running transfer and refuses later ones.
    void stop();
    bool stopped();

private:
    std::mutex mutex_;
    CURLM* multi_ = nullptr;
    bool stopped_ = false;
};
