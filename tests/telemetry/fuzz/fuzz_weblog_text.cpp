// Texts from outside the program: the geo service's answer, proxy.txt, the kernel's MAC text and a
// volume UUID; plus the encoders every one of them may pass through.
#include <cstddef>
#include <cstdint>
#include <string>

#include "telemetry/weblog/WebLogText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (auto geo = weblog::ParseGeoAnswer(text)) {
        if (geo->country.size() + geo->city.size() + geo->publicIp.size() > 3 * text.size())
            __builtin_trap();
    }
    const std::string proxy = weblog::FirstProxyWord(text);
    if (proxy.size() > text.size())
        __builtin_trap();
    const std::string mac = weblog::ParseMacText(text);
    if (!mac.empty() && weblog::FormatMacAddress(mac).size() != 12)
        __builtin_trap();
    const std::string serial = weblog::VolumeSerialFromUuid(text);
    if (serial.size() > 8)
        __builtin_trap();
    const std::string hit = weblog::PercentEncodeHit(text);
    const std::string form = weblog::FormEncode(text);
    if (hit.size() > 3 * text.size() || form.size() > 3 * text.size())
        __builtin_trap();
    return 0;
}
