#pragma once
// A throw-away certificate authority for tests and the demo, made fresh at run time (no key is
// ever kept in the repository). WriteTestCa fills a folder with:
//   ca.pem                               the test CA's certificate (the trust bundle)
//   signer-key.pem, signer-cert.pem      a code-signing certificate issued by the CA
//   expired-key.pem, expired-cert.pem    one whose validity ended yesterday
//   revoked-key.pem, revoked-cert.pem    one the CA has revoked
//   ca-with-crl.pem                      the CA's certificate followed by its CRL naming the revoked one
//   foreign-ca.pem                       another CA, not in the bundle
//   foreign-key.pem, foreign-cert.pem    a code-signing certificate issued by that other CA
//   tsa-key.pem, tsa-cert.pem            a time-stamping authority issued by the CA
//   foreign-tsa-key.pem, foreign-tsa-cert.pem  one issued by the other CA
//   tls-key.pem, tls-cert.pem            a TLS-server-only certificate issued by the CA

#include <string>

namespace testca {

inline constexpr const char* kCaFile = "ca.pem";
inline constexpr const char* kCaWithCrlFile = "ca-with-crl.pem";
inline constexpr const char* kSignerKeyFile = "signer-key.pem";
inline constexpr const char* kSignerCertFile = "signer-cert.pem";
inline constexpr const char* kExpiredKeyFile = "expired-key.pem";
inline constexpr const char* kExpiredCertFile = "expired-cert.pem";
inline constexpr const char* kRevokedKeyFile = "revoked-key.pem";
inline constexpr const char* kRevokedCertFile = "revoked-cert.pem";
inline constexpr const char* kForeignCaFile = "foreign-ca.pem";
inline constexpr const char* kForeignKeyFile = "foreign-key.pem";
inline constexpr const char* kForeignCertFile = "foreign-cert.pem";
inline constexpr const char* kTsaKeyFile = "tsa-key.pem";
inline constexpr const char* kTsaCertFile = "tsa-cert.pem";
inline constexpr const char* kForeignTsaKeyFile = "foreign-tsa-key.pem";
inline constexpr const char* kForeignTsaCertFile = "foreign-tsa-cert.pem";
inline constexpr const char* kTlsKeyFile = "tls-key.pem";
inline constexpr const char* kTlsCertFile = "tls-cert.pem";

// The expired signer was valid from 30 days ago until yesterday.
inline constexpr long kExpiredFromDays = -30;
inline constexpr long kExpiredToDays = -1;

// Common names of the certificates.
inline constexpr const char* kCaName = "Kestrix Test CA";
inline constexpr const char* kSignerName = "Quillmarch Test Signer";
inline constexpr const char* kForeignCaName = "Unrelated Test CA";
inline constexpr const char* kForeignSignerName = "Unrelated Test Signer";

// Creates the folder when needed and writes the files (keys with mode 0600). false with a reason
// in pError when something cannot be made or written.
bool WriteTestCa(const std::string& strFolder, std::string* pError = nullptr);

}  // namespace testca
