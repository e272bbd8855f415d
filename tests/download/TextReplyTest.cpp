// Text replies held in memory end at the transport's ceiling, however much a server sends.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "distserver/fixture/DistServerFixture.h"
#include "download/LibcurlTool.h"
#include "system/ReplyText.h"

namespace {

// The ceiling is cast to int64_t so it can be compared with body sizes and with strReply.size().
constexpr int64_t kCeiling = static_cast<int64_t>(FuntionImpl::kMaxReplyTextBytes);

struct SReplyCase {
    const char* pszName;
    int64_t nBodyBytes;
    int nExpectedCode;
};

// A body of exactly the ceiling is accepted whole. One byte more makes httpGet end with
// CURLE_WRITE_ERROR. The partial reply kept in that case never exceeds the ceiling.
TEST(TextReplyTest, StopsAtTheCeilingInsteadOfFillingMemory) {
    const SReplyCase cases[] = {
        {"small", 13, CURLE_OK},
        {"exactly the ceiling", kCeiling, CURLE_OK},
        {"one byte more", kCeiling + 1, CURLE_WRITE_ERROR},
        {"far more", kCeiling * 3, CURLE_WRITE_ERROR},
    };
    CDistServerFixture server;
    CLibcurlTool tool;
    for (const SReplyCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        // The same path is rewritten for each case, so each request sees only that case's body
        // size.
        server.WriteSparseFile("/reply.txt", c.nBodyBytes);
        std::string strReply;
        EXPECT_EQ(tool.httpGet(server.Url("/reply.txt"), strReply, true), c.nExpectedCode);
        if (c.nExpectedCode == CURLE_OK) {
            EXPECT_EQ(static_cast<int64_t>(strReply.size()), c.nBodyBytes);
        } else {
            EXPECT_LE(static_cast<int64_t>(strReply.size()), kCeiling);
        }
    }
}

}  // namespace
