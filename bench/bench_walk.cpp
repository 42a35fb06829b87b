// The walk, the start and the memory of the real program, side by side with
// png_walk, a plain libpng program decoding the same pictures stored as PNG.
//   build/bench/bench_walk [--runs N] [--sizes 10,100,1000,10000] [--only CASES] [--keep DIR]
// CASES: a comma-separated choice of start, walk, crowd, long (default all);
// --keep DIR keeps the folders there for the next run.
// Each case runs the two programs in turn, N times (the order alternating),
// as separate processes with their output thrown away: hinoki headless and
// unpaced (PC98_DISPLAY=none PC98_NOWAIT=1) on the pattern * or a name,
// png_walk on its folder. A case prints the median wall time, its range,
// the median of the runs' ratios with their range, the peak resident set
// size of each program, and the median CPU time (user and system) of each
// with its range, which a busy machine stretches far less than the wall time. The folders hold hard links to one file of each of
// the four kinds (400- and 200-line MAG, 400-line MAKI01A, 200-line MAKI01B),
// so that 10,000 pictures take little room; the pictures are bench_decode's.
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include "tools/test_picture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
    double seconds;
    double cpu_seconds; // the process's own user and system time
};

// One run of a program in a folder; the process's own wall time and peak
// resident set size.
Sample run_once(const std::string& program, const std::vector<std::string>& args, const fs::path& folder)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> settings = {"PC98_DISPLAY=none", "PC98_NOWAIT=1"};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC98_", 5) != 0)
            env.push_back(*e);
    for (std::string& s : settings)
        env.push_back(s.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
        std::perror(program.c_str());
        std::exit(1);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_walk: %s in %s did not end with status 0\n", program.c_str(), folder.c_str());
        std::exit(1);
    }
    auto seconds_of = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {std::chrono::duration<double>(end - start).count(),
            seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

// The program's own peak resident set size in kB (VmHWM when it exits,
// seen through ptrace): the rusage of a child also counts the memory of
// the process it was started from before its exec.
long peak_kb_of(const std::string& program, const std::vector<std::string>& args, const fs::path& folder)
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(folder.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv = {const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        unsetenv("PC98_TRACE");
        unsetenv("PC98_CAPTURE");
        setenv("PC98_DISPLAY", "none", 1);
        setenv("PC98_NOWAIT", "1", 1);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    long peak = -1;
    int status = 0;
    waitpid(pid, &status, 0); // stopped at its exec
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
        int signal = 0;
        if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            FILE* proc = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
            char line[256];
            while (proc && std::fgets(line, sizeof line, proc))
                if (std::strncmp(line, "VmHWM:", 6) == 0)
                    peak = std::atol(line + 6);
            if (proc)
                std::fclose(proc);
        } else if (WSTOPSIG(status) != SIGTRAP) {
            signal = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(long(signal)));
    }
    return peak;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string time_text(double seconds)
{
    char text[32];
    if (seconds >= 1)
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    else if (seconds >= 0.01)
        std::snprintf(text, sizeof text, "%.0f ms", seconds * 1e3);
    else
        std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return text;
}

// "median (min–max)"
std::string spread(const std::vector<double>& v, std::string (*text)(double))
{
    return text(median(v)) + " (" + text(*std::min_element(v.begin(), v.end())) + "–" +
           text(*std::max_element(v.begin(), v.end())) + ")";
}

std::string ratio_text(double r)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", r);
    return text;
}

std::string mb_text(double kb)
{
    char text[16];
    std::snprintf(text, sizeof text, "%.1f MB", kb / 1024);
    return text;
}

struct Program {
    std::string path;
    std::vector<std::string> args;
    fs::path folder;
};

