// hinoki-png: MAG and MKI pictures to PNG files, each drawn by the viewer
// itself on the emulated machine as the first picture of a run.
#include <getopt.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "converters/converters.h"

namespace {

const char* const USAGE = R"(usage: hinoki-png [options] FILE...
       hinoki-png --thumbnail SIZE IN OUT
Writes each MAG or MKI picture as a PNG file named after it (GIRL.MAG ->
GIRL.png), beside it or in -o DIR: the screen as the viewer leaves it after
that picture, 640 x 400, a 4-bit indexed PNG in the picture's 16 colours.

  -r, --rectangle    only the picture's own rectangle, not the whole screen
  -n, --native       a 200-line picture at its own 640 x 200 lines
  -m, --monitor      the monitor's 4:3 look: square pixels, 640 x 480 (RGB)
  -o, --output=DIR   write the PNG files into DIR
  -f, --force        replace PNG files that exist
  -j, --jobs[=N]     convert N files at a time (-j alone: one per processor)
  -1 ... -9          PNG compression, fast to small (default 6, RGB 8)
  -q, --quiet        no progress line on a terminal
      --thumbnail SIZE IN OUT
                     the 4:3 look of IN scaled to fit SIZE x SIZE, into OUT
                     (for a desktop's thumbnailer; OUT is a new name or a
                     regular file, which is replaced)
      --help         this text
      --version      the version

A file that is not a MAG or MKI picture, or that the viewer refuses, is
named on stderr with the reason, and so is a file cut short (its PNG is
what the viewer draws of it); the others are still converted, and the
exit status is 1.
)";

struct Settings {
    bool rectangle = false, native = false, monitor = false, force = false, quiet = false;
    int level = 0; // the writer's own default
    int jobs = 1;
    std::string output_dir;
};
Settings settings;

[[noreturn]] void fail_usage(const std::string& message)
{
    std::fprintf(stderr, "hinoki-png: %s\n(hinoki-png --help tells the options)\n", message.c_str());
    std::exit(2);
}

// The output pixels of one picture, as the settings ask for them.
struct Output {
    int width = 0, height = 0;
    // One byte a pixel when there is a palette, three (red, green, blue) when there is none.
    std::vector<uint8_t> pixels;
    const PaletteLevels* palette = nullptr; // nullptr: RGB
    int level = 6;
};

// The context is cast back without a check, so whoever passes this function to write_file_whole
// has to pass an Output with it.
bool write_output(FILE* file, const void* context)
{
    const Output& o = *static_cast<const Output*>(context);
    return write_png_picture(file, {o.width, o.height, o.pixels.data(), o.palette}, o.level);
}

void make_output(const ViewedPicture& v, bool rectangle, bool native, bool monitor, Output& out)
{
    int x = rectangle ? v.left : 0, width = rectangle ? v.width : 640;
    int lines = rectangle ? v.lines : 400;
    if (monitor) {
        out.width = width;
        // Rounded to the nearest line: 400 gives 2402 / 5 = 480, and 8 gives 50 / 5 = 10 for 9.6.
        out.height = (lines * 6 + 2) / 5; // 1.2 times as tall
        out.pixels = scale_to_rgb(v, x, 0, width, lines, out.width, out.height);
        out.palette = nullptr;
        return;
    }
    int step = native && v.double_lines ? 2 : 1;
    out.width = width;
    out.height = lines / step;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (int row = 0; row < out.height; ++row)
        std::memcpy(&out.pixels[size_t(row) * size_t(width)], &v.screen[row * step][x], size_t(width));
    out.palette = v.palette;
}

// Each view_file draws over it, so whatever is made from it has to be written before the next
// call. After a fork each worker has its own copy, which lets several pictures be drawn at once.
ViewedPicture viewed; // one picture at a time: the viewer's state is global

// The file opened and shown by the viewer; info is the file's own.
bool view_file(const std::string& input, struct stat& info, std::string& error)
{
    FILE* file = open_regular_file(input, info, error);
    if (!file)
        return false;
    view_picture(file, viewed);
    std::fclose(file);
    if (!viewed.shown) {
        error = viewed.reason;
        return false;
    }
    return true;
}

