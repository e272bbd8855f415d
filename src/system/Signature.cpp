/*
 * Verifies a detached CMS signature appended to a file. The file is laid out as signed bytes, then
 * DER signature, then a fixed info block, then a marker. ReadSignatureLayout finds the lengths.
 * Check streams the signed range through a custom BIO into CMS_verify, against a store built from
 * the PEM trust bundle. It then judges each signer's key usage, its chain (at its time-stamp's
 * time when a token verifies) and an optional pinned common name. CheckEmbeddedSignature wraps
 * Check, clears OpenSSL's error queue and adds the message. VerifyEmbeddedSignature logs the
 * outcome and returns the verdict. BuildSignatureTrailer writes the trailer the reader parses.
 */
#include "system/Signature.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "log/Logging.h"

namespace FuntionImpl {
namespace {

// Adapts an OpenSSL free function into a unique_ptr deleter, so every early return in Check
// releases what it built.
template <typename T, void (*Free)(T*)>
struct SFreeWith {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, SFreeWith<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, SFreeWith<CMS_ContentInfo, CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, SFreeWith<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, SFreeWith<X509_STORE_CTX, X509_STORE_CTX_free>>;

// Frees each certificate as well as the stack, matching the owned references that CMS_get1_certs
// returns.
void FreeCertStack(STACK_OF(X509) * p) {
    sk_X509_pop_free(p, X509_free);
}
void FreeInfoStack(STACK_OF(X509_INFO) * p) {
    sk_X509_INFO_pop_free(p, X509_INFO_free);
}
using CertStackPtr = std::unique_ptr<STACK_OF(X509), SFreeWith<STACK_OF(X509), FreeCertStack>>;
using InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), SFreeWith<STACK_OF(X509_INFO), FreeInfoStack>>;

// ---- the file-range source ----

struct SRangeState {
    // The stream is read from the file's start. nLeft is how many signed bytes are still to hand
    // out, and bFailed records that the file ended sooner.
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
    // Never serves past nLeft, so CMS sees only the signed bytes and never the signature or
    // trailer.
    size_t nWant = static_cast<size_t>(std::min<uint64_t>(nSize, pState->nLeft));
    pState->in.read(pOut, static_cast<std::streamsize>(nWant));
    size_t nGot = static_cast<size_t>(pState->in.gcount());
    // A short read marks failure and zeroes nLeft, but still returns the bytes it got. For
    // example, with nLeft 10 and 6 bytes left in the file, this call returns 6 and the next
    // returns 0.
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
            // EOF is reported once the signed range is exhausted, which makes the reader stop at
            // nSignedLength.
            return pState == nullptr || pState->nLeft == 0 ? 1 : 0;
        case BIO_CTRL_FLUSH:
            return 1;
        default:
            return 0;
    }
}

int RangeDestroy(BIO* pBio) {
    // The BIO owns the state from OpenFileRangeBio on, so freeing the BIO deletes it here.
    delete static_cast<SRangeState*>(BIO_get_data(pBio));
    BIO_set_data(pBio, nullptr);
    BIO_set_init(pBio, 0);
    return 1;
}

const BIO_METHOD* RangeMethod() {
    // Built once, on the first call, by a static initialiser and kept for the process. It is null
    // when BIO_meth_new fails, and OpenFileRangeBio then reports failure.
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
    // For example, bytes 00 00 01 2C give 300.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

std::string CommonNameOf(X509* pCert) {
    X509_NAME* pName = X509_get_subject_name(pCert);
    // Only the first common-name entry counts. The result is empty when there is none or UTF-8
    // conversion fails.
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

std::string IssuerNameOf(X509_CRL* pCrl) {
    X509_NAME* pName = X509_CRL_get_issuer(pCrl);
    int nIndex = pName ? X509_NAME_get_index_by_NID(pName, NID_commonName, -1) : -1;
    ASN1_STRING* pText = nIndex >= 0 ? X509_NAME_ENTRY_get_data(X509_NAME_get_entry(pName, nIndex)) : nullptr;
    unsigned char* pUtf8 = nullptr;
    const int nLen = pText ? ASN1_STRING_to_UTF8(&pUtf8, pText) : -1;
    if (nLen < 0) {
        // "?" stands in for an issuer without a readable common name in the skipped-CRL note.
        return "?";
    }
    std::string strName(reinterpret_cast<char*>(pUtf8), static_cast<size_t>(nLen));
    OPENSSL_free(pUtf8);
    return strName;
}

// Whether a CRL speaks for the time: issued at or before it, and not past its next update.
bool CrlCovers(X509_CRL* pCrl, time_t tAt) {
    const ASN1_TIME* pLast = X509_CRL_get0_lastUpdate(pCrl);
    const ASN1_TIME* pNext = X509_CRL_get0_nextUpdate(pCrl);
    // X509_cmp_time gives -1 for earlier and 1 for later. For example, with lastUpdate Jan 1,
    // nextUpdate Jan 8 and tAt Jan 10, the CRL is left out.
    return pLast != nullptr && X509_cmp_time(pLast, &tAt) == -1 &&
           (pNext == nullptr || X509_cmp_time(pNext, &tAt) == 1);
}

// Builds the store of the bundle's certificates for a judgement at tAt, with the CRLs that cover
// that time; one that does not is left out of this judgement (a CRL speaks only for its own
// period), and pSkipped says so. Null when the bundle holds no certificate.
StorePtr LoadTrustStore(const std::string& strBundlePem, time_t tAt, std::string* pSkipped = nullptr) {
    BioPtr pBio(BIO_new_mem_buf(strBundlePem.data(), static_cast<int>(strBundlePem.size())));
    if (!pBio) {
        return nullptr;
    }
    // One read collects both the certificates and the CRLs of the bundle.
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
        // An entry may carry a certificate, a CRL or both. A certificate is counted only when the
        // store accepts it.
        if (pInfo->x509 != nullptr && X509_STORE_add_cert(pStore.get(), pInfo->x509) == 1) {
            ++nCerts;
        }
        if (pInfo->crl == nullptr) {
            continue;
        }
        if (!CrlCovers(pInfo->crl, tAt)) {
            if (pSkipped != nullptr) {
                *pSkipped += (pSkipped->empty() ? "" : "; ") + std::string("CRL of \"") +
                             IssuerNameOf(pInfo->crl) + "\" does not cover " +
                             UtcTimeText(static_cast<int64_t>(tAt)) + ": revocation not checked by it";
            }
            continue;
        }
        if (X509_STORE_add_crl(pStore.get(), pInfo->crl) == 1) {
            ++nCrls;
        }
    }
    if (nCerts == 0) {
        return nullptr;
    }
    // Revocation checking for the whole chain is switched on only when a covering CRL was added.
    // Without one, chains are verified without revocation checks.
    if (nCrls > 0) {
        X509_STORE_set_flags(pStore.get(), X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    }
    return pStore;
}

// Why the certificate may not sign code; empty when it may.
std::string CodeSigningProblem(X509* pCert) {
    const uint32_t nFlags = X509_get_extension_flags(pCert);
    // Each test applies only when its extension is present. A certificate with no
    // extended-key-usage extension passes the first test.
    if ((nFlags & EXFLAG_XKUSAGE) != 0 && (X509_get_extended_key_usage(pCert) & XKU_CODE_SIGN) == 0) {
        return "signer \"" + CommonNameOf(pCert) + "\" is not a code-signing certificate";
    }
    if ((nFlags & EXFLAG_KUSAGE) != 0 && (X509_get_key_usage(pCert) & KU_DIGITAL_SIGNATURE) == 0) {
        return "signer \"" + CommonNameOf(pCert) + "\" may not make digital signatures";
    }
    return {};
}

// The time of the signer's time-stamp token when there is one that verifies against the bundle
// and covers this signer's signature value; strDetail says why a token present did not count.
std::optional<time_t> TimeStampOf(CMS_SignerInfo* pSignerInfo, X509_STORE* pStore, std::string& strDetail) {
    const int nIndex = CMS_unsigned_get_attr_by_NID(pSignerInfo, NID_id_smime_aa_timeStampToken, -1);
    // No token is not an error: strDetail stays empty and the caller judges at the current time.
    if (nIndex < 0) {
        return std::nullopt;
    }
    X509_ATTRIBUTE* pAttribute = CMS_unsigned_get_attr(pSignerInfo, nIndex);
    ASN1_TYPE* pType = pAttribute ? X509_ATTRIBUTE_get0_type(pAttribute, 0) : nullptr;
    ASN1_OCTET_STRING* pValue = CMS_SignerInfo_get0_signature(pSignerInfo);
    if (pType == nullptr || pType->type != V_ASN1_SEQUENCE || pValue == nullptr) {
        strDetail = "time-stamp token malformed";
        return std::nullopt;
    }
    const unsigned char* pDer = pType->value.sequence->data;
    std::unique_ptr<PKCS7, SFreeWith<PKCS7, PKCS7_free>> pToken(
        d2i_PKCS7(nullptr, &pDer, pType->value.sequence->length));
    std::unique_ptr<TS_VERIFY_CTX, SFreeWith<TS_VERIFY_CTX, TS_VERIFY_CTX_free>> pCtx(TS_VERIFY_CTX_new());
    BIO* pData = BIO_new_mem_buf(pValue->data, pValue->length);
    // The up-ref gives the context its own store reference, which TS_VERIFY_CTX_free later drops,
    // so the caller's store survives. pData is freed here because the context does not own it yet.
    if (!pToken || !pCtx || pData == nullptr || X509_STORE_up_ref(pStore) != 1) {
        BIO_free(pData);
        strDetail = "time-stamp token malformed";
        return std::nullopt;
    }
    // The context owns the store reference and the data from here on.
    TS_VERIFY_CTX_set_store(pCtx.get(), pStore);
    TS_VERIFY_CTX_set_data(pCtx.get(), pData);
    // TS_VFY_DATA checks the token's imprint against this signer's signature value, which was
    // given as the data. This ties the token to this signature.
    TS_VERIFY_CTX_set_flags(pCtx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_token(pCtx.get(), pToken.get()) != 1) {
        char szReason[256];
        ERR_error_string_n(ERR_peek_last_error(), szReason, sizeof(szReason));
        strDetail = std::string("time-stamp token not accepted: ") + szReason;
        return std::nullopt;
    }
    std::unique_ptr<TS_TST_INFO, SFreeWith<TS_TST_INFO, TS_TST_INFO_free>> pInfo(
        PKCS7_to_TS_TST_INFO(pToken.get()));
    const ASN1_GENERALIZEDTIME* pTime = pInfo ? TS_TST_INFO_get_time(pInfo.get()) : nullptr;
    std::tm tm{};
    if (pTime == nullptr || ASN1_TIME_to_tm(pTime, &tm) != 1) {
        strDetail = "time-stamp token has no usable time";
        return std::nullopt;
    }
    // timegm reads the token's broken-down time as UTC.
    return timegm(&tm);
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
    // A zero-length signature block counts as unsigned.
    if (layout.nSignatureLength == 0) {
        result.nStatus = SignatureNotSigned;
        return result;
    }

    std::vector<unsigned char> vecDer(layout.nSignatureLength);
    {
        std::ifstream in(strPath, std::ios::binary);
        // The DER signature starts right where the signed bytes end.
        in.seekg(static_cast<std::streamoff>(layout.nSignedLength));
        in.read(reinterpret_cast<char*>(vecDer.data()), static_cast<std::streamsize>(vecDer.size()));
        if (!in || static_cast<size_t>(in.gcount()) != vecDer.size()) {
            result.nStatus = SignatureUnreadableFile;
            return result;
        }
    }
    const unsigned char* pDer = vecDer.data();
    CmsPtr pCms(d2i_CMS_ContentInfo(nullptr, &pDer, static_cast<long>(vecDer.size())));
    // The parse is rejected when it leaves bytes unconsumed, is not SignedData, or carries its own
    // content. For example, 1000 bytes of which the parse uses 990 count as bad data.
    if (!pCms || pDer != vecDer.data() + vecDer.size() ||
        OBJ_obj2nid(CMS_get0_type(pCms.get())) != NID_pkcs7_signed || CMS_is_detached(pCms.get()) != 1) {
        result.nStatus = SignatureBadSignatureData;
        return result;
    }

    // Content and time-stamp tokens are judged now; each signer's chain at its own time below.
    const time_t tNow = std::time(nullptr);
    // This store, built for now, serves CMS_verify and the time-stamp tokens.
    StorePtr pStore = LoadTrustStore(anchor.strBundlePem, tNow);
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
    // The queue is emptied first, so ERR_peek_last_error below reports this verify's reason.
    ERR_clear_error();
    // CMS_BINARY hashes the bytes unchanged. CMS_NO_SIGNER_CERT_VERIFY leaves chain checks to the
    // per-signer loop, which can use a time-stamp's time.
    if (CMS_verify(pCms.get(), nullptr, pStore.get(), pContent.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        // A short file range shows up as a content failure, so it is told apart and reported as
        // unreadable.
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

    // Then each signer's purpose and chain to the bundle, at its time-stamp's time when it has one.
    CertStackPtr pCarried(CMS_get1_certs(pCms.get()));
    STACK_OF(CMS_SignerInfo)* pInfos = CMS_get0_SignerInfos(pCms.get());
    if (pInfos == nullptr || sk_CMS_SignerInfo_num(pInfos) == 0) {
        result.nStatus = SignatureBadSignatureData;
        return result;
    }
    for (int i = 0; i < sk_CMS_SignerInfo_num(pInfos); ++i) {
        CMS_SignerInfo* pInfo = sk_CMS_SignerInfo_value(pInfos, i);
        X509* pSigner = nullptr;
        CMS_SignerInfo_get0_algs(pInfo, nullptr, &pSigner, nullptr, nullptr);
        if (pSigner == nullptr) {
            result.nStatus = SignatureBadSignatureData;
            return result;
        }
        if (std::string strProblem = CodeSigningProblem(pSigner); !strProblem.empty()) {
            result.nStatus = SignatureNotTrusted;
            result.strDetail = strProblem;
            return result;
        }
        std::string strTokenDetail;
        const std::optional<time_t> stamped = TimeStampOf(pInfo, pStore.get(), strTokenDetail);
        // A rejected token leaves errors in the queue; they are cleared so they do not leak into
        // later reporting.
        ERR_clear_error();
        const time_t tJudged = stamped ? *stamped : tNow;
        std::string strSkipped;
        // The store is rebuilt per signer so that the CRLs fit that signer's judged time. Notes
        // about skipped CRLs from all signers accumulate in strCrlNote.
        StorePtr pJudgeStore = LoadTrustStore(anchor.strBundlePem, tJudged, &strSkipped);
        if (!strSkipped.empty()) {
            result.strCrlNote += (result.strCrlNote.empty() ? "" : "; ") + strSkipped;
        }
        StoreCtxPtr pCtx(X509_STORE_CTX_new());
        if (!pJudgeStore || !pCtx ||
            X509_STORE_CTX_init(pCtx.get(), pJudgeStore.get(), pSigner, pCarried.get()) != 1) {
            result.nStatus = SignatureCryptoFailure;
            return result;
        }
        // These fields are overwritten for each signer, so after the loop they describe the last
        // signer checked.
        result.bTimeStamped = stamped.has_value();
        result.nJudgedAt = static_cast<int64_t>(tJudged);
        if (stamped) {
            // Without a stamp, no time is set and the verification uses the current time.
            X509_STORE_CTX_set_time(pCtx.get(), 0, *stamped);
        }
        if (X509_verify_cert(pCtx.get()) != 1) {
            result.nStatus = SignatureNotTrusted;
            result.strDetail = X509_verify_cert_error_string(X509_STORE_CTX_get_error(pCtx.get()));
            // The token's reason is appended, for example to explain why an expired signer was
            // judged at the current time.
            if (!strTokenDetail.empty()) {
                result.strDetail += " (" + strTokenDetail + ")";
            }
            return result;
        }
        // An empty pin accepts any signer whose chain verified; otherwise the common name must
        // match exactly.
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
    // The marker is checked before the trailer length, so a short unsigned file reads as NoMarker
    // while a marked but too-short file is Malformed.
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
    // The second bound keeps the subtraction below from wrapping. For example, a 1000-byte file
    // with trailer T and length L leaves 1000 − T − L signed bytes.
    if (layout.nSignatureLength > kMaxSignatureLength ||
        layout.nSignatureLength > layout.nFileLength - nTrailer) {
        return ELayoutStatus::Malformed;
    }
    layout.nSignedLength = layout.nFileLength - nTrailer - layout.nSignatureLength;
    return ELayoutStatus::Found;
}

std::string BuildSignatureTrailer(uint32_t nSignatureLength) {
    // Sets only the id and the length bytes, with zeros elsewhere, then the marker: exactly what
    // ReadSignatureLayout accepts. It is appended right after the signature.
    std::string strTrailer(kSignatureInfoSize, '\0');
    strTrailer[2] = static_cast<char>(kSignatureIdPkcs7);
    strTrailer[8] = static_cast<char>((nSignatureLength >> 24) & 0xFF);
    strTrailer[9] = static_cast<char>((nSignatureLength >> 16) & 0xFF);
    strTrailer[10] = static_cast<char>((nSignatureLength >> 8) & 0xFF);
    strTrailer[11] = static_cast<char>(nSignatureLength & 0xFF);
    strTrailer += kSignatureMarker;
    return strTrailer;
}

std::string UtcTimeText(int64_t nSeconds) {
    const time_t t = static_cast<time_t>(nSeconds);
    std::tm tm{};
    // gmtime_r keeps this UTC and reentrant. For example, 0 gives "1970-01-01T00:00:00Z".
    gmtime_r(&t, &tm);
    char sz[32];
    std::strftime(sz, sizeof(sz), "%Y-%m-%dT%H:%M:%SZ", &tm);
    return sz;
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
            // Any other status prints in hex, for example "Error is: 0x5.", without the path.
            std::snprintf(szText, sizeof(szText), "Error is: 0x%x.", nStatus);
            return szText;
        }
    }
}

SSignatureCheck CheckEmbeddedSignature(const std::string& strPath, const STrustAnchor& anchor) {
    SSignatureCheck result;
    try {
        // An exception escaping Check resets every field and reports a crypto failure.
        result = Check(strPath, anchor);
    } catch (...) {
        result = {};
        result.nStatus = SignatureCryptoFailure;
    }
    // Cleared after every check, so no OpenSSL error from this file reaches the next caller.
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
    if (check.bTimeStamped) {
        LOG(INFO) << " [Signature Time-Stamp]: " << UtcTimeText(check.nJudgedAt);
    }
    if (!check.strCrlNote.empty()) {
        LOG(INFO) << " [Signature CRL]: " << check.strCrlNote;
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
    // The unique_ptr deletes the state on each failure before BIO_new succeeds.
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
    // From here the BIO owns the state, and RangeDestroy frees it.
    BIO_set_data(pBio, pState.release());
    BIO_set_init(pBio, 1);
    return pBio;
}

bool FileRangeBioFailed(bio_st* pBio) {
    auto* pState = pBio ? static_cast<SRangeState*>(BIO_get_data(pBio)) : nullptr;
    // A null BIO or missing state counts as failed.
    return pState == nullptr || pState->bFailed;
}

}  // namespace FuntionImpl
