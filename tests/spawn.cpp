// spawn: a Windows test helper that starts a program with a changed
// environment block, because Wine takes PATH from its own registry and
// never from the environment it was started in.
//
//   spawn [-NAME | NAME=@VAR]... -- PROGRAM [ARG...]
//
// -NAME removes NAME from the child's environment; NAME=@VAR sets NAME to
// the value of spawn's own variable VAR (so values longer than a command
// line allows can be handed over). Exits with the child's status.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Quotes one argument so that the C runtime's parser gives it back unchanged.
std::string quote(const std::string &a) {
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos)
        return a;
    std::string r = "\"";
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < a.size() && a[i] == '\\') {
            ++i;
            ++slashes;
        }
        if (i == a.size()) {
            r.append(slashes * 2, '\\');
            break;
        }
        if (a[i] == '"') {
            r.append(slashes * 2 + 1, '\\');
        } else {
            r.append(slashes, '\\');
        }
        r += a[i];
    }
    return r + "\"";
}

bool same_name(const std::string &entry, const std::string &name) {
    return entry.size() > name.size() && entry[name.size()] == '=' &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, entry.c_str(), static_cast<int>(name.size()), name.c_str(),
                          static_cast<int>(name.size())) == CSTR_EQUAL;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> env;
    char *block = GetEnvironmentStringsA();
    for (const char *p = block; *p; p += std::strlen(p) + 1)
        env.emplace_back(p);
    FreeEnvironmentStringsA(block);

    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        std::string change = argv[i];
        std::string name = change[0] == '-' ? change.substr(1) : change.substr(0, change.find('='));
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string &e) { return same_name(e, name); }),
                  env.end());
        if (change[0] != '-') {
            std::string var = change.substr(change.find("=@") + 2);
            DWORD size = GetEnvironmentVariableA(var.c_str(), nullptr, 0);
            std::string value(size, '\0');
            DWORD len = GetEnvironmentVariableA(var.c_str(), &value[0], size);
            value.resize(len);
            env.push_back(name + "=" + value);
        }
    }
    if (i + 1 >= argc) {
        std::fprintf(stderr, "usage: spawn [-NAME | NAME=@VAR]... -- PROGRAM [ARG...]\n");
        return 2;
    }

    std::string command;
    for (int k = i + 1; k < argc; ++k)
        command += (k > i + 1 ? " " : "") + quote(argv[k]);
    std::string new_block;
    for (const std::string &e : env)
        new_block += e + '\0';
    new_block += '\0';

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, &new_block[0], nullptr, &si, &pi)) {
        std::fprintf(stderr, "spawn: cannot start %s (error %lu)\n", argv[i + 1], GetLastError());
        return 2;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return static_cast<int>(status);
}
