// Benchmark of bastext against copying: generates a plain character file, a
// tokenized program file and a listing at a small and a large size, times
// bastext on each (console echo to /dev/null) and `cat INPUT > OUTPUT` on the
// same bytes, and reports throughput, the ratio to cat and peak memory.
//
// Usage: bench BASTEXT DIR [SMALL_MB LARGE_MB RUNS]   (defaults: 1 200 7)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Writes about size bytes made of copies of unit, framed by head and tail.
void generate(const std::string &path, const std::string &head, const std::string &unit, const std::string &tail,
              std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fwrite(head.data(), 1, head.size(), f);
    for (std::size_t n = head.size(); n < size; n += unit.size())
        std::fwrite(unit.data(), 1, unit.size(), f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
}

// A block of text lines with CR LF ends and a few control bytes.
std::string plain_unit() {
    std::string s;
    for (int i = 0; i < 64; ++i)
        s += "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG, line " + std::to_string(i) + "\r\n\x01\x9f";
    return s;
}

// A block of records as a program would hold them. Readers do not follow
// link words, they only test their high byte, so a fixed one will do.
std::string program_unit() {
    const std::vector<std::string> texts = {
        "\x99 GUESS THE NUMBER",
        "N\xC7\xCA\xD0"
        "1)\xBE"
        "100)\xBC"
        "1:G\xC7"
        "0",
        "\xA8 \"I AM THINKING OF A NUMBER FROM 1 TO 100.\"",
        "\x84 \"YOUR GUESS\";X:G\xC7G\xBC"
        "1",
        "\x8B X\xC8N \xB6 \xA8 \"TOO LOW\":\x89 40",
        "\x81 I\xC7"
        "1 \xB3 10 \xB8 2:\x82 I",
        "\x83 1,2,3,\"A:B\",HELLO",
    };
    std::string s;
    for (int i = 0; i < 700; ++i) {
        const std::string &t = texts[static_cast<std::size_t>(i) % texts.size()];
        int number = i * 10;
        s += "\x34\x12";
        s += static_cast<char>(number & 0xFF);
        s += static_cast<char>(number >> 8);
        s += t;
        s += '\0';
    }
    return s;
}

// A block of numbered listing lines.
std::string listing_unit() {
    const std::vector<std::string> lines = {
        "REM GUESS THE NUMBER",
        "N=INT(RND(1)*100)+1:G=0",
        "PRINT \"I AM THINKING OF A NUMBER FROM 1 TO 100.\"",
        "INPUT \"YOUR GUESS\";X:G=G+1",
        "IF X<N THEN PRINT \"TOO LOW\":GOTO 40",
        "FOR I=1 TO 10 STEP 2:NEXT I",
        "DATA 1,2,3,\"A:B\",HELLO",
    };
    std::string s;
    for (int i = 0; i < 700; ++i)
        s += std::to_string(10 + i * 10) + " " + lines[static_cast<std::size_t>(i) % lines.size()] + "\n";
    return s;
}

struct measure {
    double seconds;
    long peak_kb;
};

// The file bastext writes for input: the same name ending in .TXT or .BAS.
std::string output_of(const std::string &input) {
    std::string out = input.substr(0, input.size() - 4);
    return out + (input.compare(input.size() - 4, 4, ".bas") == 0 ? ".TXT" : ".BAS");
}

// Runs argv with stdout to out_path (or /dev/null), stderr to /dev/null.
// The outputs of an earlier run are removed first, so that no run pays for
// truncating them.
measure run(const std::vector<std::string> &args, const std::string &out_path, const std::string &also_remove) {
    if (out_path != "/dev/null")
        unlink(out_path.c_str());
    if (!also_remove.empty())
        unlink(also_remove.c_str());
    for (std::size_t i = 1; i < args.size(); ++i)
        unlink(output_of(args[i]).c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "%s failed\n", args[0].c_str());
        std::exit(2);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// Median time and largest peak memory over runs.
measure median(const std::vector<std::string> &args, const std::string &out_path, int runs,
               const std::string &also_remove = "") {
    run(args, out_path, also_remove);  // warm-up: the input in the page cache
    std::vector<double> times;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        measure m = run(args, out_path, also_remove);
        times.push_back(m.seconds);
        peak = std::max(peak, m.peak_kb);
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], peak};
}

