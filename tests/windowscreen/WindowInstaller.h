#pragma once
// The entry tests' installer carries the configure folder only; the window needs the whole shipped
// skin, with that configure folder over it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "entry/EntryFixture.h"
#include "skin/pack/SkinPack.h"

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
        const fs::path installer = m_dir / "w" / "KestrixToolkit_setup.run";
        fs::create_directories(installer.parent_path());
        fs::copy_file(KESTRIX_SETUP_PROGRAM, installer, fs::copy_options::overwrite_existing);
        std::string strError;
        EXPECT_TRUE(
            skin::PackSkin(skin.string(), installer.string(), skin::ParseFileVersion("2.5.0.1"), strError))
            << strError;
        return installer.string();
    }
};
