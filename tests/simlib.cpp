// A stand-in simulation library: its run entry reports what it received
// (the arguments, PATH as the launcher left it in the environment, and
// what getenv("PATH") gave when the library was loaded and gives now) and
// returns the status named by the environment variable OVRA_TEST_STATUS.
// On POSIX, where OVRA_TEST_SPAWN names a program, it then starts that
// program by a search of PATH, as a simulation runs a tool, and reports
// whether one was found.
// Built with SIMLIB_CALLS_HELPER, it needs the library helper for its
// entry hg, and reports what that returns.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

#include "simlib.h"

namespace {

// Reads a variable as the process sees it now. On Windows the C library's
// getenv keeps a copy from start-up, so the kernel is asked instead.
bool read_env(const char *name, std::string *value) {
#ifdef _WIN32
    SetLastError(0);
    DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0)
        return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    value->assign(size, '\0');
    DWORD len = GetEnvironmentVariableA(name, &(*value)[0], size);
    value->resize(len);
    return true;
#else
    const char *v = std::getenv(name);
    if (v == nullptr)
        return false;
    *value = v;
    return true;
#endif
}

// What the C runtime's getenv() gives, as a line of the report.
std::string getenv_line(const char *when) {
    const char *value = std::getenv("PATH");
    return std::string("getenv ") + when + (value != nullptr ? "=<" + std::string(value) + ">" : " unset") + "\n";
}

// Read when the library is loaded, before the run entry is found.
const std::string at_load = getenv_line("at load");

const char *base_name(const char *path) {
    const char *base = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

#ifndef _WIN32
// Starts the program name as execvp() finds it along PATH, waits for it and
// reports "spawn NAME: not found", or its status after what it printed.
void spawn_line(const char *name) {
    std::fflush(stdout);  // the program's output after the report so far
    char *args[] = {const_cast<char *>(name), nullptr};
    pid_t pid;
    int error = posix_spawnp(&pid, name, nullptr, nullptr, args, environ);
    if (error != 0) {
        std::printf("spawn %s: %s\n", name, error == ENOENT ? "not found" : std::strerror(error));
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::printf("spawn %s: status %d\n", name, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}
#endif

}  // namespace

SIMLIB_EXPORT int ovra_run(int argc, char **argv) {
    std::printf("argc=%d\n", argc);
    for (int i = 0; i < argc; ++i)
        std::printf("argv[%d]=<%s>\n", i, i == 0 ? base_name(argv[i]) : argv[i]);
    std::printf("argv[argc]=%s\n", argv[argc] == nullptr ? "null" : "set");
    std::string path;
    if (read_env("PATH", &path))
        std::printf("PATH=<%s>\n", path.c_str());
    else
        std::printf("PATH unset\n");
    std::printf("%s%s", at_load.c_str(), getenv_line("in run").c_str());
#ifdef SIMLIB_CALLS_HELPER
    std::printf("hg()=%d\n", hg());
#endif
#ifndef _WIN32
    std::string spawn;
    if (read_env("OVRA_TEST_SPAWN", &spawn))
        spawn_line(spawn.c_str());
#endif
    std::string status;
    return read_env("OVRA_TEST_STATUS", &status) ? std::atoi(status.c_str()) : 0;
}
