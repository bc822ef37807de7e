// Fuzz target: the launcher's reading of a PE image's tables, and its walk
// through dependencies where every module it looks for is the same image.
// Neither may read past the image or run without end.
#include <cstdint>
#include <string>
#include <vector>

#include "imports.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // A copy of exactly the input's size, so that a read past it is seen.
    const std::vector<unsigned char> image(data, data + size);
    pendrel::module_tables tables;
    pendrel::read_tables(image.data(), image.size(), &tables);
    auto locate = [](const std::string &name) { return pendrel::located{true, false, name}; };
    auto read = [&](const std::string &, std::vector<unsigned char> *bytes) {
        *bytes = image;
        return true;
    };
    pendrel::find_missing("sim.dll", "sim.dll", locate, read);
    return 0;
}
