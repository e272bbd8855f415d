/*
 * Resets every logger to its defaults, then turns it off along with its file and standard-output
 * copies, so fuzz runs print nothing.
 */
#include "FuzzCommon.h"

#include "log/Logging.h"

void QuietLog() {
    el::Configurations conf;
    conf.setToDefault();
    conf.setGlobally(el::ConfigurationType::Enabled, "false");
    conf.setGlobally(el::ConfigurationType::ToFile, "false");
    conf.setGlobally(el::ConfigurationType::ToStandardOutput, "false");
    el::Loggers::reconfigureAllLoggers(conf);
}
