// Keeps the shipped installer within glibc 2.34 although it links the C++ runtime and the unwinder
// statically: GCC 12's libstdc++.a calls arc4random (glibc 2.36) and its libgcc_eh.a calls
// _dl_find_object (glibc 2.35). Definitions in the program win over the C library's at link
// time, so the file requires neither version. Built only into programs linked that way.

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

struct SFindObject {
    uintptr_t nAddress = 0;
    bool bFound = false;
    uintptr_t nMapStart = 0;
    uintptr_t nMapEnd = 0;
    uintptr_t nEhFrame = 0;
};

int FindObjectOfAddress(struct dl_phdr_info* pInfo, size_t, void* pData) {
    auto* pFind = static_cast<SFindObject*>(pData);
    uintptr_t nStart = UINTPTR_MAX;
    uintptr_t nEnd = 0;
    uintptr_t nEhFrame = 0;
    bool bInside = false;
    const uintptr_t nPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    for (ElfW(Half) i = 0; i < pInfo->dlpi_phnum; ++i) {
        const ElfW(Phdr)& phdr = pInfo->dlpi_phdr[i];
        if (phdr.p_type == PT_GNU_EH_FRAME) {
            nEhFrame = pInfo->dlpi_addr + phdr.p_vaddr;
        } else if (phdr.p_type == PT_LOAD) {
            const uintptr_t nSegStart = pInfo->dlpi_addr + phdr.p_vaddr;
            const uintptr_t nSegEnd = nSegStart + phdr.p_memsz;
            // The loader maps whole pages: its map starts at the first segment's page.
            if (nSegStart < nStart)
                nStart = nSegStart & ~(nPage - 1);
            if (nSegEnd > nEnd)
                nEnd = nSegEnd;
            if (pFind->nAddress >= nSegStart && pFind->nAddress < nSegEnd)
                bInside = true;
        }
    }
    if (!bInside)
        return 0;
    pFind->bFound = true;
    pFind->nMapStart = nStart;
    pFind->nMapEnd = nEnd;
    pFind->nEhFrame = nEhFrame;
    return 1;
}

}  // namespace

extern "C" {

// The unwinder reads only the exception-handling data; the rest is filled as glibc does. Hidden:
// the program's own callers bind to it, the libraries it loads keep the C library's.
[[gnu::visibility("hidden")]] int _dl_find_object(void* pAddress, struct dl_find_object* pResult) {
    SFindObject find;
    find.nAddress = reinterpret_cast<uintptr_t>(pAddress);
    dl_iterate_phdr(FindObjectOfAddress, &find);
    if (!find.bFound)
        return -1;
    *pResult = {};
    pResult->dlfo_map_start = reinterpret_cast<void*>(find.nMapStart);
    pResult->dlfo_map_end = reinterpret_cast<void*>(find.nMapEnd);
    pResult->dlfo_eh_frame = reinterpret_cast<void*>(find.nEhFrame);
    Dl_info info;
    struct link_map* pMap = nullptr;
    if (dladdr1(pAddress, &info, reinterpret_cast<void**>(&pMap), RTLD_DL_LINKMAP) != 0) {
        pResult->dlfo_link_map = pMap;
    }
    return 0;
}

// Like glibc's: never fails; without any source of entropy the process cannot go on safely.
[[gnu::visibility("hidden")]] uint32_t arc4random(void) {
    uint32_t nValue = 0;
    for (;;) {
        const ssize_t n = getrandom(&nValue, sizeof nValue, 0);
        if (n == static_cast<ssize_t>(sizeof nValue))
            return nValue;
        if (n < 0 && errno == EINTR)
            continue;
        break;  // a kernel without getrandom: the device below
    }
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0) {
        size_t nGot = 0;
        auto* pBytes = reinterpret_cast<unsigned char*>(&nValue);
        while (nGot < sizeof nValue) {
            const ssize_t n = read(fd, pBytes + nGot, sizeof nValue - nGot);
            if (n > 0) {
                nGot += static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(fd);
        if (nGot == sizeof nValue)
            return nValue;
    }
    abort();
}

}  // extern "C"
