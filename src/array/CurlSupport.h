// What every libcurl transfer of the uploaders shares: the one global set-up, time limits, URL forming.
#pragma once

#include <curl/curl.h>

#include <string>

namespace curlsupport {

// curl_global_init once per process, on the first uploader's (the caller's) thread.
void globalInit();

// No signals, and the connect phase (the SSH handshake included) and the wait for an FTP reply bounded
// by libcurl's own defaults (300 s, 120 s) through the scaled clock.
void setTimeLimits(CURL* handle);

// The URL of a transfer formatted into the 400-byte area; false when it would not fit (never cut).
bool formatUrl(std::string& url, const char* format, const std::string& protocol, const std::string& address,
    const std::string* remoteName = nullptr);

} // namespace curlsupport
