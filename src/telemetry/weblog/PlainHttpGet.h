#pragma once
// The report client's plain GET: system proxy settings, browser-like headers, no caching, short
// connect and receive limits, and only HTTP 200 counts.

#include <string>

namespace weblog {

struct SPlainGetLimits {
    long connectTimeoutMs = 6000;
    long receiveTimeoutMs = 6000;  // longest wait for the next bytes of the answer
    long totalTimeoutMs = 5000;    // the whole request, however slowly the answer trickles in
};

// Appends the whole body to out and answers 0; answers -1 (out untouched) when the connection,
// the request or a read fails or the status is not 200.
int PlainHttpGet(const std::string& url, std::string& out, const SPlainGetLimits& limits = {});

// Escapes the bytes a URL may not carry as they are (controls, space, non-ASCII, a few marks);
// everything else, including % and the query's & and =, is left alone.
std::string EscapeUnsafeUrlBytes(const std::string& url);

}  // namespace weblog
