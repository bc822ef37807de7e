// The benchmark's reference for converting many small files: a plain copy
// of each file, as a converter that did no work would cost. For every
// argument NAME.bas it opens the file, reads it whole, creates NAME.TXT,
// writes the bytes there and closes both.
//
// Usage: copy_files FILE...
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<char> bytes(1 << 16);
    for (int i = 1; i < argc; ++i) {
        std::string input = argv[i];
        std::string output = input.substr(0, input.size() - 4) + ".TXT";
        int in = open(input.c_str(), O_RDONLY);
        if (in < 0) {
            std::perror(input.c_str());
            return 1;
        }
        std::size_t len = 0;
        for (ssize_t got; (got = read(in, bytes.data() + len, bytes.size() - len)) > 0;) {
            len += static_cast<std::size_t>(got);
            if (len == bytes.size())
                bytes.resize(2 * bytes.size());
        }
        close(in);
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || write(out, bytes.data(), len) != static_cast<ssize_t>(len) || close(out) != 0) {
            std::perror(output.c_str());
            return 1;
        }
    }
    return 0;
}
