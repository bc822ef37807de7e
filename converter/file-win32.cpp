// Outputs replaced whole on Windows: a temporary file beside the output,
// moved over it; a console interrupt removes the temporary file.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

#include "file.h"

namespace bastext {

namespace {

// The temporary file being written, for the console's interrupt handler.
char unfinished[MAX_PATH * 4];
volatile LONG unfinished_set = 0;

void remember_unfinished(const std::string &name) {
    unfinished_set = 0;
    if (name.size() < sizeof unfinished) {
        std::memcpy(unfinished, name.c_str(), name.size() + 1);
        unfinished_set = 1;
    }
}

void forget_unfinished() { unfinished_set = 0; }

// Runs in a thread of its own. The file is open for deleting as well, so it
// goes when the process ends; returning FALSE lets the default handler end
// the process as it would have.
BOOL WINAPI remove_unfinished(DWORD) {
    if (unfinished_set)
        DeleteFileA(unfinished);
    return FALSE;
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x;
    BY_HANDLE_FILE_INFORMATION y;
    return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

bool console_is_interactive() { return _isatty(_fileno(stdout)) != 0; }

void protect_outputs() { SetConsoleCtrlHandler(remove_unfinished, TRUE); }

open_status open_output(output_file &out, const std::string &name, std::FILE *input) {
    out = output_file{};
    out.target = name;
    HANDLE existing = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (existing == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return open_status::failed;
    } else {
        DWORD type = GetFileType(existing);
        BY_HANDLE_FILE_INFORMATION info;
        bool known = type == FILE_TYPE_DISK && GetFileInformationByHandle(existing, &info);
        bool is_input = known && same_file(existing, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input))));
        CloseHandle(existing);
        // A device or a pipe cannot be replaced: written directly.
        if (type != FILE_TYPE_DISK) {
            out.file = std::fopen(name.c_str(), "wb");
            return out.file != nullptr ? open_status::opened : open_status::failed;
        }
        if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
            return open_status::failed;
        if (is_input)
            return open_status::is_input;
    }

    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
        out.temporary = temporary_name(out.target, GetCurrentProcessId(), attempt);
        remember_unfinished(out.temporary);
        file = CreateFileA(out.temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        forget_unfinished();
        out.temporary.clear();
        return open_status::failed;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    out.file = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (out.file == nullptr) {
        if (fd < 0)
            CloseHandle(file);
        else
            _close(fd);
        discard_output(out);
        return open_status::failed;
    }
    return open_status::opened;
}

bool commit_output(output_file &out) {
    bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    if (out.temporary.empty())
        return closed;
    if (!closed || !MoveFileExA(out.temporary.c_str(), out.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        discard_output(out);
        return false;
    }
    forget_unfinished();
    out.temporary.clear();
    return true;
}

void discard_output(output_file &out) {
    if (out.file != nullptr)
        std::fclose(out.file);
    out.file = nullptr;
    if (!out.temporary.empty())
        DeleteFileA(out.temporary.c_str());
    forget_unfinished();
    out.temporary.clear();
}

}  // namespace bastext
