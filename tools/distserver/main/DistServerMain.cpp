// kestrix-distserver: serves a folder on 127.0.0.1 with byte ranges and injected faults until
// SIGINT or SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "distserver/DistServer.h"
#include "distserver/services/FakeServices.h"

namespace {

// Printed after every argument error and for --help; every option except the flags takes the next
// argument as its value.
const char kUsage[] =
    "usage: kestrix-distserver --root <folder> [options]\n"
    "  --root <folder>      folder whose files are served\n"
    "  --port <n>           port on 127.0.0.1 (default 0: the system picks one)\n"
    "  --port-file <path>   write the port there once listening\n"
    "  --rule <json>        add a rule (a JSON object or array); may repeat\n"
    "  --rules <file>       add the rules of a JSON file; may repeat\n"
    "  --no-control         no /__requests and /__rules endpoints\n"
    "  --services <file>    also play the maker's services, configured by a JSON file\n"
    "  --deployment-out <path>  with --services: write deployment settings for this server there\n"
    "  --verbose            one line per request on standard error\n";

// Reads the whole file in binary mode into text and returns false only when it cannot be opened,
// leaving text unchanged in that case.
bool ReadFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    return true;
}

// The port goes to a temporary name made of the path and this process id and is then renamed onto
// the path, so an old port file is replaced in one step.
bool WritePortFile(const std::string& path, uint16_t port) {
    // A reader polling for the file never sees it half written.
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        if (!out) {
            return false;
        }
    }
    // rename reports through ec instead of throwing, so a failed rename becomes a false return.
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace

// Parses the options left to right, builds the server, adds the rules and optional services,
// starts listening, publishes the port and then blocks until SIGINT or SIGTERM. Exit status 2
// marks a usage or configuration error, and 1 a failure to start or to write an output file.
int main(int argc, char** argv) {
    distserver::SServerOptions options;
    std::string portFile;
    std::vector<distserver::SRule> rules;
    bool verbose = false;
    std::string servicesFile;
    std::string deploymentOut;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value and moves i past it; a missing value
        // prints the usage and exits with 2 right here.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                std::cerr << "kestrix-distserver: " << arg << " needs a value\n" << kUsage;
                std::exit(2);
            }
            out = argv[++i];
        };
        std::string text;
        std::string error;
        if (arg == "--root") {
            value(options.m_strRoot);
        } else if (arg == "--port") {
            value(text);
            char* end = nullptr;
            // The end pointer makes the whole text be decimal digits, and 0 is allowed so the
            // system chooses the port; "8080x" and "70000" are both rejected.
            long port = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end || port < 0 || port > 65535) {
                std::cerr << "kestrix-distserver: bad port " << text << "\n";
                return 2;
            }
            options.m_nPort = static_cast<uint16_t>(port);
        } else if (arg == "--port-file") {
            value(portFile);
        } else if (arg == "--rule") {
            // Every --rule and --rules appends to the same list, so rules keep their command-line
            // order, which is the order the server checks them in.
            value(text);
            if (!distserver::ParseRules(text, rules, error)) {
                std::cerr << "kestrix-distserver: --rule: " << error << "\n";
                return 2;
            }
        } else if (arg == "--rules") {
            std::string path;
            value(path);
            if (!ReadFile(path, text)) {
                std::cerr << "kestrix-distserver: cannot read " << path << "\n";
                return 2;
            }
            if (!distserver::ParseRules(text, rules, error)) {
                std::cerr << "kestrix-distserver: " << path << ": " << error << "\n";
                return 2;
            }
        } else if (arg == "--services") {
            value(servicesFile);
        } else if (arg == "--deployment-out") {
            value(deploymentOut);
        } else if (arg == "--no-control") {
            options.m_bControlEndpoints = false;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "kestrix-distserver: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
    }
    // The root is checked only after all options are read, so --root may come anywhere on the
    // line.
    if (options.m_strRoot.empty() || !std::filesystem::is_directory(options.m_strRoot)) {
        std::cerr << "kestrix-distserver: --root must name a folder\n" << kUsage;
        return 2;
    }
    if (verbose) {
        // The static mutex keeps whole lines from interleaving if requests finish on several
        // threads at once.
        static std::mutex printMutex;
        options.m_fnOnFinished = [](const distserver::SRequestRecord& r) {
            std::lock_guard<std::mutex> lock(printMutex);
            std::fprintf(stderr, "%lld conn=%llu %s %s range=\"%s\" -> %d body=%lld %s rule=%d\n",
                         static_cast<long long>(r.m_nTimeMs),
                         static_cast<unsigned long long>(r.m_nConnectionId), r.m_strMethod.c_str(),
                         r.m_strTarget.c_str(), r.m_strRange.c_str(), r.m_nStatus,
                         static_cast<long long>(r.m_nBodyBytes), r.m_strOutcome.c_str(), r.m_nRuleId);
        };
    }

    // The server's threads inherit this mask, so only sigwait below sees these signals.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Rules are added, and the services register their handlers on this server, before Start is
    // called.
    distserver::CDistServer server(options);
    for (const auto& rule : rules) {
        server.AddRule(rule);
    }
    fakeservices::SServicesConfig servicesConfig;
    std::unique_ptr<fakeservices::CFakeServices> services;
    // A read failure leaves error empty, which is how the message below tells "cannot read" apart
    // from a parse error.
    if (!servicesFile.empty()) {
        std::string text;
        std::string error;
        if (!ReadFile(servicesFile, text) ||
            !fakeservices::ParseServicesConfig(text, servicesConfig, error)) {
            std::cerr << "kestrix-distserver: " << servicesFile << ": "
                      << (error.empty() ? "cannot read" : error) << "\n";
            return 2;
        }
        // The services hold a reference to server; they are declared after it, so they are
        // destroyed first when main returns.
        services = std::make_unique<fakeservices::CFakeServices>(server, servicesConfig);
    }
    std::string error;
    if (!server.Start(&error)) {
        std::cerr << "kestrix-distserver: " << error << "\n";
        return 1;
    }
    // Written only after Start, so with --port 0 the file holds the port the system actually
    // picked.
    if (!portFile.empty() && !WritePortFile(portFile, server.Port())) {
        std::cerr << "kestrix-distserver: cannot write " << portFile << "\n";
        server.Stop();
        return 1;
    }
    // Without --services, --deployment-out is ignored without a message.
    if (services && !deploymentOut.empty()) {
        std::ofstream out(deploymentOut, std::ios::trunc);
        out << fakeservices::DeploymentJsonFor(server.BaseUrl(), servicesConfig.strSalt, servicesConfig);
        if (!out) {
            std::cerr << "kestrix-distserver: cannot write " << deploymentOut << "\n";
            server.Stop();
            return 1;
        }
    }
    // std::endl flushes, so a parent reading standard output sees this line as soon as the server
    // listens.
    std::cout << "listening on 127.0.0.1:" << server.Port() << std::endl;

    int sig = 0;
    // Blocks until one of the blocked signals arrives; Stop then runs on this thread.
    sigwait(&signals, &sig);
    server.Stop();
    return 0;
}
