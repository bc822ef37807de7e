// Reading the import and export tables of PE images, and the walk through a
// library's dependencies. Every read is checked against the file's size:
// a cut-short or garbage file makes read_tables() fail, never read beyond.
#include "imports.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace pendrel {

namespace {

// Limits that stop a garbage table from making the walk run long: far more
// than any real module has.
constexpr std::size_t most_sections = 96;  // the PE format's own limit
constexpr std::size_t most_modules = 4096;
constexpr std::size_t most_entries = 65536;
constexpr std::size_t most_name = 4096;

// The PE image in a file, with what locating a table needs.
struct image {
    const unsigned char *bytes;
    std::size_t size;
    bool wide = false;  // PE32+ (64-bit): import thunks of 8 bytes
    std::uint32_t headers_size = 0;
    std::size_t sections_at = 0;
    std::size_t section_count = 0;
};

// The little-endian field of n bytes at offset at, if the file holds it.
bool field(const image &im, std::size_t at, std::size_t n, std::uint64_t *value) {
    if (at > im.size || n > im.size - at)
        return false;
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < n; ++k)
        v |= static_cast<std::uint64_t>(im.bytes[at + k]) << (8 * k);
    *value = v;
    return true;
}

bool u16(const image &im, std::size_t at, std::uint32_t *value) {
    std::uint64_t v;
    if (!field(im, at, 2, &v))
        return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

bool u32(const image &im, std::size_t at, std::uint32_t *value) {
    std::uint64_t v;
    if (!field(im, at, 4, &v))
        return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

// The file offset of the relative virtual address rva, where the file holds
// the byte there (not in a section's zero-filled tail).
bool offset_of(const image &im, std::uint32_t rva, std::size_t *offset) {
    if (rva < im.headers_size) {
        *offset = rva;
        return rva < im.size;
    }
    for (std::size_t s = 0; s < im.section_count; ++s) {
        const std::size_t header = im.sections_at + 40 * s;
        std::uint32_t virtual_size, address, raw_size, raw_at;
        if (!u32(im, header + 8, &virtual_size) || !u32(im, header + 12, &address) ||
            !u32(im, header + 16, &raw_size) || !u32(im, header + 20, &raw_at))
            return false;
        const std::uint64_t span = std::max(virtual_size, raw_size);
        if (rva >= address && rva - address < span) {
            const std::uint32_t into = rva - address;
            if (into >= raw_size)
                return false;
            *offset = static_cast<std::size_t>(raw_at) + into;
            return *offset < im.size;
        }
    }
    return false;
}

// The NUL-terminated string at rva.
bool string_at(const image &im, std::uint32_t rva, std::string *text) {
    std::size_t at;
    if (!offset_of(im, rva, &at))
        return false;
    std::size_t end = at;
    while (end < im.size && im.bytes[end] != 0 && end - at < most_name)
        ++end;
    if (end == im.size || im.bytes[end] != 0)
        return false;
    text->assign(reinterpret_cast<const char *>(im.bytes + at), end - at);
    return !text->empty();
}

// Reads the headers: where the sections are and where the optional
// header's data directories lie.
bool read_headers(image &im, std::size_t *directories, std::uint32_t *directory_count) {
    std::uint32_t magic, pe_at, signature_low, signature_high;
    if (!u16(im, 0, &magic) || magic != 0x5A4D || !u32(im, 0x3C, &pe_at) || !u16(im, pe_at, &signature_low) ||
        !u16(im, std::size_t(pe_at) + 2, &signature_high) || signature_low != 0x4550 || signature_high != 0)
        return false;
    const std::size_t coff = std::size_t(pe_at) + 4;
    std::uint32_t sections, optional_size, optional_magic;
    if (!u16(im, coff + 2, &sections) || !u16(im, coff + 16, &optional_size) || sections > most_sections)
        return false;
    const std::size_t optional = coff + 20;
    if (!u16(im, optional, &optional_magic) || (optional_magic != 0x10B && optional_magic != 0x20B))
        return false;
    im.wide = optional_magic == 0x20B;
    // The count of data directories, and where they start, differ between
    // PE32 and PE32+.
    const std::size_t count_at = optional + (im.wide ? 108 : 92);
    if (!u32(im, optional + 60, &im.headers_size) || !u32(im, count_at, directory_count))
        return false;
    *directories = count_at + 4;
    if (std::size_t(*directory_count) * 8 + (*directories - optional) > optional_size)
        return false;
    im.sections_at = optional + optional_size;
    im.section_count = sections;
    return im.sections_at <= im.size && std::size_t(sections) * 40 <= im.size - im.sections_at;
}

bool read_exports(const image &im, std::uint32_t rva, module_tables *tables) {
    std::size_t at;
    std::uint32_t base, functions, names, name_table;
    if (!offset_of(im, rva, &at) || !u32(im, at + 16, &base) || !u32(im, at + 20, &functions) ||
        !u32(im, at + 24, &names) || !u32(im, at + 32, &name_table) || names > most_entries)
        return false;
    tables->first_ordinal = base;
    tables->ordinal_count = functions;
    for (std::uint32_t k = 0; k < names; ++k) {
        std::size_t entry_at;
        std::uint32_t name_rva;
        std::string name;
        if (!offset_of(im, name_table + 4 * k, &entry_at) || !u32(im, entry_at, &name_rva) ||
            !string_at(im, name_rva, &name))
            return false;
        tables->exported.push_back(std::move(name));
    }
    return true;
}

// Reads the entries one import descriptor names, from its thunk table at rva.
bool read_entries(const image &im, std::uint32_t rva, imported_module *module) {
    const std::size_t thunk_size = im.wide ? 8 : 4;
    const std::uint64_t by_ordinal = std::uint64_t(1) << (8 * thunk_size - 1);
    for (std::size_t k = 0;; ++k) {
        std::size_t at;
        std::uint64_t thunk;
        if (k == most_entries || !offset_of(im, static_cast<std::uint32_t>(rva + thunk_size * k), &at) ||
            !field(im, at, thunk_size, &thunk))
            return false;
        if (thunk == 0)
            return true;
        imported_entry entry;
        if (thunk & by_ordinal) {
            entry.ordinal = static_cast<unsigned>(thunk & 0xFFFF);
        } else if (thunk > 0xFFFFFFFFu || !string_at(im, static_cast<std::uint32_t>(thunk) + 2, &entry.name)) {
            return false;  // the name follows a two-byte hint
        }
        module->entries.push_back(std::move(entry));
    }
}

bool read_imports(const image &im, std::uint32_t rva, module_tables *tables) {
    for (std::size_t k = 0;; ++k) {
        std::size_t at;
        std::uint32_t lookup, name_rva, address;
        if (k == most_modules || !offset_of(im, static_cast<std::uint32_t>(rva + 20 * k), &at) ||
            !u32(im, at, &lookup) || !u32(im, at + 12, &name_rva) || !u32(im, at + 16, &address))
            return false;
        if (name_rva == 0 && address == 0)
            return true;
        imported_module module;
        // The lookup table, or where a linker wrote none, the address table
        // (as the file holds it, before binding).
        if (!string_at(im, name_rva, &module.name) || !read_entries(im, lookup != 0 ? lookup : address, &module))
            return false;
        tables->imports.push_back(std::move(module));
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return s;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// API sets name no file: the loader maps them to system modules.
bool is_api_set(const std::string &name) {
    std::string n = lower(name);
    return starts_with(n, "api-ms-win-") || starts_with(n, "ext-ms-");
}

std::string entry_text(const imported_entry &e) { return e.name.empty() ? "#" + std::to_string(e.ordinal) : e.name; }

bool exports_entry(const module_tables &tables, const imported_entry &e) {
    if (e.name.empty())
        return e.ordinal >= tables.first_ordinal && e.ordinal - tables.first_ordinal < tables.ordinal_count;
    return std::find(tables.exported.begin(), tables.exported.end(), e.name) != tables.exported.end();
}

// The state of one walk.
struct walk {
    const locate_function &locate;
    const read_function &read;
    // Each module met so far, by lower-case name, with the tables its
    // importers' entries are checked against; nothing for one whose entries
    // are not checked (a system module, one that cannot be read). The root
    // is in it from the start.
    std::map<std::string, std::optional<module_tables>> seen;

    // The tables of the file at path, or nothing where it cannot be read.
    std::optional<module_tables> tables_of(const std::string &path) const {
        std::vector<unsigned char> bytes;
        module_tables tables;
        if (!read(path, &bytes) || !read_tables(bytes.data(), bytes.size(), &tables))
            return std::nullopt;
        return tables;
    }

    // Looks at what the module named name (whose tables are given) needs.
    // A module met before is not looked into again, but the entries taken
    // from it are checked all the same: another importer may need others.
    std::string missing_for(const std::string &name, const module_tables &tables) {
        for (const imported_module &dependency : tables.imports) {
            if (is_api_set(dependency.name))
                continue;
            auto [it, first] = seen.emplace(lower(dependency.name), std::nullopt);
            if (first) {
                located where = locate(dependency.name);
                if (!where.found)
                    return dependency.name + " is missing (needed by " + name + ")";
                // Unreadable, the module counts as present: the loader's
                // own message must do.
                if (!where.system)
                    it->second = tables_of(where.path);
            }
            if (!it->second)
                continue;
            const module_tables &theirs = *it->second;
            auto lacking = std::find_if(dependency.entries.begin(), dependency.entries.end(),
                                        [&](const imported_entry &e) { return !exports_entry(theirs, e); });
            if (lacking != dependency.entries.end())
                return entry_text(*lacking) + " is missing from " + dependency.name + " (needed by " + name + ")";
            if (first) {
                std::string deeper = missing_for(dependency.name, theirs);
                if (!deeper.empty())
                    return deeper;
            }
        }
        return "";
    }
};

}  // namespace

bool read_tables(const unsigned char *bytes, std::size_t size, module_tables *tables) {
    *tables = module_tables{};
    image im{bytes, size};
    std::size_t directories;
    std::uint32_t directory_count;
    if (!read_headers(im, &directories, &directory_count))
        return false;
    // Data directory 0 holds the export table, 1 the import table.
    std::uint32_t export_rva = 0, export_size = 0, import_rva = 0, import_size = 0;
    if (directory_count > 0 && (!u32(im, directories, &export_rva) || !u32(im, directories + 4, &export_size)))
        return false;
    if (directory_count > 1 && (!u32(im, directories + 8, &import_rva) || !u32(im, directories + 12, &import_size)))
        return false;
    if (export_rva != 0 && export_size != 0 && !read_exports(im, export_rva, tables))
        return false;
    return import_rva == 0 || import_size == 0 || read_imports(im, import_rva, tables);
}

std::string find_missing(const std::string &path, const std::string &name, const locate_function &locate,
                         const read_function &read) {
    walk w{locate, read, {}};
    std::optional<module_tables> &tables = w.seen[lower(name)];
    tables = w.tables_of(path);
    return tables ? w.missing_for(name, *tables) : "";
}

}  // namespace pendrel
