// What every libcurl transfer of the uploaders shares: the one global set-up, time limits, URL forming.
#include "array/CurlSupport.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace curlsupport {

namespace {
constexpr int urlBufferSize = 400;
constexpr int connectLimitMs = 300000;
constexpr int replyLimitMs = 1800000;
constexpr int finalReplyMs = 60000;
} // namespace

void globalInit()
{
    // call_once runs curl_global_init exactly once; concurrent first callers wait until it
    // returns, and later calls do nothing.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void setTimeLimits(CURL* handle)
{
    // NOSIGNAL keeps libcurl from using signals for its timeouts, as is needed when transfers run
    // on several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(platform::scaledMs(connectLimitMs)));
    // This libcurl counts the reply wait in whole seconds only.
    const long replySeconds = std::max(1, (platform::scaledMs(replyLimitMs) + 999) / 1000);
    // The seconds are rounded up: 1,800,000 ms gives 1800 s, 1,500 ms gives 2 s, and any scaled
    // limit near 0 still gives 1 s.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, replySeconds);
}

int finalReplyLimitMs()
{
    return platform::scaledMs(finalReplyMs);
}

bool formatUrl(std::string& url, const char* format, const std::string& protocol, const std::string& address,
    const std::string* remoteName)
{
    char buffer[urlBufferSize];
    const int length = remoteName != nullptr
        ? std::snprintf(buffer, sizeof buffer, format, protocol.c_str(), address.c_str(), remoteName->c_str())
        : std::snprintf(buffer, sizeof buffer, format, protocol.c_str(), address.c_str());
    // snprintf returns the length the whole text needs, so 400 or more means the buffer holds a
    // cut URL, and a negative value means a formatting error.
    if (length < 0 || length >= urlBufferSize)
        return false;
    url.assign(buffer, static_cast<size_t>(length));
    return true;
}

} // namespace curlsupport
