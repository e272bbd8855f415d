// Embedded signatures: what verifies, what fails and with which message, and re-signing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "SignFile.h"
#include "support/LogLines.h"
#include "support/TempDir.h"
#include "system/Signature.h"
#include "testca/TestCa.h"

namespace fs = std::filesystem;
using namespace FuntionImpl;

namespace {

// Checks signatures embedded at the end of a file, calling the signing and verifying functions
// directly in-process. One test CA is written once per suite and shared by every test, while each
// test gets its own directory and a fixed payload. SignedFile writes that payload and signs it in
// place; table-driven cases then damage chosen bytes, or swap bundles and pinned signer names, and
// expect a particular status and the installer's message for it. The remaining tests cover the
// exact message texts, unusable files and bundles, ignoring the system certificate store, logging,
// re-signing, refusing to sign, and certificate chains.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const fs::path& path, const std::string& strBytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << strBytes;
}

// Bytes that need several reads to hash, the same in every run.
std::string Payload(size_t nSize) {
    // A fixed seed makes the payload identical in every run and every test, so a byte offset such
    // as 1000 always hits the same content.
    std::mt19937 random(20240611);
    std::string strBytes(nSize, '\0');
    for (auto& c : strBytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return strBytes;
}

class SignatureTest : public ::testing::Test {
  protected:
    // The CA is created once per suite and shared by every test through s_pCa; a failure here
    // stops the suite before any test uses missing files.
    static void SetUpTestSuite() {
        s_pCa = std::make_unique<CTempDir>();
        std::string strError;
        ASSERT_TRUE(testca::WriteTestCa(s_pCa->Path().string(), &strError)) << strError;
    }
    static void TearDownTestSuite() { s_pCa.reset(); }

    static std::string Ca(const char* pFile) { return (s_pCa->Path() / pFile).string(); }
    // Builds a trust anchor from the bundle file's text, with an optional pinned signer name; an
    // empty name means any signer that chains to the bundle is accepted.
    static STrustAnchor Bundle(const char* pFile, const std::string& strPinned = "") {
        return {ReadAll(Ca(pFile)), strPinned};
    }

    // A payload file signed with the named key and certificate of the test CA.
    fs::path SignedFile(const char* pKey, const char* pCert, const std::string& strName = "setup.run") {
        // Always uses the same file name unless one is given, so each table case overwrites the
        // previous case's file with a freshly signed copy.
        fs::path file = m_dir / strName;
        WriteAll(file, m_strPayload);
        std::string strError;
        EXPECT_TRUE(signing::SignFileInPlace(file.string(), Ca(pKey), Ca(pCert), strError)) << strError;
        return file;
    }

    static std::unique_ptr<CTempDir> s_pCa;
    CTempDir m_dir;
    // 300 * 1024 + 17 = 307217 bytes; the odd tail keeps the length off any round block size.
    const std::string m_strPayload = Payload(300 * 1024 + 17);
};

std::unique_ptr<CTempDir> SignatureTest::s_pCa;

// Changes applied to a correctly signed file. The trailer is the last 12 + 28 bytes.
void FlipByte(std::string& bytes, size_t nAt) {
    bytes[nAt] = static_cast<char>(bytes[nAt] ^ 0x01);
}
constexpr size_t kTrailer = 12 + 28;
// Reads the 4-byte big-endian signature length that sits 8 bytes into the trailer. For example,
// the bytes 00 00 05 1A give 1306.
size_t SignatureLength(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - kTrailer + 8);
    return (size_t{p[0]} << 24) | (size_t{p[1]} << 16) | (size_t{p[2]} << 8) | p[3];
}

