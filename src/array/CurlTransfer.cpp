// CurlTransfer: runs one libcurl transfer so that another thread can end it at once.
#include "array/CurlTransfer.h"

#include "platform/Clock.h"

namespace {
// libcurl does not always say what it waits for: after an FTP passive reply read in the same call it opens
// the data connection only at its next call, with no socket to watch and only a 200 ms timer pending. The wait
// between calls stays short so that such a step is not held back.
constexpr int pollLimitMs = 10;
} // namespace

CURLcode CurlTransfer::perform(CURL* handle, int finalReplyLimitMs)
{
    CURLM* multi = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return CURLE_ABORTED_BY_CALLBACK;
        multi = curl_multi_init();
        if (multi == nullptr)
            return CURLE_OUT_OF_MEMORY;
        multi_ = multi;
    }
    lastMoved_ = platform::monotonicMs();
    moved_ = 0;
    finalReplyLimitMs_ = finalReplyLimitMs;
    handle_ = handle;
    dataSent_ = false;
    finalReplyTimedOut_ = false;
    // libcurl calls this also while it blocks for a reply (about once a second), so a stop reaches it there.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    // The connection closes when the transfer ends, under this handle's callback: kept for reuse it would
    // be closed by the clean-up, whose wait for the reply to QUIT nothing can stop.
    curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);

    CURLcode result = run(multi, handle);
    if (result == CURLE_ABORTED_BY_CALLBACK && finalReplyTimedOut_ && !stopped())
        result = CURLE_OPERATION_TIMEDOUT;

    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = nullptr;
    curl_multi_cleanup(multi);
    return result;
}

CURLcode CurlTransfer::run(CURLM* multi, CURL* handle)
{
    if (curl_multi_add_handle(multi, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    int running = 1;
    bool finished = false;
    while (!finished) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                finished = true;
            }
        }
        if (finished)
            break;
        if (stopped()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Woken early by stop(); libcurl's own timers shorten the wait as they need.
        curl_multi_poll(multi, nullptr, 0, pollLimitMs, nullptr);
        if (stopped()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

int CurlTransfer::progress(
    void* self, curl_off_t, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded)
{
    auto* transfer = static_cast<CurlTransfer*>(self);
    const long long now = platform::monotonicMs();
    if (downloaded + uploaded != transfer->moved_) {
        transfer->moved_ = downloaded + uploaded;
        transfer->lastMoved_ = now;
    }
    if (transfer->finalReplyLimitMs_ > 0 && uploaded >= uploadTotal && transfer->dataPhaseReached()) {
        if (!transfer->dataSent_) {
            transfer->dataSent_ = true;
            transfer->dataSentAt_ = now;
        } else if (now - transfer->dataSentAt_ >= transfer->finalReplyLimitMs_) {
            transfer->finalReplyTimedOut_ = true;
            return 1;
        }
    }
    return transfer->stopped_ ? 1 : 0;
}

// Every upload, an empty one too, has sent all its data once the transfer itself has begun.
bool CurlTransfer::dataPhaseReached() const
{
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(handle_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
}

void CurlTransfer::stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (multi_ != nullptr)
        curl_multi_wakeup(multi_);
}

bool CurlTransfer::stopped()
{
    return stopped_;
}

long long CurlTransfer::lastMovedMs() const
{
    return lastMoved_;
}
