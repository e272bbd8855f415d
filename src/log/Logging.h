#pragma once
// The program log: easylogging++'s "default" logger at the information level.
// Every file that logs includes this header and writes LOG(INFO) << " message";

#include <easylogging++.h>
