#pragma once
// What downloaded installers must chain to: the trust bundle named by the deployment settings,
// read from the skin archive, and the optional pinned signer.

#include <cstdint>
#include <string>
#include <vector>

#include "system/Signature.h"

class CDeploymentSettings;

namespace install {

// The bundle entry of the skin archive and the pinned signer. An archive without the entry gives
// an empty bundle, so every installer is refused (logged).
FuntionImpl::STrustAnchor TrustAnchorFromSkin(const std::vector<uint8_t>& skinArchive,
                                              const CDeploymentSettings& settings);

}  // namespace install