// Empty for a whole file; for a file cut short, where it ends and what of
// the screen is still the picture's. Its PNG is kept: it is what the
// viewer shows.
std::string cut_short(const ViewedPicture& v)
{
    if (v.bytes_taken <= v.file_bytes)
        return "";
    std::string said = "the file ends early, after " + std::to_string(v.file_bytes) + " of the " +
                       std::to_string(v.bytes_taken) + " bytes the viewer reads; ";
    if (v.whole_lines == 0)
        return said + "no screen line is whole";
    if (v.whole_lines < 400)
        return said + "screen lines 1 to " + std::to_string(v.whole_lines) +
               " are whole, the rest are drawn without those bytes";
    return said + "no screen line shows the difference";
}

bool is_file(const struct stat& file, const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino;
}

// ---- the run over the files: in this process, or in worker processes ----

struct Job {
    std::string input, output;
    std::string clash; // the input named before it whose PNG is this one's
};

// What became of one file: empty when converted wholly, otherwise why not.
std::string convert(const Job& job)
{
    struct stat info;
    std::string error;
    if (!view_file(job.input, info, error)) // a picture at all, first
        return error;
    if (!job.clash.empty())
        return shown_name(job.output) + " is also the PNG of " + shown_name(job.clash) + ", named before it";
    if (is_file(info, job.output))
        return shown_name(job.output) + " is the picture file itself";
    struct stat existing;
    if (!settings.force && lstat(job.output.c_str(), &existing) == 0)
        return shown_name(job.output) + " exists (-f replaces it)";
    Output out;
    out.level = settings.level;
    make_output(viewed, settings.rectangle, settings.native, settings.monitor, out);
    if (!write_file_whole(job.output, settings.force, write_output, &out, error))
        return error;
    return cut_short(viewed);
}

int thumbnail(const char* size_text, const std::string& input, const std::string& output)
{
    char* end = nullptr;
    long size = std::strtol(size_text, &end, 10);
    if (!*size_text || *end || size < 1 || size > 4096)
        fail_usage("--thumbnail " + shown_name(size_text) + ": the size is a number of pixels, 1 to 4096");
    struct stat info;
    std::string error;
    if (!view_file(input, info, error)) {
        std::fprintf(stderr, "hinoki-png: %s: %s\n", shown_name(input).c_str(), error.c_str());
        return 1;
    }
    if (is_file(info, output))
        error = shown_name(output) + " is the picture file itself";
    Output out;
    out.width = int(size);
    out.height = int((size * 3 + 2) / 4);
    out.pixels = scale_to_rgb(viewed, 0, 0, 640, 400, out.width, out.height);
    out.level = settings.level;
    if (!error.empty() || !write_file_whole(output, true, write_output, &out, error)) {
        std::fprintf(stderr, "hinoki-png: %s\n", error.c_str());
        return 1;
    }
    // A file manager keeps a failed thumbnail as failed until the file
    // changes: what the viewer draws of a cut file is its thumbnail.
    if (std::string cut = cut_short(viewed); !cut.empty())
        std::fprintf(stderr, "hinoki-png: %s: %s\n", shown_name(input).c_str(), cut.c_str());
    return 0;
}

// The dot is looked for after the last slash, so pics.d/GIRL keeps its folder and becomes
// pics.d/GIRL.png. Only the last ending goes (a.b.mag gives a.b.png), and a leading dot is no
// ending: .girl gives .girl.png.
std::string output_path(const std::string& input)
{
    size_t slash = input.rfind('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    std::string folder = settings.output_dir.empty()
                             ? (slash == std::string::npos ? std::string() : input.substr(0, slash + 1))
                             : settings.output_dir + "/";
    return folder + name + ".png";
}

// Where a path names a file: its folder (device and inode) and its name
// there, so that two spellings of one file are one place; the path itself
// when its folder cannot be looked at.
std::tuple<dev_t, ino_t, std::string> place_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
        return {0, 0, path};
    return {info.st_dev, info.st_ino, path.substr(slash == std::string::npos ? 0 : slash + 1)};
}

// One job a file; a PNG that an earlier file writes is a clash. A file
// named as its own PNG (a PNG among the pictures) claims no place.
std::vector<Job> make_jobs(int count, char** files)
{
    std::vector<Job> jobs;
    std::map<std::tuple<dev_t, ino_t, std::string>, std::string> written_from;
    for (int i = 0; i < count; ++i) {
        Job job{files[i], output_path(files[i]), ""};
        auto place = place_of(job.output);
        if (place != place_of(job.input)) {
            auto [at, fresh] = written_from.emplace(place, job.input);
            if (!fresh)
                job.clash = at->second;
        }
        jobs.push_back(job);
    }
    return jobs;
}

