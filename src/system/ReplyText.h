#pragma once
// Replies read into memory (product queries, service answers, collector replies) end at a fixed
// size: a server that never stops sending cannot exhaust the process's memory. The callers refuse
// far smaller replies themselves; this is only the transport's ceiling.

#include <cstddef>
#include <string>

namespace FuntionImpl {

inline constexpr size_t kMaxReplyTextBytes = 8 * 1024 * 1024;

// libcurl write callback into a std::string. Past the ceiling it stores nothing more and answers
// 0, which ends the transfer with CURLE_WRITE_ERROR.
inline size_t AppendReplyText(char* pData, size_t nSize, size_t nCount, void* pString) {
    auto* pText = static_cast<std::string*>(pString);
    const size_t nBytes = nSize * nCount;
    if (pText->size() > kMaxReplyTextBytes || nBytes > kMaxReplyTextBytes - pText->size())
        return 0;
    pText->append(pData, nBytes);
    return nBytes;
}

}  // namespace FuntionImpl
