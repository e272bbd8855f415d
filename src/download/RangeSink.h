#pragma once
// What a ranged transfer writes into: the segment it serves, the bookkeeping of its callbacks and
// the shared local file, written by offset. The download worker implements it, so the HTTP tool
// needs no knowledge of workers.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "download/Task.h"

// What the callbacks of one ranged transfer keep between calls.
struct SRangeTransfer {
    int64_t nFirst = 0;             // first byte asked for
    int64_t nWritePos = 0;          // next offset to store
    int nStatus = 0;                // status of the response being received
    int64_t nRangeStart = -1;       // first byte named by its Content-Range, -1 when it had none
    int64_t nBodyLength = -1;       // its Content-Length, -1 when it had none
    bool bWholeStream = false;      // no range was asked: only a 200 of the whole file is taken
    bool bBodyChecked = false;      // the response was found to be the asked range
    bool bRejected = false;         // ... or not: nothing of it is stored
    bool bWholeFileAnswer = false;  // a range was answered 200 with the whole file
    bool bGotBody = false;          // some body byte reached the file
    bool bGather = false;           // small pieces of the body are gathered into larger writes
    bool bFileChanged = false;      // the response names another file than the plan's validator
    std::string strETag;            // validators of the response being received
    std::string strLastModified;
    std::string strGathered;  // body bytes received for nWritePos on, not yet stored
};

class IRangeSink {
  public:
    virtual ~IRangeSink() = default;
    // The segment being fetched; null when there is none.
    virtual CDownloadTask* DownloadTask() const = 0;
    virtual SRangeTransfer& Transfer() = 0;
    // Stores the bytes at the offset of the local file; how many reached it.
    virtual size_t WriteAt(const char* pData, size_t nLength, int64_t nOffset) = 0;
    // Guards the segment positions of one download.
    virtual std::mutex& Lock() const = 0;
    // True when the download is being given up: the transfer in flight ends.
    virtual bool IsAborting() const = 0;
};
