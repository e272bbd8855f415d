// The signature check on what a server may send: a file signed by a test CA, with a time-stamp
// token, whose signature, token and trailer are edited (or a file of the input's bytes alone).
// Every outcome is one of the check's statuses; an edit of the signed bytes never verifies.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "FuzzCommon.h"
#include "SignFile.h"
#include "system/Signature.h"
#include "testca/TestCa.h"

namespace {

std::string g_strFolder;
std::string g_strSigned;  // the signed file's bytes
uint64_t g_nSignedLength = 0;
FuntionImpl::STrustAnchor g_anchor;

std::string ReadAll(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAllTo(const std::string& strPath, const std::string& strBytes) {
    std::ofstream out(strPath, std::ios::binary | std::ios::trunc);
    out << strBytes;
}

bool KnownStatus(uint32_t nStatus) {
    using namespace FuntionImpl;
    switch (nStatus) {
        case SignatureVerified:
        case SignatureNotSigned:
        case SignatureNotTrusted:
        case SignatureUnreadableFile:
        case SignatureMalformedBlock:
        case SignatureBadSignatureData:
        case SignatureContentMismatch:
        case SignatureBadTrustBundle:
        case SignatureCryptoFailure:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    QuietLog();
    char szFolder[] = "/tmp/kestrix-fuzz-signature-XXXXXX";
    FUZZ_CHECK(mkdtemp(szFolder) != nullptr);
    g_strFolder = szFolder;
    std::string strError;
    FUZZ_CHECK(testca::WriteTestCa(g_strFolder, &strError));
    const std::string strFile = g_strFolder + "/setup.run";
    WriteAllTo(strFile, "#!/bin/sh\necho installed\n");
    const signing::STimeStampAuthority authority{g_strFolder + "/" + testca::kTsaKeyFile,
                                                 g_strFolder + "/" + testca::kTsaCertFile, std::nullopt};
    FUZZ_CHECK(signing::SignFileInPlace(strFile, g_strFolder + "/" + testca::kSignerKeyFile,
                                        g_strFolder + "/" + testca::kSignerCertFile, strError, &authority));
    g_strSigned = ReadAll(strFile);
    FuntionImpl::SSignatureLayout layout;
    FUZZ_CHECK(FuntionImpl::ReadSignatureLayout(strFile, layout) == FuntionImpl::ELayoutStatus::Found);
    g_nSignedLength = layout.nSignedLength;
    g_anchor.strBundlePem = ReadAll(g_strFolder + "/" + testca::kCaWithCrlFile);
    FUZZ_CHECK(FuntionImpl::CheckEmbeddedSignature(strFile, g_anchor).Verified());
    return 0;
}

// Input: a shape byte, then either the whole file (shape bit 0) or edits of three bytes each: an
// offset (16 bits, into the signature and trailer) and the byte to put there. Shape bits 1-7 cut
// that many bytes times 7 off the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1)
        return 0;
    std::string strFile;
    bool bSignedBytesKept = false;
    if (pData[0] & 1) {
        strFile = AsText(pData + 1, nSize - 1);
    } else {
        strFile = g_strSigned;
        const size_t nTail = strFile.size() - g_nSignedLength;
        for (size_t i = 1; i + 2 < nSize; i += 3) {
            const size_t nOffset = (static_cast<size_t>(pData[i]) << 8 | pData[i + 1]) % nTail;
            strFile[g_nSignedLength + nOffset] = static_cast<char>(pData[i + 2]);
        }
        const size_t nCut = std::min<size_t>((pData[0] >> 1) * 7u, nTail);
        strFile.resize(strFile.size() - nCut);
        bSignedBytesKept = true;
    }
    const std::string strPath = g_strFolder + "/input.run";
    WriteAllTo(strPath, strFile);
    const FuntionImpl::SSignatureCheck check = FuntionImpl::CheckEmbeddedSignature(strPath, g_anchor);
    FUZZ_CHECK(KnownStatus(check.nStatus));
    if (check.Verified() && bSignedBytesKept) {
        // Whatever was edited, the bytes that verified are the ones that were signed.
        FuntionImpl::SSignatureLayout layout;
        FUZZ_CHECK(FuntionImpl::ReadSignatureLayout(strPath, layout) == FuntionImpl::ELayoutStatus::Found);
        FUZZ_CHECK(layout.nSignedLength == g_nSignedLength);
    }
    return 0;
}
