// What every libcurl transfer of the uploaders shares: the one global set-up, time limits, URL forming.
#pragma once

#include <curl/curl.h>

#include <string>

namespace curlsupport {

// curl_global_init once per process, on the first uploader's (the caller's) thread.
void globalInit();

// No signals, and the connect phase (the SSH handshake included) and the wait for each FTP reply bounded by
// the defaults of libcurl 7.53.1 (300 s, 1800 s) through the scaled clock.
void setTimeLimits(CURL* handle);

// The wait for the final reply after an FTP upload's data, in scaled milliseconds: libcurl gives it one
// minute when no reply wait is set, and the reply wait above replaces that minute.
int finalReplyLimitMs();

// The URL of a transfer formatted into the 400-byte area; false when it would not fit (never cut).
bool formatUrl(std::string& url, const char* format, const std::string& protocol, const std::string& address,
    const std::string* remoteName = nullptr);

} // namespace curlsupport
