// Benchmark of bastext against moving the same bytes. It makes two sets of
// inputs, its own (a tokenized program with short records, a listing, a
// plain character file) and those of gen_inputs.py (fixed seeds; many of
// its records hold a token byte inside quotes, as PRINT strings do), then
// for each conversion prints, in paired and interleaved runs:
// - its time against a user-space copy, `dd bs=64K`, of the same input;
// - the I/O floor against dd: a program that reads the input and writes the
//   byte volumes the conversion writes (file and console), computing
//   nothing, so each row shows how far it is from moving its bytes;
// - its instructions per input byte on the 10 MB input, counted by
//   valgrind's callgrind (the same on a busy machine as on a quiet one);
// - peak memory at 1 MB and 100 MB, and the growth from 10 to 100 MB.
// The exact rows time bastext --exact against the ordinary conversion, per
// byte of input: listing gen_inputs.py's prog.bas both ways, and tokenizing
// its exact listing against tokenizing list.txt.
// Then a thousand small programs in one run against a copy of each file
// that replaces it as safely (a temporary renamed over it, or a file
// without a name linked in), and one small program against cat. The exit
// status is 0 only when every target holds.
//
// Usage: bench BASTEXT COPY_FILES IO_FLOOR GEN_INPUTS DIR [SCALE [ROW...]]
// SCALE (default 1) multiplies the number of runs; ROWs (listing,
// tokenizing, mapping, exact, small) pick rows, all by default. With BENCH_PAIRS
// set in the environment every pair's times go to standard error; all runs
// stay on one processor, BENCH_CPU or the last one allowed.
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr std::size_t megabyte = std::size_t(1) << 20;

// Writes copies of unit, framed by head and tail, to about size bytes.
void generate(const std::string &path, const std::string &head, const std::string &unit, const std::string &tail,
              std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(2);
    }
    std::fwrite(head.data(), 1, head.size(), f);
    for (std::size_t n = head.size(); n + tail.size() < size; n += unit.size())
        std::fwrite(unit.data(), 1, unit.size(), f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
}

// Record texts as the tokenizer writes them: keywords as tokens (0x80 and
// up), strings and DATA as characters. About a quarter of the bytes are
// tokens.
const std::vector<std::string> &program_texts() {
    static const std::vector<std::string> texts = {
        "\x99 GUESS THE NUMBER",
        "N\xC7\xCA\xD0"
        "1)\xBE"
        "100)\xBC"
        "1:G\xC7"
        "0",
        "\xA8 \"I AM THINKING OF A NUMBER\"",
        "\x84 \"GUESS\";X:G\xC7G\xBC"
        "1",
        "\x8B X\xC8N \xB6 \xA8 \"TOO LOW\":\x89 40",
        "\x81 I\xC7"
        "1 \xB3 10 \xB8 2:\x82 I",
        "\x83 1,2,\"A:B\",HELLO",
        "X\xC7\xCF"
        "A\xBE"
        "A\xBC"
        "B\xBE"
        "B)",
        "\x8B A\xC6"
        "0 \xC1 B\xC6"
        "0 \xB6 \xA8 A\xBE"
        "B",
        "\xA3 53280,\xCA\xD0"
        "1)\xBE"
        "16)",
        "\x8D 500:\x89 230",
        "\xA8 \xE9"
        "A$,3);\xEB"
        "A$,2,1)",
        "\xA8 \xE0"
        "65)\xBC\xE0"
        "66)",
        "A\xC7\xD7"
        "53280)\xC1"
        "15",
        "\x8B \xDA"
        "A$)\xC6"
        "0\xB6\x98",
        "Y\xC7Y\xBE\xD3T)\xBCX\xBE\xD4T)",
        "\x8B K\xC7\xC8\xB6\x9E 1:\xA8",
    };
    return texts;
}

