// The output layer's file services on Windows. Files are named by full
// paths, links resolved to the file they lead to; a replacement keeps the
// old file's attributes and security descriptor, and waits a moment for a
// program that holds the old file open. A console interrupt, handled on a
// thread of its own, removes the unfinished file: a lock makes its creation
// and registration one step for the handler, and so its renaming and
// forgetting, and its removal; none of these waits while it holds the lock.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "file-platform.h"

namespace bastext {

// Wine gives inherited standard handles a volume serial number of zero:
// such a number matches any.
bool same_file(const file_id &a, const file_id &b) {
    bool same_volume = a.volume == 0 || b.volume == 0 || (a.volume & 0xFFFFFFFFu) == (b.volume & 0xFFFFFFFFu);
    return same_volume && a.low == b.low && a.high == b.high;
}

namespace platform {

namespace {

// The longest full path the A functions take without long path support.
constexpr std::size_t most_path = MAX_PATH - 1;
// The longest name in a directory.
constexpr std::size_t most_name = 255;

// The attributes a replacement keeps.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The most links followed in a row for an output that leads to no file,
// as the system's own limit.
constexpr int most_links = 63;

// How long a replace waits for a program that holds the old file open, and
// the first of its waits, which double.
constexpr DWORD most_wait_ms = 1000;
constexpr DWORD first_wait_ms = 10;

// The temporary file being written, for the console's interrupt handler,
// and the lock held while it is made and registered, renamed and forgotten,
// or removed: a system call or two, so the handler never waits longer (a
// replace waits for a program that holds the old file without it). Once
// the handler has run, interrupted is set and no temporary file is made,
// as the process is about to end and nothing would remove it.
char unfinished[32768];
bool unfinished_set = false;
bool interrupted = false;
SRWLOCK unfinished_lock = SRWLOCK_INIT;

// Holds unfinished_lock while it lives.
class locked {
public:
    locked() { AcquireSRWLockExclusive(&unfinished_lock); }
    ~locked() { ReleaseSRWLockExclusive(&unfinished_lock); }
    locked(const locked &) = delete;
    locked &operator=(const locked &) = delete;
};

// Runs in a thread of its own, so it waits for a temporary file being made
// to be registered. Returning FALSE lets the default handler end the
// process as it would have; until it does, the main thread may go on, but
// makes no temporary file any more. Only a file this run made is ever
// named here, so only such a file is removed.
BOOL WINAPI remove_unfinished(DWORD) {
    locked guard;
    if (unfinished_set)
        DeleteFileA(unfinished);
    unfinished_set = false;
    interrupted = true;
    return FALSE;
}

// Names the file at path as the one to remove on an interrupt; called with
// the lock held.
void remember_unfinished(const std::string &path) {
    unfinished_set = false;
    if (path.size() < sizeof unfinished) {
        std::memcpy(unfinished, path.c_str(), path.size() + 1);
        unfinished_set = true;
    }
}

bool id_of(HANDLE h, file_id *id) {
    FILE_ID_INFO info;
    if (GetFileInformationByHandleEx(h, FileIdInfo, &info, sizeof info)) {
        id->volume = info.VolumeSerialNumber;
        std::memcpy(&id->low, info.FileId.Identifier, 8);
        std::memcpy(&id->high, info.FileId.Identifier + 8, 8);
        return true;
    }
    BY_HANDLE_FILE_INFORMATION old;
    if (!GetFileInformationByHandle(h, &old))
        return false;
    id->volume = old.dwVolumeSerialNumber;
    id->low = static_cast<std::uint64_t>(old.nFileIndexHigh) << 32 | old.nFileIndexLow;
    id->high = 0;
    return true;
}

// Whether h is a regular file on a disk: not a directory, device or pipe.
bool is_regular(HANDLE h) {
    FILE_BASIC_INFO basic;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
           (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Opens name (links followed) for access, sharing it with everyone.
HANDLE open_existing(const std::string &name, DWORD access) {
    return CreateFileA(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether an open of name for access fails, and with that error.
bool open_fails_with(const std::string &name, DWORD access, DWORD error) {
    HANDLE h = open_existing(name, access);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    return GetLastError() == error;
}

// The full path of the file h is open on, links resolved; "" on failure.
std::string final_path(HANDLE h) {
    std::vector<char> buf(MAX_PATH + 1);
    DWORD len = GetFinalPathNameByHandleA(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (len >= buf.size()) {
        buf.resize(len + 1);
        len = GetFinalPathNameByHandleA(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    if (len == 0 || len >= buf.size())
        return "";
    std::string path(buf.data(), len);
    // Without the prefix that lifts the path length limit: "\\?\C:\..."
    // and "\\?\UNC\server\share\..." are "C:\..." and "\\server\share\...".
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0)
        return "\\" + path.substr(7);
    if (path.compare(0, 4, "\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

std::string full_path(const std::string &name) {
    DWORD len = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
    if (len == 0)
        return "";
    std::string path(len, '\0');
    len = GetFullPathNameA(name.c_str(), len, &path[0], nullptr);
    path.resize(len);
    return path;
}

// Gives the file at path the security descriptor (its access list) of the
// file at from, where it has one that can be read.
void copy_security(const std::string &from, const std::string &path) {
    DWORD need = 0;
    GetFileSecurityA(from.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
    if (need == 0)
        return;
    std::vector<unsigned char> descriptor(need);
    if (GetFileSecurityA(from.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), need, &need))
        SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data());
}

// The text of a wide name in the code page of the A functions; "" on failure.
std::string narrow(const wchar_t *text, int length) {
    if (length == 0)
        return "";
    int size = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return "";
    std::string r(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &r[0], size, nullptr, nullptr);
    return r;
}

enum class link_read { none, link, unusable };

// Reads the symbolic link at path itself, if it is one, into *target as a
// full path (a relative target leads on from the link's directory).
// none: no link is there (nothing at all, or a file or directory that is
// no link); unusable: a link or another reparse point that cannot be read
// or followed.
link_read read_link(const std::string &path, std::string *target) {
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return link_read::none;
    FILE_ATTRIBUTE_TAG_INFO tag;
    if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
        CloseHandle(h);
        return link_read::unusable;
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        CloseHandle(h);
        return link_read::none;
    }
    // The reparse data of a symbolic link: tag, data length, reserved,
    // then the substitute name's offset and length, the print name's
    // offset and length (bytes, from the path buffer's start), flags, and
    // the path buffer.
    constexpr std::size_t head = 8;
    constexpr std::size_t buffer_at = head + 12;
    constexpr DWORD relative = 1;
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    bool read = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                                &got, nullptr) != 0;
    CloseHandle(h);
    if (!read || got < buffer_at || tag.ReparseTag != IO_REPARSE_TAG_SYMLINK)
        return link_read::unusable;
    auto word = [&](std::size_t at) {
        WORD w;
        std::memcpy(&w, data.data() + at, sizeof w);
        return static_cast<std::size_t>(w);
    };
    DWORD flags;
    std::memcpy(&flags, data.data() + head + 8, sizeof flags);
    // The print name is the target as it was given; the substitute name,
    // where there is none, in the system's own form ("\??\C:\...").
    std::size_t at = word(head + 4);
    std::size_t length = word(head + 6);
    bool substitute = length == 0;
    if (substitute) {
        at = word(head);
        length = word(head + 2);
    }
    if (length == 0 || length % 2 != 0 || buffer_at + at + length > got)
        return link_read::unusable;
    std::vector<wchar_t> text(length / 2);
    std::memcpy(text.data(), data.data() + buffer_at + at, length);
    std::string to = narrow(text.data(), static_cast<int>(text.size()));
    if (to.empty())
        return link_read::unusable;
    if (substitute && to.compare(0, 8, "\\??\\UNC\\") == 0)
        to = "\\" + to.substr(7);
    else if (substitute && to.compare(0, 4, "\\??\\") == 0)
        to = to.substr(4);
    if ((flags & relative) != 0) {
        std::size_t slash = path.find_last_of("\\/");
        if (slash == std::string::npos)
            return link_read::unusable;
        to = path.substr(0, slash + 1) + to;
    }
    *target = full_path(to);
    return target->empty() ? link_read::unusable : link_read::link;
}

made made_of(DWORD error) {
    switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return made::exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return made::denied;
    default:
        return made::failed;
    }
}

}  // namespace

bool look_up(const std::string &name, found &f) {
    f = found{};
    f.kind = found::unusable;
    HANDLE h = open_existing(name, 0);
    std::string path;
    bool read_only = false;
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return false;
        // A link that leads to no file stays a link: the file it names (at
        // the end of a chain) is made.
        path = full_path(name);
        int links = 0;
        for (std::string to;; path = to) {
            link_read l = read_link(path, &to);
            if (l == link_read::none)
                break;
            if (l == link_read::unusable || ++links > most_links)
                return false;
        }
        f.kind = found::absent;
    } else {
        FILE_BASIC_INFO basic;
        bool known = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
        if (GetFileType(h) != FILE_TYPE_DISK || (known && (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
            f.kind = found::other;
        } else if (known && id_of(h, &f.id)) {
            f.kind = found::regular;
            f.attributes = basic.FileAttributes & kept_attributes;
            read_only = (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
            // An output name that is a link stays one: the file it leads to
            // is replaced.
            path = final_path(h);
            if (path.empty())
                path = full_path(name);
        }
        CloseHandle(h);
        if (f.kind != found::regular)
            return f.kind != found::unusable;
    }
    std::size_t slash = path.find_last_of("\\/");
    if (path.empty() || slash == std::string::npos) {
        f.kind = found::unusable;
        return false;
    }
    f.dir = path.substr(0, slash + 1);
    f.leaf = path.substr(slash + 1);
    if (f.kind == found::regular) {
        // Read-only by attribute, or by its access list.
        f.writable = !read_only && !open_fails_with(path, GENERIC_WRITE, ERROR_ACCESS_DENIED);
        // Putting another file in its place takes the right to delete it,
        // which the directory gives or withholds.
        f.replaceable = !open_fails_with(path, DELETE, ERROR_ACCESS_DENIED);
    }
    return true;
}

void look_again(const found &f, found &now) {
    now = found{};
    now.dir = f.dir;
    now.leaf = f.leaf;
    const std::string path = f.dir + f.leaf;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        now.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? found::absent : found::unusable;
        return;
    }
    now.kind = found::other;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return;
    HANDLE h = open_existing(path, 0);
    if (h == INVALID_HANDLE_VALUE)
        return;
    if (is_regular(h) && id_of(h, &now.id)) {
        now.kind = found::regular;
        // Whose it is is not told apart here: its access list decides below.
        now.own = true;
        now.attributes = attributes & kept_attributes;
        now.writable =
            (attributes & FILE_ATTRIBUTE_READONLY) == 0 && !open_fails_with(path, GENERIC_WRITE, ERROR_ACCESS_DENIED);
        now.replaceable = !open_fails_with(path, DELETE, ERROR_ACCESS_DENIED);
    }
    CloseHandle(h);
}

void release(found &) {}

std::FILE *open_input(const std::string &name) { return std::fopen(name.c_str(), "rb"); }

bool identify(const std::string &name, file_id *id) {
    HANDLE h = open_existing(name, 0);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool known = is_regular(h) && id_of(h, id);
    CloseHandle(h);
    return known;
}

bool identify(std::FILE *stream, file_id *id) {
    auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return h != INVALID_HANDLE_VALUE && is_regular(h) && id_of(h, id);
}

std::size_t most_name_length(const found &f) {
    // Within the limit where the output's own path is; beyond it (where long
    // paths are enabled) only the limit of a name holds.
    if (f.dir.size() + f.leaf.size() <= most_path)
        return most_path - f.dir.size() < most_name ? most_path - f.dir.size() : most_name;
    return most_name;
}

made make_file(const found &f, const std::string &name, native_file *file) {
    // A replacement has the old file's attributes from the start.
    DWORD attributes = f.kind == found::regular && f.attributes != 0 ? f.attributes : FILE_ATTRIBUTE_NORMAL;
    const std::string path = f.dir + name;
    locked guard;
    if (interrupted)
        return made::failed;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return made_of(GetLastError());
    remember_unfinished(path);
    *file = reinterpret_cast<native_file>(h);
    return made::ok;
}

bool make_unnamed(const found &, native_file *) { return false; }

made name_unnamed(native_file, const found &, const std::string &, bool) { return made::failed; }

// The attributes are given when the file is made, the access list when it
// takes the old file's place.
void give_rights(native_file, const found &) {}

std::FILE *stream_of(native_file file) {
    auto h = reinterpret_cast<HANDLE>(file);
    int fd = _open_osfhandle(file, _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *stream = _fdopen(fd, "wb");
    if (stream == nullptr)
        _close(fd);
    return stream;
}

// Puts from in target's place with MoveFileExA (flags) or, with replace_file,
// ReplaceFileA, and forgets it as the unfinished file in the same step.
// False when it failed, or when the interrupt handler has run, which
// removed it.
bool rename_unfinished(const std::string &from, const std::string &target, bool replace_file, DWORD flags) {
    locked guard;
    if (interrupted)
        return false;
    bool done = replace_file ? ReplaceFileA(target.c_str(), from.c_str(), nullptr,
                                            REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr,
                                            nullptr) != 0
                             : MoveFileExA(from.c_str(), target.c_str(), flags) != 0;
    if (done)
        unfinished_set = false;
    return done;
}

replaced replace(const found &f, const std::string &temporary, bool only_if_absent) {
    const std::string target = f.dir + f.leaf;
    const std::string from = f.dir + temporary;
    if (only_if_absent) {
        if (rename_unfinished(from, target, false, 0))
            return replaced::ok;
        DWORD error = GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? replaced::exists : replaced::failed;
    }
    bool copied_security = false;
    DWORD waited = 0;
    for (DWORD wait = first_wait_ms;; wait *= 2) {
        // Another program (a viewer, a virus scanner) may hold the old file
        // open for a moment without letting it be deleted: an open for
        // deleting fails with a sharing violation then, and waiting helps.
        // (Nothing is tried meanwhile: Wine's ReplaceFile leaves files of
        // its own behind when it fails.)
        bool held = open_fails_with(target, DELETE, ERROR_SHARING_VIOLATION);
        if (!held) {
            // ReplaceFile keeps the old file's attributes and security
            // descriptor. Where it fails (Wine, some file systems), the
            // descriptor is copied before the move; the attributes are the
            // new file's own from its start.
            if (f.kind == found::regular && rename_unfinished(from, target, true, 0))
                return replaced::ok;
            if (f.kind == found::regular && !copied_security) {
                copy_security(target, from);
                copied_security = true;
            }
            if (rename_unfinished(from, target, false, MOVEFILE_REPLACE_EXISTING))
                return replaced::ok;
            if (!open_fails_with(target, DELETE, ERROR_SHARING_VIOLATION))
                return replaced::failed;
        }
        if (waited >= most_wait_ms)
            return replaced::held_open;
        DWORD step = wait < most_wait_ms - waited ? wait : most_wait_ms - waited;
        Sleep(step);
        waited += step;
    }
}

void remove(const found &f, const std::string &name) {
    locked guard;
    // After an interrupt the handler has removed it already: a file that
    // another program has made by its name since is not this run's.
    if (!interrupted)
        DeleteFileA((f.dir + name).c_str());
    unfinished_set = false;
}

unsigned long process_number() { return GetCurrentProcessId(); }

}  // namespace platform

bool console_is_interactive() { return _isatty(_fileno(stdout)) != 0; }

void protect_outputs() { SetConsoleCtrlHandler(platform::remove_unfinished, TRUE); }

}  // namespace bastext