struct kind {
    const char *name;
    const char *extension;
    double max_ratio;  // target: at most this many times the time of cat
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 6) {
        std::fprintf(stderr, "usage: %s BASTEXT DIR [SMALL_MB LARGE_MB RUNS]\n", argv[0]);
        return 2;
    }
    const std::string bastext = argv[1];
    const std::string dir = argv[2];
    const std::size_t mb = 1 << 20;
    const std::size_t small = (argc == 6 ? std::strtoul(argv[3], nullptr, 10) : 1) * mb;
    const std::size_t large = (argc == 6 ? std::strtoul(argv[4], nullptr, 10) : 200) * mb;
    const int runs = argc == 6 ? std::atoi(argv[5]) : 7;
    const int batch_copies = 40;

    const kind kinds[] = {{"plain", "bas", 2.0}, {"program", "bas", 2.0}, {"listing", "txt", 4.0}};
    bool all_met = true;
    std::printf("%-8s %6s %10s %9s %10s %7s %9s %10s\n", "input", "MB", "bastext s", "MB/s", "cat s", "ratio",
                "peak KB", "dd64K s");
    for (const kind &k : kinds) {
        std::string kind_name = k.name;
        std::string head = kind_name == "plain" ? "A" : kind_name == "program" ? std::string(1, '\0') : "";
        std::string tail = kind_name == "program" ? std::string(2, '\0') : "";
        std::string unit = kind_name == "plain"     ? plain_unit()
                           : kind_name == "program" ? program_unit()
                                                    : listing_unit();

        measure at[2];
        double cat_at[2];
        double throughput[2];
        std::size_t sizes[2] = {small, large};
        for (int s = 0; s < 2; ++s) {
            std::string input = dir + "/" + kind_name + std::to_string(s + 1) + "." + k.extension;
            generate(input, head, unit, tail, sizes[s]);
            int n = s == 0 ? runs * 4 : runs;
            at[s] = median({bastext, input}, "/dev/null", n);
            cat_at[s] = median({"cat", input}, dir + "/copy", n).seconds;
            // For comparison, a copy through user space in blocks like bastext's.
            double dd = median({"dd", "if=" + input, "of=" + dir + "/copy", "bs=64K", "status=none"}, "/dev/null", n,
                               dir + "/copy")
                            .seconds;
            double megabytes = static_cast<double>(sizes[s]) / static_cast<double>(mb);
            throughput[s] = megabytes / at[s].seconds;
            std::printf("%-8s %6.0f %10.4f %9.1f %10.4f %7.2f %9ld %10.4f\n", k.name, megabytes, at[s].seconds,
                        throughput[s], cat_at[s], at[s].seconds / cat_at[s], at[s].peak_kb, dd);
            if (s == 0) {
                // One small run is mostly start-up; the small input converted
                // many times in one run gives a time large enough to measure.
                // The same number of empty inputs tells what opening and
                // creating the files costs, which is taken off.
                std::vector<std::string> batch = {bastext};
                std::vector<std::string> empties = {bastext};
                for (int c = 0; c < batch_copies; ++c) {
                    std::string copy = dir + "/" + kind_name + "_copy" + std::to_string(c) + "." + k.extension;
                    std::string empty = dir + "/" + kind_name + "_empty" + std::to_string(c) + "." + k.extension;
                    generate(copy, head, unit, tail, sizes[0]);
                    generate(empty, head, "", tail, 0);
                    batch.push_back(copy);
                    empties.push_back(empty);
                }
                double full = median(batch, "/dev/null", runs).seconds;
                double overhead = median(empties, "/dev/null", runs).seconds;
                throughput[0] = megabytes * batch_copies / std::max(full - overhead, 1e-6);
            }
        }
        bool fast = at[1].seconds <= k.max_ratio * cat_at[1];
        bool flat = at[1].peak_kb - at[0].peak_kb <= 1024;
        double linear = throughput[1] / throughput[0];
        bool straight = linear >= 0.8 && linear <= 1.2;
        std::printf("  %s: time %.2f x cat (target %.0f): %s; memory grows %ld KB: %s; throughput "
                    "%.1f MB/s vs %.1f MB/s on the small input %d times in one run (less the cost of as many empty "
                    "files), ratio %.2f: %s\n",
                    k.name, at[1].seconds / cat_at[1], k.max_ratio, fast ? "met" : "MISSED",
                    at[1].peak_kb - at[0].peak_kb, flat ? "met" : "MISSED", throughput[1], throughput[0], batch_copies,
                    linear, straight ? "met" : "MISSED");
        all_met = all_met && fast && flat && straight;
    }
    std::printf("%s\n", all_met ? "all targets met" : "some targets missed");
    return all_met ? 0 : 1;
}