// Both programs in turn, runs times; one row of the table. A peer without
// a path is left out.
void compare(const char* what, const Program& ours, const Program& peer, int runs)
{
    std::vector<double> our_s, peer_s, ratios, our_cpu, peer_cpu;
    for (int r = 0; r < runs; ++r) {
        Sample a{}, b{};
        bool peer_first = r % 2 == 1 && !peer.path.empty();
        if (peer_first)
            b = run_once(peer.path, peer.args, peer.folder);
        a = run_once(ours.path, ours.args, ours.folder);
        if (!peer_first && !peer.path.empty())
            b = run_once(peer.path, peer.args, peer.folder);
        our_s.push_back(a.seconds);
        our_cpu.push_back(a.cpu_seconds);
        if (!peer.path.empty()) {
            peer_s.push_back(b.seconds);
            peer_cpu.push_back(b.cpu_seconds);
            ratios.push_back(a.seconds / b.seconds);
        }
    }
    const double our_kb = double(peak_kb_of(ours.path, ours.args, ours.folder));
    if (peer.path.empty()) {
        std::printf("| %s | %s | | | %s | | %s | |\n", what, spread(our_s, time_text).c_str(), mb_text(our_kb).c_str(),
                    spread(our_cpu, time_text).c_str());
    } else {
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", what, spread(our_s, time_text).c_str(),
                    spread(peer_s, time_text).c_str(), spread(ratios, ratio_text).c_str(), mb_text(our_kb).c_str(),
                    mb_text(double(peak_kb_of(peer.path, peer.args, peer.folder))).c_str(),
                    spread(our_cpu, time_text).c_str(), spread(peer_cpu, time_text).c_str());
    }
    std::fflush(stdout);
}

Picture picture_of(int height)
{
    Picture p = make_test_picture(640, height, 7);
    p.comment = "bench";
    return p;
}

void write_bytes(const fs::path& path, const Bytes& bytes)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// The picture as a 4-bit indexed PNG, its palette the file's own.
void write_png(const fs::path& path, const Picture& picture)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(picture.width);
    image.height = png_uint_32(picture.height);
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = 16;
    uint8_t colormap[48];
    for (int c = 0; c < 16; ++c) { // green, red, blue as red, green, blue
        colormap[3 * c] = picture.palette[size_t(3 * c + 1)];
        colormap[3 * c + 1] = picture.palette[size_t(3 * c)];
        colormap[3 * c + 2] = picture.palette[size_t(3 * c + 2)];
    }
    if (!png_image_write_to_file(&image, path.c_str(), 0, picture.pixels.data(), 0, colormap)) {
        std::fprintf(stderr, "bench_walk: %s: %s\n", path.c_str(), image.message);
        std::exit(1);
    }
}

void link_to(const fs::path& master, const fs::path& name)
{
    if (link(master.c_str(), name.c_str()) != 0) {
        std::perror(name.c_str());
        std::exit(1);
    }
}

struct Masters {
    fs::path kind[4]; // MAG 400, MKI 400, MAG 200, MKI 200
    fs::path png[2];  // 400, 200
};

Masters write_masters(const fs::path& dir)
{
    fs::create_directories(dir);
    Masters m;
    const char* names[4] = {"m400.mag", "k400.mki", "m200.mag", "k200.mki"};
    MagEncodeOptions mag200;
    mag200.double_lines = true;
    MkiEncodeOptions mki200;
    mki200.four_lines = true;
    const Bytes files[4] = {encode_mag(picture_of(400), {}), encode_mki(picture_of(400), {}),
                            encode_mag(picture_of(200), mag200), encode_mki(picture_of(200), mki200)};
    for (int k = 0; k < 4; ++k) {
        m.kind[k] = dir / names[k];
        write_bytes(m.kind[k], files[k]);
    }
    m.png[0] = dir / "p400.png";
    m.png[1] = dir / "p200.png";
    write_png(m.png[0], picture_of(400));
    write_png(m.png[1], picture_of(200));
    return m;
}

// count pictures named by name(i), i from 1, of the four kinds in turn.
fs::path picture_folder(const fs::path& dir, const Masters& m, int count, std::string (*name)(int), bool png)
{
    fs::create_directories(dir);
    for (int i = 1; i <= count; ++i) {
        int k = (i - 1) % 4;
        std::string n = name(i);
        if (png)
            link_to(m.png[k / 2], dir / (n.substr(0, n.rfind('.')) + ".png"));
        else
            link_to(m.kind[k], dir / n);
    }
    return dir;
}

std::string short_name(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "P%05d.%s", i, (i - 1) % 2 == 0 ? "MAG" : "MKI");
    return text;
}

// One prefix, too long for 8.3: every name needs an alias.
std::string long_name(int i)
{
    char text[48];
    std::snprintf(text, sizeof text, "picture_of_the_day_%05d.%s", i, (i - 1) % 2 == 0 ? "mag" : "mki");
    return text;
}

