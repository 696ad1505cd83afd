// CurlTransfer: runs one libcurl transfer so that another thread can end it at once.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <mutex>

class CurlTransfer {
public:
    CurlTransfer() = default;
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Performs the configured easy handle; CURLE_ABORTED_BY_CALLBACK once stop() was called, also while
    // libcurl blocks in a wait for a server's reply. With finalReplyLimitMs above 0, an upload still running
    // that long after all its data went out (at once for an empty one) ends with CURLE_OPERATION_TIMEDOUT.
    CURLcode perform(CURL* handle, int finalReplyLimitMs = 0);
    // From any thread: ends a running transfer and refuses later ones.
    void stop();
    bool stopped();
    // Milliseconds of the monotonic clock when the last transfer began or last moved data.
    long long lastMovedMs() const;

private:
    static int progress(
        void* self, curl_off_t, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded);
    CURLcode run(CURLM* multi, CURL* handle);
    bool dataPhaseReached() const;

    std::mutex mutex_;
    CURLM* multi_ = nullptr;
    std::atomic<bool> stopped_ { false };
    std::atomic<long long> lastMoved_ { 0 };
    // Used on the transfer's thread only.
    curl_off_t moved_ = 0;
    int finalReplyLimitMs_ = 0;
    CURL* handle_ = nullptr;
    bool dataSent_ = false;
    long long dataSentAt_ = 0;
    bool finalReplyTimedOut_ = false;
};
