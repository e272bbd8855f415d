// The machine identity: the root filesystem's UUID (platform/MachineIdentity.h) stands in for the
// system volume's GUID, and the adapter comes from the route to a public address (the address is only
// used to pick a route; nothing is sent to it).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Disks.h"
#include "platform/MachineIdentity.h"
#include "telemetry/weblog/MachineSources.h"
#include "telemetry/weblog/WebLogText.h"

#include "system/MachineInfo.h"

namespace weblog {

namespace {

namespace fs = std::filesystem;

std::string ReadFirstLine(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string InterfaceMacBytes(const std::string& name) {
    return ParseMacText(ReadFirstLine(fs::path("/sys/class/net") / name / "address"));
}

// Name of the interface that holds the local address of a route to the public address.
std::string RoutedInterface(const std::string& publicAddress) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(53);
    if (publicAddress.empty() || inet_pton(AF_INET, publicAddress.c_str(), &target.sin_addr) != 1)
        return {};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in local{};
    socklen_t len = sizeof local;
    // A datagram socket's connect only selects the route; no packet leaves the machine.
    const bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
    ::close(fd);
    if (!routed)
        return {};
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return {};
    std::string name;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == local.sin_addr.s_addr) {
            name = a->ifa_name;
            break;
        }
    }
    ::freeifaddrs(list);
    return name;
}

// The first physical Ethernet or wireless adapter (by name) that is neither virtual nor Bluetooth.
std::string FirstPhysicalAdapterMac() {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const fs::path dir = fs::path("/sys/class/net") / name;
        const std::string real = fs::canonical(dir, ec).string();
        if (ec || real.find("/virtual/") != std::string::npos || !fs::exists(dir / "device", ec))
            continue;
        if (ReadFirstLine(dir / "type") != "1")
            continue;  // ARPHRD_ETHER: Ethernet and 802.11
        std::ifstream uevent(dir / "uevent");
        bool bluetooth = false;
        for (std::string line; std::getline(uevent, line);) {
            if (line == "DEVTYPE=bluetooth")
                bluetooth = true;
        }
        if (bluetooth)
            continue;
        const std::string mac = InterfaceMacBytes(name);
        if (mac.size() == 6)
            return mac;
    }
    return {};
}

class CLocalMachineFacts final : public IMachineFacts {
  public:
    std::string VolumeGuid() override { return platform::RootFilesystemUuid(); }

    std::string MacAddressBytes(const std::string& publicAddress) override {
        const std::string routed = RoutedInterface(publicAddress);
        if (!routed.empty()) {
            const std::string mac = InterfaceMacBytes(routed);
            // An adapter without a hardware address (a tunnel) cannot name the machine.
            if (mac.size() == 6 && mac != std::string(6, '\0'))
                return mac;
        }
        return FirstPhysicalAdapterMac();
    }

    std::string OsText() override {
        std::string text;
        MachineInfo::GetOsText(text);
        return text;
    }

  private:
    std::string m_strPublicAddress;
};

}  // namespace

std::unique_ptr<IMachineFacts> CreateLocalMachineFacts() {
    return std::make_unique<CLocalMachineFacts>();
}

}  // namespace weblog
