#pragma once
// What the download tests share: a manual clock, a network switch, a recording progress sink,
// and readers of what the server sent and what landed on disk.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "distserver/fixture/DistServerFixture.h"
#include "download/DownLoadImpl.h"
#include "download/DownloadTaskManager.h"

class CManualClock : public ITickClock {
  public:
    uint32_t TickMs() override { return m_nNow; }
    void Advance(uint32_t nMs) { m_nNow += nMs; }

  private:
    std::atomic<uint32_t> m_nNow{500000};
};

class CNetworkSwitch : public INetworkProbe {
  public:
    bool IsNetworkAlive(const std::string&) override { return m_bAlive; }
    std::atomic<bool> m_bAlive{true};
};

class CRecordingProgress : public IDownloadProgressSink {
  public:
    void OnDownloadProgress(int64_t nDownloaded, int64_t nTotal) override {
        std::lock_guard lock(m_mutex);
        m_calls.emplace_back(nDownloaded, nTotal);
    }
    std::vector<std::pair<int64_t, int64_t>> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int64_t, int64_t>> m_calls;
};

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a download while its clock runs a second per 10 ms of real time: for downloads that are
// meant to stop making progress.
inline int RunWithFastClock(CDownLoadImpl& impl, CManualClock& clock, const std::string& strUrl,
                            const std::string& strLocal, std::string& strCdn) {
    auto result = std::async(std::launch::async,
                             [&] { return impl.SuperDownloadFile(strUrl, strLocal, strCdn, false); });
    // Bounded: 3000 fake seconds are far past any limit of the engine.
    for (int i = 0; i < 3000 && result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
        clock.Advance(1000);
    return result.get();
}

// Body bytes the server sent for GETs of a path.
inline int64_t BodyBytesServed(const CDistServerFixture& server, const std::string& strPath) {
    int64_t n = 0;
    for (const auto& r : server.Requests())
        if (r.m_strMethod == "GET" && r.m_strPath == strPath)
            n += r.m_nBodyBytes;
    return n;
}

inline size_t GetRequests(const CDistServerFixture& server, const std::string& strPath) {
    size_t n = 0;
    for (const auto& r : server.Requests())
        n += r.m_strMethod == "GET" && r.m_strPath == strPath;
    return n;
}

// Every byte the saved plan counts as stored is the remote byte at that offset.
inline void ExpectPlanBytesMatch(const std::string& strLocal, const std::string& strRemote) {
    CDownloadTaskManager plan("", "", strLocal + ".xml");
    plan.parseTaskFile();
    ASSERT_GT(plan.TaskListSize(), 0u) << "no task file beside " << strLocal;
    std::string local = ReadAll(strLocal);
    ASSERT_EQ(local.size(), strRemote.size());
    for (size_t i = 0; i < plan.TaskListSize(); ++i) {
        CDownloadTask* pTask = plan.DownloadTaskAt(i);
        int64_t nLength = pTask->DownloadedPos - pTask->StartPos;
        EXPECT_EQ(local.compare(pTask->StartPos, nLength, strRemote, pTask->StartPos, nLength), 0)
            << "segment " << pTask->TaskId << " holds wrong bytes";
    }
}
