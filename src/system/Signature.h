#pragma once
// Embedded signatures of installers.
//
// A signed file is its own bytes followed by a trailer in the layout of signed Linux kernel
// modules:
//   - the signature: a DER CMS SignedData, detached (it does not carry the signed bytes), binary,
//     holding the signer's certificate and any intermediate ones;
//   - 12 bytes of signature info: algo 0, hash 0, id_type 2 (PKCS#7), signer_len 0, key_id_len 0,
//     3 bytes of padding 0, then the signature's length as a big-endian 32-bit number;
//   - the marker "~Module signature appended~\n".
// The signature covers every byte in front of it. A file verifies when the signature matches
// those bytes and its signer chains to a certificate of the maker's trust bundle (PEM; never the
// system's CA store), within the certificates' validity and, when the bundle carries CRLs, not
// revoked; an optional pinned name must equal the signer's common name. The signer's certificate
// must allow code signing (extended key usage codeSigning and key usage digitalSignature, each
// when the certificate has that extension).
//
// Validity is judged at the time of an RFC 3161 time-stamp token carried as the signer's unsigned
// attribute (id-smime-aa-timeStampToken) when that token verifies, comes from a time-stamping
// authority that chains to the same bundle and covers this signature's value; otherwise at the
// current time. So a file signed while its certificate was valid keeps verifying after it expired.
//
// Status numbers (the log line, and the "Error is: 0x%x." message for the last group):
//   0x00000000  verified
//   0x800B0100  not signed: no marker, or a trailer whose signature length is 0
//   0x800B0004  not trusted: the chain does not reach the bundle, a certificate has expired, is
//               not yet valid or is revoked (by a bundle CRL that covers the judgement time; one
//               that does not is left out of that judgement), or the signer is not the pinned one
//   0x4B580001  the file cannot be read
//   0x4B580002  the signature info block is malformed (wrong id_type or fields, a length that
//               does not fit the file or passes kMaxSignatureLength)
//   0x4B580003  the signature is not a detached DER CMS SignedData with its signer's certificate
//   0x4B580004  the signed bytes do not match the signature (changed after signing)
//   0x4B580005  the trust bundle holds no certificate
//   0x4B580006  the crypto library failed otherwise

#include <cstdint>
#include <string>
#include <string_view>

struct bio_st;

namespace FuntionImpl {

enum ESignatureStatus : uint32_t {
    SignatureVerified = 0,
    SignatureNotSigned = 0x800B0100u,
    SignatureNotTrusted = 0x800B0004u,
    SignatureUnreadableFile = 0x4B580001u,
    SignatureMalformedBlock = 0x4B580002u,
    SignatureBadSignatureData = 0x4B580003u,
    SignatureContentMismatch = 0x4B580004u,
    SignatureBadTrustBundle = 0x4B580005u,
    SignatureCryptoFailure = 0x4B580006u,
};

inline constexpr std::string_view kSignatureMarker = "~Module signature appended~\n";
inline constexpr size_t kSignatureInfoSize = 12;
inline constexpr uint8_t kSignatureIdPkcs7 = 2;
// A signature longer than this is malformed, whatever the file's length: nothing is read for it.
inline constexpr uint32_t kMaxSignatureLength = 1048576;

// What an installer must chain to: the PEM bytes of the maker's CA certificates (CRLs allowed),
// and optionally the common name its signer must have.
struct STrustAnchor {
    std::string strBundlePem;
    std::string strPinnedSigner;
};

enum class ELayoutStatus { Found, NoMarker, Malformed, Unreadable };

struct SSignatureLayout {
    uint64_t nSignedLength = 0;     // bytes covered by the signature (= where the signature begins)
    uint32_t nSignatureLength = 0;  // DER bytes of the signature
    uint64_t nFileLength = 0;
};

// Finds the trailer at the end of the file.
ELayoutStatus ReadSignatureLayout(const std::string& strPath, SSignatureLayout& layout);

// The 12-byte signature info block for a signature of that many bytes, followed by the marker.
std::string BuildSignatureTrailer(uint32_t nSignatureLength);

struct SSignatureCheck {
    uint32_t nStatus = SignatureCryptoFailure;
    std::string strMessage;
    std::string strDetail;      // why a chain was refused, for the log; may be empty
    int64_t nJudgedAt = 0;      // seconds since 1970 at which the signer's chain was judged (0: not judged)
    bool bTimeStamped = false;  // that time came from a time-stamp token
    std::string strCrlNote;     // the bundle's CRLs left out because they do not cover that time
    bool Verified() const { return nStatus == SignatureVerified; }
};

// The check alone (no log line).
SSignatureCheck CheckEmbeddedSignature(const std::string& strPath, const STrustAnchor& anchor);

// "2026-12-15T09:30:00Z" for seconds since 1970.
std::string UtcTimeText(int64_t nSeconds);

// The message of a status for a file.
std::string SignatureStatusMessage(uint32_t nStatus, const std::string& strPath);

// Checks the file, logs " VerifyEmbeddedSignature result is <status>, <message>" and answers true
// only when it verified. The message also goes to pMessage when given.
bool VerifyEmbeddedSignature(const std::string& strPath, const STrustAnchor& anchor,
                             std::string* pMessage = nullptr);

// An OpenSSL source BIO that yields the first nLength bytes of the file, read in chunks (installers
// are large). Null when the file cannot be opened. Free it with BIO_free.
bio_st* OpenFileRangeBio(const std::string& strPath, uint64_t nLength);
// True when a read through that BIO failed or the file ended early.
bool FileRangeBioFailed(bio_st* pBio);

}  // namespace FuntionImpl
