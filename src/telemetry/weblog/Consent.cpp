/*
 * Keeps the improvement-plan answer for one settings root. The stored DWORD is read lazily once
 * and combined with a run-only switch in an atomic flag, which Allowed reads without the lock on
 * its fast path. Choose writes the store, SetForRun and TurnOffForRun change only memory, and
 * Reload returns to the unread state.
 */
#include "telemetry/weblog/Consent.h"

#include "log/Logging.h"
#include "platform/SettingsStore.h"
#include "platform/UserSettings.h"

namespace telemetry {

namespace {

constexpr const char* kConsentKey = "SOFTWARE\\Quillmarch\\Downloader2.5.0";
constexpr const char* kConsentValue = "ImprovementPlan";

}  // namespace

CConsent& CConsent::Process() {
    static CConsent consent(platform::UserSettingsRoot());
    return consent;
}

CConsent::CConsent(std::string strStoreRoot) : m_strStoreRoot(std::move(strStoreRoot)) {}

std::optional<bool> CConsent::StoredChoice() const {
    const platform::CSettingsStore store(m_strStoreRoot);
    const std::optional<uint32_t> value = store.ReadDword(kConsentKey, kConsentValue);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

void CConsent::LoadOnce() {
    if (m_bLoaded)
        return;
    m_bLoaded = true;
    // Someone who never answered has the skin's box, ticked or not, to decide with.
    const std::optional<bool> stored = StoredChoice();
    // A missing or unreadable answer counts as agreement, a nonzero DWORD as agreement and zero as
    // refusal; TurnOffForRun overrides any of them.
    m_bAllowed = !m_bOffForRun && stored.value_or(true);
}

bool CConsent::Allowed() {
    // A false flag stays false until Choose, SetForRun or Reload changes it, so no lock is needed;
    // the flag starts true, so a fresh or reloaded consent reaches LoadOnce.
    if (!m_bAllowed.load())
        return false;
    std::lock_guard lock(m_mutex);
    LoadOnce();
    return m_bAllowed.load();
}

bool CConsent::Choose(bool bAgreed) {
    std::lock_guard lock(m_mutex);
    LoadOnce();
    m_bAllowed = bAgreed && !m_bOffForRun;
    platform::CSettingsStore store(m_strStoreRoot);
    const bool bStored = store.WriteDword(kConsentKey, kConsentValue, bAgreed ? 1 : 0);
    LOG(INFO) << " Improvement plan " << (bAgreed ? "agreed" : "declined")
              << (bStored ? "" : ", the choice cannot be stored");
    return bStored;
}

void CConsent::SetForRun(bool bAgreed) {
    std::lock_guard lock(m_mutex);
    LoadOnce();
    m_bAllowed = bAgreed && !m_bOffForRun;
}

void CConsent::TurnOffForRun() {
    std::lock_guard lock(m_mutex);
    m_bOffForRun = true;
    m_bAllowed = false;
}

void CConsent::Reload() {
    std::lock_guard lock(m_mutex);
    m_bLoaded = false;
    m_bOffForRun = false;
    m_bAllowed = true;
}

}  // namespace telemetry
