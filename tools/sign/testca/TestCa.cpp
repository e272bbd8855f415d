/*
 * Writes a folder of PEM test material: two self-signed CAs on P-256 keys, code-signing,
 * time-stamping and TLS server certificates issued by them, and a CRL from the first CA revoking
 * one signer. WriteTestCa makes all keys first, then the CAs, then the leaf certificates signed by
 * their CA's key, then the CRL, and writes them through WriteKey and WriteCerts. MakeCert builds
 * each certificate and AddExtension attaches its extensions relative to the issuer. Private key
 * files are restricted to their owner, and every failure returns false with a reason through Fail.
 */
#include "testca/TestCa.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace testca {
namespace {

// Seconds in a day; day counts are multiplied by it for X509_gmtime_adj, which takes offsets from
// now in seconds.
constexpr long kDay = 24L * 60 * 60;

struct SKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct SCertFree {
    void operator()(X509* p) const { X509_free(p); }
};
struct SCrlFree {
    void operator()(X509_CRL* p) const { X509_CRL_free(p); }
};
struct SBioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, SKeyFree>;
using CertPtr = std::unique_ptr<X509, SCertFree>;
using CrlPtr = std::unique_ptr<X509_CRL, SCrlFree>;
using BioPtr = std::unique_ptr<BIO, SBioFree>;

// A P-256 elliptic-curve key, or null when generation fails.
KeyPtr NewKey() {
    return KeyPtr(EVP_EC_gen("P-256"));
}

// The context has no configuration database, so only inline values work; the issuer is given so
// "keyid:always" can take the issuer's subject key identifier. X509_add_ext appends a copy at the
// end, so the local extension is freed either way.
bool AddExtension(X509* pCert, X509* pIssuer, int nNid, const char* pValue) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, pIssuer, pCert, nullptr, nullptr, 0);
    X509_EXTENSION* pExt = X509V3_EXT_conf_nid(nullptr, &ctx, nNid, pValue);
    if (pExt == nullptr) {
        return false;
    }
    bool bOk = X509_add_ext(pCert, pExt, -1) == 1;
    X509_EXTENSION_free(pExt);
    return bOk;
}

// A certificate for key, named cn, issued by issuer (itself when null) and valid from
// now + nFromDays to now + nToDays.
enum class EKind { Ca, CodeSigning, TimeStamping, TlsServer };