// Each case signs a fresh file, optionally damages it, and then expects both the status and the
// exact message SignatureStatusMessage gives for that status.
TEST_F(SignatureTest, OutcomesMapToTheirStatusAndMessage) {
    struct SCase {
        const char* pName;
        const char* pKey;
        const char* pCert;
        const char* pBundle;
        std::string strPinned;
        std::function<void(std::string&)> change;
        uint32_t nStatus;
    } cases[] = {
        {"intact", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "", nullptr,
         SignatureVerified},
        {"pinned signer", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile,
         testca::kSignerName, nullptr, SignatureVerified},
        {"other signer pinned", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile,
         "Someone Else", nullptr, SignatureNotTrusted},
        {"one changed byte early", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "",
         [](std::string& b) { FlipByte(b, 1000); }, SignatureContentMismatch},
        {"last signed byte changed", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "",
         [](std::string& b) { FlipByte(b, b.size() - kTrailer - SignatureLength(b) - 1); },
         SignatureContentMismatch},
        {"signature bytes cut short", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "",
         [](std::string& b) { b.erase(b.size() - kTrailer - 10, 10); }, SignatureBadSignatureData},
        {"signature longer than the file", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile,
         "", [](std::string& b) { b[b.size() - kTrailer + 8] = '\x7F'; }, SignatureMalformedBlock},
        {"not a PKCS#7 id type", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "",
         [](std::string& b) { b[b.size() - kTrailer + 2] = 1; }, SignatureMalformedBlock},
        {"garbage where the signature is", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile,
         "", [](std::string& b) { FlipByte(b, b.size() - kTrailer - SignatureLength(b)); },
         SignatureBadSignatureData},
        {"zero signature length", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "",
         [](std::string& b) { b.replace(b.size() - kTrailer + 8, 4, std::string(4, '\0')); },
         SignatureNotSigned},
        {"marker cut", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "",
         [](std::string& b) { b.resize(b.size() - 5); }, SignatureNotSigned},
        {"bytes appended after signing", testca::kSignerKeyFile, testca::kSignerCertFile, testca::kCaFile, "",
         [](std::string& b) { b += "tail"; }, SignatureNotSigned},
        {"CA outside the bundle", testca::kForeignKeyFile, testca::kForeignCertFile, testca::kCaFile, "",
         nullptr, SignatureNotTrusted},
        {"foreign CA's own bundle", testca::kForeignKeyFile, testca::kForeignCertFile, testca::kForeignCaFile,
         "", nullptr, SignatureVerified},
        {"expired signing certificate", testca::kExpiredKeyFile, testca::kExpiredCertFile, testca::kCaFile,
         "", nullptr, SignatureNotTrusted},
        {"revoked certificate, bundle with CRL", testca::kRevokedKeyFile, testca::kRevokedCertFile,
         testca::kCaWithCrlFile, "", nullptr, SignatureNotTrusted},
        {"revoked certificate, bundle without CRL", testca::kRevokedKeyFile, testca::kRevokedCertFile,
         testca::kCaFile, "", nullptr, SignatureVerified},
        {"good certificate, bundle with CRL", testca::kSignerKeyFile, testca::kSignerCertFile,
         testca::kCaWithCrlFile, "", nullptr, SignatureVerified},
        {"signer's own certificate as bundle", testca::kSignerKeyFile, testca::kSignerCertFile,
         testca::kSignerCertFile, "", nullptr, SignatureNotTrusted},
    };
    // The file layout is payload, signature bytes, then the trailer ending in the marker. The
    // "last signed byte" case therefore flips the index just before the signature, size - 40 -
    // length - 1, which is the payload's final byte at 307216. The 0x7F case sets the top length
    // byte, giving a length of at least 0x7F000000, far larger than the file. Appending "tail" or
    // cutting 5 bytes moves the marker off the end, so the file reads as unsigned.
    for (const auto& c : cases) {
        fs::path file = SignedFile(c.pKey, c.pCert);
        if (c.change) {
            std::string bytes = ReadAll(file);
            c.change(bytes);
            WriteAll(file, bytes);
        }
        // A revoked certificate still verifies against the bundle without a CRL, because
        // revocation is judged only from a CRL carried in the bundle.
        SSignatureCheck check = CheckEmbeddedSignature(file.string(), Bundle(c.pBundle, c.strPinned));
        EXPECT_EQ(check.nStatus, c.nStatus)
            << c.pName << ": " << check.strMessage << " / " << check.strDetail;
        EXPECT_EQ(check.strMessage, SignatureStatusMessage(c.nStatus, file.string())) << c.pName;
    }
}

