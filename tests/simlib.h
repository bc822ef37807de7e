// Exports a test simulation library's entry with C linkage, as the launcher
// looks it up by its plain name.
#ifndef TESTS_SIMLIB_H
#define TESTS_SIMLIB_H

#ifdef _WIN32
#define SIMLIB_EXPORT extern "C" __attribute__((dllexport))
#else
#define SIMLIB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#ifdef SIMLIB_CALLS_HELPER
// The entry of the library helper.
#ifdef _WIN32
extern "C" __attribute__((dllimport)) int hg();
#else
extern "C" int hg();
#endif
#endif

#endif
