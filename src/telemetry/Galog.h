#pragma once
// galog.json in the work folder: the local date of the last run that counted as new and the
// downloader version that last ran.

#include <string>

struct SLocalDate {
    int year = 0, month = 0, day = 0;
};

// Today's local calendar date.
SLocalDate TodayLocal();

// Path of galog.json in a data folder.
std::string GalogPath(const std::string& dataFolder);

// True when this is the first run of the local day (and records the day); false when the file
// already holds today's date. An unreadable file counts as empty and is rewritten.
bool GalogCheckNewDay(const std::string& dataFolder, const SLocalDate& today);

// Stores the version: 0 when the file or its version was missing, 1 when it changed, 2 when equal.
int GalogUpdateVersion(const std::string& dataFolder, const std::string& version);
