#include "SignFile.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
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
struct SCertsFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
using BioPtr = std::unique_ptr<BIO, SBioFree>;
using KeyPtr = std::unique_ptr<EVP_PKEY, SKeyFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, SCmsFree>;
using CertsPtr = std::unique_ptr<STACK_OF(X509), SCertsFree>;

std::string OpenSslReason() {
    unsigned long nError = ERR_peek_last_error();
    if (nError == 0) {
        return "unknown reason";
    }
    char szText[256];
    ERR_error_string_n(nError, szText, sizeof(szText));
    return szText;
}

bool Fail(std::string& strError, const std::string& strWhy) {
    strError = strWhy;
    ERR_clear_error();
    return false;
}

// The signature over the file's first nLength bytes, as DER.
bool MakeSignature(const std::string& strFile, uint64_t nLength, X509* pSigner, EVP_PKEY* pKey,
                   STACK_OF(X509) * pChain, std::string& strDer, std::string& strError) {
    const unsigned int nFlags = CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP;
    BioPtr pContent(FuntionImpl::OpenFileRangeBio(strFile, nLength));
    if (!pContent) {
        return Fail(strError, "cannot read " + strFile);
    }
    CmsPtr pCms(CMS_sign(nullptr, nullptr, pChain, nullptr, nFlags | CMS_PARTIAL));
    if (!pCms || CMS_add1_signer(pCms.get(), pSigner, pKey, EVP_sha256(), nFlags) == nullptr) {
        return Fail(strError, "cannot prepare the signature: " + OpenSslReason());
    }
    if (CMS_final(pCms.get(), pContent.get(), nullptr, nFlags) != 1) {
        return Fail(strError, FuntionImpl::FileRangeBioFailed(pContent.get())
                                  ? "cannot read " + strFile
                                  : "cannot sign: " + OpenSslReason());
    }
    if (FuntionImpl::FileRangeBioFailed(pContent.get())) {
        return Fail(strError, "cannot read " + strFile);
    }
    BioPtr pOut(BIO_new(BIO_s_mem()));
    if (!pOut || i2d_CMS_bio(pOut.get(), pCms.get()) != 1) {
        return Fail(strError, "cannot encode the signature: " + OpenSslReason());
    }
    char* pData = nullptr;
    long nSize = BIO_get_mem_data(pOut.get(), &pData);
    if (nSize <= 0 || static_cast<unsigned long>(nSize) > 0xFFFFFFFFul) {
        return Fail(strError, "the signature has no usable size");
    }
    strDer.assign(pData, static_cast<size_t>(nSize));
    return true;
}

}  // namespace

bool SignFileInPlace(const std::string& strFile, const std::string& strKeyFile,
                     const std::string& strCertFile, std::string& strError) {
    ERR_clear_error();
    BioPtr pKeyBio(BIO_new_file(strKeyFile.c_str(), "r"));
    KeyPtr pKey(pKeyBio ? PEM_read_bio_PrivateKey(pKeyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pKey) {
        return Fail(strError, "cannot read a private key from " + strKeyFile);
    }
    BioPtr pCertBio(BIO_new_file(strCertFile.c_str(), "r"));
    CertsPtr pCerts(sk_X509_new_null());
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
    X509* pSigner = sk_X509_shift(pCerts.get());
    std::unique_ptr<X509, void (*)(X509*)> signerOwner(pSigner, X509_free);
    if (X509_check_private_key(pSigner, pKey.get()) != 1) {
        return Fail(strError, "the private key does not belong to the certificate");
    }

    FuntionImpl::SSignatureLayout layout;
    uint64_t nSignedLength = 0;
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

    std::string strDer;
    if (!MakeSignature(strFile, nSignedLength, pSigner, pKey.get(), pCerts.get(), strDer, strError)) {
        return false;
    }
    std::error_code ec;
    if (nSignedLength != layout.nFileLength) {
        std::filesystem::resize_file(strFile, nSignedLength, ec);
        if (ec) {
            return Fail(strError, "cannot remove the old signature of " + strFile + ": " + ec.message());
        }
    }
    std::ofstream out(strFile, std::ios::binary | std::ios::app);
    out.write(strDer.data(), static_cast<std::streamsize>(strDer.size()));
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
