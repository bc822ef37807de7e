// A simulation library without the run entry.
#ifdef _WIN32
#define SIMLIB_EXPORT extern "C" __attribute__((dllexport))
#else
#define SIMLIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

SIMLIB_EXPORT int ovra_start(int argc, char **) { return argc; }
