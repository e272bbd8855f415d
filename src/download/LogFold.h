#pragma once
// Lines a failing server makes the engine repeat many times a second: the first of a run is
// written as it is, later identical ones at most once a second as "<line> ... repeated N times".

#include <string>

namespace download {

void LogFolded(const std::string& strLine);
// Writes what is still counted (end of a download).
void FlushFoldedLines();

}  // namespace download
