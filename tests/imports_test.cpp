// The launcher's reading of PE import and export tables, and its walk
// through a library's dependencies, on images made here: well-formed ones
// of both widths, every cut of one, and damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imports.h"

namespace {

using pendrel::imported_entry;
using pendrel::module_tables;

// What an image made by make_image() holds.
struct image_plan {
    std::vector<std::pair<std::string, std::vector<imported_entry>>> imports;
    std::vector<std::string> exports;
    unsigned first_ordinal = 1;
    unsigned ordinal_count = 0;
    bool wide = true;  // PE32+
    // Bound, as by a binding tool: the address table holds the entries'
    // addresses, and only the lookup table says what they are.
    bool bound = false;
};

imported_entry by_name(const std::string &name) { return {name, 0}; }
imported_entry by_ordinal(unsigned ordinal) { return {"", ordinal}; }

void put(std::string &s, std::size_t at, std::uint64_t value, int n) {
    if (s.size() < at + static_cast<std::size_t>(n))
        s.resize(at + static_cast<std::size_t>(n), '\0');
    for (int k = 0; k < n; ++k)
        s[at + static_cast<std::size_t>(k)] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

// A PE image of one section at RVA 0x1000 (file offset 0x200) holding the
// import and export tables, laid out as a linker lays them out.
std::string make_image(const image_plan &plan) {
    constexpr std::uint32_t section_rva = 0x1000;
    constexpr std::size_t section_at = 0x200;
    const std::size_t thunk = plan.wide ? 8 : 4;
    const std::uint16_t optional_size = plan.wide ? 240 : 224;
    std::string sec;  // the section's bytes
    auto rva = [&](std::size_t offset) { return static_cast<std::uint32_t>(section_rva + offset); };
    auto add_string = [&](const std::string &text) {
        std::size_t at = sec.size();
        sec += text;
        sec += '\0';
        return at;
    };

    // Imports: the descriptors, then each module's name and lookup table.
    const std::size_t descriptors = 0;
    sec.resize(20 * (plan.imports.size() + 1), '\0');
    for (std::size_t m = 0; m < plan.imports.size(); ++m) {
        const auto &[module, entries] = plan.imports[m];
        std::size_t name_at = add_string(module);
        std::vector<std::size_t> hint_names;
        for (const imported_entry &e : entries)
            hint_names.push_back(e.name.empty() ? 0 : add_string(std::string(2, '\0') + e.name));
        std::size_t table_at = sec.size();
        const std::size_t table_size = thunk * (entries.size() + 1);
        std::size_t addresses_at = plan.bound ? table_at + table_size : table_at;
        sec.resize(addresses_at + table_size, '\0');
        for (std::size_t k = 0; k < entries.size(); ++k) {
            std::uint64_t value = entries[k].name.empty() ? (std::uint64_t(1) << (8 * thunk - 1)) | entries[k].ordinal
                                                          : rva(hint_names[k]);
            put(sec, table_at + thunk * k, value, static_cast<int>(thunk));
            if (plan.bound)  // where the entry lies in the module bound to
                put(sec, addresses_at + thunk * k, 0x7FF012340010u + 16 * k, static_cast<int>(thunk));
        }
        put(sec, descriptors + 20 * m, rva(table_at), 4);           // lookup table
        put(sec, descriptors + 20 * m + 12, rva(name_at), 4);       // name
        put(sec, descriptors + 20 * m + 16, rva(addresses_at), 4);  // address table
    }

    // Exports: the directory, the name pointers, the names.
    std::size_t exports_at = sec.size();
    sec.resize(exports_at + 40 + 4 * plan.exports.size(), '\0');
    put(sec, exports_at + 16, plan.first_ordinal, 4);
    put(sec, exports_at + 20, plan.ordinal_count, 4);
    put(sec, exports_at + 24, plan.exports.size(), 4);
    put(sec, exports_at + 32, rva(exports_at + 40), 4);
    for (std::size_t k = 0; k < plan.exports.size(); ++k)
        put(sec, exports_at + 40 + 4 * k, rva(add_string(plan.exports[k])), 4);

    std::string image(section_at, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put(image, 0x3C, 0x40, 4);
    image.replace(0x40, 4, std::string("PE\0\0", 4));
    const std::size_t coff = 0x44;
    put(image, coff, plan.wide ? 0x8664 : 0x14C, 2);
    put(image, coff + 2, 1, 2);  // one section
    put(image, coff + 16, optional_size, 2);
    const std::size_t optional = coff + 20;
    put(image, optional, plan.wide ? 0x20B : 0x10B, 2);
    put(image, optional + 60, section_at, 4);  // size of the headers
    const std::size_t count_at = optional + (plan.wide ? 108 : 92);
    put(image, count_at, 16, 4);
    put(image, count_at + 4, rva(exports_at), 4);
    put(image, count_at + 8, 40, 4);
    put(image, count_at + 12, plan.imports.empty() ? 0 : rva(descriptors), 4);
    put(image, count_at + 16, 20 * (plan.imports.size() + 1), 4);
    const std::size_t section = optional + optional_size;
    image.replace(section, 6, ".rdata");
    put(image, section + 8, sec.size(), 4);    // virtual size
    put(image, section + 12, section_rva, 4);  // address
    put(image, section + 16, sec.size(), 4);   // size in the file
    put(image, section + 20, section_at, 4);   // where in the file
    return image + sec;
}

// Reads the tables from a copy of exactly the image's size, so that the
// sanitizers see any read past its end.
bool read(const std::string &image, module_tables *tables) {
    std::vector<unsigned char> bytes(image.begin(), image.end());
    return pendrel::read_tables(bytes.data(), bytes.size(), tables);
}

// Both widths, each also bound (the address table then holds addresses,
// not what is imported, and must not be read for the entries).
TEST(read_tables, both_widths) {
    for (auto [wide, bound] : {std::pair{true, false}, {false, false}, {true, true}, {false, true}}) {
        SCOPED_TRACE(std::string(wide ? "PE32+" : "PE32") + (bound ? ", bound" : ""));
        image_plan plan;
        plan.wide = wide;
        plan.bound = bound;
        plan.imports = {{"KERNEL32.dll", {by_name("ExitProcess"), by_ordinal(7), by_ordinal(300)}},
                        {"helper.dll", {by_name("hg")}}};
        plan.exports = {"ovra_run", "other"};
        plan.first_ordinal = 3;
        plan.ordinal_count = 2;
        module_tables tables;
        ASSERT_TRUE(read(make_image(plan), &tables));
        ASSERT_EQ(tables.imports.size(), 2u);
        EXPECT_EQ(tables.imports[0].name, "KERNEL32.dll");
        ASSERT_EQ(tables.imports[0].entries.size(), 3u);
        EXPECT_EQ(tables.imports[0].entries[0].name, "ExitProcess");
        EXPECT_EQ(tables.imports[0].entries[1].name, "");
        EXPECT_EQ(tables.imports[0].entries[1].ordinal, 7u);
        EXPECT_EQ(tables.imports[0].entries[2].name, "");
        EXPECT_EQ(tables.imports[0].entries[2].ordinal, 300u);  // wider than a byte
        EXPECT_EQ(tables.imports[1].name, "helper.dll");
        ASSERT_EQ(tables.imports[1].entries.size(), 1u);
        EXPECT_EQ(tables.imports[1].entries[0].name, "hg");
        EXPECT_EQ(tables.exported, (std::vector<std::string>{"ovra_run", "other"}));
        EXPECT_EQ(tables.first_ordinal, 3u);
        EXPECT_EQ(tables.ordinal_count, 2u);
    }
}

std::string lower(std::string s) {
    for (char &c : s)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return s;
}

// Modules by name, as a search would find them, for the walk; as on
// Windows, a name finds its file whatever the case of its letters.
struct files {
    std::map<std::string, std::string> images;  // by name; a name with no image is not found
    std::map<std::string, bool> system;

    pendrel::locate_function locate() const {
        return [this](const std::string &name) {
            pendrel::located where;
            for (const auto &[file, image] : images)
                if (lower(file) == lower(name))
                    where = {true, system.count(file) > 0, file};
            return where;
        };
    }
    pendrel::read_function reader() const {
        return [this](const std::string &path, std::vector<unsigned char> *bytes) {
            auto it = images.find(path);
            if (it == images.end())
                return false;
            bytes->assign(it->second.begin(), it->second.end());
            return true;
        };
    }
    std::string missing(const std::string &root) const { return pendrel::find_missing(root, root, locate(), reader()); }
};

image_plan needs(std::vector<std::pair<std::string, std::vector<imported_entry>>> imports,
                 std::vector<std::string> exports = {}, unsigned ordinals = 0) {
    image_plan plan;
    plan.imports = std::move(imports);
    plan.exports = std::move(exports);
    plan.ordinal_count = ordinals;
    return plan;
}

// Where a table's bytes lie decides whether it is read: up to the very end
// of the file, but not from a section's zero-filled tail, which the file
// does not hold (the bytes after the section's data belong to no table).
TEST(read_tables, where_the_file_holds_the_bytes) {
    // No names exported: the export directory ends the image, and its last
    // four bytes are the one field of it that is never read.
    const std::string no_names = make_image(needs({}, {}));
    module_tables tables;
    const std::string cut = no_names.substr(0, no_names.size() - 4);
    EXPECT_TRUE(read(cut, &tables)) << "the last field read ends at the end of the file";
    EXPECT_FALSE(read(cut.substr(0, cut.size() - 1), &tables)) << "one byte short of it";

    // The section's size in the file, at byte 16 of its header, made 0:
    // every table lies in the tail, where the loader sees only zeros.
    std::string tail = make_image(needs({{"ghost.dll", {by_name("f")}}}));
    const std::size_t section_header = 0x44 + 20 + 240;
    put(tail, section_header + 16, 0, 4);
    if (read(tail, &tables)) {
        EXPECT_TRUE(tables.imports.empty());
    }
    files fs;
    fs.images["sim.dll"] = tail;
    EXPECT_EQ(fs.missing("sim.dll"), "");
}

TEST(find_missing, first_finding_depth_first) {
    struct walk_case {
        const char *name;
        std::map<std::string, image_plan> modules;  // sim.dll is the root
        std::vector<std::string> absent;            // named, but found nowhere
        std::string found;
    };
    const std::vector<walk_case> cases = {
        {"nothing_missing", {{"sim.dll", needs({{"a.dll", {by_name("f")}}})}, {"a.dll", needs({}, {"f"})}}, {}, ""},
        {"module", {{"sim.dll", needs({{"a.dll", {}}})}}, {"a.dll"}, "a.dll is missing (needed by sim.dll)"},
        {"entry_by_name",
         {{"sim.dll", needs({{"a.dll", {by_name("f"), by_name("hg")}}})}, {"a.dll", needs({}, {"f"})}},
         {},
         "hg is missing from a.dll (needed by sim.dll)"},
        {"entry_by_ordinal",
         {{"sim.dll", needs({{"a.dll", {by_ordinal(1), by_ordinal(12)}}})}, {"a.dll", needs({}, {}, 11)}},
         {},
         "#12 is missing from a.dll (needed by sim.dll)"},
        // a.dll's own dependency is met before sim.dll's second one.
        {"depth_first",
         {{"sim.dll", needs({{"a.dll", {}}, {"c.dll", {}}})}, {"a.dll", needs({{"d.dll", {}}})}},
         {"c.dll", "d.dll"},
         "d.dll is missing (needed by a.dll)"},
        // Modules that go round are each looked at once.
        {"cycle",
         {{"sim.dll", needs({{"a.dll", {}}, {"b.dll", {}}})},
          {"a.dll", needs({{"b.dll", {}}, {"sim.dll", {}}})},
          {"b.dll", needs({{"a.dll", {}}, {"c.dll", {}}})}},
         {"c.dll"},
         "c.dll is missing (needed by b.dll)"},
        // An ordinal wider than a byte is named whole.
        {"entry_by_large_ordinal",
         {{"sim.dll", needs({{"a.dll", {by_ordinal(300)}}})}, {"a.dll", needs({}, {}, 11)}},
         {},
         "#300 is missing from a.dll (needed by sim.dll)"},
        // A module met before is not looked into again, whatever the case
        // of its name: sim.dll's second dependency is found missing for
        // sim.dll, not for a second look at SIM.DLL.
        {"met_before_in_other_case",
         {{"sim.dll", needs({{"a.dll", {}}, {"c.dll", {}}})}, {"a.dll", needs({{"SIM.DLL", {}}})}},
         {"c.dll"},
         "c.dll is missing (needed by sim.dll)"},
        // The entries taken from a module met before are checked all the
        // same, for the root too.
        {"entry_of_module_met_before",
         {{"sim.dll", needs({{"a.dll", {by_name("f")}}, {"b.dll", {}}})},
          {"a.dll", needs({}, {"f"})},
          {"b.dll", needs({{"A.dll", {by_name("f"), by_name("hg")}}})}},
         {},
         "hg is missing from A.dll (needed by b.dll)"},
        {"entry_of_the_root",
         {{"sim.dll", needs({{"a.dll", {}}}, {"ovra_run"})}, {"a.dll", needs({{"sim.dll", {by_name("x")}}})}},
         {},
         "x is missing from sim.dll (needed by a.dll)"},
        {"entries_of_root_present",
         {{"sim.dll", needs({{"a.dll", {}}}, {"ovra_run"})}, {"a.dll", needs({{"sim.dll", {by_name("ovra_run")}}})}},
         {},
         ""},
        // A name the file cannot hold makes the module unreadable: nothing
        // is blamed on a module without a name.
        {"empty_module_name", {{"sim.dll", needs({{"", {}}})}}, {}, ""},
        {"api_sets_not_looked_up",
         {{"sim.dll", needs({{"api-ms-win-crt-runtime-l1-1-0.dll", {}}, {"EXT-MS-win-x.dll", {}}})}},
         {"api-ms-win-crt-runtime-l1-1-0.dll", "EXT-MS-win-x.dll"},
         ""},
    };
    for (const walk_case &c : cases) {
        files fs;
        for (const auto &[name, plan] : c.modules)
            fs.images[name] = make_image(plan);
        EXPECT_EQ(fs.missing("sim.dll"), c.found) << c.name;
    }
}

TEST(find_missing, system_modules_not_followed) {
    files fs;
    fs.images["sim.dll"] = make_image(needs({{"KERNEL32.dll", {by_name("NoSuchEntry")}}}));
    fs.images["KERNEL32.dll"] = make_image(needs({{"gone.dll", {}}}));
    fs.system["KERNEL32.dll"] = true;
    EXPECT_EQ(fs.missing("sim.dll"), "");
}

// A module that cannot be read counts as present: the walk neither fails
// nor blames another. Every cut of a well-formed helper, and every byte of
// it set to each of a few values, is read without reaching past its end
// (the sanitizers see to that), and the walk finds exactly what is true of
// the helper as it then reads: nothing when it cannot be read; else hg
// missing when it no longer exports hg; else the first module it imports
// that is found nowhere (only the system module KERNEL32.dll is there).
TEST(find_missing, damaged_modules_blame_nobody) {
    const std::string helper = make_image(needs({{"KERNEL32.dll", {by_name("ExitProcess")}}}, {"hg"}));
    auto walk_with = [](const std::string &helper_image) {
        files fs;
        fs.images["sim.dll"] = make_image(needs({{"helper.dll", {by_name("hg")}}}));
        fs.images["helper.dll"] = helper_image;
        fs.images["KERNEL32.dll"] = "";
        fs.system["KERNEL32.dll"] = true;
        return fs.missing("sim.dll");
    };
    struct tally {
        int unreadable = 0, readable = 0, findings = 0;
    } seen;
    auto true_of = [&seen](const std::string &helper_image) -> std::string {
        module_tables tables;
        if (!read(helper_image, &tables)) {
            ++seen.unreadable;
            return "";
        }
        ++seen.readable;
        const auto &names = tables.exported;
        if (std::find(names.begin(), names.end(), "hg") == names.end())
            return "hg is missing from helper.dll (needed by sim.dll)";
        for (const pendrel::imported_module &m : tables.imports) {
            const std::string name = lower(m.name);
            bool api_set = name.rfind("api-ms-win-", 0) == 0 || name.rfind("ext-ms-", 0) == 0;
            // One byte cannot make "KERNEL32.dll" the name of sim.dll or
            // helper.dll, whose entries would be checked instead.
            if (!api_set && name != "kernel32.dll")
                return m.name + " is missing (needed by helper.dll)";
        }
        return "";
    };
    EXPECT_EQ(walk_with(helper), "");
    EXPECT_EQ(true_of(helper), "") << "the helper, whole";
    ASSERT_EQ(seen.readable, 1);
    for (std::size_t cut = 0; cut < helper.size(); ++cut) {
        const std::string part = helper.substr(0, cut);
        EXPECT_EQ(walk_with(part), true_of(part)) << "cut at " << cut;
    }
    for (std::size_t at = 0; at < helper.size(); ++at) {
        for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string damaged = helper;
            damaged[at] = static_cast<char>(value);
            const std::string found = walk_with(damaged);
            EXPECT_EQ(found, true_of(damaged)) << "byte " << at << " made " << value;
            seen.findings += !found.empty();
        }
    }
    // Each outcome is met, so that each rule above is held to something.
    EXPECT_GT(seen.unreadable, 0);
    EXPECT_GT(seen.readable, 1);
    EXPECT_GT(seen.findings, 0);
    module_tables tables;
    std::mt19937 random(12);
    for (int round = 0; round < 2000; ++round) {
        std::string garbage(static_cast<std::size_t>(random() % 2048), '\0');
        for (char &c : garbage)
            c = static_cast<char>(random());
        if (garbage.size() >= 2 && round % 2 == 0)
            garbage.replace(0, 2, "MZ");
        EXPECT_FALSE(read(garbage, &tables)) << round;
    }
}

}  // namespace
