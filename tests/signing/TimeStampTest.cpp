// Time-stamped signatures and the signer's purpose: a signature made while its certificate was
// valid outlives the certificate, only through a token that counts, and only code-signing
// certificates may sign.

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "SignFile.h"
#include "support/LogLines.h"
#include "support/TempDir.h"
#include "system/Signature.h"
#include "testca/TestCa.h"

namespace fs = std::filesystem;
using namespace FuntionImpl;

namespace {

// Tests time-stamp tokens and signer certificate purpose against the test CA, which is written
// once per suite. Signed signs a payload in place and, when a time-stamping authority's key and
// certificate are given, adds a token at the given time; without a time, the token's time lands
// near now, as the cases' checks expect. CheckEmbeddedSignature then reports a status, whether a
// token counted, the time the signature was judged at, and any note about a CRL. One test uses
// OpenSSL's CMS functions to move a token between two signatures, and another forges trailer
// lengths to check the length cap.
constexpr int64_t kDay = 24 * 60 * 60;

// Frees a decoded CMS structure through CMS_ContentInfo_free when its owning pointer goes away.
struct SCmsFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};
using CmsPtr = std::unique_ptr<CMS_ContentInfo, SCmsFree>;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const fs::path& path, const std::string& strBytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << strBytes;
}

class TimeStampTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pCa = std::make_unique<CTempDir>();
        std::string strError;
        ASSERT_TRUE(testca::WriteTestCa(s_pCa->Path().string(), &strError)) << strError;
    }
    static void TearDownTestSuite() { s_pCa.reset(); }

    static std::string Ca(const char* pFile) { return (s_pCa->Path() / pFile).string(); }
    static STrustAnchor Bundle() { return {ReadAll(Ca(testca::kCaFile)), ""}; }

    // The payload signed by the key and certificate, with a token of the authority when given.
    fs::path Signed(const std::string& strName, const std::string& strPayload, const char* pKey,
                    const char* pCert, const char* pTsaKey = nullptr, const char* pTsaCert = nullptr,
                    std::optional<int64_t> nTime = std::nullopt) {
        const fs::path file = m_dir / strName;
        WriteAll(file, strPayload);
        signing::STimeStampAuthority authority;
        // The authority is filled in only when a TSA key is given; otherwise a null pointer is
        // passed and the signature carries no token.
        if (pTsaKey != nullptr) {
            authority = {Ca(pTsaKey), Ca(pTsaCert), nTime};
        }
        std::string strError;
        EXPECT_TRUE(signing::SignFileInPlace(file.string(), Ca(pKey), Ca(pCert), strError,
                                             pTsaKey ? &authority : nullptr))
            << strError;
        return file;
    }

    static std::unique_ptr<CTempDir> s_pCa;
    CTempDir m_dir;
    // The current time is taken once per test, and every "near now" check below is made against
    // it.
    const int64_t m_nNow = static_cast<int64_t>(std::time(nullptr));
    // Inside the expired signer's validity, well away from both ends.
    const int64_t m_nWhileValid = m_nNow + (testca::kExpiredFromDays + testca::kExpiredToDays) / 2 * kDay;
};

std::unique_ptr<CTempDir> TimeStampTest::s_pCa;

