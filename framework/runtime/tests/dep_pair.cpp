// A library pair for the checked loader's dependency search: "trust_dep.dll" exports one
// function that "trust_dep_user.dll" imports. Tests put the dependency beside the host program
// or beside the user library and see where the loader looks for it.
#include <windows.h>

#ifdef TRUST_DEP_USER
extern "C" __declspec(dllimport) int TrustDepValue();
extern "C" __declspec(dllexport) int TrustDepUserValue() { return TrustDepValue() + 1; }
#else
extern "C" __declspec(dllexport) int TrustDepValue() { return 41; }
#endif
