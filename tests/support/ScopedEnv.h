#pragma once
// Sets (or unsets) environment variables for the life of the object, then restores them. Set them
// before any thread of the test starts, and let them go after the last one ended.

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CScopedEnv {
  public:
    CScopedEnv(const char* pszName, std::optional<std::string> value) : m_strName(pszName) {
        if (const char* old = std::getenv(pszName))
            m_old = old;
        if (value) {
            ::setenv(pszName, value->c_str(), 1);
        } else {
            ::unsetenv(pszName);
        }
    }
    ~CScopedEnv() {
        if (m_old) {
            ::setenv(m_strName.c_str(), m_old->c_str(), 1);
        } else {
            ::unsetenv(m_strName.c_str());
        }
    }
    // Null unsets.
    CScopedEnv(const char* pszName, const char* pszValue)
        : CScopedEnv(pszName, pszValue ? std::optional<std::string>(pszValue) : std::nullopt) {}
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

  private:
    std::string m_strName;
    std::optional<std::string> m_old;
};

// Any number of variables, restored in the reverse order of their setting.
class CScopedEnvs {
  public:
    CScopedEnvs() = default;
    ~CScopedEnvs() {
        while (!m_vecVariables.empty())
            m_vecVariables.pop_back();
    }
    CScopedEnvs(const CScopedEnvs&) = delete;
    CScopedEnvs& operator=(const CScopedEnvs&) = delete;
    void Set(const char* pszName, std::optional<std::string> value) {
        m_vecVariables.push_back(std::make_unique<CScopedEnv>(pszName, std::move(value)));
    }

  private:
    std::vector<std::unique_ptr<CScopedEnv>> m_vecVariables;
};
