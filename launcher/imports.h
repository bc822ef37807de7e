// What a Windows library needs to load: the modules and entries its import
// table names, read from the file with bounds-checked code of our own (the
// file is outside input), and a walk through its dependencies that finds
// the first one missing. Portable, so that it is tested everywhere.
#ifndef PENDREL_IMPORTS_H
#define PENDREL_IMPORTS_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pendrel {

// One entry a module imports from another: by name, or by ordinal.
struct imported_entry {
    std::string name;  // empty for an entry imported by ordinal
    unsigned ordinal = 0;
};

// What a module imports from one other module.
struct imported_module {
    std::string name;  // as the import table spells it
    std::vector<imported_entry> entries;
};

// The import and export tables of a module.
struct module_tables {
    std::vector<imported_module> imports;  // in the order of the import table
    std::vector<std::string> exported;     // the names it exports
    unsigned first_ordinal = 0;            // it exports the ordinals first_ordinal ...
    unsigned ordinal_count = 0;            // ... up to first_ordinal + ordinal_count - 1
};

// Reads the tables of the PE image in bytes (size bytes). Returns false
// when it is no image whose tables can be read whole.
bool read_tables(const unsigned char *bytes, std::size_t size, module_tables *tables);

// Where the walk finds a module named name: the file the loader would take,
// or nothing; a module in a system directory is not looked into.
struct located {
    bool found = false;
    bool system = false;
    std::string path;
};
using locate_function = std::function<located(const std::string &name)>;

// Reads the file at path whole into *bytes; false when it cannot.
using read_function = std::function<bool(const std::string &path, std::vector<unsigned char> *bytes)>;

// Walks the dependencies of the library at path (named name, as a
// message names it), depth first in import order, looking into each module
// once (though checking the entries every importer takes from it), and
// says what the first missing one is: "helper.dll is missing (needed by
// sim.dll)" or "hg is missing from helper.dll (needed by sim.dll)" (an entry
// imported by ordinal is "#12"). Returns "" when it finds nothing missing.
// API sets (api-ms-win-*, ext-ms-*) are not looked up; a module that
// cannot be read counts as present.
std::string find_missing(const std::string &path, const std::string &name, const locate_function &locate,
                         const read_function &read);

}  // namespace pendrel

#endif
