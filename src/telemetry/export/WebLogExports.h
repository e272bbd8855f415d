#pragma once
// The report client's exported factory, callable from C and from programs that load
// libkestrix_weblog.so at run time (dlsym "CreateExportObj", "DestroyExportObj", "NSISLog").

#include "telemetry/weblog/IWebLog.h"

#define KESTRIX_WEBLOG_EXPORT __attribute__((visibility("default")))

extern "C" {

// A new report client configured from the process's deployment settings; null when it cannot be made.
KESTRIX_WEBLOG_EXPORT IWebLog* CreateExportObj();

// Frees a client made by CreateExportObj (null allowed).
KESTRIX_WEBLOG_EXPORT void DestroyExportObj(IWebLog* pObj);

// Sends one operation log in the background on a client of its own; answers 0 at once.
KESTRIX_WEBLOG_EXPORT int NSISLog(int nOpId, int nSoftwareId, int nLanguageId, int nSiteId);

}  // extern "C"

using FnCreateExportObj = IWebLog* (*)();
using FnDestroyExportObj = void (*)(IWebLog*);
using FnNSISLog = int (*)(int, int, int, int);
