// kestrix-sign: signs installers with an embedded signature and verifies them the way the
// installer does.
//
//   kestrix-sign sign --key <key.pem> --cert <cert.pem>
//                     [--tsa-key <key.pem> --tsa-cert <cert.pem> [--tsa-time <seconds since 1970>]] <file>
//   kestrix-sign verify --ca <bundle.pem> [--signer <common name>] <file>
//
// With --tsa-key and --tsa-cert the signature carries an RFC 3161 time-stamp token made locally by
// that authority (at --tsa-time, else now). verify prints the time it judged the signer's chain at.
//   kestrix-sign make-test-ca <folder>
//
// Exit status: 0 done (verify: the file verified), 1 not done (verify: it did not), 2 bad usage.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SignFile.h"
#include "log/Logging.h"
#include "system/Signature.h"
#include "testca/TestCa.h"

namespace {

constexpr int kUsageError = 2;

int Usage() {
    std::fprintf(
        stderr,
        "usage:\n"
        "  kestrix-sign sign --key <key.pem> --cert <cert.pem>\n"
        "                    [--tsa-key <key.pem> --tsa-cert <cert.pem> [--tsa-time <seconds>]] <file>\n"
        "  kestrix-sign verify --ca <bundle.pem> [--signer <common name>] <file>\n"
        "  kestrix-sign make-test-ca <folder>\n");
    return kUsageError;
}

// "--name value" pairs among the known names, and exactly one plain argument.
bool ParseOptions(int argc, char** argv, int nFirst, const std::vector<std::string>& vecNames,
                  std::map<std::string, std::string>& options, std::string& strFile) {
    for (int i = nFirst; i < argc; ++i) {
        std::string strArg = argv[i];
        bool bKnown = false;
        for (const auto& strName : vecNames) {
            if (strArg == strName) {
                if (i + 1 >= argc) {
                    return false;
                }
                options[strName] = argv[++i];
                bKnown = true;
            }
        }
        if (bKnown) {
            continue;
        }
        if (strArg.starts_with("--") || !strFile.empty()) {
            return false;
        }
        strFile = strArg;
    }
    return !strFile.empty();
}

int Sign(int argc, char** argv) {
    std::map<std::string, std::string> options;
    std::string strFile;
    if (!ParseOptions(argc, argv, 2, {"--key", "--cert", "--tsa-key", "--tsa-cert", "--tsa-time"}, options,
                      strFile) ||
        !options.count("--key") || !options.count("--cert") ||
        options.count("--tsa-key") != options.count("--tsa-cert") ||
        (options.count("--tsa-time") && !options.count("--tsa-key"))) {
        return Usage();
    }
    const bool bTimeStamp = options.count("--tsa-key") != 0;
    signing::STimeStampAuthority authority;
    if (bTimeStamp) {
        authority.strKeyFile = options["--tsa-key"];
        authority.strCertFile = options["--tsa-cert"];
    }
    if (options.count("--tsa-time")) {
        char* pEnd = nullptr;
        const long long nTime = std::strtoll(options["--tsa-time"].c_str(), &pEnd, 10);
        if (pEnd == options["--tsa-time"].c_str() || *pEnd != '\0' || nTime <= 0) {
            return Usage();
        }
        authority.nTime = nTime;
    }
    std::string strError;
    if (!signing::SignFileInPlace(strFile, options["--key"], options["--cert"], strError,
                                  bTimeStamp ? &authority : nullptr)) {
        std::fprintf(stderr, "kestrix-sign: %s\n", strError.c_str());
        return 1;
    }
    std::printf("signed %s\n", strFile.c_str());
    return 0;
}

int Verify(int argc, char** argv) {
    std::map<std::string, std::string> options;
    std::string strFile;
    if (!ParseOptions(argc, argv, 2, {"--ca", "--signer"}, options, strFile) || !options.count("--ca")) {
        return Usage();
    }
    std::ifstream in(options["--ca"], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "kestrix-sign: cannot read %s\n", options["--ca"].c_str());
        return kUsageError;
    }
    std::ostringstream bundle;
    bundle << in.rdbuf();
    FuntionImpl::STrustAnchor anchor{bundle.str(), options["--signer"]};
    const FuntionImpl::SSignatureCheck check = FuntionImpl::CheckEmbeddedSignature(strFile, anchor);
    std::printf("%s\n", check.strMessage.c_str());
    if (!check.strDetail.empty()) {
        std::printf("detail: %s\n", check.strDetail.c_str());
    }
    if (check.nJudgedAt != 0) {
        std::printf("judged at %s (%s)\n", FuntionImpl::UtcTimeText(check.nJudgedAt).c_str(),
                    check.bTimeStamped ? "time-stamp" : "current time");
    }
    return check.Verified() ? 0 : 1;
}

int MakeTestCa(int argc, char** argv) {
    if (argc != 3) {
        return Usage();
    }
    std::string strError;
    if (!testca::WriteTestCa(argv[2], &strError)) {
        std::fprintf(stderr, "kestrix-sign: %s\n", strError.c_str());
        return 1;
    }
    std::printf("test CA written to %s\n", argv[2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The verifier's log line is for the installer's log; here its message is printed instead.
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::Enabled, "false");
    if (argc < 2) {
        return Usage();
    }
    const std::string strCommand = argv[1];
    if (strCommand == "sign") {
        return Sign(argc, argv);
    }
    if (strCommand == "verify") {
        return Verify(argc, argv);
    }
    if (strCommand == "make-test-ca") {
        return MakeTestCa(argc, argv);
    }
    return Usage();
}
