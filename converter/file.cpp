// The output layer over the platform's file services (file-platform.h):
// temporary names, the search for a free one, the checks before a file is
// replaced, putting a finished output in place, and the inputs no output
// may be.
#include "file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#ifdef BASTEXT_TEST_BUILD
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif
#endif

namespace bastext {

namespace {

// The most bytes of the output's own name kept in a temporary name.
constexpr std::size_t most_name_bytes = 150;

// Temporary names tried before giving up: each is taken by another file.
constexpr unsigned most_attempts = 100;

// The test build can make an operation on outputs fail, as a full disk or
// a failing device would: the variable BASTEXT_FAULT names it ("write",
// "close" or "rename"). The programs that are shipped have no such switch.
enum class fault { none, write, close, rename };

#ifdef BASTEXT_TEST_BUILD
fault injected() {
    static const fault chosen = [] {
        const char *name = std::getenv("BASTEXT_FAULT");
        std::string f = name != nullptr ? name : "";
        return f == "write" ? fault::write : f == "close" ? fault::close : f == "rename" ? fault::rename : fault::none;
    }();
    return chosen;
}
#else
constexpr fault injected() { return fault::none; }
#endif

// Makes every later write to the output fail: its descriptor then reads
// the null device. (A stream over the platform's file may have no
// descriptor of its own: then the file's is taken.)
void break_writes([[maybe_unused]] const output_file &out) {
#ifdef BASTEXT_TEST_BUILD
    std::FILE *null = std::fopen(platform::null_device, "rb");
    if (null == nullptr)
        std::abort();
#ifdef _WIN32
    _dup2(_fileno(null), _fileno(out.file));
#else
    int fd = fileno(out.file);
    dup2(fileno(null), fd >= 0 ? fd : static_cast<int>(out.handle));
#endif
    std::fclose(null);
#endif
}

// Closes the output's stream. Returns false when that failed.
bool close_stream(output_file &out) {
    bool closed = std::fclose(out.file) == 0;
    out.file = nullptr;
    return closed && injected() != fault::close;
}

// The temporary file's name for an output named name (without directory):
// beside it, saying whose unfinished output it is, and at most most bytes
// long, so that its path stays within the limits the output's own path keeps.
std::string temporary_name(const std::string &name, unsigned long process, unsigned attempt, std::size_t most) {
    // Ends in ".tmp": no wildcard for ".bas" or ".txt" picks it up.
    std::string suffix = ".bastext-unfinished-" + std::to_string(process) + "-" + std::to_string(attempt) + ".tmp";
    if (suffix.size() <= most) {
        std::size_t keep = std::min({name.size(), most_name_bytes, most - suffix.size()});
        // Never in the middle of a UTF-8 sequence.
        while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
        return name.substr(0, keep) + suffix;
    }
    // Where the path leaves little room: shorter names, still ours.
    std::string shorter = "bastext-" + std::to_string(attempt) + ".tmp";
    return shorter.size() <= most ? shorter : "~bt" + std::to_string(attempt);
}

// Makes a file under the first free temporary name in f's directory with
// make(name), which registers it for removal on an interrupt. Sets *name to
// it, or clears it; returns what the last attempt gave (failed when every
// name was taken).
template <typename Make>
platform::made under_free_name(platform::found &f, std::string *name, Make make) {
    name->clear();
    const std::size_t most = platform::most_name_length(f);
    for (unsigned attempt = 0; attempt < most_attempts; ++attempt) {
        *name = temporary_name(f.leaf, platform::process_number(), attempt, most);
        platform::made m = make(*name);
        if (m == platform::made::ok)
            return m;
        if (m != platform::made::exists) {
            name->clear();
            return m;
        }
    }
    name->clear();
    return platform::made::failed;
}

open_status give_up(output_file &out, open_status why) {
    platform::release(out.found);
    return why;
}

// Finds out which file out's input is, once: the file its argument named
// when the arguments were looked at (see named_inputs), else the open file
// itself.
void know_input(output_file &out) {
    if (out.input_looked_at)
        return;
    out.input_looked_at = true;
    out.input_known = out.inputs->identity_of(out.input_name, &out.input) ||
                      (out.input_stream != nullptr && platform::identify(out.input_stream, &out.input));
}

// Whether out may take the place of the regular file f: not an input, not
// append-only or immutable, writable, and in a directory that allows it.
open_status may_replace(output_file &out, const platform::found &f) {
    know_input(out);
    // Writing an input while it is read, or before, would destroy it.
    if (out.input_known && same_file(out.input, f.id))
        return open_status::is_input;
    if (out.inputs->contains(f.id))
        return open_status::is_named_input;
    if (f.locked)
        return open_status::locked;
    if (!f.writable)
        return open_status::failed;
    if (!f.replaceable)
        return open_status::not_replaceable;
    return open_status::opened;
}

// What the output's name holds now, where another program may have made it
// since open_output(): returns opened when out may go in its place, which
// *absent says is empty. A file made meanwhile is replaced only when it is
// the runner's regular file that may_replace() allows; it gets the rights
// it would have had from the start.
open_status check_name_now(output_file &out, bool *absent) {
    platform::found now;
    platform::look_again(out.found, now);
    *absent = now.kind == platform::found::absent;
    if (*absent)
        return open_status::opened;
    // The same file, as far as can be told: an inode freed and taken again
    // by another user's new file has another owner.
    if (out.found.kind == platform::found::regular && now.kind == platform::found::regular &&
        same_file(now.id, out.found.id) && now.owner == out.found.owner)
        return open_status::opened;
    if (now.kind != platform::found::regular || !now.own)
        return open_status::made_meanwhile;
    open_status why = may_replace(out, now);
    if (why == open_status::opened)
        platform::give_rights(out.handle, now);
    return why;
}

// Gives up a conversion's output at commit time for why.
commit_status refuse(output_file &out, open_status why) {
    discard_output(out);
    out.refusal = why;
    return commit_status::refused;
}

}  // namespace

named_inputs::named_inputs(int argc, char **argv) {
    for (int i = argc - 1; i >= 1; --i)
        names_.push_back(named{argv[i], false, {}});
}

void named_inputs::identify() const {
    if (identified_)
        return;
    identified_ = true;
    for (std::size_t i = 0; i < names_.size(); ++i) {
        named &n = names_[i];
        n.found = platform::identify(n.name, &n.id);
        if (!n.found)
            missing_.push_back(i);
    }
}

bool named_inputs::identity_of(const std::string &name, file_id *id) const {
    identify();
    auto n = std::find_if(names_.begin(), names_.end(), [&](const named &i) { return i.found && i.name == name; });
    if (n == names_.end())
        return false;
    *id = n->id;
    return true;
}

bool named_inputs::contains(const file_id &id) const {
    identify();
    return std::any_of(names_.begin(), names_.end(), [&](const named &n) { return n.found && same_file(n.id, id); });
}

void named_inputs::refresh() {
    if (!identified_)
        return;  // they are looked at as they are once needed
    auto now_found = [&](std::size_t i) {
        named &n = names_[i];
        n.found = platform::identify(n.name, &n.id);
        return n.found;
    };
    missing_.erase(std::remove_if(missing_.begin(), missing_.end(), now_found), missing_.end());
}

std::string named_inputs::written_by_console(bool *error_too) const {
    file_id out;
    file_id err;
    bool out_is_file = platform::identify(stdout, &out);
    bool err_is_file = platform::identify(stderr, &err);
    *error_too = false;
    if (!out_is_file && !err_is_file)
        return "";
    identify();
    *error_too = err_is_file && contains(err);
    auto fed = std::find_if(names_.begin(), names_.end(), [&](const named &n) {
        return n.found && ((out_is_file && same_file(n.id, out)) || (err_is_file && same_file(n.id, err)));
    });
    return fed != names_.end() ? fed->name : "";
}

std::FILE *open_input(const std::string &name) { return platform::open_input(name); }

open_status open_output(output_file &out, const std::string &name, std::FILE *input, const std::string &input_name,
                        const named_inputs &inputs) {
    out = output_file{};
    out.name = name;
    out.inputs = &inputs;
    out.input_stream = input;
    out.input_name = input_name;
    platform::found &f = out.found;
    platform::look_up(name, f);
    switch (f.kind) {
    case platform::found::unusable:
        return give_up(out, open_status::failed);
    case platform::found::other:
        // A device or a FIFO cannot be replaced: written directly. (Nor can
        // a directory, which is then refused.)
        platform::release(f);
        out.file = std::fopen(name.c_str(), "wb");
        return out.file != nullptr ? open_status::opened : open_status::failed;
    case platform::found::regular: {
        open_status why = may_replace(out, f);
        if (why != open_status::opened)
            return give_up(out, why);
        break;
    }
    case platform::found::absent:
        break;
    }

    platform::native_file &file = out.handle;
    out.unnamed = f.kind == platform::found::absent && platform::make_unnamed(f, &file);
    if (!out.unnamed) {
        platform::made m =
            under_free_name(f, &out.temporary, [&](const std::string &t) { return platform::make_file(f, t, &file); });
        if (m != platform::made::ok)
            return give_up(out, m == platform::made::denied && f.kind == platform::found::regular
                                    ? open_status::not_replaceable
                                    : open_status::failed);
    }
    out.file = platform::stream_of(file);
    if (out.file == nullptr) {
        discard_output(out);
        return open_status::failed;
    }
    if (injected() == fault::write)
        break_writes(out);
    return open_status::opened;
}

commit_status commit_output(output_file &out) {
    platform::found &f = out.found;
    if (out.temporary.empty() && !out.unnamed)  // a device, written directly
        return close_stream(out) ? commit_status::done : commit_status::failed;

    bool absent = false;
    if (out.unnamed) {
        // Named while open, as it would go when closed; removed again if
        // closing fails.
        platform::native_file file = out.handle;
        platform::made m =
            injected() == fault::rename ? platform::made::failed : platform::name_unnamed(file, f, f.leaf, false);
        if (m == platform::made::ok) {
            out.unnamed = false;
            bool closed = close_stream(out);
            if (!closed)
                platform::remove(f, f.leaf);
            platform::release(f);
            return closed ? commit_status::done : commit_status::failed;
        }
        if (m == platform::made::exists) {
            // Made meanwhile: replaced, where it may be, as a named
            // temporary file replaces an output.
            open_status why = check_name_now(out, &absent);
            if (why != open_status::opened)
                return refuse(out, why);
            m = under_free_name(f, &out.temporary,
                                [&](const std::string &t) { return platform::name_unnamed(file, f, t, true); });
        }
        if (m != platform::made::ok) {
            discard_output(out);
            return commit_status::failed;
        }
        out.unnamed = false;
    } else {
        open_status why = check_name_now(out, &absent);
        if (why != open_status::opened)
            return refuse(out, why);
    }

    bool closed = close_stream(out);
    platform::replaced r = platform::replaced::failed;
    if (closed)
        r = injected() == fault::rename ? platform::replaced::failed : platform::replace(f, out.temporary, absent);
    if (r != platform::replaced::ok)
        platform::remove(f, out.temporary);
    out.temporary.clear();
    platform::release(f);
    switch (r) {
    case platform::replaced::ok:
        return commit_status::done;
    case platform::replaced::held_open:
        return commit_status::held_open;
    case platform::replaced::exists:
        // Made in the moment since it was looked at.
        out.refusal = open_status::made_meanwhile;
        return commit_status::refused;
    case platform::replaced::failed:
        break;
    }
    return commit_status::failed;
}

void discard_output(output_file &out) {
    if (out.file != nullptr)
        std::fclose(out.file);
    out.file = nullptr;
    out.unnamed = false;
    if (!out.temporary.empty())
        platform::remove(out.found, out.temporary);
    out.temporary.clear();
    platform::release(out.found);
}

}  // namespace bastext