// Records of a program, link words included. A reader only tests a link
// word's high byte, so where they are not real a fixed one will do: real
// ones would wrap past 0xFFFF in a large program.
std::string program_records(std::size_t count, unsigned *address, bool real_links) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string &text = program_texts()[i % program_texts().size()];
        unsigned number = static_cast<unsigned>(i * 10 % 65530);
        *address += static_cast<unsigned>(text.size()) + 5;
        unsigned link = real_links ? *address : 0x1234;
        s += static_cast<char>(link & 0xFF);
        s += static_cast<char>(link >> 8);
        s += static_cast<char>(number & 0xFF);
        s += static_cast<char>(number >> 8);
        s += text;
        s += '\0';
    }
    return s;
}

// Listing lines with keywords, abbreviations (Po, GOs), DATA and REM.
std::string listing_unit() {
    const std::vector<std::string> lines = {
        "REM GUESS THE NUMBER",
        "N=INT(RND(1)*100)+1:G=0",
        "PRINT \"I AM THINKING OF A NUMBER FROM 1 TO 100.\"",
        "INPUT \"YOUR GUESS\";X:G=G+1",
        "IF X<N THEN PRINT \"TOO LOW\":GOTO 40",
        "FOR I=1 TO 10 STEP 2:NEXT I",
        "DATA 1,2,3,\"A:B\",HELLO",
        "Po 53280,0:GOs 500",
        "X=SQR(A*A+B*B):PRINT LEFT$(A$,3)",
    };
    std::string s;
    for (int i = 0; i < 6000; ++i)
        s += std::to_string(10 + i * 10) + " " + lines[static_cast<std::size_t>(i) % lines.size()] + "\n";
    return s;
}

// Text lines with CR LF ends and a few control bytes.
std::string plain_unit() {
    std::string s;
    for (int i = 0; i < 64; ++i)
        s += "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG, line " + std::to_string(i) + "\r\n\x01\x9f";
    return s;
}

struct measure {
    double seconds;
    long peak_kb;
};

// Runs args with standard output to out_path and standard error to
// /dev/null, after removing the files in remove (so that no run pays for
// truncating what an earlier one wrote).
measure run(const std::vector<std::string> &args, const std::string &out_path, const std::vector<std::string> &remove,
            int expected_status = 0) {
    for (const std::string &r : remove)
        unlink(r.c_str());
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
    if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status) {
        std::fprintf(stderr, "%s failed (status %d)\n", args[0].c_str(), status);
        std::exit(2);
    }
    return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

