// The machine identity: the root filesystem's UUID (platform/MachineIdentity.h) stands in for the
// system volume's GUID, and the adapter comes from the route to a public address (the address is only
// used to pick a route; nothing is sent to it).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Disks.h"
#include "platform/MachineIdentity.h"
#include "platform/NetworkInterfaces.h"
#include "telemetry/weblog/MachineSources.h"
#include "telemetry/weblog/WebLogText.h"

#include "system/MachineInfo.h"

namespace weblog {

namespace {

namespace fs = std::filesystem;

std::string InterfaceMacBytes(const std::string& name) {
    return ParseMacText(platform::AdapterMacText(name));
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
    char address[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &local.sin_addr, address, sizeof address))
        return {};
    std::string name;
    for (const auto& entry : platform::ReadInterfaceAddresses()) {
        if (entry.strIpv4 == address) {
            name = entry.strName;
            break;
        }
    }
    return name;
}

// The first physical Ethernet or wireless adapter (by name) that is neither virtual nor Bluetooth.
std::string FirstPhysicalAdapterMac() {
    for (const auto& adapter : platform::ReadAdapters()) {
        if (adapter.bVirtual || !adapter.bEthernetType || adapter.bBluetooth)
            continue;
        const std::string mac = ParseMacText(adapter.strMacText);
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
