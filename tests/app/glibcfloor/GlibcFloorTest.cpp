// The installer links the C++ runtime and the unwinder statically with its own _dl_find_object
// and arc4random; this binary is linked the same way.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

// Declared here so the test can take the address of the arc4random this program links and compare
// it with glibc's versioned symbol.
extern "C" uint32_t arc4random(void);

namespace {

using FindObjectFn = int (*)(void*, struct dl_find_object*);

FindObjectFn GlibcFindObject() {
    // RTLD_NEXT searches past this program, so the result is glibc's own definition of that
    // version, or nullptr when the running glibc lacks it.
    return reinterpret_cast<FindObjectFn>(dlvsym(RTLD_NEXT, "_dl_find_object", "GLIBC_2.35"));
}

// A global, so its address lies in the program's data rather than its code.
int g_nStaticData = 7;

// noinline keeps each level a real frame, and the "+ 1" after the recursive call means it is not a
// tail call, so a throw unwinds through nDepth frames.
[[gnu::noinline]] int ThrowAt(int nDepth) {
    if (nDepth == 0)
        throw std::runtime_error("deep");
    return ThrowAt(nDepth - 1) + 1;
}

TEST(GlibcFloorTest, TheProgramsOwnDefinitionsAreTheOnesLinked) {
    const FindObjectFn glibc = GlibcFindObject();
    if (glibc == nullptr)
        GTEST_SKIP() << "this glibc has no _dl_find_object to compare with";
    // The program's _dl_find_object must be a different function from glibc's, which shows the
    // program's own definition is the one linked.
    EXPECT_NE(reinterpret_cast<void*>(&_dl_find_object), reinterpret_cast<void*>(glibc));
    const void* pGlibcRandom = dlvsym(RTLD_NEXT, "arc4random", "GLIBC_2.36");
    if (pGlibcRandom != nullptr) {
        // Compared only when this glibc exports arc4random at version GLIBC_2.36.
        EXPECT_NE(reinterpret_cast<void*>(&arc4random), pGlibcRandom);
    }
}

TEST(GlibcFloorTest, FindsTheSameObjectAsGlibc) {
    const FindObjectFn glibc = GlibcFindObject();
    if (glibc == nullptr)
        GTEST_SKIP() << "this glibc has no _dl_find_object to compare with";
    int nStack = 0;
    void* pHeap = std::malloc(64);
    struct SCase {
        const char* pszWhat;
        void* pAddress;
    };
    // Addresses in the program's code and data, in the C library, the loader and libm, on the
    // stack and on the heap. Where a lookup fails, only the two return values have to agree.
    const SCase cases[] = {
        {"code of the program", reinterpret_cast<void*>(&ThrowAt)},
        {"data of the program", &g_nStaticData},
        {"code of the C library", dlsym(RTLD_DEFAULT, "strtoul")},
        {"code of the loader", reinterpret_cast<void*>(glibc)},
        {"code of libm", dlsym(RTLD_DEFAULT, "cbrt")},
        {"the stack", &nStack},
        {"the heap", pHeap},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        ASSERT_NE(c.pAddress, nullptr);
        struct dl_find_object ours {};
        struct dl_find_object theirs {};
        const int nOurs = _dl_find_object(c.pAddress, &ours);
        const int nTheirs = glibc(c.pAddress, &theirs);
        // The return values must match first; when glibc reports no object (non-zero), the struct
        // contents are not compared.
        ASSERT_EQ(nOurs, nTheirs);
        if (nTheirs != 0)
            continue;
        EXPECT_EQ(ours.dlfo_eh_frame, theirs.dlfo_eh_frame);
        EXPECT_EQ(ours.dlfo_link_map, theirs.dlfo_link_map);
        EXPECT_EQ(ours.dlfo_map_start, theirs.dlfo_map_start);
        EXPECT_EQ(ours.dlfo_map_end, theirs.dlfo_map_end);
    }
    std::free(pHeap);
}

TEST(GlibcFloorTest, ExceptionsUnwindThroughManyFramesAndCallbacks) {
    // Depth 0 throws from the first frame, and depth 50 unwinds through fifty recursion frames
    // plus the std::function call.
    for (int nDepth : {0, 1, 50}) {
        SCOPED_TRACE(nDepth);
        std::string strCaught;
        try {
            std::function<void()> call = [nDepth] { ThrowAt(nDepth); };
            call();
        } catch (const std::runtime_error& e) {
            strCaught = e.what();
        }
        EXPECT_EQ(strCaught, "deep");
    }
    // A rethrow from a handler, and an exception from the runtime itself.
    EXPECT_THROW(
        {
            try {
                ThrowAt(3);
            } catch (...) {
                throw;
            }
        },
        std::runtime_error);
    // std::stoi throws from inside the C++ runtime, so the runtime's own throw path is unwound as
    // well.
    EXPECT_THROW((void)std::stoi("not a number"), std::invalid_argument);
}

TEST(GlibcFloorTest, RandomNumbersVary) {
    std::set<uint32_t> values;
    for (int i = 0; i < 16; ++i)
        values.insert(arc4random());
    // More than one distinct value in sixteen draws is enough to show the source is not stuck on a
    // single value.
    EXPECT_GT(values.size(), 1u);
    std::random_device device;
    std::set<unsigned> fromDevice;
    for (int i = 0; i < 16; ++i)
        fromDevice.insert(device());
    EXPECT_GT(fromDevice.size(), 1u);
}

}  // namespace