// A command to time: its arguments, where its standard output goes, and the
// files to remove before each run.
struct command {
    std::vector<std::string> args;
    std::string out = "/dev/null";
    std::vector<std::string> remove;
    int status = 0;  // its exit status when all goes well
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A and B in turn, pairs times after a warm-up of each: the median time of
// each, the median of the ratios A/B pair by pair, and A's peak memory.
struct paired {
    double a;
    double b;
    double ratio;
    long peak_kb;
};

paired compare(const command &a, const command &b, int pairs) {
    run(a.args, a.out, a.remove, a.status);
    run(b.args, b.out, b.remove, b.status);
    std::vector<double> ta, tb, ratios;
    long peak = 0;
    for (int i = 0; i < pairs; ++i) {
        measure ma = run(a.args, a.out, a.remove, a.status);
        measure mb = run(b.args, b.out, b.remove, b.status);
        ta.push_back(ma.seconds);
        tb.push_back(mb.seconds);
        ratios.push_back(ma.seconds / mb.seconds);
        if (std::getenv("BENCH_PAIRS"))
            std::fprintf(stderr, "pair %d: %.4f %.4f %.2f\n", i, ma.seconds, mb.seconds, ma.seconds / mb.seconds);
        peak = std::max(peak, ma.peak_kb);
    }
    return {median(ta), median(tb), median(ratios), peak};
}

// The output bastext writes for input.
std::string output_of(const std::string &input) {
    bool listing = input.compare(input.size() - 4, 4, ".bas") == 0;
    return input.substr(0, input.size() - 4) + (listing ? ".TXT" : ".BAS");
}

// Runs command (its words) and returns what it wrote on standard error.
std::string error_output_of(const std::vector<std::string> &args) {
    std::string command;
    for (const std::string &a : args)
        command += "'" + a + "' ";
    command += "2>&1 >/dev/null";
    std::FILE *p = popen(command.c_str(), "r");
    std::string text;
    char buf[4096];
    for (std::size_t got; p != nullptr && (got = std::fread(buf, 1, sizeof buf, p)) > 0;)
        text.append(buf, got);
    if (p != nullptr)
        pclose(p);
    return text;
}

// The instructions bastext runs for input (after option, if any), as
// callgrind counts them; 0
// where valgrind is not there.
double instructions(const std::string &bastext, const std::string &input, const char *option = nullptr) {
    std::vector<std::string> args = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", bastext};
    if (option != nullptr)
        args.push_back(option);
    args.push_back(input);
    std::string report = error_output_of(args);
    std::size_t at = report.find("Collected : ");
    return at == std::string::npos ? 0 : std::atof(report.c_str() + at + 12);
}

std::size_t size_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Keeps this process and every command it runs on one processor (BENCH_CPU,
// or the last one it may use), so that the runs compared meet the same
// caches and no move between processors. Returns the processor, or -1.
int pin() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    long cpu = -1;
    if (const char *chosen = std::getenv("BENCH_CPU"))
        cpu = std::atol(chosen);
    else
        for (std::size_t c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed))
                cpu = static_cast<long>(c);
    if (cpu < 0 || cpu >= CPU_SETSIZE)
        return -1;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(cpu), &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? static_cast<int>(cpu) : -1;
}

bool all_met = true;

void verdict(const char *what, bool met) {
    std::printf("  %s: %s\n", what, met ? "met" : "MISSED");
    all_met = all_met && met;
}

// One conversion of one set of inputs, 1, 10 and 100 MB.
struct row {
    const char *row;   // as named on the command line
    std::string name;  // as printed
    std::string small, mid, big;
    int status;               // its exit status (a long listing runs past 0xFFFF)
    double instruction_goal;  // at most this many per input byte; 0: none
    double time_goal;         // at most this many times dd's time; 0: none
};

void run_row(const row &r, const std::string &bastext, const std::string &io_floor, const std::string &dir, int scale) {
    // The byte volumes the conversion writes, for the floor.
    const std::string console = dir + "/console";
    run({bastext, r.big}, console, {output_of(r.big)}, r.status);
    const std::size_t file_bytes = size_of(output_of(r.big));
    const std::size_t console_bytes = size_of(console);
    unlink(console.c_str());
    const std::string copy = dir + "/copy";

    command conversion{{bastext, r.big}, "/dev/null", {output_of(r.big)}, r.status};
    command dd{{"dd", "if=" + r.big, "of=" + copy, "bs=64K", "status=none"}, "/dev/null", {copy}};
    command floor{
        {io_floor, r.big, copy, std::to_string(file_bytes), std::to_string(console_bytes)}, "/dev/null", {copy}};
    paired vs_dd = compare(conversion, dd, 15 * scale);
    paired floor_vs_dd = compare(floor, dd, 9 * scale);
    const double megabytes = static_cast<double>(size_of(r.big)) / megabyte;
    const double per_byte = instructions(bastext, r.mid) / static_cast<double>(size_of(r.mid));
    std::printf("%-42s %9.3f %8.1f %8.3f %8.2f %8.2f %9.2f %9ld\n", r.name.c_str(), vs_dd.a, megabytes / vs_dd.a,
                vs_dd.b, vs_dd.ratio, floor_vs_dd.ratio, per_byte, vs_dd.peak_kb);
    if (r.time_goal > 0)
        verdict(("time at most " + std::to_string(r.time_goal).substr(0, 3) + " x dd").c_str(),
                vs_dd.ratio <= r.time_goal);
    if (r.instruction_goal > 0)
        verdict(("instructions at most " + std::to_string(r.instruction_goal).substr(0, 4) + " per byte").c_str(),
                per_byte > 0 && per_byte <= r.instruction_goal);

    // Memory does not grow with the input, and time grows linearly.
    measure at_1mb = run({bastext, r.small}, "/dev/null", {output_of(r.small)}, r.status);
    command tenth{{bastext, r.mid}, "/dev/null", {output_of(r.mid)}, r.status};
    double growth = compare(conversion, tenth, 5 * scale).ratio;
    std::printf("  peak memory %ld KB at 1 MB, %ld KB at 100 MB; 100 MB takes %.1f times as long as 10 MB\n",
                at_1mb.peak_kb, vs_dd.peak_kb, growth);
    verdict("memory flat (within 1 MB)", vs_dd.peak_kb - at_1mb.peak_kb <= 1024);
    // Fixed costs make a small input a little slower per byte; what must
    // not happen is growing faster than the input.
    verdict("time linear (7 to 12.5 times)", growth >= 7.0 && growth <= 12.5);
    for (const std::string *input : {&r.small, &r.mid, &r.big})
        unlink(output_of(*input).c_str());
    unlink(copy.c_str());
}

