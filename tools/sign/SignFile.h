#pragma once
// Signing a file in place with an embedded signature (the layout system/Signature.h verifies).

#include <cstdint>
#include <optional>
#include <string>

namespace signing {

// A time-stamping authority made locally: its key and certificate (PEM), and the time the token
// states (seconds since 1970; none: now).
struct STimeStampAuthority {
    std::string strKeyFile;
    std::string strCertFile;
    std::optional<int64_t> nTime;
};

// Signs the file with the private key and the certificate file (PEM; the first certificate is the
// signer's, any further ones are carried in the signature as its chain). An existing signature is
// replaced, so signing twice leaves one signature. false with a reason in strError when the key
// and certificate do not match, the file cannot be read or written, or its trailer is malformed
// (then the file is left as it was).
// With a time-stamping authority, the signature carries its RFC 3161 token over the signature
// value as an unsigned attribute.
bool SignFileInPlace(const std::string& strFile, const std::string& strKeyFile,
                     const std::string& strCertFile, std::string& strError,
                     const STimeStampAuthority* pAuthority = nullptr);

}  // namespace signing
