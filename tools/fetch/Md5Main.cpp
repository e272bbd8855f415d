// kestrix-md5 <file> [<expected-hex>]
// Prints the file's MD5 as md5sum does, computed by the download engine's check. With an expected
// digest, exits 0 when it matches and 1 when not.
#include <cstdio>
#include <string>

#include "download/DownLoadImpl.h"
#include "log/Logging.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kestrix-md5 <file> [<expected-hex>]\n");
        return 2;
    }
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "false");
    el::Loggers::reconfigureLogger(el::base::consts::kDefaultLoggerId, conf);
    if (argc == 3)
        return CDownLoadImpl::checkMD5(argv[1], argv[2], "", "") == 1 ? 0 : 1;
    std::printf("%s  %s\n", CDownLoadImpl::FileMd5Hex(argv[1]).c_str(), argv[1]);
    return 0;
}
