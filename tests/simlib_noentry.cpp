// A simulation library without the run entry.
#include "simlib.h"

SIMLIB_EXPORT int ovra_start(int argc, char **) { return argc; }
