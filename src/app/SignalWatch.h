#pragma once
// Ctrl-C and SIGTERM for the terminal mode: the signals are blocked in every thread of the
// process and taken by one watching thread, which hands them to the UI thread's loop. Child
// processes start with an empty signal mask (platform::Process), so they are not affected.

#include <atomic>
#include <functional>
#include <thread>

namespace app {

class CSignalWatch {
  public:
    // Blocks SIGINT and SIGTERM for the calling thread and every thread it starts afterwards;
    // call it before the first thread starts.
    static void BlockStopSignals();

    CSignalWatch() = default;
    ~CSignalWatch();  // stops and joins the watcher
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

    // fnSignal runs on the watcher's thread for each signal taken.
    void Start(std::function<void(int nSignal)> fnSignal);
    void Stop();

  private:
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

}  // namespace app
