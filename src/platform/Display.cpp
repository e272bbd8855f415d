/*
 * Keeps one process-wide provider behind a mutex; QueryDisplay copies it under the lock and calls
 * the copy outside it, so a provider can be replaced while another thread runs it.
 */
#include "platform/Display.h"

#include <mutex>

namespace platform {
namespace {
std::mutex& ProviderMutex() {
    static std::mutex m;
    return m;
}
FnDisplayInfo& Provider() {
    static FnDisplayInfo fn;
    return fn;
}
}  // namespace

void SetDisplayInfoProvider(FnDisplayInfo fnProvider) {
    std::lock_guard<std::mutex> lock(ProviderMutex());
    Provider() = std::move(fnProvider);
}

SDisplayInfo QueryDisplay() {
    FnDisplayInfo fn;
    {
        std::lock_guard<std::mutex> lock(ProviderMutex());
        fn = Provider();
    }
    if (!fn)
        return SDisplayInfo{};
    return fn();
}

}  // namespace platform