// An exact row's inputs at 1, 10 and 100 MB, for exact mode and for the
// ordinary conversion it is held to.
struct exact_row {
    const char *name;
    std::string exact[3];
    std::string plain[3];
    int plain_status;
    double goal;  // the exact one takes at most this many times as long per byte
};

void run_exact_row(const exact_row &r, const std::string &bastext, int scale) {
    command exact{{bastext, "--exact", r.exact[2]}, "/dev/null", {output_of(r.exact[2])}};
    command plain{{bastext, r.plain[2]}, "/dev/null", {output_of(r.plain[2])}, r.plain_status};
    paired vs = compare(exact, plain, 15 * scale);
    const double exact_size = static_cast<double>(size_of(r.exact[2]));
    const double per_byte = vs.ratio * static_cast<double>(size_of(r.plain[2])) / exact_size;
    const double exact_instructions =
        instructions(bastext, r.exact[1], "--exact") / static_cast<double>(size_of(r.exact[1]));
    const double plain_instructions = instructions(bastext, r.plain[1]) / static_cast<double>(size_of(r.plain[1]));
    std::printf("%-42s %9.3f %8.1f %8.3f %8.2f %8s %9.2f %9ld\n", r.name, vs.a, exact_size / megabyte / vs.a, vs.b,
                per_byte, "", exact_instructions, vs.peak_kb);
    std::printf("  the ordinary conversion: %.2f instructions per byte; exact mode %.2f times its time per byte\n",
                plain_instructions, per_byte);
    verdict(("time per byte at most " + std::to_string(r.goal).substr(0, 3) + " x the ordinary one").c_str(),
            per_byte <= r.goal);
    measure at_1mb = run({bastext, "--exact", r.exact[0]}, "/dev/null", {output_of(r.exact[0])});
    std::printf("  peak memory %ld KB at 1 MB, %ld KB at 100 MB\n", at_1mb.peak_kb, vs.peak_kb);
    verdict("memory flat (within 1 MB)", vs.peak_kb - at_1mb.peak_kb <= 1024);
}

