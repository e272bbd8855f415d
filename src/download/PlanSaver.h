#pragma once
// Writes plan texts on a thread of its own, so the driver keeps handing out segments while the
// disk catches up. Only the newest text waiting is written: a save that could not start before
// the next one came is dropped, never written after it.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace download {

class CPlanSaver {
  public:
    // pfnSave writes one text (sync of the data, then the task file); false stops all later
    // saves of this saver, whose texts could count data that never reached the disk.
    explicit CPlanSaver(std::function<bool(const std::string&)> pfnSave);
    // Writes what is waiting, then joins the thread.
    ~CPlanSaver();
    CPlanSaver(const CPlanSaver&) = delete;
    CPlanSaver& operator=(const CPlanSaver&) = delete;

    // Queues a text in place of any text still waiting; the thread starts with the first one.
    void Post(std::string strText);
    // Returns once every text posted so far is written or dropped.
    void Drain();
    // Writes a text on the calling thread in place of any text waiting, after the save under
    // way; false when it was not written.
    bool SaveNow(const std::string& strText);

  private:
    void Run();
    // One save with the lock released meanwhile; the saver counts as busy until it ends.
    bool SaveUnlocked(std::unique_lock<std::mutex>& lock, const std::string& strText);

    std::function<bool(const std::string&)> m_pfnSave;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::optional<std::string> m_pending;
    bool m_bBusy = false;
    bool m_bStop = false;
    bool m_bFailed = false;
    std::thread m_thread;
};

}  // namespace download
