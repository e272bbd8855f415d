#pragma once
// Whether analytics and reports may leave the machine: the user's answer to the customer
// experience improvement plan. The answer is kept in the user's settings store, so a later run
// follows it from its start; a run can also be kept quiet without storing anything. What the
// installation itself needs (server queries, the data service, downloads) is not governed here.
//
// Threads: every method may be called from any thread.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace telemetry {

class CConsent {
  public:
    // The process's consent, reading the user's settings store on first use.
    static CConsent& Process();

    // A consent kept in the settings store rooted there.
    explicit CConsent(std::string strStoreRoot);

    // Analytics and reports may be sent now.
    bool Allowed();
    // The stored answer; nothing when the user never answered (or it cannot be read).
    std::optional<bool> StoredChoice() const;
    // The user ticked or unticked the box: in force at once and stored for later runs. False when
    // it could not be stored (it is in force for this run all the same).
    bool Choose(bool bAgreed);
    // In force for this run only, not stored (a box that starts unticked).
    void SetForRun(bool bAgreed);
    // Nothing is sent for the rest of this run, whatever is chosen.
    void TurnOffForRun();
    // Forgets this run's state and reads the store again.
    void Reload();

  private:
    void LoadOnce();

    std::string m_strStoreRoot;
    std::mutex m_mutex;
    bool m_bLoaded = false;
    bool m_bOffForRun = false;
    std::atomic<bool> m_bAllowed{true};
};

}  // namespace telemetry
