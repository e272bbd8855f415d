// The digest check of a downloaded file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "download/DownLoadImpl.h"
#include "download/RunningDigest.h"
#include "log/Logging.h"

namespace {

constexpr size_t kReadBlock = 1048576;

// Each byte becomes two lowercase hex digits, high nibble first, so the byte 0xa3 gives "a3".
std::string ToHex(const unsigned char* p, unsigned n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string str;
    str.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
        str += kDigits[p[i] >> 4];
        str += kDigits[p[i] & 15];
    }
    return str;
}

// Digests the file from nOffset to its end into ctx; the hex digest, or "" when it cannot end.
std::string FinishDigest(EVP_MD_CTX* pCtx, int nFd, int64_t nOffset) {
    if (nFd >= 0) {
        // Only advice to the kernel, and its result is not checked.
        posix_fadvise(nFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
        for (;;) {
            // pread reads at an explicit offset without moving the descriptor's position. End of
            // file or a read error other than EINTR ends the loop, and the digest then finishes on
            // what was read so far.
            ssize_t n = pread(nFd, buffer.get(), kReadBlock, static_cast<off_t>(nOffset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            EVP_DigestUpdate(pCtx, buffer.get(), static_cast<size_t>(n));
            nOffset += n;
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned nLength = 0;
    if (EVP_DigestFinal_ex(pCtx, digest, &nLength) != 1)
        return {};
    return ToHex(digest, nLength);
}

// The MD5 of the file; bUseDownload takes up the digest its download left, when the file is still
// the one that download wrote.
std::string DigestOf(const std::string& strPath, bool bUseDownload) {
    int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    download::SDigestState state;
    // If the saved state is not asked for or cannot be taken, a fresh MD5 context starts at offset
    // 0 and the whole file is read.
    if (!(bUseDownload && nFd >= 0 && download::TakeDigestState(strPath, nFd, state))) {
        state.ctx.reset(EVP_MD_CTX_new());
        state.nOffset = 0;
        if (!state.ctx || EVP_DigestInit_ex(state.ctx.get(), EVP_md5(), nullptr) != 1) {
            if (nFd >= 0)
                close(nFd);
            return {};
        }
    }
    std::string strDigest = FinishDigest(state.ctx.get(), nFd, state.nOffset);
    if (nFd >= 0)
        close(nFd);
    return strDigest;
}

}  // namespace

// Never uses a download's saved state, so the whole file is always read.
std::string CDownLoadImpl::FileMd5Hex(const std::string& strPath) {
    return DigestOf(strPath, false);
}

int CDownLoadImpl::checkMD5(const std::string& strPath, const std::string& strMd5A,
                            const std::string& strMd5B, const std::string& strTag) {
    std::string strDigest = DigestOf(strPath, true);
    if (!strTag.empty()) {
        // The side file "<path>.db" receives "tag###digest" before the comparison, whatever its
        // result. A file that cannot be opened is skipped without notice.
        if (FILE* pSide = std::fopen((strPath + ".db").c_str(), "wb")) {
            std::string strLine = strTag + "###" + strDigest;
            std::fwrite(strLine.data(), 1, strLine.size(), pSide);
            std::fclose(pSide);
        }
    }
    // The comparison is exact, so an expected value matches only if it is written in lowercase hex
    // like the computed digest.
    int nResult = (!strDigest.empty() && (strDigest == strMd5A || strDigest == strMd5B)) ? 1 : 0;
    LOG(INFO) << " MD5 of file " << strPath << " is " << strDigest << ", result " << nResult;
    return nResult;
}