TEST_F(TimeStampTest, AnExpiredSignerVerifiesOnlyThroughATokenThatCounts) {
    struct SCase {
        const char* pName;
        const char* pKey;
        const char* pCert;
        const char* pTsaKey;
        const char* pTsaCert;
        std::optional<int64_t> nTime;
        uint32_t nStatus;
        bool bTimeStamped;
    } cases[] = {
        {"expired, token made while valid", testca::kExpiredKeyFile, testca::kExpiredCertFile,
         testca::kTsaKeyFile, testca::kTsaCertFile, m_nWhileValid, SignatureVerified, true},
        {"expired, no token", testca::kExpiredKeyFile, testca::kExpiredCertFile, nullptr, nullptr,
         std::nullopt, SignatureNotTrusted, false},
        {"expired, token made after it expired", testca::kExpiredKeyFile, testca::kExpiredCertFile,
         testca::kTsaKeyFile, testca::kTsaCertFile, std::nullopt, SignatureNotTrusted, true},
        {"expired, token from an authority outside the bundle", testca::kExpiredKeyFile,
         testca::kExpiredCertFile, testca::kForeignTsaKeyFile, testca::kForeignTsaCertFile, m_nWhileValid,
         SignatureNotTrusted, false},
        {"valid signer with a token", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kTsaKeyFile,
         testca::kTsaCertFile, std::nullopt, SignatureVerified, true},
        {"valid signer, no token", testca::kSignerKeyFile, testca::kSignerCertFile, nullptr, nullptr,
         std::nullopt, SignatureVerified, false},
    };
    // Each case uses a payload that differs by name, so no two cases sign identical bytes.
    for (const auto& c : cases) {
        const fs::path file = Signed("setup.run", "payload of " + std::string(c.pName), c.pKey, c.pCert,
                                     c.pTsaKey, c.pTsaCert, c.nTime);
        const SSignatureCheck check = CheckEmbeddedSignature(file.string(), Bundle());
        EXPECT_EQ(check.nStatus, c.nStatus) << c.pName << ": " << check.strDetail;
        EXPECT_EQ(check.bTimeStamped, c.bTimeStamped) << c.pName << ": " << check.strDetail;
        // The judged time equals the token time only when a time was set and the token counted. A
        // rejected token, no token, or a token at the default time is judged within an hour of
        // m_nNow.
        if (c.bTimeStamped && c.nTime) {
            EXPECT_EQ(check.nJudgedAt, *c.nTime) << c.pName;
        } else {
            EXPECT_NEAR(static_cast<double>(check.nJudgedAt), static_cast<double>(m_nNow), 3600.0) << c.pName;
        }
    }
}

// A token is bound to the signature it was made for: moved onto another signature it is ignored.
TEST_F(TimeStampTest, ATokenOverOtherBytesDoesNotHelp) {
    const fs::path stamped =
        Signed("stamped.run", "the bytes the token was made for", testca::kExpiredKeyFile,
               testca::kExpiredCertFile, testca::kTsaKeyFile, testca::kTsaCertFile, m_nWhileValid);
    ASSERT_TRUE(CheckEmbeddedSignature(stamped.string(), Bundle()).Verified());
    const fs::path bare =
        Signed("bare.run", "other bytes", testca::kExpiredKeyFile, testca::kExpiredCertFile);

    // Graft the token attribute of the first signature onto the second one.
    auto cmsOf = [](const fs::path& file, std::string& strBytes, SSignatureLayout& layout) {
        // The CMS structure starts right after the signed bytes and is exactly nSignatureLength
        // bytes long.
        strBytes = ReadAll(file);
        EXPECT_EQ(ReadSignatureLayout(file.string(), layout), ELayoutStatus::Found);
        const auto* p = reinterpret_cast<const unsigned char*>(strBytes.data() + layout.nSignedLength);
        // d2i advances its local copy of the pointer, so the caller's strBytes is left untouched.
        return CmsPtr(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(layout.nSignatureLength)));
    };
    std::string strStamped, strBare;
    SSignatureLayout stampedLayout, bareLayout;
    auto pStamped = cmsOf(stamped, strStamped, stampedLayout);
    auto pBare = cmsOf(bare, strBare, bareLayout);
    ASSERT_TRUE(pStamped && pBare);
    CMS_SignerInfo* pFrom = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(pStamped.get()), 0);
    CMS_SignerInfo* pTo = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(pBare.get()), 0);
    // Finds the time-stamp token among the stamped signer's unsigned attributes; it must be
    // present for the graft to mean anything.
    const int nIndex = CMS_unsigned_get_attr_by_NID(pFrom, NID_id_smime_aa_timeStampToken, -1);
    ASSERT_GE(nIndex, 0);
    // CMS_unsigned_add1_attr copies the attribute onto the bare signer, so pStamped still owns the
    // original.
    ASSERT_EQ(CMS_unsigned_add1_attr(pTo, CMS_unsigned_get_attr(pFrom, nIndex)), 1);
    // i2d allocates pDer when it is passed as null, so the buffer must be released with
    // OPENSSL_free once it has been copied.
    unsigned char* pDer = nullptr;
    const int nDer = i2d_CMS_ContentInfo(pBare.get(), &pDer);
    ASSERT_GT(nDer, 0);
    const std::string strDer(reinterpret_cast<char*>(pDer), static_cast<size_t>(nDer));
    OPENSSL_free(pDer);
    // Rebuilds the file as the bare payload, the re-encoded signature and a trailer carrying the
    // new length, so the file layout stays valid and only the token is foreign.
    WriteAll(bare, strBare.substr(0, bareLayout.nSignedLength) + strDer +
                       BuildSignatureTrailer(static_cast<uint32_t>(strDer.size())));

    const SSignatureCheck check = CheckEmbeddedSignature(bare.string(), Bundle());
    // The token was made over the other signature, so it is refused. The file is then not reported
    // as time-stamped, and the expired signer fails.
    EXPECT_EQ(check.nStatus, SignatureNotTrusted) << check.strDetail;
    EXPECT_FALSE(check.bTimeStamped);
    EXPECT_NE(check.strDetail.find("time-stamp token not accepted"), std::string::npos) << check.strDetail;
}

