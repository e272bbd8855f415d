#pragma once
// Signing a file in place with an embedded signature (the layout system/Signature.h verifies).

#include <string>

namespace signing {

// Signs the file with the private key and the certificate file (PEM; the first certificate is the
// signer's, any further ones are carried in the signature as its chain). An existing signature is
// replaced, so signing twice leaves one signature. false with a reason in strError when the key
// and certificate do not match, the file cannot be read or written, or its trailer is malformed
// (then the file is left as it was).
bool SignFileInPlace(const std::string& strFile, const std::string& strKeyFile,
                     const std::string& strCertFile, std::string& strError);

}  // namespace signing
