#include <filesystem>
#include <fstream>

#include "UiTestSupport.h"
#include "app/ZipFixture.h"
#include "support/TempDir.h"
#include "uikit/ZipResources.h"

namespace uikit_test {
namespace {

// Every source answers the same names, however they are spelled.
void ExpectSkinNames(const IResourceProvider& provider, const std::string& label) {
    std::string bytes;
    EXPECT_TRUE(provider.ReadResource("InstallMainWnd.xml", bytes)) << label;
    EXPECT_EQ(bytes, "<Window/>") << label;
    EXPECT_TRUE(provider.ReadResource("skin\\ANIMA\\1.png", bytes)) << label;
    EXPECT_TRUE(provider.ReadResource("./skin/anima/1.PNG", bytes)) << label;
    EXPECT_TRUE(DecodePng(bytes) != nullptr) << label << ": binary content survives";
    EXPECT_FALSE(provider.ReadResource("skin/anima/2.png", bytes)) << label;
}

TEST(ResourcesTest, MemoryFolderAndArchiveAnswerTheSameNames) {
    const std::string png = SolidPng(4, 4, 0xFF0057FF);
    CMemoryResources memory;
    memory.Add("InstallMainWnd.xml", "<Window/>");
    memory.Add("Skin/Anima/1.png", png);
    ExpectSkinNames(memory, "memory");

    CTempDir dir;
    std::filesystem::create_directories(dir / "Skin" / "Anima");
    std::ofstream(dir / "InstallMainWnd.xml") << "<Window/>";
    std::ofstream(dir / "Skin" / "Anima" / "1.png", std::ios::binary) << png;
    ExpectSkinNames(CFolderResources(dir.Path().string()), "folder");

    auto archive = std::make_shared<platform::CZipArchive>();
    ASSERT_TRUE(archive->Open(MakeZip({{"InstallMainWnd.xml", "<Window/>"}, {"skin/anima/1.png", png}})));
    ExpectSkinNames(CZipResources(archive), "archive");
}

TEST(ResourcesTest, ImagesLoadOnceAndMissingOnesAreRemembered) {
    auto memory = std::make_shared<CMemoryResources>();
    memory->Add("a.png", SolidPng(3, 2, 0xFF000000));
    memory->Add("not.png", "plain text");
    CImageCache cache(memory.get());
    auto a = cache.Get("A.PNG");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Width(), 3);
    EXPECT_EQ(a->Height(), 2);
    EXPECT_EQ(cache.Get("a.png"), a);
    EXPECT_EQ(cache.Get("not.png"), nullptr);
    EXPECT_EQ(cache.Get("missing.png"), nullptr);

    // A picture file on disk that appears later (a downloaded banner) is found then.
    CTempDir dir;
    std::string banner = (dir / "banner1.png").string();
    EXPECT_EQ(cache.Get(banner), nullptr);
    std::ofstream(banner, std::ios::binary) << SolidPng(5, 5, 0xFFFFFFFF);
    ASSERT_NE(cache.Get(banner), nullptr);
    EXPECT_EQ(cache.Get(banner)->Width(), 5);
}

}  // namespace
}  // namespace uikit_test