TEST_F(TimeStampTest, OnlyCodeSigningCertificatesMaySign) {
    const fs::path file = Signed("setup.run", "payload", testca::kTlsKeyFile, testca::kTlsCertFile);
    const SSignatureCheck check = CheckEmbeddedSignature(file.string(), Bundle());
    EXPECT_EQ(check.nStatus, SignatureNotTrusted);
    EXPECT_NE(check.strDetail.find("not a code-signing certificate"), std::string::npos) << check.strDetail;
    // A time-stamping authority is no signer of installers either.
    const fs::path stamped = Signed("tsa.run", "payload", testca::kTsaKeyFile, testca::kTsaCertFile);
    // A signature made with the time-stamping authority's own key is refused as well.
    EXPECT_EQ(CheckEmbeddedSignature(stamped.string(), Bundle()).nStatus, SignatureNotTrusted);
}

TEST_F(TimeStampTest, TheLogNamesTheTimeStampThatWasUsed) {
    const fs::path file = Signed("setup.run", "payload", testca::kExpiredKeyFile, testca::kExpiredCertFile,
                                 testca::kTsaKeyFile, testca::kTsaCertFile, m_nWhileValid);
    CLogLines log;
    EXPECT_TRUE(VerifyEmbeddedSignature(file.string(), Bundle()));
    // The log names the token time in the same UTC text form used elsewhere.
    EXPECT_TRUE(log.Contains(" [Signature Time-Stamp]: " + UtcTimeText(m_nWhileValid)));
}

