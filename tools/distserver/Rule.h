#pragma once
// What the distribution server does to a request: which requests a rule takes (SMatch), and what it
// answers or breaks (SRule). Rules are checked in the order they were added; the first one whose
// match and window (skip/times) take the request decides. A rule without a status or redirect
// leaves the reply to a handler or to the file, and its faults apply to that reply's body.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace distserver {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct SMatch {
    std::string m_strMethod;     // "" takes every method
    std::string m_strPath;       // decoded path without the query; "" takes every path
    bool m_bPrefix = false;      // m_strPath is a prefix instead of the exact path
    std::string m_strQuery;      // the raw query must contain this text
    int64_t m_nRangeStart = -1;  // only ranged requests whose first byte is this offset
};

struct SRule {
    SMatch m_match;
    int m_nSkip = 0;   // let this many matching requests through untouched first
    int m_nTimes = 0;  // then take this many (0: every one after the skipped ones)

    // A canned reply instead of the file (status > 0): body, content type, headers below.
    int m_nStatus = 0;
    std::string m_strBody;
    std::string m_strContentType;
    // A redirect: Location gets this text with {base} (http://127.0.0.1:port), {path}, {query}
    // and {n} (this rule's hit number, from 1) replaced.
    std::string m_strRedirect;
    int m_nRedirectStatus = 302;
    // Extra header lines, sent in this order after the server's own (CDN marks, Content-Location, ...).
    HeaderList m_vecHeaders;

    // Faults on the way the reply is sent.
    int64_t m_nStallAfter = -1;          // send this many body bytes, then hold the connection silently
    bool m_bStallBeforeHeaders = false;  // hold it before the status line
    int64_t m_nDropAfter = -1;           // send this many body bytes, then close the connection
    bool m_bDropBeforeHeaders = false;   // close it without any reply
    bool m_bReset = false;               // drops close with a TCP reset instead of a FIN
    int64_t m_nOversend = 0;             // a range reply carries this many bytes beyond the range
    int64_t m_nRangeTotal = -1;          // the total written in Content-Range instead of the real one
    bool m_bRangeNoSlash = false;        // Content-Range "bytes a-b" without "/total"
    bool m_bIgnoreRange = false;         // answer a range request with 200 and the whole file
    int64_t m_nRate = 0;                 // body bytes per second on this connection (0: unlimited)
    bool m_bClose = false;               // "Connection: close" and close after this reply
    bool m_bLowerCaseHeaders = false;    // header names in lower case (valid HTTP, as some servers send)
    int64_t m_nClaimLength = -1;         // Content-Length says this, whatever the body is
    // Before the reply, this file (a path under the root) replaces the one asked for, as a
    // publisher's upload does: the reply and every later one come from the new file.
    std::string m_strReplaceWith;
};

inline SMatch MatchPath(std::string strPath, std::string strMethod = {}) {
    SMatch match;
    match.m_strPath = std::move(strPath);
    match.m_strMethod = std::move(strMethod);
    return match;
}

inline SMatch MatchPrefix(std::string strPrefix, std::string strMethod = {}) {
    SMatch match = MatchPath(std::move(strPrefix), std::move(strMethod));
    match.m_bPrefix = true;
    return match;
}

// JSON form of rules (one object or an array of objects); see the README for the keys.
bool ParseRules(const std::string& strJson, std::vector<SRule>& vecRules, std::string& strError);
std::string RuleToJson(const SRule& rule);

}  // namespace distserver
