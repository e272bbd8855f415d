#pragma once
// Where the report client's machine identity comes from: a stable store for the analytics guid
// and user id, the system volume's GUID and the MAC address of the adapter that reaches the
// public internet. Interfaces, so tests can supply a machine of their own.

#include <memory>
#include <optional>
#include <string>

namespace weblog {

class IIdentityStore {
  public:
    virtual ~IIdentityStore() = default;
    // A string value of the identity key, or nullopt when the key or value does not exist.
    virtual std::optional<std::string> Read(const std::string& name) = 0;
    // Creates the key when needed; false when the value could not be written.
    virtual bool Write(const std::string& name, const std::string& value) = 0;
};

class IMachineFacts {
  public:
    virtual ~IMachineFacts() = default;
    // GUID text of the volume that holds the system (no braces); empty when it cannot be read.
    virtual std::string VolumeGuid() = 0;
    // Six raw bytes of the adapter that routes to the public IPv4 address (else the first
    // physical one), empty when no adapter fits.
    virtual std::string MacAddressBytes(const std::string& publicAddress) = 0;
    // Report-style OS name with its architecture suffix.
    virtual std::string OsText() = 0;
};

// The identity key "SOFTWARE\GuidGuidold" of the machine settings store.
std::shared_ptr<IIdentityStore> CreateMachineIdentityStore();

// The machine this process runs on.
std::unique_ptr<IMachineFacts> CreateLocalMachineFacts();

}  // namespace weblog
