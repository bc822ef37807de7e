// The few file system services the output layer (file.cpp) is built on,
// one implementation per platform: what a name leads to, making a file,
// replacing one by another, removing one, and the identity of a file.
#ifndef BASTEXT_FILE_PLATFORM_H
#define BASTEXT_FILE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace bastext {

// What tells one file from every other: device and inode on POSIX, volume
// serial number and file index on Windows.
struct file_id {
    std::uint64_t volume = 0;
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

// Whether a and b are the same file.
bool same_file(const file_id &a, const file_id &b);

namespace platform {

// A directory, by which the files in it are named: an open descriptor on
// POSIX (or AT_FDCWD for the working directory), so that no path grows
// longer than the output's own, or -1 while a new output's directory is
// named by its path; the full path with a separator at its end on Windows.
#ifdef _WIN32
using dir_handle = std::string;
#else
using dir_handle = int;
#endif

// An open file being written: a descriptor on POSIX, a handle on Windows.
using native_file = std::intptr_t;

// What a name leads to once links are followed, and what replacing it needs.
struct found {
    enum kind_t {
        absent,     // nothing: a new file can be made there
        regular,    // a regular file
        other,      // a device, a FIFO, a pipe, a directory: written directly (which fails for a directory)
        unusable,   // a link that cannot be followed, a path that cannot be looked at
    } kind = absent;
    // For absent and regular: the directory of the file the name leads to
    // (open until released) and its name there. A new output's directory
    // is opened only once a temporary name is made in it (POSIX): until
    // then it is named by path, the path to the file the name leads to.
    dir_handle dir{};
    bool dir_open = false;
    std::string leaf;
    std::string path;
    // For regular files:
    file_id id;
    bool writable = false;     // the process may write it
    bool replaceable = false;  // its directory lets the process put another file in its place
    // What a replacement keeps: the permission bits, owner and group on
    // POSIX; the attributes on Windows.
    unsigned mode = 0;
    long owner = -1;
    long group = -1;
    unsigned long attributes = 0;
};

// Looks at what name leads to. Returns false when that cannot be told; the
// kind is then unusable.
bool look_up(const std::string &name, found &f);

// Releases the directory that look_up() or open_directory() opened.
void release(found &f);

// Opens f's directory where look_up() left it named by path, so that the
// temporary file made in it and the replace that follows happen in one
// directory. Returns false when it cannot be opened.
bool open_directory(found &f);

// The identity of the regular file name leads to, following links.
bool identify(const std::string &name, file_id *id);

// The identity of the regular file open as stream.
bool identify(std::FILE *stream, file_id *id);

// The longest temporary name in f's directory whose path stays within the
// limits that f's own path keeps.
std::size_t most_name_length(const found &f);

enum class made { ok, exists, denied, failed };

// Makes a new file called name in f's directory, open for writing. For a
// replacement (f names a regular file) it is private from the start and has
// the old file's owner and permission bits (without set-user-ID and
// set-group-ID) or attributes before anything is written into it.
made make_file(const found &f, const std::string &name, native_file *file);

// Makes a file without a name in f's directory, which goes when it is closed
// unless it is named first. Returns false where the system cannot.
bool make_unnamed(const found &f, native_file *file);

// Gives the unnamed file the name name in f's directory; fails with exists
// when the name is taken.
made name_unnamed(native_file file, const found &f, const std::string &name);

// A C stream for the file, which it then owns; nullptr on failure (the
// file is closed then).
std::FILE *stream_of(native_file file);

enum class replaced { ok, failed, held_open };

// Puts the file called temporary in f's directory in the place of f's own
// name, as one step.
replaced replace(const found &f, const std::string &temporary);

// Removes the file called name in f's directory.
void remove(const found &f, const std::string &name);

// Names the file called name in f's directory as the one to remove should
// the process be interrupted; forget_unfinished() takes that back.
void remember_unfinished(const found &f, const std::string &name);
void forget_unfinished();

// The number of this process, which temporary names carry.
unsigned long process_number();

// The null device's name.
#ifdef _WIN32
inline constexpr char null_device[] = "NUL";
#else
inline constexpr char null_device[] = "/dev/null";
#endif

}  // namespace platform
}  // namespace bastext

#endif
