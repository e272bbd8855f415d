#pragma once
// The entry tests' installer carries the configure folder only; the window needs the whole shipped
// skin, with that configure folder over it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "entry/EntryFixture.h"

class CWindowInstallerTest : public CEntryTest {
  protected:
    std::string MakeWindowInstaller(int32_t nDownloaderId,
                                    const std::map<std::string, std::string>& mapLabels = {}) {
        namespace fs = std::filesystem;
        MakeInstaller("a", "KestrixToolkit_setup.run", nDownloaderId, mapLabels);
        const fs::path skin = m_dir / "window-skin";
        fs::copy(KESTRIX_DEFAULT_SKIN_DIR, skin, fs::copy_options::recursive);
        fs::copy(m_dir / "a-skin" / "configure", skin / "configure",
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return PackInstaller(skin, m_dir / "w" / "KestrixToolkit_setup.run");
    }
};
