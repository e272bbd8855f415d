#pragma once
// The cross-end id check of a toolkit build: the id in the installer's own file name, the request
// to the update server, and the sub-programs of its reply.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/InstallerState.h"

class CDeploymentSettings;

namespace crossend {

inline constexpr size_t kMaxRequestUrlLength = 511;

// The text between the last "_" and the last "." of a file name; nothing when the name holds no
// "_" or no ".", or when its last "." comes before its last "_".
std::optional<std::string> CrossEndIdFromFileName(const std::string& strFileName);

// TestEnv: the plain-HTTP secondary server; a secondary site: the secondary server; otherwise the
// primary one.
std::string ChooseCrossEndServer(bool bTestEnv, bool bSecondarySite, const CDeploymentSettings& settings);

// "/download/checkCross?cross_end_id=<id>&package_type=2" (64-bit system) or "...=1"; the id as it is.
std::string CheckCrossPath(const std::string& strId, bool b64Bit);

struct SCrossEndReply {
    int32_t nStatus = 0;                      // 0 when missing or not a number
    std::vector<SSubProgram> vecSubPrograms;  // every element of "data", in order, unchecked
};

// Reads a reply text: everything after its last "}" is cut, the rest parsed as JSON. False (with
// the reader's error text) when the text holds no "}" or does not parse cleanly.
bool ParseCrossEndReply(const std::string& strText, SCrossEndReply& reply, std::string& strErrors);

// Why a sub-program cannot be taken (its names would not stay single path components, or its
// download URL is not http or https); empty when it can. strFileName gets the download URL's file
// name.
std::string SubProgramProblem(const SSubProgram& subProgram, std::string& strFileName);

}  // namespace crossend

// The cross-end check thread: fills the package-tracking flag and the sub-programs of the state.
// Always 0.
int VerifyCrossEndIdThreadFunc(CInstallerState& state);
