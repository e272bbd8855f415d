#pragma once
// The machine's network interfaces: the address table (one entry per address record, as the
// system lists them) and the adapters with their hardware facts.

#include <string>
#include <vector>

namespace platform {

struct SInterfaceAddress {
    std::string strName;
    bool bLoopback = false;
    bool bUp = false;
    bool bRunning = false;
    bool bHasAddress = false;  // an IPv4 or IPv6 address
    std::string strIpv4;       // dotted form when the record holds an IPv4 address
};

std::vector<SInterfaceAddress> ReadInterfaceAddresses();

struct SAdapter {
    std::string strName;
    std::string strMacText;      // "aa:bb:cc:dd:ee:ff" as the system writes it
    bool bVirtual = false;       // no device behind it (bridges, tunnels, loopback)
    bool bEthernetType = false;  // Ethernet or 802.11 framing
    bool bBluetooth = false;
};

// Every adapter, ordered by name.
std::vector<SAdapter> ReadAdapters();
// The hardware address text of one adapter; empty when it has none.
std::string AdapterMacText(const std::string& strName);

}  // namespace platform