TEST_F(SignatureTest, MessagesAreTheInstallersTexts) {
    // The path contains a space and must appear quoted verbatim; the untrusted message carries no
    // path at all.
    const std::string strPath = "/tmp/x y/setup.run";
    struct SCase {
        uint32_t nStatus;
        std::string strMessage;
    } cases[] = {
        {SignatureVerified, "The file \"/tmp/x y/setup.run\" is signed and the signature was verified."},
        {SignatureNotSigned, "The file \"/tmp/x y/setup.run\" is not signed."},
        {SignatureNotTrusted, "The signature is present, but not trusted."},
        {SignatureUnreadableFile, "Error is: 0x4b580001."},
        {SignatureMalformedBlock, "Error is: 0x4b580002."},
        {SignatureBadSignatureData, "Error is: 0x4b580003."},
        {SignatureContentMismatch, "Error is: 0x4b580004."},
        {SignatureBadTrustBundle, "Error is: 0x4b580005."},
        {SignatureCryptoFailure, "Error is: 0x4b580006."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SignatureStatusMessage(c.nStatus, strPath), c.strMessage);
    }
}

TEST_F(SignatureTest, UnsignedMissingFilesAndUnusableBundles) {
    const fs::path unsigned_ = m_dir / "plain.run";
    WriteAll(unsigned_, m_strPayload);
    const fs::path empty = m_dir / "empty.run";
    WriteAll(empty, "");
    const fs::path signedFile = SignedFile(testca::kSignerKeyFile, testca::kSignerCertFile);
    struct SCase {
        fs::path file;
        std::string strBundle;
        uint32_t nStatus;
    } cases[] = {
        {unsigned_, ReadAll(Ca(testca::kCaFile)), SignatureNotSigned},
        {empty, ReadAll(Ca(testca::kCaFile)), SignatureNotSigned},
        {m_dir / "missing.run", ReadAll(Ca(testca::kCaFile)), SignatureUnreadableFile},
        {m_dir.Path(), ReadAll(Ca(testca::kCaFile)), SignatureUnreadableFile},
        {signedFile, "", SignatureBadTrustBundle},
        {signedFile, "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n",
         SignatureBadTrustBundle},
        {signedFile, ReadAll(Ca(testca::kForeignCaFile)) + ReadAll(Ca(testca::kCaFile)), SignatureVerified},
    };
    // An empty file and a file without a marker both count as unsigned. A directory fails like a
    // missing file. An empty bundle, or a PEM block that is not base64, is an unusable bundle. A
    // bundle that concatenates two CAs verifies, because any certificate in it can anchor the
    // chain.
    for (const auto& c : cases) {
        EXPECT_EQ(CheckEmbeddedSignature(c.file.string(), {c.strBundle, ""}).nStatus, c.nStatus) << c.file;
    }
}

TEST_F(SignatureTest, TheSystemCertificateStoreIsNeverTrusted) {
    // OpenSSL's default store would be this file; a verifier that fell back on it would trust our CA.
    const std::string strOld = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
    ::setenv("SSL_CERT_FILE", Ca(testca::kCaFile).c_str(), 1);
    ::setenv("SSL_CERT_DIR", s_pCa->Path().c_str(), 1);
    // The file is signed while the environment points OpenSSL's default store at the test CA, and
    // it is checked only against the foreign bundle.
    fs::path file = SignedFile(testca::kSignerKeyFile, testca::kSignerCertFile);
    uint32_t nStatus = CheckEmbeddedSignature(file.string(), Bundle(testca::kForeignCaFile)).nStatus;
    // The environment is restored before the assertion, so a failing check does not leave the
    // variables set for the tests that follow.
    strOld.empty() ? ::unsetenv("SSL_CERT_FILE") : ::setenv("SSL_CERT_FILE", strOld.c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    EXPECT_EQ(nStatus, SignatureNotTrusted);
}

// CLogLines captures log output for the rest of the test; both the verified and the unsigned call
// must leave a line with the status in hex and the message.
TEST_F(SignatureTest, VerifyLogsTheStatusAndMessageAndAnswersTheOutcome) {
    fs::path good = SignedFile(testca::kSignerKeyFile, testca::kSignerCertFile, "good.run");
    fs::path plain = m_dir / "plain.run";
    WriteAll(plain, m_strPayload);
    CLogLines log;
    std::string strMessage;
    // The optional out-parameter receives the same message text that is logged.
    EXPECT_TRUE(VerifyEmbeddedSignature(good.string(), Bundle(testca::kCaFile), &strMessage));
    EXPECT_EQ(strMessage, "The file \"" + good.string() + "\" is signed and the signature was verified.");
    EXPECT_FALSE(VerifyEmbeddedSignature(plain.string(), Bundle(testca::kCaFile)));
    EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is 0x0, The file \"" + good.string() +
                             "\" is signed and the signature was verified."));
    EXPECT_TRUE(log.Contains(" VerifyEmbeddedSignature result is 0x800b0100, The file \"" + plain.string() +
                             "\" is not signed."));
}

