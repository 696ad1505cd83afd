// CurlTransfer: runs one libcurl transfer so that another thread can end it at once.
#include "array/CurlTransfer.h"

namespace {
constexpr int pollLimitMs = 1000;
} // namespace

CURLcode CurlTransfer::perform(CURL* handle)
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
    CURLcode result = CURLE_OK;
    if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
    } else {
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
    }
    std::lock_guard<std::mutex> lock(mutex_);
    multi_ = nullptr;
    curl_multi_cleanup(multi);
    return result;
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
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}