// The bundle's CRL was issued a day ago and is next updated in 30 days: it speaks for the times
// between, and only there does it decide about revocation.
TEST_F(TimeStampTest, ABundleCrlJudgesOnlyTheTimesItCovers) {
    // Every case here carries a token; what varies is whether the token time falls between the
    // CRL's issue time and its next update.
    const STrustAnchor withCrl{ReadAll(Ca(testca::kCaWithCrlFile)), ""};
    struct SCase {
        const char* pName;
        const char* pKey;
        const char* pCert;
        int64_t nTime;
        uint32_t nStatus;
        bool bCrlLeftOut;
    } cases[] = {
        {"token before the CRL was issued", testca::kExpiredKeyFile, testca::kExpiredCertFile, m_nWhileValid,
         SignatureVerified, true},
        {"token inside the CRL's period, signer not revoked", testca::kSignerKeyFile, testca::kSignerCertFile,
         m_nNow, SignatureVerified, false},
        {"token inside the CRL's period, signer revoked", testca::kRevokedKeyFile, testca::kRevokedCertFile,
         m_nNow, SignatureNotTrusted, false},
        {"token after the CRL's next update", testca::kSignerKeyFile, testca::kSignerCertFile,
         m_nNow + 40 * kDay, SignatureVerified, true},
    };
    for (const auto& c : cases) {
        const fs::path file = Signed("setup.run", "payload of " + std::string(c.pName), c.pKey, c.pCert,
                                     testca::kTsaKeyFile, testca::kTsaCertFile, c.nTime);
        CLogLines log;
        // Both entry points are called: the boolean from VerifyEmbeddedSignature must match
        // whether the status is verified, and its log must hold the CRL line.
        const bool bVerified = VerifyEmbeddedSignature(file.string(), withCrl);
        const SSignatureCheck check = CheckEmbeddedSignature(file.string(), withCrl);
        EXPECT_EQ(check.nStatus, c.nStatus) << c.pName << ": " << check.strDetail;
        EXPECT_EQ(bVerified, c.nStatus == SignatureVerified) << c.pName;
        EXPECT_TRUE(check.bTimeStamped) << c.pName << ": " << check.strDetail;
        EXPECT_EQ(check.nJudgedAt, c.nTime) << c.pName;
        // A non-empty CRL note, and the matching log line, appear only when the token time lies
        // outside the CRL's window, for example 40 days ahead against a next update 30 days away.
        EXPECT_EQ(!check.strCrlNote.empty(), c.bCrlLeftOut) << c.pName << ": " << check.strCrlNote;
        EXPECT_EQ(
            log.Contains(" [Signature CRL]: CRL of \"" + std::string(testca::kCaName) + "\" does not cover " +
                         UtcTimeText(c.nTime) + ": revocation not checked by it"),
            c.bCrlLeftOut)
            << c.pName;
    }
}

// The length in the trailer is believed only up to the cap: a forged one is refused before any of
// the bytes it names are read.
TEST_F(TimeStampTest, TheSignatureLengthIsCappedBeforeAnythingIsRead) {
    struct SCase {
        const char* pName;
        uint32_t nLength;
        ELayoutStatus eLayout;
    } cases[] = {
        {"at the cap", kMaxSignatureLength, ELayoutStatus::Found},
        {"one past the cap", kMaxSignatureLength + 1, ELayoutStatus::Malformed},
        {"two GiB", 0x80000000u, ELayoutStatus::Malformed},
    };
    for (const auto& c : cases) {
        // Enough bytes in front (a hole, so nothing is stored) that the length fits the file.
        const fs::path file = m_dir / "forged.run";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            // Seeking past the end leaves a hole of nLength + 4096 bytes and then appends the
            // trailer, so the named signature bytes lie inside the file.
            out.seekp(static_cast<std::streamoff>(c.nLength) + 4096);
            out << BuildSignatureTrailer(c.nLength);
        }
        SSignatureLayout layout;
        EXPECT_EQ(ReadSignatureLayout(file.string(), layout), c.eLayout) << c.pName;
        // The check is made only for the malformed cases; at the cap the layout is accepted, but
        // the hole holds no real signature.
        if (c.eLayout == ELayoutStatus::Malformed) {
            EXPECT_EQ(CheckEmbeddedSignature(file.string(), Bundle()).nStatus, SignatureMalformedBlock)
                << c.pName;
        }
    }
    // A length past the cap and past the file: malformed all the same.
    const fs::path small = m_dir / "small.run";
    // A seven-byte payload with a length of 0xFFFFFFF0 is both over the cap and larger than the
    // file, and either one makes it malformed.
    WriteAll(small, "payload" + BuildSignatureTrailer(0xFFFFFFF0u));
    EXPECT_EQ(CheckEmbeddedSignature(small.string(), Bundle()).nStatus, SignatureMalformedBlock);
}

}  // namespace
