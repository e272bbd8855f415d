/*
 * Collects network facts from two sources: getifaddrs for address records, and the /sys/class/net
 * tree for adapters. Each address record becomes its own entry, so an interface with several
 * addresses appears several times. Adapters come one per folder, each with its type, virtual,
 * Bluetooth and hardware-address facts.
 */
#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace platform {

namespace {

namespace fs = std::filesystem;

const char* const kAdapterFolder = "/sys/class/net";

// A file that cannot be opened, or is empty, gives an empty line; callers read that as "none" or
// "unknown".
std::string ReadFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::vector<SInterfaceAddress> ReadInterfaceAddresses() {
    std::vector<SInterfaceAddress> vec;
    ifaddrs* pList = nullptr;
    // On failure the list is empty and nothing is freed, since pList was never filled.
    if (getifaddrs(&pList) != 0)
        return vec;
    for (ifaddrs* p = pList; p; p = p->ifa_next) {
        SInterfaceAddress entry;
        entry.strName = p->ifa_name ? p->ifa_name : "";
        entry.bLoopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
        entry.bUp = (p->ifa_flags & IFF_UP) != 0;
        entry.bRunning = (p->ifa_flags & IFF_RUNNING) != 0;
        // Records without an address (ifa_addr null) are still kept, with bHasAddress false and no
        // IPv4 text.
        entry.bHasAddress =
            p->ifa_addr && (p->ifa_addr->sa_family == AF_INET || p->ifa_addr->sa_family == AF_INET6);
        if (p->ifa_addr && p->ifa_addr->sa_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            if (inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr, text, sizeof text))
                entry.strIpv4 = text;
        }
        vec.push_back(entry);
    }
    freeifaddrs(pList);
    return vec;
}

std::string AdapterMacText(const std::string& strName) {
    return ReadFirstLine(fs::path(kAdapterFolder) / strName / "address");
}

std::vector<SAdapter> ReadAdapters() {
    std::vector<SAdapter> vec;
    std::error_code ec;
    for (fs::directory_iterator it(kAdapterFolder, ec), end; !ec && it != end; it.increment(ec)) {
        SAdapter adapter;
        adapter.strName = it->path().filename().string();
        const fs::path dir = it->path();
        std::error_code ecInner;
        // The same ecInner is reused, and exists() reports false on error. So a failing
        // canonical() or a failing exists() both mark the adapter virtual, as do a "/virtual/"
        // path and a missing "device" entry.
        const std::string strReal = fs::canonical(dir, ecInner).string();
        adapter.bVirtual =
            ecInner || strReal.find("/virtual/") != std::string::npos || !fs::exists(dir / "device", ecInner);
        // The "type" file holds a number as text; only the exact line "1" sets the flag.
        adapter.bEthernetType = ReadFirstLine(dir / "type") == "1";  // ARPHRD_ETHER
        std::ifstream uevent(dir / "uevent");
        for (std::string line; std::getline(uevent, line);)
            if (line == "DEVTYPE=bluetooth")
                adapter.bBluetooth = true;
        adapter.strMacText = AdapterMacText(adapter.strName);
        vec.push_back(adapter);
    }
    // Sorted by name because directory iteration order is unspecified; this gives callers a stable
    // order.
    std::sort(vec.begin(), vec.end(),
              [](const SAdapter& a, const SAdapter& b) { return a.strName < b.strName; });
    return vec;
}

}  // namespace platform