// Version value 2 means an X.509 v3 certificate; the result is null on any failure, and the
// certificate is signed with pIssuerKey, which for a self-signed CA is its own key.
CertPtr MakeCert(EVP_PKEY* pKey, const char* pCn, X509* pIssuer, EVP_PKEY* pIssuerKey, EKind eKind,
                 long nFromDays, long nToDays) {
    const bool bCa = eKind == EKind::Ca;
    CertPtr pCert(X509_new());
    if (!pCert || X509_set_version(pCert.get(), 2) != 1) {
        return nullptr;
    }
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof(serial)) != 1) {
        return nullptr;
    }
    // Clearing the top bit keeps the 16-byte serial a positive DER integer.
    serial[0] &= 0x7F;  // positive
    BIGNUM* pSerial = BN_bin2bn(serial, sizeof(serial), nullptr);
    bool bOk =
        pSerial != nullptr && BN_to_ASN1_INTEGER(pSerial, X509_get_serialNumber(pCert.get())) != nullptr;
    BN_free(pSerial);
    if (!bOk) {
        return nullptr;
    }
    X509_NAME* pName = X509_get_subject_name(pCert.get());
    X509_NAME_add_entry_by_txt(pName, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Kestrix Tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(pName, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(pCn), -1,
                               -1, 0);
    // With no issuer the certificate names itself as issuer, making it self-signed.
    X509* pSigner = pIssuer ? pIssuer : pCert.get();
    X509_set_issuer_name(pCert.get(), X509_get_subject_name(pSigner));
    if (X509_gmtime_adj(X509_getm_notBefore(pCert.get()), nFromDays * kDay) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(pCert.get()), nToDays * kDay) == nullptr ||
        X509_set_pubkey(pCert.get(), pKey) != 1) {
        return nullptr;
    }
    // The subject key identifier comes first because for a self-signed certificate the authority
    // key identifier is read from this same certificate's subject key identifier.
    bOk = AddExtension(pCert.get(), pSigner, NID_subject_key_identifier, "hash") &&
          AddExtension(pCert.get(), pSigner, NID_authority_key_identifier, "keyid:always");
    if (bCa) {
        bOk = bOk && AddExtension(pCert.get(), pSigner, NID_basic_constraints, "critical,CA:TRUE") &&
              AddExtension(pCert.get(), pSigner, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        // Only the TLS server key may also encipher keys; every other leaf may only make digital
        // signatures.
        const char* pUsage = eKind == EKind::TlsServer ? "critical,digitalSignature,keyEncipherment"
                                                       : "critical,digitalSignature";
        // The time-stamping usage is marked critical, as RFC 3161 requires of a TSA certificate.
        const char* pExtUsage = eKind == EKind::CodeSigning    ? "codeSigning"
                                : eKind == EKind::TimeStamping ? "critical,timeStamping"
                                                               : "serverAuth";
        bOk = bOk && AddExtension(pCert.get(), pSigner, NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(pCert.get(), pSigner, NID_key_usage, pUsage) &&
              AddExtension(pCert.get(), pSigner, NID_ext_key_usage, pExtUsage);
    }
    // Signing comes last because any later change to the certificate would void the signature.
    if (!bOk || X509_sign(pCert.get(), pIssuerKey, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return pCert;
}

// Version value 1 means a v2 CRL; it covers the single certificate pRevoked.
CrlPtr MakeCrl(X509* pCa, EVP_PKEY* pCaKey, X509* pRevoked) {
    CrlPtr pCrl(X509_CRL_new());
    if (!pCrl || X509_CRL_set_version(pCrl.get(), 1) != 1 ||
        X509_CRL_set_issuer_name(pCrl.get(), X509_get_subject_name(pCa)) != 1) {
        return nullptr;
    }
    // The CRL was last updated one day ago and next updates in 30 days, and the revocation is
    // dated one day ago, so it is already in force when checked.
    ASN1_TIME* pLast = X509_gmtime_adj(nullptr, -kDay);
    ASN1_TIME* pNext = X509_gmtime_adj(nullptr, 30 * kDay);
    ASN1_TIME* pWhen = X509_gmtime_adj(nullptr, -kDay);
    bool bOk = pLast && pNext && pWhen && X509_CRL_set1_lastUpdate(pCrl.get(), pLast) == 1 &&
               X509_CRL_set1_nextUpdate(pCrl.get(), pNext) == 1;
    X509_REVOKED* pEntry = bOk ? X509_REVOKED_new() : nullptr;
    bOk = pEntry != nullptr && X509_REVOKED_set_serialNumber(pEntry, X509_get_serialNumber(pRevoked)) == 1 &&
          X509_REVOKED_set_revocationDate(pEntry, pWhen) == 1;
    // On success the CRL owns the entry, so the pointer is cleared and the free below does
    // nothing; on failure the entry is freed here.
    if (bOk && X509_CRL_add0_revoked(pCrl.get(), pEntry) == 1) {
        pEntry = nullptr;
    } else {
        bOk = false;
    }
    X509_REVOKED_free(pEntry);
    ASN1_TIME_free(pLast);
    ASN1_TIME_free(pNext);
    ASN1_TIME_free(pWhen);
    // Sorting reorders the revoked list, so it must come before signing.
    if (!bOk || X509_CRL_sort(pCrl.get()) != 1 || X509_CRL_sign(pCrl.get(), pCaKey, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return pCrl;
}

BioPtr OpenForWriting(const std::filesystem::path& path, bool bPrivate) {
    // The "w" mode truncates an existing file; the mode is narrowed after creation, while the file
    // is still empty.
    BioPtr pBio(BIO_new_file(path.c_str(), "w"));
    if (pBio && bPrivate) {
        ::chmod(path.c_str(), 0600);
    }
    return pBio;
}

bool WriteKey(const std::filesystem::path& path, EVP_PKEY* pKey) {
    BioPtr pBio = OpenForWriting(path, true);
    return pBio && PEM_write_bio_PrivateKey(pBio.get(), pKey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

// All certificates and then the optional CRL go into one PEM file, so a CA bundle can carry its
// CRL.
bool WriteCerts(const std::filesystem::path& path, std::initializer_list<X509*> certs,
                X509_CRL* pCrl = nullptr) {
    BioPtr pBio = OpenForWriting(path, false);
    if (!pBio) {
        return false;
    }
    for (X509* pCert : certs) {
        if (PEM_write_bio_X509(pBio.get(), pCert) != 1) {
            return false;
        }
    }
    return pCrl == nullptr || PEM_write_bio_X509_CRL(pBio.get(), pCrl) == 1;
}

// pError may be null, in which case only false is returned.
bool Fail(std::string* pError, const std::string& strWhy) {
    if (pError != nullptr) {
        *pError = strWhy;
    }
    return false;
}

}  // namespace

bool WriteTestCa(const std::string& strFolder, std::string* pError) {
    std::error_code ec;
    // The error code is ignored: an existing folder counts as success, and only is_directory
    // decides.
    std::filesystem::create_directories(strFolder, ec);
    if (!std::filesystem::is_directory(strFolder)) {
        return Fail(pError, "cannot create the folder " + strFolder);
    }
    const std::filesystem::path folder(strFolder);

    KeyPtr pCaKey = NewKey(), pSignerKey = NewKey(), pExpiredKey = NewKey(), pRevokedKey = NewKey();
    KeyPtr pForeignCaKey = NewKey(), pForeignKey = NewKey();
    KeyPtr pTsaKey = NewKey(), pForeignTsaKey = NewKey(), pTlsKey = NewKey();
    if (!pCaKey || !pSignerKey || !pExpiredKey || !pRevokedKey || !pForeignCaKey || !pForeignKey ||
        !pTsaKey || !pForeignTsaKey || !pTlsKey) {
        return Fail(pError, "cannot make a key");
    }
    // The CAs are valid from 60 days ago for 3650 days, covering every certificate they issue.
    CertPtr pCa = MakeCert(pCaKey.get(), kCaName, nullptr, pCaKey.get(), EKind::Ca, -60, 3650);
    CertPtr pForeignCa =
        MakeCert(pForeignCaKey.get(), kForeignCaName, nullptr, pForeignCaKey.get(), EKind::Ca, -60, 3650);
    if (!pCa || !pForeignCa) {
        return Fail(pError, "cannot make a CA certificate");
    }
    CertPtr pSigner =
        MakeCert(pSignerKey.get(), kSignerName, pCa.get(), pCaKey.get(), EKind::CodeSigning, -1, 825);
    CertPtr pExpired = MakeCert(pExpiredKey.get(), "Quillmarch Expired Signer", pCa.get(), pCaKey.get(),
                                EKind::CodeSigning, kExpiredFromDays, kExpiredToDays);
    // This certificate is valid like the good signer; only the CRL written with the CA marks it as
    // revoked.
    CertPtr pRevoked = MakeCert(pRevokedKey.get(), "Quillmarch Revoked Signer", pCa.get(), pCaKey.get(),
                                EKind::CodeSigning, -1, 825);
    CertPtr pForeign = MakeCert(pForeignKey.get(), kForeignSignerName, pForeignCa.get(), pForeignCaKey.get(),
                                EKind::CodeSigning, -1, 825);
    CertPtr pTsa = MakeCert(pTsaKey.get(), "Quillmarch Test Time-Stamping", pCa.get(), pCaKey.get(),
                            EKind::TimeStamping, -60, 3650);
    CertPtr pForeignTsa = MakeCert(pForeignTsaKey.get(), "Unrelated Test Time-Stamping", pForeignCa.get(),
                                   pForeignCaKey.get(), EKind::TimeStamping, -60, 3650);
    CertPtr pTls =
        MakeCert(pTlsKey.get(), "updates.kestrix.test", pCa.get(), pCaKey.get(), EKind::TlsServer, -1, 825);
    if (!pSigner || !pExpired || !pRevoked || !pForeign || !pTsa || !pForeignTsa || !pTls) {
        return Fail(pError, "cannot make a signing certificate");
    }
    CrlPtr pCrl = MakeCrl(pCa.get(), pCaKey.get(), pRevoked.get());
    if (!pCrl) {
        return Fail(pError, "cannot make the CRL");
    }
    // The && chain stops at the first failed write, leaving the files written before it in place.
    bool bOk =
        WriteCerts(folder / kCaFile, {pCa.get()}) &&
        WriteCerts(folder / kCaWithCrlFile, {pCa.get()}, pCrl.get()) &&
        WriteKey(folder / kSignerKeyFile, pSignerKey.get()) &&
        WriteCerts(folder / kSignerCertFile, {pSigner.get()}) &&
        WriteKey(folder / kExpiredKeyFile, pExpiredKey.get()) &&
        WriteCerts(folder / kExpiredCertFile, {pExpired.get()}) &&
        WriteKey(folder / kRevokedKeyFile, pRevokedKey.get()) &&
        WriteCerts(folder / kRevokedCertFile, {pRevoked.get()}) &&
        WriteCerts(folder / kForeignCaFile, {pForeignCa.get()}) &&
        WriteKey(folder / kForeignKeyFile, pForeignKey.get()) &&
        WriteCerts(folder / kForeignCertFile, {pForeign.get()}) &&
        WriteKey(folder / kTsaKeyFile, pTsaKey.get()) && WriteCerts(folder / kTsaCertFile, {pTsa.get()}) &&
        WriteKey(folder / kForeignTsaKeyFile, pForeignTsaKey.get()) &&
        WriteCerts(folder / kForeignTsaCertFile, {pForeignTsa.get()}) &&
        WriteKey(folder / kTlsKeyFile, pTlsKey.get()) && WriteCerts(folder / kTlsCertFile, {pTls.get()});
    return bOk ? true : Fail(pError, "cannot write the files into " + strFolder);
}

}  // namespace testca