std::vector<int> parse_sizes(const char* text)
{
    std::vector<int> sizes;
    for (const char* p = text; *p;) {
        sizes.push_back(std::atoi(p));
        p = std::strchr(p, ',');
        if (!p)
            break;
        ++p;
    }
    return sizes;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::vector<int> sizes = {10, 100, 1000, 10000};
    std::string hinoki = HINOKI_BINARY, png_walk = PNG_WALK_BINARY;
    fs::path keep;
    std::string only = "start,walk,crowd,long";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--sizes" && i + 1 < argc)
            sizes = parse_sizes(argv[++i]);
        else if (a == "--hinoki" && i + 1 < argc)
            hinoki = argv[++i];
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--keep" && i + 1 < argc)
            keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: bench_walk [--runs N] [--sizes 10,100,...] [--hinoki PROGRAM] [--only CASES] [--keep DIR]\n");
            return 2;
        }
    }
    char pattern[] = "/tmp/hinoki-walk-XXXXXX";
    const fs::path root = keep.empty() ? fs::path(mkdtemp(pattern)) : keep;
    const Masters m = write_masters(root / "masters");
    // A folder is filled under a passing name, so that a kept folder is
    // always whole.
    auto folder = [&root](const std::string& name, auto fill) {
        fs::path dir = root / name;
        if (!fs::exists(dir)) {
            fs::path part = root / (name + ".part");
            fs::remove_all(part);
            fs::create_directories(part);
            fill(part);
            fs::rename(part, dir);
        }
        return dir;
    };
    auto pictures = [&](const std::string& name, int count, std::string (*naming)(int), bool png) {
        return folder(name, [&](const fs::path& dir) { picture_folder(dir, m, count, naming, png); });
    };
    auto chosen = [&only](const char* name) {
        return ("," + only + ",").find("," + std::string(name) + ",") != std::string::npos;
    };

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%ld processors, load average %.1f; %d runs of each, in turn\n\n", sysconf(_SC_NPROCESSORS_ONLN),
                load[0], runs);
    std::printf("| case | hinoki | peer | hinoki / peer | hinoki peak | peer peak | hinoki CPU | peer CPU |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");

    if (chosen("start")) {
        fs::path empty = folder("empty", [](const fs::path&) {});
        compare("no picture found", {hinoki, {"*"}, empty}, {png_walk, {}, empty}, std::max(runs, 201));
    }
    for (int n : chosen("walk") ? sizes : std::vector<int>{}) {
        fs::path ours = pictures("mag" + std::to_string(n), n, short_name, false);
        fs::path peer = pictures("png" + std::to_string(n), n, short_name, true);
        std::string what = std::to_string(n) + " pictures";
        compare(what.c_str(), {hinoki, {"*"}, ours}, {png_walk, {}, peer}, runs);
    }
    if (chosen("crowd")) {
        // One picture among 10,000 camera-style names.
        fs::path crowd = folder("crowd", [&m](const fs::path& dir) {
            for (int i = 1; i <= 10000; ++i) {
                char text[40];
                std::snprintf(text, sizeof text, "IMG_20240101_%06d.jpg", i);
                write_bytes(dir / text, {});
            }
            link_to(m.kind[0], dir / "GOOD.MAG");
        });
        fs::path lone = folder("lone", [&m](const fs::path& dir) {
            link_to(m.kind[0], dir / "GOOD.MAG");
            link_to(m.png[0], dir / "GOOD.png");
        });
        compare("GOOD.MAG beside 10,000 other files; peer: png_walk, one picture", {hinoki, {"good.mag"}, crowd},
                {png_walk, {}, lone}, runs);
        compare("GOOD.MAG alone; peer: png_walk, one picture", {hinoki, {"good.mag"}, lone}, {png_walk, {}, lone},
                runs);
    }
    if (chosen("long")) {
        fs::path long_names = pictures("long3000", 3000, long_name, false);
        fs::path short_names = pictures("short3000", 3000, short_name, false);
        compare("3,000 long names of one prefix; peer: hinoki, 3,000 short names", {hinoki, {"*"}, long_names},
                {hinoki, {"*"}, short_names}, runs);
    }
    if (keep.empty())
        fs::remove_all(root);
    return 0;
}
