#pragma once
// The flow error vocabulary lives beside the event sink now; this name stays for older includes.
#include "log/FlowError.h"
