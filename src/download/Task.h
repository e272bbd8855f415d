#pragma once
// The unit of work of the thread pool (CTask) and the segment of a download (CDownloadTask).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

enum EnumTaskStatus : int32_t {
    TaskNew = 0,  // planned, never handed out
    TaskDone = 1,
    TaskFailed = 2,   // last attempt failed, to be handed out again
    TaskRunning = 3,  // handed to a thread
};

class CTask {
  public:
    virtual ~CTask() = default;

    std::atomic<int32_t> TaskStatus{TaskNew};
    std::atomic<int32_t> TaskId{0};
};

// One segment of the remote file. Middle segments end at their last byte (EndPos inclusive); the
// last segment's EndPos is the file length, one past its last byte. DownloadedPos is the next
// offset to fetch and equals EndPos once the segment is complete.
class CDownloadTask : public CTask {
  public:
    std::string RemotePath;
    std::string LocalPath;
    std::string ProbeCdnStatus;    // what the length probe saw; not saved
    std::string SegmentCdnStatus;  // what this segment's own responses saw, when different; not saved
    // The plan's validator (ETag, else Last-Modified): sent as If-Range, compared with each answer.
    std::string Validator;
    int64_t StartPos = 0;
    int64_t EndPos = 0;
    std::atomic<int64_t> DownloadedPos{0};
    int64_t ContentLength = 0;  // 0 switches the header checks off
    std::atomic<int32_t> RequestTimes{0};
    // The whole file as one stream from a server that ignores ranges: no range is asked, and a
    // retry starts over from StartPos.
    bool WholeStream = false;
    // Back-off of a segment whose requests fail before any body byte: the pause before its next
    // try and the earliest time of that try. Written by its worker before the status turns.
    int64_t BackoffMs = 0;
    std::chrono::steady_clock::time_point NotBefore{};
    // The driver pass in which a failed segment came back; it waits for the next pass.
    int64_t HeldInPass = -1;

    bool IsLastSegment() const { return ContentLength > 0 && EndPos == ContentLength; }
    // One past the last byte this segment stores.
    int64_t WriteLimit() const { return IsLastSegment() ? EndPos : EndPos + 1; }
    // The DownloadedPos that stands for "bytes up to nWritten (exclusive) are stored". A middle
    // segment reaches EndPos only once its last byte is stored: stopping one byte short leaves it
    // at EndPos - 1, so the next attempt fetches that byte again together with the last one.
    int64_t PositionFor(int64_t nWritten) const {
        if (IsLastSegment())
            return nWritten < EndPos ? nWritten : EndPos;
        if (nWritten > EndPos)
            return EndPos;
        if (nWritten == EndPos)
            return EndPos - 1;
        return nWritten;
    }
};
