// Going back from the last picture of a folder: the time from the key to
// the first line of the picture before, which the host reaches by
// replaying the run unseen from its start. The run is the program's own,
// in this process, headless (its console to /dev/null), each picture
// followed by a /K wait: at the last one's wait Left is asked, and the
// clock stops at the first scroll step written to the trace once the run
// is shown again. Beside it, the walk up to the last picture as it was
// shown, at full speed: what the replay costs again.
//   build/bench/bench_navigate [--runs N] [--sizes 10,100,1000]
// The folders hold hard links to one file of each of the four kinds
// (400- and 200-line MAG, 400-line MAKI01A, 200-line MAKI01B), as
// bench_walk's do.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "driver/driver.h"
#include "machine/events.h"
#include "machine/machine.h"
#include "tools/test_picture.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Done {}; // thrown by the watcher: the run ends here, in the bench

// What one run measured.
struct Sample {
    double walk_s; // from the start to the last picture's wait
    double back_s; // from the key to the first line of the picture before
};

// The person at the keyboard: a key at each wait, Left at the last.
struct Watcher {
    unsigned pictures = 0, last = 0;
    bool asked = false;
    Clock::time_point start, key, first_line;
    bool line_seen = false;
    FILE* trace = nullptr;
} watcher;

// The trace from the key on, unbuffered: the first SCROLL after the
// replay is the first line of the picture asked for.
ssize_t trace_write(void*, const char* bytes, size_t count)
{
    if (!watcher.line_seen && watcher.asked && machine_run_mode == RUN_SHOWN &&
        std::string_view(bytes, count).find("out a2 70") != std::string_view::npos) {
        watcher.first_line = Clock::now();
        watcher.line_seen = true;
    }
    return ssize_t(count);
}

const MachineEvents& watcher_events()
{
    static const MachineEvents events = [] {
        MachineEvents e{};
        e.gives_keys = [] { return true; };
        e.take_key = [] { return true; };
        e.picture_named = [](const char*, unsigned, unsigned) { ++watcher.pictures; };
        e.time_passes = [](long long spare_us) {
            if (spare_us != WAIT_WITHOUT_END || watcher.pictures < watcher.last)
                return;
            if (watcher.asked)
                throw Done{}; // the wait after the picture before
            watcher.asked = true;
            machine_trace_file = watcher.trace; // from here on: the walk before ran without
            watcher.key = Clock::now();
            machine_navigate(NAVIGATE_PREVIOUS);
        };
        return e;
    }();
    return events;
}

Sample run_once(const fs::path& folder, unsigned count)
{
    watcher = {};
    watcher.last = count;
    viewer_reset();
    machine_events_join(watcher_events());
    machine_reset(); // so that the reset asks the watcher for keys
    cookie_io_functions_t io{};
    io.write = trace_write;
    FILE* trace = fopencookie(nullptr, "w", io);
    setvbuf(trace, nullptr, _IONBF, 0);
    watcher.trace = trace;

    fs::path was = fs::current_path();
    fs::current_path(folder);
    std::string program = "hinoki", keys = "/k", pattern = "*";
    char* argv[] = {program.data(), keys.data(), pattern.data(), nullptr};
    watcher.start = Clock::now();
    try {
        host_run(3, argv);
    } catch (Done&) {
    }
    fs::current_path(was);
    if (PictureStream)
        std::fclose(PictureStream);
    PictureStream = nullptr;
    machine_trace_file = nullptr;
    std::fclose(trace);
    if (!watcher.line_seen) {
        std::fprintf(stderr, "bench_navigate: no line of the picture before was seen\n");
        std::exit(1);
    }
    using Seconds = std::chrono::duration<double>;
    return {Seconds(watcher.key - watcher.start).count(), Seconds(watcher.first_line - watcher.key).count()};
}

void write_bytes(const fs::path& path, const Bytes& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// count pictures of the four kinds in turn, hard links to one file each.
void make_folder(const fs::path& dir, unsigned count)
{
    fs::create_directories(dir / "masters");
    Picture p400 = make_test_picture(640, 400, 7), p200 = make_test_picture(640, 200, 7);
    MagEncodeOptions mag200;
    mag200.double_lines = true;
    MkiEncodeOptions mki200;
    mki200.four_lines = true;
    const Bytes files[4] = {encode_mag(p400, {}), encode_mki(p400, {}), encode_mag(p200, mag200),
                            encode_mki(p200, mki200)};
    const char* extensions[4] = {"MAG", "MKI", "MAG", "MKI"};
    for (int k = 0; k < 4; ++k)
        write_bytes(dir / "masters" / std::to_string(k), files[k]);
    for (unsigned i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "P%05u.%s", i, extensions[(i - 1) % 4]);
        if (link((dir / "masters" / std::to_string((i - 1) % 4)).c_str(), (dir / name).c_str()) != 0) {
            std::perror(name);
            std::exit(1);
        }
    }
    fs::remove_all(dir / "masters");
}

std::string spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    auto ms = [](double s) {
        char text[32];
        std::snprintf(text, sizeof text, s < 0.01 ? "%.2f ms" : "%.0f ms", s * 1000);
        return std::string(text);
    };
    return ms(values[values.size() / 2]) + " (" + ms(values.front()) + "–" + ms(values.back()) + ")";
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::vector<unsigned> sizes = {10, 100, 1000};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (const char* p = argv[i + 1]; p; p = std::strchr(p, ','), p = p ? p + 1 : p)
                sizes.push_back(unsigned(std::atoi(p)));
        }
    }
    char scratch[] = "/tmp/bench_navigate-XXXXXX";
    if (!mkdtemp(scratch)) {
        std::perror("mkdtemp");
        return 1;
    }
    // The run's console goes nowhere; the table to the standard output as it was.
    int out = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    FILE* table = fdopen(out, "w");
    std::fprintf(table, "%ld processors, load average %.1f; %d runs of each, headless, in this process\n\n",
                 sysconf(_SC_NPROCESSORS_ONLN), [] {
                     double load = 0;
                     getloadavg(&load, 1);
                     return load;
                 }(), runs);
    std::fprintf(table, "| pictures | Left at the last: to the first line of the one before | the walk to the last |\n");
    std::fprintf(table, "|---|---|---|\n");
    std::fflush(table);
    for (unsigned count : sizes) {
        fs::path folder = fs::path(scratch) / std::to_string(count);
        make_folder(folder, count);
        std::vector<double> back, walk;
        for (int r = 0; r < runs; ++r) {
            std::fflush(stdout);
            dup2(null, STDOUT_FILENO);
            Sample s = run_once(folder, count);
            dup2(out, STDOUT_FILENO);
            back.push_back(s.back_s);
            walk.push_back(s.walk_s);
        }
        std::fprintf(table, "| %u | %s | %s |\n", count, spread(back).c_str(), spread(walk).c_str());
        std::fflush(table);
        fs::remove_all(folder);
    }
    fs::remove_all(scratch);
    return 0;
}
