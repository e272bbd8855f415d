#pragma once
// Sets (or unsets) an environment variable for the life of the object, then restores it.

#include <cstdlib>
#include <optional>
#include <string>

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
    CScopedEnv(const CScopedEnv&) = delete;
    CScopedEnv& operator=(const CScopedEnv&) = delete;

  private:
    std::string m_strName;
    std::optional<std::string> m_old;
};
