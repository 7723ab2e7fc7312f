// A small library for the file-version and module-path tests: it only carries its version
// resource (the build's, or one without a translation table).
#include <windows.h>

extern "C" __declspec(dllexport) int baseinfoProbe() { return 7; }
