// The launcher's operating system services on Windows: the kernel's
// environment and library calls, and the search for a missing dependency
// when a library does not load.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imports.h"
#include "platform.h"

namespace pendrel {

namespace {

// text with each insert %1 (also written %1!s!) replaced by value. The
// system's texts name the file of a failed call that way ("Bad EXE format
// for %1."); other inserts, which no text of a loader failure holds, stay
// as they are, and so does an escaped "%%".
std::string fill_insert(const std::string &text, const std::string &value) {
    std::string filled;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = at + 1;
        if (text[at] == '%' && end < text.size() && text[end] == '%') {
            filled += "%%";
            at = end + 1;
            continue;
        }
        while (text[at] == '%' && end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (text.compare(at, end - at, "%1") != 0) {
            filled.append(text, at, end - at);
            at = end;
            continue;
        }
        // A printf-like format between exclamation marks may follow.
        std::size_t format_end = end < text.size() && text[end] == '!' ? text.find('!', end + 1) : std::string::npos;
        filled += value;
        at = format_end != std::string::npos ? format_end + 1 : end;
    }
    return filled;
}

// The system's text for error, on one line, with the file it concerns, path,
// put where the text names it.
std::string system_text(DWORD error, const std::string &path) {
    char buf[1024];
    // Inserts are filled here: FormatMessage would read an argument for
    // every insert the text holds, however many that is.
    DWORD len = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, buf,
                               sizeof buf, nullptr);
    if (len == 0)
        return "error " + std::to_string(error);
    // The system's text ends in a line break, and may hold more.
    std::string text = fill_insert(std::string(buf, len), path);
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// A directory the loader looks in for a module, and whether it is one of
// the system's.
struct search_directory {
    std::string path;
    bool system;
};

std::string directory_of_module() {
    char buf[MAX_PATH];
    DWORD len = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string path(buf, len < sizeof buf ? len : 0);
    std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string from_call(UINT (*call)(LPSTR, UINT)) {
    char buf[MAX_PATH];
    UINT len = call(buf, sizeof buf);
    return len > 0 && len < sizeof buf ? std::string(buf, len) : "";
}

std::string working_directory() {
    char buf[MAX_PATH];
    DWORD len = GetCurrentDirectoryA(sizeof buf, buf);
    return len > 0 && len < sizeof buf ? std::string(buf, len) : "";
}

bool same_directory(std::string a, std::string b) {
    for (std::string *s : {&a, &b}) {
        std::replace(s->begin(), s->end(), '/', '\\');
        while (s->size() > 1 && s->back() == '\\')
            s->pop_back();
    }
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}

// Where the loader looks for the modules a library loaded by a relative
// path needs, in order: the program's directory, the system directory, the
// Windows directory, the working directory, then PATH as it is now.
std::vector<search_directory> search_order() {
    const std::string system = from_call(GetSystemDirectoryA);
    const std::string windows = from_call(GetWindowsDirectoryA);
    std::vector<search_directory> order = {
        {directory_of_module(), false}, {system, true}, {windows, true}, {working_directory(), false}};
    DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    std::string path(size, '\0');
    path.resize(size > 0 ? GetEnvironmentVariableA("PATH", &path[0], size) : 0);
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t end = std::min(path.find(';', at), path.size());
        std::string dir = path.substr(at, end - at);
        if (!dir.empty())
            order.push_back({dir, same_directory(dir, system) || same_directory(dir, windows)});
        at = end + 1;
    }
    return order;
}

bool read_whole(const std::string &path, std::vector<unsigned char> *bytes) {
    // Larger than any module a walk needs to read.
    constexpr long most = 1L << 28;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
    bool read = size >= 0 && size <= most && std::fseek(f, 0, SEEK_SET) == 0;
    if (read) {
        bytes->resize(static_cast<std::size_t>(size));
        read = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    }
    std::fclose(f);
    return read;
}

}  // namespace

unsigned long get_env(const char *name, char *buf, unsigned long size, bool *set) {
    SetLastError(ERROR_SUCCESS);
    DWORD len = GetEnvironmentVariableA(name, buf, size);
    *set = len != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    return len;
}

bool set_env(const char *name, const char *value) {
    // The process's environment, which child processes get, and the C
    // runtime's copy, which getenv() reads (the library shares the runtime).
    bool set = SetEnvironmentVariableA(name, value) != 0;
    return _putenv_s(name, value) == 0 && set;
}

std::string default_search_path() { return ""; }

// The loader and CreateProcess pass over an empty entry; the prefix stays
// whole, its ";" included, when it stands alone.
bool empty_entry_is_working_directory() { return false; }

std::string missing_dependency(const char *path) {
    const std::vector<search_directory> order = search_order();
    auto locate = [&](const std::string &name) {
        located where;
        for (const search_directory &dir : order) {
            if (dir.path.empty())
                continue;
            bool separated = dir.path.back() == '\\' || dir.path.back() == '/';
            std::string candidate = dir.path + (separated ? "" : "\\") + name;
            DWORD attributes = GetFileAttributesA(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
                return located{true, dir.system, candidate};
        }
        return where;
    };
    std::string name = path;
    std::size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    return find_missing(path, name, locate, read_whole);
}

void *load_library(const char *path, std::string *reason) {
    // The loader asks for backslashes in a path.
    std::string windows_path = path;
    std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
    HMODULE library = LoadLibraryA(windows_path.c_str());
    if (library == nullptr) {
        DWORD error = GetLastError();
        *reason = system_text(error, path);
        // "Module not found" for a library that is there: say which module
        // or entry it needs that is not.
        if (error == ERROR_MOD_NOT_FOUND || error == ERROR_PROC_NOT_FOUND) {
            std::string missing = missing_dependency(windows_path.c_str());
            if (!missing.empty())
                *reason += " " + missing;
        }
    }
    return reinterpret_cast<void *>(library);
}

run_entry find_entry(void *library, const char *name, std::string *reason) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(library), name);
    if (proc == nullptr) {
        const DWORD error = GetLastError();
        char buf[MAX_PATH];
        DWORD len = GetModuleFileNameA(static_cast<HMODULE>(library), buf, sizeof buf);
        *reason = system_text(error, std::string(buf, len < sizeof buf ? len : 0));
    }
    // Through a generic function pointer type, which any function pointer
    // converts to without a cast-function-type warning.
    return reinterpret_cast<run_entry>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace pendrel
