/*
 * Builds the trust anchor for downloaded installers. The pinned signer is always copied from the
 * settings, and the bundle PEM is filled only when the settings name an entry and the skin archive
 * yields it as text.
 */
#include "install/TrustAnchor.h"

#include "log/Logging.h"
#include "platform/ZipArchive.h"
#include "system/DeploymentSettings.h"

namespace install {

FuntionImpl::STrustAnchor TrustAnchorFromSkin(const std::vector<uint8_t>& skinArchive,
                                              const CDeploymentSettings& settings) {
    FuntionImpl::STrustAnchor anchor;
    anchor.strPinnedSigner = settings.SignaturePinnedSigner();
    const std::string& strEntry = settings.SignatureTrustBundleEntry();
    platform::CZipArchive archive;
    // With no entry named, the archive is not opened at all, and the anchor keeps the signer with
    // an empty bundle.
    if (strEntry.empty() || !archive.Open(skinArchive.data(), skinArchive.size())) {
        LOG(INFO) << " Trust bundle: no skin entry configured or no skin archive";
        return anchor;
    }
    if (auto text = archive.ReadText(strEntry)) {
        anchor.strBundlePem = std::move(*text);
    } else {
        LOG(INFO) << " Trust bundle: the skin has no entry " << strEntry;
    }
    return anchor;
}

}  // namespace install
