// A library that a test simulation library needs: its entry hg gives 42.
// Built with HELPER_LACKING, it is a helper of the same name without that
// entry, as an older version of a dependency would be.
#include "simlib.h"

#ifdef HELPER_LACKING
SIMLIB_EXPORT int other() { return 1; }
#else
SIMLIB_EXPORT int hg() { return 42; }
#endif
