#include "system/Signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include "log/Logging.h"

namespace FuntionImpl {
namespace {

template <typename T, void (*Free)(T*)>
struct SFreeWith {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, SFreeWith<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, SFreeWith<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, SFreeWith<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, SFreeWith<X509_STORE_CTX, X509_STORE_CTX_free>>;

void FreeCertStack(STACK_OF(X509) * p) {
    sk_X509_pop_free(p, X509_free);
}
void FreeInfoStack(STACK_OF(X509_INFO) * p) {
    sk_X509_INFO_pop_free(p, X509_INFO_free);
}
void FreeCertStackShallow(STACK_OF(X509) * p) {
    sk_X509_free(p);
}
using CertStackPtr = std::unique_ptr<STACK_OF(X509), SFreeWith<STACK_OF(X509), FreeCertStack>>;
using InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), SFreeWith<STACK_OF(X509_INFO), FreeInfoStack>>;

// ---- the file-range source ----

struct SRangeState {
    std::ifstream in;
    uint64_t nLeft = 0;
    bool bFailed = false;
};

int RangeRead(BIO* pBio, char* pOut, size_t nSize, size_t* pRead) {
    auto* pState = static_cast<SRangeState*>(BIO_get_data(pBio));
    *pRead = 0;
    if (pState == nullptr || pState->nLeft == 0 || nSize == 0) {
        return 0;
    }
    size_t nWant = static_cast<size_t>(std::min<uint64_t>(nSize, pState->nLeft));
    pState->in.read(pOut, static_cast<std::streamsize>(nWant));
    size_t nGot = static_cast<size_t>(pState->in.gcount());
    if (nGot != nWant) {
        pState->bFailed = true;
        pState->nLeft = 0;
        if (nGot == 0) {
            return 0;
        }
    } else {
        pState->nLeft -= nGot;
    }
    *pRead = nGot;
    return 1;
}

long RangeCtrl(BIO* pBio, int nCmd, long, void*) {
    auto* pState = static_cast<SRangeState*>(BIO_get_data(pBio));
    switch (nCmd) {
        case BIO_CTRL_EOF:
            return pState == nullptr || pState->nLeft == 0 ? 1 : 0;
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
    }
}

int RangeDestroy(BIO* pBio) {
    delete static_cast<SRangeState*>(BIO_get_data(pBio));
    BIO_set_data(pBio, nullptr);
    BIO_set_init(pBio, 0);
    return 1;
}

const BIO_METHOD* RangeMethod() {
    static BIO_METHOD* pMethod = [] {
        BIO_METHOD* p = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kestrix file range");
        if (p != nullptr) {
            BIO_meth_set_read_ex(p, RangeRead);
            BIO_meth_set_ctrl(p, RangeCtrl);
            BIO_meth_set_destroy(p, RangeDestroy);
        }
        return p;
    }();
    return pMethod;
}

// ---- helpers ----

uint32_t ReadBigEndian32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::string CommonNameOf(X509* pCert) {
    X509_NAME* pName = X509_get_subject_name(pCert);
    int nIndex = pName ? X509_NAME_get_index_by_NID(pName, NID_commonName, -1) : -1;
    if (nIndex < 0) {
        return {};
    }
    unsigned char* pUtf8 = nullptr;
    int nLen = ASN1_STRING_to_UTF8(&pUtf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(pName, nIndex)));
    if (nLen < 0) {
        return {};
    }
    std::string strName(reinterpret_cast<char*>(pUtf8), static_cast<size_t>(nLen));
    OPENSSL_free(pUtf8);
    return strName;
}

// Builds the store of the bundle's certificates (and CRLs); null when it holds no certificate.
StorePtr LoadTrustStore(const std::string& strBundlePem) {
    BioPtr pBio(BIO_new_mem_buf(strBundlePem.data(), static_cast<int>(strBundlePem.size())));
    if (!pBio) {
        return nullptr;
    }
    InfoStackPtr pInfos(PEM_X509_INFO_read_bio(pBio.get(), nullptr, nullptr, nullptr));
    if (!pInfos) {
        return nullptr;
    }
    StorePtr pStore(X509_STORE_new());
    if (!pStore) {
        return nullptr;
    }
    int nCerts = 0, nCrls = 0;
    for (int i = 0; i < sk_X509_INFO_num(pInfos.get()); ++i) {
        X509_INFO* pInfo = sk_X509_INFO_value(pInfos.get(), i);
        if (pInfo->x509 != nullptr && X509_STORE_add_cert(pStore.get(), pInfo->x509) == 1) {
            ++nCerts;
        }
        if (pInfo->crl != nullptr && X509_STORE_add_crl(pStore.get(), pInfo->crl) == 1) {
            ++nCrls;
        }
    }
    if (nCerts == 0) {
        return nullptr;
    }
    if (nCrls > 0) {
        X509_STORE_set_flags(pStore.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    return pStore;
}

bool ReasonIs(unsigned long nError, int nLib, int nReason) {
    return ERR_GET_LIB(nError) == nLib && ERR_GET_REASON(nError) == nReason;
}

// The check proper; the caller clears OpenSSL's error queue afterwards.
SSignatureCheck Check(const std::string& strPath, const STrustAnchor& anchor) {
    SSignatureCheck result;
    SSignatureLayout layout;
    switch (ReadSignatureLayout(strPath, layout)) {
        case ELayoutStatus::Unreadable:
            result.nStatus = SignatureUnreadableFile;
            return result;
        case ELayoutStatus::NoMarker:
            result.nStatus = SignatureNotSigned;
            return result;
        case ELayoutStatus::Malformed:
            result.nStatus = SignatureMalformedBlock;
            return result;
        case ELayoutStatus::Found:
            break;
    }
    if (layout.nSignatureLength == 0) {
        result.nStatus = SignatureNotSigned;
        return result;
    }

    std::vector<unsigned char> vecDer(layout.nSignatureLength);
    {
        std::ifstream in(strPath, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(layout.nSignedLength));
        in.read(reinterpret_cast<char*>(vecDer.data()), static_cast<std::streamsize>(vecDer.size()));
        if (!in || static_cast<size_t>(in.gcount()) != vecDer.size()) {
            result.nStatus = SignatureUnreadableFile;
            return result;
        }
    }
    const unsigned char* pDer = vecDer.data();
    CmsPtr pCms(d2i_CMS_ContentInfo(nullptr, &pDer, static_cast<long>(vecDer.size())));
    if (!pCms || pDer != vecDer.data() + vecDer.size() ||
        OBJ_obj2nid(CMS_get0_type(pCms.get())) != NID_pkcs7_signed || CMS_is_detached(pCms.get()) != 1) {
        result.nStatus = SignatureBadSignatureData;
        return result;
    }

    StorePtr pStore = LoadTrustStore(anchor.strBundlePem);
    if (!pStore) {
        result.nStatus = SignatureBadTrustBundle;
        return result;
    }

    // First the signed bytes against the signature (which also finds each signer's certificate).
    BioPtr pContent(OpenFileRangeBio(strPath, layout.nSignedLength));
    if (!pContent) {
        result.nStatus = SignatureUnreadableFile;
        return result;
    }
    ERR_clear_error();
    if (CMS_verify(pCms.get(), nullptr, pStore.get(), pContent.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        if (FileRangeBioFailed(pContent.get())) {
            result.nStatus = SignatureUnreadableFile;
            return result;
        }
        unsigned long nError = ERR_peek_last_error();
        if (ReasonIs(nError, ERR_LIB_CMS, CMS_R_SIGNER_CERTIFICATE_NOT_FOUND) ||
            ReasonIs(nError, ERR_LIB_CMS, CMS_R_NO_SIGNERS)) {
            result.nStatus = SignatureBadSignatureData;
        } else if (ReasonIs(nError, ERR_LIB_CMS, CMS_R_CONTENT_VERIFY_ERROR) ||
                   ReasonIs(nError, ERR_LIB_CMS, CMS_R_VERIFICATION_FAILURE)) {
            result.nStatus = SignatureContentMismatch;
        } else {
            result.nStatus = SignatureContentMismatch;
            char szReason[256];
            ERR_error_string_n(nError, szReason, sizeof(szReason));
            result.strDetail = szReason;
        }
        return result;
    }

    // Then each signer's chain to the bundle.
    std::unique_ptr<STACK_OF(X509), SFreeWith<STACK_OF(X509), FreeCertStackShallow>> signersOwner(
        CMS_get0_signers(pCms.get()));
    STACK_OF(X509)* pSigners = signersOwner.get();
    CertStackPtr pCarried(CMS_get1_certs(pCms.get()));
    if (pSigners == nullptr || sk_X509_num(pSigners) == 0) {
        result.nStatus = SignatureBadSignatureData;
        return result;
    }
    for (int i = 0; i < sk_X509_num(pSigners); ++i) {
        X509* pSigner = sk_X509_value(pSigners, i);
        StoreCtxPtr pCtx(X509_STORE_CTX_new());
        if (!pCtx || X509_STORE_CTX_init(pCtx.get(), pStore.get(), pSigner, pCarried.get()) != 1) {
            result.nStatus = SignatureCryptoFailure;
            return result;
        }
        if (X509_verify_cert(pCtx.get()) != 1) {
            result.nStatus = SignatureNotTrusted;
            result.strDetail = X509_verify_cert_error_string(X509_STORE_CTX_get_error(pCtx.get()));
            return result;
        }
        if (!anchor.strPinnedSigner.empty() && CommonNameOf(pSigner) != anchor.strPinnedSigner) {
            result.nStatus = SignatureNotTrusted;
            result.strDetail = "signer \"" + CommonNameOf(pSigner) + "\" is not the pinned signer";
            return result;
        }
    }
    result.nStatus = SignatureVerified;
    return result;
}

}  // namespace

ELayoutStatus ReadSignatureLayout(const std::string& strPath, SSignatureLayout& layout) {
    layout = {};
    std::ifstream in(strPath, std::ios::binary | std::ios::ate);
    if (!in) {
        return ELayoutStatus::Unreadable;
    }
    std::streamoff nEnd = in.tellg();
    if (nEnd < 0) {
        return ELayoutStatus::Unreadable;
    }
    layout.nFileLength = static_cast<uint64_t>(nEnd);
    const uint64_t nTrailer = kSignatureMarker.size() + kSignatureInfoSize;
    if (layout.nFileLength < kSignatureMarker.size()) {
        return ELayoutStatus::NoMarker;
    }
    std::string strTail(kSignatureMarker.size(), '\0');
    in.seekg(static_cast<std::streamoff>(layout.nFileLength - kSignatureMarker.size()));
    if (!in.read(strTail.data(), static_cast<std::streamsize>(strTail.size()))) {
        return ELayoutStatus::Unreadable;
    }
    if (strTail != kSignatureMarker) {
        return ELayoutStatus::NoMarker;
    }
    if (layout.nFileLength < nTrailer) {
        return ELayoutStatus::Malformed;
    }
    unsigned char info[kSignatureInfoSize];
    in.seekg(static_cast<std::streamoff>(layout.nFileLength - nTrailer));
    if (!in.read(reinterpret_cast<char*>(info), sizeof(info))) {
        return ELayoutStatus::Unreadable;
    }
    // algo, hash, id_type, signer_len, key_id_len, pad[3], be32 sig_len
    if (info[2] != kSignatureIdPkcs7 || info[0] != 0 || info[1] != 0 || info[3] != 0 || info[4] != 0 ||
        info[5] != 0 || info[6] != 0 || info[7] != 0) {
        return ELayoutStatus::Malformed;
    }
    layout.nSignatureLength = ReadBigEndian32(info + 8);
    if (layout.nSignatureLength > layout.nFileLength - nTrailer) {
        return ELayoutStatus::Malformed;
    }
    layout.nSignedLength = layout.nFileLength - nTrailer - layout.nSignatureLength;
    return ELayoutStatus::Found;
}

std::string BuildSignatureTrailer(uint32_t nSignatureLength) {
    std::string strTrailer(kSignatureInfoSize, '\0');
    strTrailer[2] = static_cast<char>(kSignatureIdPkcs7);
    strTrailer[8] = static_cast<char>((nSignatureLength >> 24) & 0xFF);
    strTrailer[9] = static_cast<char>((nSignatureLength >> 16) & 0xFF);
    strTrailer[10] = static_cast<char>((nSignatureLength >> 8) & 0xFF);
    strTrailer[11] = static_cast<char>(nSignatureLength & 0xFF);
    strTrailer += kSignatureMarker;
    return strTrailer;
}

std::string SignatureStatusMessage(uint32_t nStatus, const std::string& strPath) {
    switch (nStatus) {
        case SignatureVerified:
            return "The file \"" + strPath + "\" is signed and the signature was verified.";
        case SignatureNotSigned:
            return "The file \"" + strPath + "\" is not signed.";
        case SignatureNotTrusted:
            return "The signature is present, but not trusted.";
        default: {
            char szText[64];
            std::snprintf(szText, sizeof(szText), "Error is: 0x%x.", nStatus);
            return szText;
        }
    }
}

SSignatureCheck CheckEmbeddedSignature(const std::string& strPath, const STrustAnchor& anchor) {
    SSignatureCheck result;
    try {
        result = Check(strPath, anchor);
    } catch (...) {
        result = {};
        result.nStatus = SignatureCryptoFailure;
    }
    ERR_clear_error();
    result.strMessage = SignatureStatusMessage(result.nStatus, strPath);
    return result;
}

bool VerifyEmbeddedSignature(const std::string& strPath, const STrustAnchor& anchor, std::string* pMessage) {
    SSignatureCheck check = CheckEmbeddedSignature(strPath, anchor);
    char szStatus[16];
    std::snprintf(szStatus, sizeof(szStatus), "0x%x", check.nStatus);
    LOG(INFO) << " VerifyEmbeddedSignature result is " << szStatus << ", " << check.strMessage;
    if (!check.strDetail.empty()) {
        LOG(INFO) << " [Signature Detail]: " << check.strDetail;
    }
    if (pMessage != nullptr) {
        *pMessage = check.strMessage;
    }
    return check.Verified();
}

bio_st* OpenFileRangeBio(const std::string& strPath, uint64_t nLength) {
    const BIO_METHOD* pMethod = RangeMethod();
    if (pMethod == nullptr) {
        return nullptr;
    }
    auto pState = std::make_unique<SRangeState>();
    pState->in.open(strPath, std::ios::binary);
    if (!pState->in) {
        return nullptr;
    }
    pState->nLeft = nLength;
    BIO* pBio = BIO_new(pMethod);
    if (pBio == nullptr) {
        return nullptr;
    }
    BIO_set_data(pBio, pState.release());
    BIO_set_init(pBio, 1);
    return pBio;
}

bool FileRangeBioFailed(bio_st* pBio) {
    auto* pState = pBio ? static_cast<SRangeState*>(BIO_get_data(pBio)) : nullptr;
    return pState == nullptr || pState->bFailed;
}

}  // namespace FuntionImpl
