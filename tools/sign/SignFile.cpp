/*
 * Signs a file in place with a detached CMS signature over the file's leading bytes, optionally
 * time-stamped by a local RFC 3161 authority. SignFileInPlace loads the key and the certificate
 * list, finds how much of the file is covered via ReadSignatureLayout, and calls MakeSignature,
 * which streams that range through CMS_final and, when an authority is given, calls AddTimeStamp.
 * Only after the signature exists is an old signature cut off and the new DER plus its trailer
 * appended. Each failure returns false through Fail, which also empties the OpenSSL error queue so
 * a later OpenSslReason reports only newer errors.
 */
#include "SignFile.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "system/Signature.h"

namespace signing {
namespace {

struct SBioFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
};
struct SKeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct SCmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
// sk_X509_pop_free frees every certificate on the stack and then the stack itself.
struct SCertsFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using BioPtr = std::unique_ptr<BIO, SBioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, SKeyFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, SCmsFree>;
using CertsPtr = std::unique_ptr<STACK_OF(X509), SCertsFree>;

// Reports the newest queued OpenSSL error; text longer than the 256-byte buffer is cut short by
// ERR_error_string_n.
std::string OpenSslReason() {
    unsigned long nError = ERR_peek_last_error();
    if (nError == 0) {
        return "unknown reason";
    }
    char szText[256];
    ERR_error_string_n(nError, szText, sizeof(szText));
    return szText;
}

// Always returns false so callers can write "return Fail(...)".
bool Fail(std::string& strError, const std::string& strWhy) {
    strError = strWhy;
    ERR_clear_error();
    return false;
}

// Time callback for the response context: pData points at an int64_t count of seconds, which
// becomes the token's time with zero microseconds; returning 1 tells OpenSSL the time was
// produced.
int TokenTime(TS_RESP_CTX*, void* pData, long* pSeconds, long* pMicros) {
    *pSeconds = static_cast<long>(*static_cast<const int64_t*>(pData));
    *pMicros = 0;
    return 1;
}

// Asks the local authority for a token over the signer's signature value and adds it as the
// signer's unsigned attribute.
bool AddTimeStamp(CMS_SignerInfo* pInfo, const STimeStampAuthority& authority, std::string& strError) {
    BioPtr pKeyBio(BIO_new_file(authority.strKeyFile.c_str(), "r"));
    KeyPtr pKey(pKeyBio ? PEM_read_bio_PrivateKey(pKeyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    BioPtr pCertBio(BIO_new_file(authority.strCertFile.c_str(), "r"));
    std::unique_ptr<X509, void (*)(X509*)> pCert(
        pCertBio ? PEM_read_bio_X509(pCertBio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
    if (!pKey || !pCert) {
        return Fail(strError, "cannot read the time-stamping authority's key or certificate");
    }
    // The token's message imprint is the SHA-256 of the signer's signature value, not of the file,
    // so this must run after CMS_final has filled that value in.
    ASN1_OCTET_STRING* pValue = CMS_SignerInfo_get0_signature(pInfo);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (pValue == nullptr || EVP_Digest(pValue->data, static_cast<size_t>(pValue->length), digest, &nDigest,
                                        EVP_sha256(), nullptr) != 1) {
        return Fail(strError, "cannot hash the signature: " + OpenSslReason());
    }

    std::unique_ptr<TS_REQ, void (*)(TS_REQ*)> pRequest(TS_REQ_new(), TS_REQ_free);
    std::unique_ptr<TS_MSG_IMPRINT, void (*)(TS_MSG_IMPRINT*)> pImprint(TS_MSG_IMPRINT_new(),
                                                                        TS_MSG_IMPRINT_free);
    std::unique_ptr<X509_ALGOR, void (*)(X509_ALGOR*)> pAlgorithm(X509_ALGOR_new(), X509_ALGOR_free);
    if (!pRequest || !pImprint || !pAlgorithm ||
        X509_ALGOR_set0(pAlgorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(pImprint.get(), pAlgorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(pImprint.get(), digest, static_cast<int>(nDigest)) != 1 ||
        TS_REQ_set_version(pRequest.get(), 1) != 1 ||
        TS_REQ_set_msg_imprint(pRequest.get(), pImprint.get()) != 1 ||
        TS_REQ_set_cert_req(pRequest.get(), 1) != 1) {
        return Fail(strError, "cannot make the time-stamp request: " + OpenSslReason());
    }
    // TS_RESP_create_response reads the request from a BIO, so the request is DER-encoded into
    // memory first.
    BioPtr pRequestBio(BIO_new(BIO_s_mem()));
    if (!pRequestBio || i2d_TS_REQ_bio(pRequestBio.get(), pRequest.get()) != 1) {
        return Fail(strError, "cannot encode the time-stamp request: " + OpenSslReason());
    }

    std::unique_ptr<TS_RESP_CTX, void (*)(TS_RESP_CTX*)> pCtx(TS_RESP_CTX_new(), TS_RESP_CTX_free);
    // The token states this policy, as the default policy of the context.
    std::unique_ptr<ASN1_OBJECT, void (*)(ASN1_OBJECT*)> pPolicy(OBJ_txt2obj("1.2.3.4.1", 1),
                                                                 ASN1_OBJECT_free);
    if (!pCtx || !pPolicy || TS_RESP_CTX_set_signer_cert(pCtx.get(), pCert.get()) != 1 ||
        TS_RESP_CTX_set_signer_key(pCtx.get(), pKey.get()) != 1 ||
        TS_RESP_CTX_set_signer_digest(pCtx.get(), EVP_sha256()) != 1 ||
        TS_RESP_CTX_set_def_policy(pCtx.get(), pPolicy.get()) != 1 ||
        TS_RESP_CTX_add_md(pCtx.get(), EVP_sha256()) != 1) {
        return Fail(strError, "the time-stamping authority cannot be set up: " + OpenSslReason());
    }
    int64_t nTime = authority.nTime.value_or(0);
    // Without a fixed time the context's own clock is used; nTime stays alive until the response
    // is created below, since the callback reads it through a pointer.
    if (authority.nTime) {
        TS_RESP_CTX_set_time_cb(pCtx.get(), TokenTime, &nTime);
    }
    std::unique_ptr<TS_RESP, void (*)(TS_RESP*)> pResponse(
        TS_RESP_create_response(pCtx.get(), pRequestBio.get()), TS_RESP_free);
    // A response can exist with a rejection status, so both a token and the granted status are
    // required.
    PKCS7* pToken = pResponse ? TS_RESP_get_token(pResponse.get()) : nullptr;
    if (pToken == nullptr || ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(
                                 TS_RESP_get_status_info(pResponse.get()))) != TS_STATUS_GRANTED) {
        return Fail(strError, "the time-stamping authority gave no token: " + OpenSslReason());
    }
    unsigned char* pDer = nullptr;
    // i2d_PKCS7 allocates pDer, which is released with OPENSSL_free whether or not the attribute
    // was added.
    const int nDer = i2d_PKCS7(pToken, &pDer);
    const bool bAdded = nDer > 0 && CMS_unsigned_add1_attr_by_NID(pInfo, NID_id_smime_aa_timeStampToken,
                                                                  V_ASN1_SEQUENCE, pDer, nDer) == 1;
    OPENSSL_free(pDer);
    if (!bAdded) {
        return Fail(strError, "cannot add the time-stamp token: " + OpenSslReason());
    }
    return true;
}

// The signature over the file's first nLength bytes, as DER.
bool MakeSignature(const std::string& strFile, uint64_t nLength, X509* pSigner, EVP_PKEY* pKey,
                   STACK_OF(X509) * pChain, const STimeStampAuthority* pAuthority, std::string& strDer,
                   std::string& strError) {
    // Detached keeps the file content out of the signature, binary stops line-ending conversion of
    // the bytes, and no SMIME capabilities attribute is added.
    const unsigned int nFlags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    BioPtr pContent(FuntionImpl::OpenFileRangeBio(strFile, nLength));
    if (!pContent) {
        return Fail(strError, "cannot read " + strFile);
    }
    // CMS_PARTIAL creates an unsigned structure holding the chain certificates, so a signer can be
    // added and the content supplied later by CMS_final.
    CmsPtr pCms(CMS_sign(nullptr, nullptr, pChain, nullptr, nFlags | CMS_PARTIAL));
    CMS_SignerInfo* pInfo = pCms ? CMS_add1_signer(pCms.get(), pSigner, pKey, EVP_sha256(), nFlags) : nullptr;
    if (pInfo == nullptr) {
        return Fail(strError, "cannot prepare the signature: " + OpenSslReason());
    }
    // CMS_final reads the whole range; a read failure is reported as a file error rather than an
    // OpenSSL error.
    if (CMS_final(pCms.get(), pContent.get(), nullptr, nFlags) != 1) {
        return Fail(strError, FuntionImpl::FileRangeBioFailed(pContent.get())
                                  ? "cannot read " + strFile
                                  : "cannot sign: " + OpenSslReason());
    }
    // Checked again after success so a signature is never kept when the range reader reported a
    // failure.
    if (FuntionImpl::FileRangeBioFailed(pContent.get())) {
        return Fail(strError, "cannot read " + strFile);
    }
    if (pAuthority != nullptr && !AddTimeStamp(pInfo, *pAuthority, strError)) {
        return false;
    }
    BioPtr pOut(BIO_new(BIO_s_mem()));
    if (!pOut || i2d_CMS_bio(pOut.get(), pCms.get()) != 1) {
        return Fail(strError, "cannot encode the signature: " + OpenSslReason());
    }
    char* pData = nullptr;
    long nSize = BIO_get_mem_data(pOut.get(), &pData);
    // The upper bound keeps the size within the uint32_t the trailer stores.
    if (nSize <= 0 || static_cast<unsigned long>(nSize) > 0xFFFFFFFFul) {
        return Fail(strError, "the signature has no usable size");
    }
    strDer.assign(pData, static_cast<size_t>(nSize));
    return true;
}

}  // namespace

bool SignFileInPlace(const std::string& strFile, const std::string& strKeyFile,
                     const std::string& strCertFile, std::string& strError,
                     const STimeStampAuthority* pAuthority) {
    // Starts with an empty queue so reasons reported later come from this call only.
    ERR_clear_error();
    BioPtr pKeyBio(BIO_new_file(strKeyFile.c_str(), "r"));
    KeyPtr pKey(pKeyBio ? PEM_read_bio_PrivateKey(pKeyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pKey) {
        return Fail(strError, "cannot read a private key from " + strKeyFile);
    }
    BioPtr pCertBio(BIO_new_file(strCertFile.c_str(), "r"));
    CertsPtr pCerts(sk_X509_new_null());
    // Reads PEM certificates until the first one that cannot be read; a missing file leaves the
    // stack empty.
    while (pCertBio && pCerts) {
        X509* pCert = PEM_read_bio_X509(pCertBio.get(), nullptr, nullptr, nullptr);
        if (pCert == nullptr) {
            break;
        }
        sk_X509_push(pCerts.get(), pCert);
    }
    ERR_clear_error();  // the end of the file shows up as an error
    if (!pCerts || sk_X509_num(pCerts.get()) == 0) {
        return Fail(strError, "cannot read a certificate from " + strCertFile);
    }
    // The first certificate becomes the signer and is taken off the stack, so the chain passed on
    // holds only the rest; signerOwner frees it because the stack no longer does.
    X509* pSigner = sk_X509_shift(pCerts.get());
    std::unique_ptr<X509, void (*)(X509*)> signerOwner(pSigner, X509_free);
    if (X509_check_private_key(pSigner, pKey.get()) != 1) {
        return Fail(strError, "the private key does not belong to the certificate");
    }

    FuntionImpl::SSignatureLayout layout;
    uint64_t nSignedLength = 0;
    // NoMarker signs the whole file; Found signs only the bytes before the existing signature, so
    // that signature is replaced and not signed over.
    switch (FuntionImpl::ReadSignatureLayout(strFile, layout)) {
        case FuntionImpl::ELayoutStatus::Unreadable:
            return Fail(strError, "cannot read " + strFile);
        case FuntionImpl::ELayoutStatus::Malformed:
            return Fail(strError,
                        strFile + " ends with a signature marker but its signature block is malformed");
        case FuntionImpl::ELayoutStatus::NoMarker:
            nSignedLength = layout.nFileLength;
            break;
        case FuntionImpl::ELayoutStatus::Found:
            nSignedLength = layout.nSignedLength;  // re-signing: the old signature goes
            break;
    }

    // The signature is made before the file is touched, so any failure up to here leaves the file
    // unchanged.
    std::string strDer;
    if (!MakeSignature(strFile, nSignedLength, pSigner, pKey.get(), pCerts.get(), pAuthority, strDer,
                       strError)) {
        return false;
    }
    std::error_code ec;
    // The lengths differ only in the Found case, where the old signature and trailer are cut off.
    if (nSignedLength != layout.nFileLength) {
        std::filesystem::resize_file(strFile, nSignedLength, ec);
        if (ec) {
            return Fail(strError, "cannot remove the old signature of " + strFile + ": " + ec.message());
        }
    }
    std::ofstream out(strFile, std::ios::binary | std::ios::app);
    out.write(strDer.data(), static_cast<std::streamsize>(strDer.size()));
    // The trailer records the DER length, which the check above keeps within uint32_t.
    const std::string strTrailer = FuntionImpl::BuildSignatureTrailer(static_cast<uint32_t>(strDer.size()));
    out.write(strTrailer.data(), static_cast<std::streamsize>(strTrailer.size()));
    out.close();
    if (!out) {
        // Leave the bytes that were signed, not half a signature.
        std::filesystem::resize_file(strFile, nSignedLength, ec);
        return Fail(strError, "cannot write the signature into " + strFile);
    }
    return true;
}

}  // namespace signing