bool progress_shown = false;
size_t progress_done = 0, progress_total = 0;

// \r goes back to the start of the line and \033[K clears what a longer text left there. No
// newline follows, so whoever prints next has to clear the line first.
void show_progress()
{
    if (!progress_shown)
        return;
    std::fprintf(stderr, "\rhinoki-png: %zu of %zu files\033[K", progress_done, progress_total);
    std::fflush(stderr);
}

// One file done: its message, if any, on a line of its own.
void one_done(const std::string& input, const std::string& message)
{
    if (!message.empty()) {
        if (progress_shown)
            std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "hinoki-png: %s: %s\n", shown_name(input).c_str(), message.c_str());
    }
    ++progress_done;
    show_progress();
}

int run_here(const std::vector<Job>& jobs)
{
    int failures = 0;
    for (const Job& job : jobs) {
        std::string message = convert(job);
        failures += !message.empty();
        one_done(job.input, message);
    }
    return failures;
}

// The workers' report: one record a file, its number and the length of its
// message, then the message. A record is one write of at most PIPE_BUF
// bytes, so that the records of several workers never mix, and a message
// is only ever read as one, whatever the names in it hold.
struct ReportHeader {
    uint32_t index, length;
};
constexpr size_t REPORT_MESSAGE_MOST = PIPE_BUF - sizeof(ReportHeader);

[[noreturn]] void work(const std::vector<Job>& jobs, std::atomic<size_t>& next, int report)
{
    for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
        std::string message = convert(jobs[i]).substr(0, REPORT_MESSAGE_MOST);
        ReportHeader header{uint32_t(i), uint32_t(message.size())};
        std::string record(reinterpret_cast<const char*>(&header), sizeof header);
        record += message;
        if (write(report, record.data(), record.size()) != ssize_t(record.size()))
            _exit(1);
    }
    _exit(0);
}