// Signs three times in a row, so each later signing must strip the signature already present
// instead of signing over it.
TEST_F(SignatureTest, ReSigningReplacesTheSignature) {
    fs::path file = SignedFile(testca::kForeignKeyFile, testca::kForeignCertFile);
    std::string strError;
    ASSERT_TRUE(signing::SignFileInPlace(file.string(), Ca(testca::kSignerKeyFile),
                                         Ca(testca::kSignerCertFile), strError))
        << strError;
    ASSERT_TRUE(signing::SignFileInPlace(file.string(), Ca(testca::kSignerKeyFile),
                                         Ca(testca::kSignerCertFile), strError))
        << strError;
    const std::string bytes = ReadAll(file);
    // The marker is found only at the very end, so no earlier signature's trailer survived.
    EXPECT_EQ(bytes.find(kSignatureMarker), bytes.size() - kSignatureMarker.size());  // one marker only
    SSignatureLayout layout;
    ASSERT_EQ(ReadSignatureLayout(file.string(), layout), ELayoutStatus::Found);
    // The signed length covers exactly the original payload, which shows both old signatures were
    // removed before signing.
    EXPECT_EQ(bytes.substr(0, layout.nSignedLength), m_strPayload);
    EXPECT_EQ(CheckEmbeddedSignature(file.string(), Bundle(testca::kCaFile, testca::kSignerName)).nStatus,
              SignatureVerified);
    EXPECT_EQ(CheckEmbeddedSignature(file.string(), Bundle(testca::kForeignCaFile)).nStatus,
              SignatureNotTrusted);
}

// Each case must fail, report an error, and leave the file byte-for-byte as it was written.
TEST_F(SignatureTest, SigningRefusesWithoutTouchingTheFile) {
    const fs::path file = m_dir / "setup.run";
    // Twelve 0x01 bytes put 0x01010101 = 16843009 in the length field, far beyond the roughly 300
    // KiB file, so the existing signature is malformed and the file cannot be re-signed.
    std::string strMalformed = m_strPayload + std::string(12, '\x01') + std::string(kSignatureMarker);
    struct SCase {
        const char* pName;
        std::string strContent;
        std::string strKey, strCert;
    } cases[] = {
        {"key of another certificate", m_strPayload, Ca(testca::kForeignKeyFile),
         Ca(testca::kSignerCertFile)},
        {"no key file", m_strPayload, Ca("missing.pem"), Ca(testca::kSignerCertFile)},
        {"certificate file without certificate", m_strPayload, Ca(testca::kSignerKeyFile),
         Ca(testca::kSignerKeyFile)},
        {"malformed old signature", strMalformed, Ca(testca::kSignerKeyFile), Ca(testca::kSignerCertFile)},
    };
    for (const auto& c : cases) {
        WriteAll(file, c.strContent);
        std::string strError;
        EXPECT_FALSE(signing::SignFileInPlace(file.string(), c.strKey, c.strCert, strError)) << c.pName;
        EXPECT_FALSE(strError.empty()) << c.pName;
        EXPECT_EQ(ReadAll(file), c.strContent) << c.pName;
    }
}

TEST_F(SignatureTest, SignedCertificateChainIsCarriedForTheVerifier) {
    // A certificate file with a second certificate after the signer's: that one travels in the
    // signature and must not disturb the check.
    const fs::path chain = m_dir / "chain.pem";
    // Signer certificate first, CA certificate second; signing must still pick the signer's
    // certificate and verify with the signer's name pinned.
    WriteAll(chain, ReadAll(Ca(testca::kSignerCertFile)) + ReadAll(Ca(testca::kCaFile)));
    const fs::path file = m_dir / "setup.run";
    WriteAll(file, m_strPayload);
    std::string strError;
    ASSERT_TRUE(
        signing::SignFileInPlace(file.string(), Ca(testca::kSignerKeyFile), chain.string(), strError));
    EXPECT_EQ(CheckEmbeddedSignature(file.string(), Bundle(testca::kCaFile, testca::kSignerName)).nStatus,
              SignatureVerified);
}

}  // namespace
