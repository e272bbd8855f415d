// The digest check of a downloaded file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "download/DownLoadImpl.h"
#include "log/Logging.h"

namespace {

constexpr size_t kReadBlock = 1048576;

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

}  // namespace

std::string CDownLoadImpl::FileMd5Hex(const std::string& strPath) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1)
        return {};
    int nFd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (nFd >= 0) {
        posix_fadvise(nFd, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBlock]);
        for (;;) {
            ssize_t n = read(nFd, buffer.get(), kReadBlock);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<size_t>(n));
        }
        close(nFd);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned nLength = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &nLength) != 1)
        return {};
    return ToHex(digest, nLength);
}

int CDownLoadImpl::checkMD5(const std::string& strPath, const std::string& strMd5A,
                            const std::string& strMd5B, const std::string& strTag) {
    std::string strDigest = FileMd5Hex(strPath);
    if (!strTag.empty()) {
        if (FILE* pSide = std::fopen((strPath + ".db").c_str(), "wb")) {
            std::string strLine = strTag + "###" + strDigest;
            std::fwrite(strLine.data(), 1, strLine.size(), pSide);
            std::fclose(pSide);
        }
    }
    int nResult = (!strDigest.empty() && (strDigest == strMd5A || strDigest == strMd5B)) ? 1 : 0;
    LOG(INFO) << " MD5 of file " << strPath << " is " << strDigest << ", result " << nResult;
    return nResult;
}