// Reads the records until every worker has closed its end; a file that
// no record reports stays unmarked.
int read_reports(int report, const std::vector<Job>& jobs, std::vector<bool>& reported)
{
    int failures = 0;
    std::string pending;
    char buffer[8192];
    for (ssize_t got; (got = read(report, buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        pending.append(buffer, size_t(got));
        ReportHeader header;
        size_t at = 0;
        for (; pending.size() - at >= sizeof header; at += sizeof header + header.length) {
            std::memcpy(&header, pending.data() + at, sizeof header);
            if (header.index >= jobs.size() || header.length > REPORT_MESSAGE_MOST)
                return failures; // no worker of ours wrote this
            if (pending.size() - at - sizeof header < header.length)
                break;
            std::string message = pending.substr(at + sizeof header, header.length);
            reported[header.index] = true;
            failures += !message.empty();
            one_done(jobs[header.index].input, message);
        }
        pending.erase(0, at);
    }
    return failures;
}

// Worker processes take the next file from a shared counter and report
// each file done; a file that no record reports was lost with its worker.
int run_workers(const std::vector<Job>& jobs, int workers)
{
    auto* next = static_cast<std::atomic<size_t>*>(
        mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    int report[2];
    if (next == MAP_FAILED || pipe(report) != 0) {
        std::fprintf(stderr, "hinoki-png: no worker processes (%s); one file at a time\n", std::strerror(errno));
        return run_here(jobs);
    }
    new (next) std::atomic<size_t>(0);
    std::fflush(stderr);
    std::vector<pid_t> started;
    for (int w = 0; w < workers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            work(jobs, *next, report[1]);
        }
        if (pid > 0)
            started.push_back(pid);
    }
    close(report[1]);
    std::vector<bool> reported(jobs.size());
    int failures = started.empty() ? 0 : read_reports(report[0], jobs, reported);
    close(report[0]);
    for (pid_t pid : started)
        waitpid(pid, nullptr, 0);
    munmap(next, sizeof(std::atomic<size_t>));
    if (started.empty())
        return run_here(jobs);
    for (size_t i = 0; i < jobs.size(); ++i)
        if (!reported[i]) {
            ++failures;
            one_done(jobs[i].input, "not converted: its worker process ended unexpectedly");
        }
    return failures;
}

int processors()
{
    // sysconf returns -1 when it cannot tell, which then means one job.
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

int parse_jobs(const char* text)
{
    char* end = nullptr;
    long n = std::strtol(text, &end, 10);
    if (!*text || *end || n < 1 || n > 1024)
        fail_usage("-j " + shown_name(text) + ": the number of jobs is 1 to 1024");
    return int(n);
}

// Takes null as well: when -j is the last argument, argv[optind] is the null pointer that ends
// argv.
bool all_digits(const char* text)
{
    if (!text || !*text)
        return false;
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Sets the settings from the options; the --thumbnail size, if given.
const char* parse_options(int argc, char** argv)
{
    enum { HELP = 1000, VERSION, THUMBNAIL };
    const option long_options[] = {
        {"rectangle", no_argument, nullptr, 'r'}, {"native", no_argument, nullptr, 'n'},
        {"monitor", no_argument, nullptr, 'm'},   {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},     {"jobs", optional_argument, nullptr, 'j'},
        {"quiet", no_argument, nullptr, 'q'},     {"thumbnail", required_argument, nullptr, THUMBNAIL},
        {"help", no_argument, nullptr, HELP},     {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    const char* thumbnail_size = nullptr;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":rnmo:fj::q123456789", long_options, nullptr)) != -1;) {
        switch (c) {
        case 'r': settings.rectangle = true; break;
        case 'n': settings.native = true; break;
        case 'm': settings.monitor = true; break;
        case 'o': settings.output_dir = optarg; break;
        case 'f': settings.force = true; break;
        case 'q': settings.quiet = true; break;
        case 'j':
            if (optarg)
                settings.jobs = parse_jobs(optarg);
            else if (all_digits(argv[optind]) && optind + 1 < argc) // "-j 8 FILE"
                settings.jobs = parse_jobs(argv[optind++]);
            else
                settings.jobs = processors();
            break;
        case THUMBNAIL: thumbnail_size = optarg; break;
        case HELP: std::fputs(USAGE, stdout); std::exit(0);
        case VERSION: std::printf("hinoki-png %s\n", HINOKI_VERSION); std::exit(0);
        case ':': fail_usage("option " + shown_name(argv[optind - 1]) + " needs a value");
        case '?':
            fail_usage(optopt ? "unknown option -" + shown_name(std::string(1, char(optopt)))
                              : "unknown option " + shown_name(argv[optind - 1]));
        default:
            if (c >= '1' && c <= '9')
                settings.level = c - '0';
            break;
        }
    }
    if (settings.monitor && settings.native)
        fail_usage("--monitor and --native do not go together: the monitor shows 400 lines");
    return thumbnail_size;
}

// The -o folder, which must be one.
void check_output_dir()
{
    struct stat info;
    const char* refused = stat(settings.output_dir.c_str(), &info) != 0 ? std::strerror(errno)
                          : !S_ISDIR(info.st_mode)                       ? "not a folder"
                                                                         : nullptr;
    if (refused) {
        std::fprintf(stderr, "hinoki-png: -o %s: %s\n", shown_name(settings.output_dir).c_str(), refused);
        std::exit(2);
    }
}

} // namespace

int main(int argc, char** argv)
{
    remove_partial_file_on_signals();
    if (const char* thumbnail_size = parse_options(argc, argv)) {
        if (argc - optind != 2)
            fail_usage("--thumbnail SIZE IN OUT takes one picture file and one PNG file");
        return thumbnail(thumbnail_size, argv[optind], argv[optind + 1]);
    }
    if (optind >= argc)
        fail_usage("no picture files given");
    if (!settings.output_dir.empty())
        check_output_dir();

    std::vector<Job> jobs = make_jobs(argc - optind, argv + optind);
    progress_total = jobs.size();
    progress_shown = !settings.quiet && jobs.size() > 1 && isatty(STDERR_FILENO);
    show_progress();
    int workers = std::min<int>(settings.jobs, int(jobs.size()));
    int failures = workers > 1 ? run_workers(jobs, workers) : run_here(jobs);
    if (progress_shown)
        std::fputs("\r\033[K", stderr);
    return failures ? 1 : 0;
}
