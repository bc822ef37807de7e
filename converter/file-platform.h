// The few file system services the output layer (file.cpp) is built on,
// one implementation per platform (file-posix.cpp, file-win32.cpp): what a
// name leads to, opening an input, making the file an output is written to
// beside it, putting it in the output's place, removing it, and the identity
// of a file. How each platform does it stays in its own file.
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

// Sets the process up so that nothing but a finished conversion reaches an
// output: standard streams that were closed are opened on the null device
// (a file opened later must never become the console), a closed console or
// a file-size limit does not end the process (a write fails instead), and an
// interrupt removes the unfinished output before the process ends as the
// signal asks.
void protect_outputs();

// Whether standard output is a terminal, which shows the console's lines
// as they come.
bool console_is_interactive();

namespace platform {

// The directory that holds an output, by which the files in it are named:
// an open descriptor on POSIX (AT_FDCWD for the working directory), the
// full path with a separator at its end on Windows.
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
        absent,    // nothing: a new file can be made there
        regular,   // a regular file
        other,     // a device, a FIFO, a pipe, a directory: written directly (which fails for a directory)
        unusable,  // a link that cannot or may not be followed, a path that cannot be looked at
    } kind = absent;
    // For absent and regular: the directory of the file the name leads to,
    // held from the look-up until release() (an output goes into the
    // directory that held its name when it was looked up, even if that is
    // renamed meanwhile), and the file's name in it.
    dir_handle dir{};
    std::string leaf;
    // For regular files:
    file_id id;
    bool own = false;          // the runner owns it
    bool writable = false;     // the process may write it
    bool locked = false;       // it is append-only or immutable, so no other file may take its place
    bool replaceable = false;  // its directory lets the process put another file in its place
    // What a replacement keeps: the permission bits, owner and group on
    // POSIX (the rest is read from the old file while the replacement is
    // made); the attributes on Windows.
    unsigned mode = 0;
    long owner = -1;
    long group = -1;
    unsigned long attributes = 0;
    // POSIX: whether it has extended attributes (an access list among
    // them), which a replacement then reads, the group that a file made
    // in its directory is sure to get, -1 where that cannot be told, and
    // that directory's identity.
    bool extended = false;
    long new_group = -1;
    file_id directory;
};

// Looks at what name leads to. Returns false when that cannot be told; the
// kind is then unusable.
bool look_up(const std::string &name, found &f);

// Looks at what f's name in f's directory holds now, without following a
// link (a link there is other), into now, which shares f's directory. Where
// it is still the regular file f describes (the same file, the same owner),
// only kind, id, owner, group and own are filled in.
void look_again(const found &f, found &now);

// Releases the directory that look_up() holds.
void release(found &f);

// Opens the input named name for reading, following links as look_up()
// does; nullptr when it cannot or may not be opened.
std::FILE *open_input(const std::string &name);

// The identity of the regular file name leads to, following links.
bool identify(const std::string &name, file_id *id);

// The identity of the regular file open as stream.
bool identify(std::FILE *stream, file_id *id);

// The longest temporary name in f's directory whose path stays within the
// limits that f's own path keeps.
std::size_t most_name_length(const found &f);

enum class made { ok, exists, denied, failed };

// Makes the temporary file called name in f's directory, open for writing,
// and names it as the file to remove should the process be interrupted,
// with no moment between the two. When f names a regular file, the new one
// has the old one's rights (kept, or narrowed) before anything is written.
// Fails with denied where the directory may not be written or searched.
made make_file(const found &f, const std::string &name, native_file *file);

// Makes a new output's file without a name in f's directory, which goes when
// it is closed unless it is named first. Returns false where the system
// cannot (then make_file() makes a named one).
bool make_unnamed(const found &f, native_file *file);

// Gives the unnamed file the name name in f's directory; fails with exists
// when the name is taken. A temporary name is named for removal as
// make_file() names it.
made name_unnamed(native_file file, const found &f, const std::string &name, bool temporary);

// Gives the open file the rights a replacement of the regular file old has
// (as make_file() does).
void give_rights(native_file file, const found &old);

// A C stream for the file, which it then owns; nullptr on failure (the
// file is closed then).
std::FILE *stream_of(native_file file);

enum class replaced { ok, failed, held_open, exists };

// Puts the file called temporary in f's directory in the place of f's own
// name, as one step; with only_if_absent, fails with exists when the name
// is taken. No longer to be removed on an interrupt once it succeeds.
replaced replace(const found &f, const std::string &temporary, bool only_if_absent);

// Removes this run's file called name in f's directory, which is then no
// longer named for removal on an interrupt.
void remove(const found &f, const std::string &name);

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
