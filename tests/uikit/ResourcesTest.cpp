/*
 * Checks the resource sources and the image cache. Memory, folder and zip sources must answer the
 * same names whatever their case, slash direction or leading ./. Whether a PNG can load is judged
 * from its header and must agree with the decoder. The cache returns one decoded image per name,
 * returns null for missing or undecodable data, and still finds a disk file written after a failed
 * lookup.
 */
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
    // Each resource is stored with one spelling and read with others: backslashes, upper case and
    // a leading ./ must all reach skin/anima/1.png.
    EXPECT_TRUE(provider.ReadResource("InstallMainWnd.xml", bytes)) << label;
    EXPECT_EQ(bytes, "<Window/>") << label;
    EXPECT_TRUE(provider.ReadResource("skin\\ANIMA\\1.png", bytes)) << label;
    EXPECT_TRUE(provider.ReadResource("./skin/anima/1.PNG", bytes)) << label;
    EXPECT_TRUE(DecodePng(bytes) != nullptr) << label << ": binary content survives";
    // A neighbour that was never added must fail, so a matching folder alone is not enough.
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
    // The folders on disk are Skin/Anima but the lookups use other cases. The folder source must
    // therefore match names itself, even on a case-sensitive file system.
    ExpectSkinNames(CFolderResources(dir.Path().string()), "folder");

    auto archive = std::make_shared<platform::CZipArchive>();
    ASSERT_TRUE(archive->Open(MakeZip({{"InstallMainWnd.xml", "<Window/>"}, {"skin/anima/1.png", png}})));
    ExpectSkinNames(CZipResources(archive), "archive");
}

// Counting pictures reads their headers only; the answer must match what decoding would say.
TEST(ResourcesTest, WhetherAnImageCanLoadIsAnsweredFromItsHeader) {
    const std::string png = SolidPng(3, 2, 0xFF000000);
    // Copies the PNG and overwrites bytes from offset at with the given string, keeping the total
    // length.
    auto patched = [&png](std::size_t at, std::string with) {
        std::string bytes = png;
        bytes.replace(at, with.size(), with);
        return bytes;
    };
    struct SCase {
        const char* label;
        std::string bytes;
        bool loadable;
    };
    // The offsets follow the PNG layout: an 8-byte signature, then IHDR's length and its type at
    // 12, width at 16, height at 20, bit depth at 24, colour type at 25 and interlace at 28. Width
    // 0x9c40 is 40000. Depth 4 with colour type 2 is a pair the standard does not allow, and
    // interlace must be 0 or 1.
    const SCase cases[] = {
        {"a PNG", png, true},
        {"plain text", "plain text", false},
        {"cut inside the header", png.substr(0, 24), false},
        {"no IHDR first", patched(12, "IDAT"), false},
        {"zero width", patched(16, std::string(4, '\0')), false},
        {"wider than cairo draws", patched(16, std::string("\0\0\x9c\x40", 4)), false},
        {"RGB at four bits", patched(24, std::string("\x04\x02", 2)), false},
        {"unknown interlace", patched(28, "\x07"), false},
    };
    auto memory = std::make_shared<CMemoryResources>();
    for (const auto& c : cases) {
        EXPECT_EQ(HasLoadablePngHeader(c.bytes), c.loadable) << c.label;
        memory->Add(std::string(c.label) + ".png", c.bytes);
    }
    // The cache gets the raw pointer while the shared_ptr keeps memory alive; both live in this
    // scope, and the store outlives the cache.
    CImageCache cache(memory.get());
    for (const auto& c : cases) {
        const std::string name = std::string(c.label) + ".png";
        EXPECT_EQ(cache.CanLoad(name), c.loadable) << c.label;
        if (!c.loadable) {
            EXPECT_EQ(cache.Get(name), nullptr) << c.label << ": the decoder refuses it too";
        }
    }
    EXPECT_FALSE(cache.CanLoad("missing.png"));
    ASSERT_NE(cache.Get("a PNG.png"), nullptr);
    // After a successful Get, CanLoad answers from the cache, and does so for a name in different
    // case too.
    EXPECT_TRUE(cache.CanLoad("A png.PNG")) << "a decoded image answers from the cache";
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
    // A differently cased name returns the same pointer, so the image was decoded only once.
    EXPECT_EQ(cache.Get("a.png"), a);
    EXPECT_EQ(cache.Get("not.png"), nullptr);
    EXPECT_EQ(cache.Get("missing.png"), nullptr);

    // A picture file on disk that appears later (a downloaded banner) is found then.
    CTempDir dir;
    std::string banner = (dir / "banner1.png").string();
    // A full path on disk is looked up as well, and the earlier null does not stop the later
    // lookup from finding the file.
    EXPECT_EQ(cache.Get(banner), nullptr);
    std::ofstream(banner, std::ios::binary) << SolidPng(5, 5, 0xFFFFFFFF);
    ASSERT_NE(cache.Get(banner), nullptr);
    EXPECT_EQ(cache.Get(banner)->Width(), 5);
}

}  // namespace
}  // namespace uikit_test
