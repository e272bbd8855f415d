#pragma once
// The small pieces of HTTP/1.1 the server needs: the request head, the Range header, and the
// mapping of a request path onto the served folder.

#include <cstdint>
#include <optional>
#include <string>

#include "distserver/DistServer.h"

namespace distserver {

// Fills method, target, path, query, version and headers from the text before the empty line.
bool ParseRequestHead(const std::string& strHead, SRequest& request, std::string& strError);

struct SByteRange {
    enum EKind { kWhole, kPart, kUnsatisfiable };
    EKind m_eKind = kWhole;
    int64_t m_nFirst = 0;
    int64_t m_nLast = 0;  // inclusive
};

// A Range header against a file of nSize bytes. Headers that are not one "bytes=" range the server
// understands give kWhole (the header is ignored, as HTTP allows); a last byte past the end is
// clipped; a range that starts past the end is kUnsatisfiable.
SByteRange ParseRange(const std::string& strValue, int64_t nSize);

// The first byte a Range header asks for, or -1 when it names none.
int64_t RangeStartOf(const std::string& strValue);

// "%41" -> "A"; nullopt for a broken escape or a NUL byte.
std::optional<std::string> PercentDecode(const std::string& strText);

// The served file for a decoded request path; nullopt for paths that leave the folder ("..").
std::optional<std::string> ResolveUnder(const std::string& strRoot, const std::string& strPath);

const char* StatusText(int nStatus);

bool EqualsNoCase(const std::string& a, const std::string& b);

}  // namespace distserver
