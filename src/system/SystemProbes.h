#pragma once
// The machine probes of FuntionImpl in one include, plus the screen and the clock.

#include <ctime>
#include <string>

#include "system/CdnUrl.h"
#include "system/Drives.h"
#include "system/EnumLanguage.h"
#include "system/FileProbes.h"
#include "system/LanguageNames.h"
#include "system/NetFrameCheck.h"
#include "system/OsNames.h"
#include "system/Registry.h"
#include "system/SiteLabels.h"
#include "system/TextConvert.h"

namespace FuntionImpl {

// Pixel size of the main display into the out values; returns the display scale. Headless: the
// out values are set to 0 and the scale is 1.0.
double GetScreenResolution(int& nWidth, int& nHeight);

// The time at UTC+8 as "%04d-%02d-%02d %02d:%02d:%02d": now, or the given UTC time.
std::string GetUtc8TimeString();
std::string Utc8TimeString(std::time_t tUtc);

// The OS text of events: GetOsName() + " 64bit" / " 32bit".
std::string GetOsTextWithBitness();

}  // namespace FuntionImpl
