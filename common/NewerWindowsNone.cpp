// Test builds only (Renovo_fallbacks, Lanzo_fallbacks): the programs as
// they run where the system has none of the newer functions, every
// fallback taken, on any test host.
#include "NewerWindows.h"

namespace newer {

void* Find(const wchar_t*, const char*) { return nullptr; }

}  // namespace newer