// The exact rows, on gen_inputs.py's inputs in dir/gen1, gen10 and gen100:
// listing prog.bas against listing it without --exact, and tokenizing its
// exact listing against tokenizing list.txt without --exact.
void run_exact_rows(const std::string &bastext, const std::string &dir, int scale) {
    const char *sizes[] = {"/gen1", "/gen10", "/gen100"};
    exact_row listing{"exact listing, prog.bas", {}, {}, 0, 2.5};
    exact_row tokenizing{"exact tokenizing, its exact listing", {}, {}, 1, 1.5};
    for (int i = 0; i < 3; ++i) {
        const std::string gen = dir + sizes[i];
        run({bastext, "--exact", gen + "/prog.bas"}, "/dev/null", {gen + "/prog.TXT"});
        if (std::rename((gen + "/prog.TXT").c_str(), (gen + "/exact.txt").c_str()) != 0) {
            std::perror("exact.txt");
            std::exit(2);
        }
        listing.exact[i] = listing.plain[i] = gen + "/prog.bas";
        tokenizing.exact[i] = gen + "/exact.txt";
        tokenizing.plain[i] = gen + "/list.txt";
    }
    sync();
    run_exact_row(listing, bastext, scale);
    run_exact_row(tokenizing, bastext, scale);
    for (const char *size : sizes)
        for (const char *f : {"/prog.TXT", "/exact.BAS", "/list.BAS", "/exact.txt"})
            unlink((dir + size + f).c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s BASTEXT COPY_FILES IO_FLOOR GEN_INPUTS DIR [SCALE [ROW...]]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> rows(argv + std::min(argc, 7), argv + argc);
    auto wanted = [&](const char *row) {
        return rows.empty() || std::find(rows.begin(), rows.end(), row) != rows.end();
    };
    const std::string bastext = argv[1];
    const std::string copy_files = argv[2];
    const std::string io_floor = argv[3];
    const std::string gen_inputs = argv[4];
    const std::string dir = argv[5];
    const int scale = argc >= 7 ? std::max(1, std::atoi(argv[6])) : 1;
    const int cpu = pin();
    if (cpu >= 0)
        std::printf("pinned to processor %d\n", cpu);
    else
        std::printf("not pinned to a processor\n");

    // The inputs: this program's own, and gen_inputs.py's in a directory
    // per size.
    struct own {
        const char *row;
        const char *file;
        std::string head, unit, tail;
        int status;
    };
    unsigned address = 0x0801;
    const own owns[] = {
        {"listing", "program", std::string(1, '\0'), program_records(7000, &address, false), std::string(2, '\0'), 0},
        {"tokenizing", "listing", "", listing_unit(), "", 1},
        {"mapping", "plain", "A", plain_unit(), "", 0},
    };
    std::vector<row> table;
    for (const own &o : owns) {
        if (!wanted(o.row))
            continue;
        std::string extension = std::string(o.file) == "listing" ? ".txt" : ".bas";
        row r{o.row, std::string(o.row) + ", own input", "", "", "", o.status, 0, 0};
        for (std::size_t mb : {std::size_t(1), std::size_t(10), std::size_t(100)}) {
            std::string path = dir + "/" + o.file + std::to_string(mb) + extension;
            generate(path, o.head, o.unit, o.tail, mb * megabyte);
            (mb == 1 ? r.small : mb == 10 ? r.mid : r.big) = path;
        }
        table.push_back(r);
    }
    struct generated {
        const char *row;
        const char *file;
        int status;
        double instruction_goal, time_goal;
    };
    const generated gens[] = {
        {"listing", "prog.bas", 0, 11, 3.0},
        {"tokenizing", "list.txt", 1, 10, 4.8},
        {"mapping", "plain.bas", 0, 1.4, 1.3},
    };
    bool made = false;
    for (const generated &g : gens) {
        if (!wanted(g.row))
            continue;
        for (std::size_t mb : {std::size_t(1), std::size_t(10), std::size_t(100)}) {
            const std::string sub = dir + "/gen" + std::to_string(mb);
            if (!made &&
                std::system(("python3 '" + gen_inputs + "' '" + sub + "' " + std::to_string(mb)).c_str()) != 0) {
                std::fprintf(stderr, "gen_inputs.py failed\n");
                return 2;
            }
        }
        made = true;
        row r{g.row,
              std::string(g.row) + ", gen_inputs.py",
              dir + "/gen1/" + g.file,
              dir + "/gen10/" + g.file,
              dir + "/gen100/" + g.file,
              g.status,
              g.instruction_goal,
              g.time_goal};
        table.push_back(r);
    }
    // The inputs on disk before any timing, so that writing them back
    // does not run beside the runs timed.
    sync();

    if (!table.empty())
        std::printf("%-42s %9s %8s %8s %8s %8s %9s %9s\n", "conversion, 100 MB", "bastext s", "MB/s", "dd s", "x dd",
                    "floor", "instr/B", "peak KB");
    for (const row &r : table)
        run_row(r, bastext, io_floor, dir, scale);
    if (wanted("exact")) {
        if (!made)
            for (std::size_t mb : {std::size_t(1), std::size_t(10), std::size_t(100)})
                if (std::system(("python3 '" + gen_inputs + "' '" + dir + "/gen" + std::to_string(mb) + "' " +
                                 std::to_string(mb))
                                    .c_str()) != 0) {
                    std::fprintf(stderr, "gen_inputs.py failed\n");
                    return 2;
                }
        run_exact_rows(bastext, dir, scale);
    }

    if (!wanted("small")) {
        std::printf("\n%s\n", all_met ? "all targets met" : "some targets missed");
        return all_met ? 0 : 1;
    }
    // A thousand small programs of 2 to 10 KB in one run, against a copy
    // of each file; and one of them, against cat.
    std::vector<std::string> names;
    std::size_t total = 0;
    for (int i = 0; i < 1000; ++i) {
        std::size_t size = 2048 + static_cast<std::size_t>(i) * 7919 % 8193;
        unsigned small_address = 0x0801;
        std::string bas(1, '\0');
        while (bas.size() + 40 < size)
            bas += program_records(1, &small_address, true);
        bas += std::string(2, '\0');
        char name[64];
        std::snprintf(name, sizeof name, "%s/small%04d.bas", dir.c_str(), i);
        generate(name, bas, "", "", 0);
        names.push_back(name);
        total += bas.size();
    }
    sync();
    command batch{{bastext}, "/dev/null", {}};
    command copies{{copy_files}, "/dev/null", {}};
    for (const std::string &n : names) {
        batch.args.push_back(n);
        batch.remove.push_back(output_of(n));
        copies.args.push_back(n);
        copies.remove.push_back(output_of(n));
    }
    paired many = compare(batch, copies, 21 * scale);
    std::printf("\n1000 small programs (%.1f MB) in one run: %.3f s; a safe copy of each file %.3f s; %.2f times "
                "its time; peak %ld KB\n",
                static_cast<double>(total) / megabyte, many.a, many.b, many.ratio, many.peak_kb);
    verdict("time at most 1.1 x the copy", many.ratio <= 1.1);

    command cp{{"cp"}, "/dev/null", {}};
    std::string cp_dir = dir + "/cp";
    mkdir(cp_dir.c_str(), 0755);
    for (const std::string &n : names) {
        cp.args.push_back(n);
        cp.remove.push_back(cp_dir + n.substr(n.rfind('/')));
    }
    cp.args.push_back(cp_dir);
    paired vs_cp = compare(batch, cp, 11 * scale);
    std::printf("  against cp of the same files: %.2f times its time (for information)\n", vs_cp.ratio);

    const std::string &one = names.front();
    command single{{bastext, one}, "/dev/null", {output_of(one)}};
    const std::string copy = dir + "/copy";
    command cat_one{{"cat", one}, copy, {copy}};
    paired start_up = compare(single, cat_one, 301 * scale);
    std::printf("one 2 KB program: %.4f s; cat %.4f s; %.2f times its time; peak %ld KB\n", start_up.a, start_up.b,
                start_up.ratio, start_up.peak_kb);
    verdict("time at most 1.0 x cat", start_up.ratio <= 1.0);

    for (const std::string &n : names) {
        unlink(n.c_str());
        unlink(output_of(n).c_str());
        unlink((cp_dir + n.substr(n.rfind('/'))).c_str());
    }
    rmdir(cp_dir.c_str());
    unlink(copy.c_str());
    std::printf("\n%s\n", all_met ? "all targets met" : "some targets missed");
    return all_met ? 0 : 1;
}
