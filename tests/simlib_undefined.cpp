// A simulation library whose run entry calls a function that nothing
// defines: a loader that binds every function when the library is loaded
// refuses it then, rather than when the simulation first calls it.
#include "simlib.h"

extern "C" int ovra_never_defined();

SIMLIB_EXPORT int ovra_run(int, char **) { return ovra_never_defined(); }
