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
#include <string>
#include <vector>

#include "converters/converters.h"

namespace {

// Printed on stdout by --help, with status 0. Status 2 stands for a usage error or an -o folder
// that cannot be used, 1 for files that failed.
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
  -1 ... -9          PNG compression, fast to small (default 6)
  -q, --quiet        no progress line on a terminal
      --thumbnail SIZE IN OUT
                     the 4:3 look of IN scaled to fit SIZE x SIZE, into OUT
                     (for a desktop's thumbnailer; OUT is replaced)
      --help         this text
      --version      the version

A file that is not a MAG or MKI picture, or that the viewer refuses, is
named on stderr with the reason; the others are still converted, and the
exit status is 1.
)";

// Set by the option loop in main before any conversion. Worker processes inherit their copy
// through fork, so nothing has to be handed to them.
struct Settings {
    bool rectangle = false, native = false, monitor = false, force = false, quiet = false;
    int level = 6;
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

// Opens a picture file; never waits on a FIFO or a device.
FILE* open_picture(const std::string& path, std::string& error)
{
    // The type is asked before fopen, because opening a FIFO for reading blocks until a writer
    // appears. stat follows symbolic links, so a link to a regular file is accepted.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "a folder, not a picture file";
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "not a regular file";
        return nullptr;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        error = std::strerror(errno);
    return file;
}

// Each view_file draws over it, so whatever is made from it has to be written before the next
// call. After a fork each worker has its own copy, which lets several pictures be drawn at once.
ViewedPicture viewed; // one picture at a time: the viewer's state is global

// On success the picture is in viewed; on failure error says why the file did not open or why the
// viewer refused it.
bool view_file(const std::string& input, std::string& error)
{
    FILE* file = open_picture(input, error);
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

// The test for an existing file comes first and spares a run of the viewer whose result could not
// be kept. write_file_whole gets the same setting for the write itself.
bool convert(const std::string& input, const std::string& output, std::string& error)
{
    if (!settings.force && access(output.c_str(), F_OK) == 0) {
        error = output + " exists (-f replaces it)";
        return false;
    }
    if (!view_file(input, error))
        return false;
    Output out;
    out.level = settings.level;
    make_output(viewed, settings.rectangle, settings.native, settings.monitor, out);
    return write_file_whole(output, settings.force, write_output, &out, error);
}

// Like convert, but with the whole screen whatever -r says and OUT replaced whatever -f says.
// Returns the exit status.
int thumbnail(const char* size_text, const std::string& input, const std::string& output)
{
    char* end = nullptr;
    long size = std::strtol(size_text, &end, 10);
    if (!*size_text || *end || size < 1 || size > 4096)
        fail_usage(std::string("--thumbnail ") + size_text + ": the size is a number of pixels, 1 to 4096");
    std::string error;
    if (!view_file(input, error)) {
        std::fprintf(stderr, "hinoki-png: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    Output out;
    out.width = int(size);
    // Three quarters of the width, rounded to the nearest: 128 gives 386 / 4 = 96, and the
    // smallest size, 1, still gives 5 / 4 = 1 line.
    out.height = int((size * 3 + 2) / 4);
    // palette stays nullptr, which marks these pixels as RGB for write_output.
    out.pixels = scale_to_rgb(viewed, 0, 0, 640, 400, out.width, out.height);
    out.level = settings.level;
    if (!write_file_whole(output, true, write_output, &out, error)) {
        std::fprintf(stderr, "hinoki-png: %s\n", error.c_str());
        return 1;
    }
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

// ---- the run over the files: in this process, or in worker processes ----

struct Job {
    std::string input, output;
    // When it is not empty the file is reported as failed and convert is not called.
    std::string early_error; // known before any work
};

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

// Clears the progress line, puts the message in its place and draws the line again below it. The
// count is still the old one; callers follow with one_done.
void report_failure(const std::string& input, const std::string& error)
{
    if (progress_shown)
        std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "hinoki-png: %s: %s\n", input.c_str(), error.c_str());
    show_progress();
}

void one_done()
{
    ++progress_done;
    show_progress();
}

// A failure does not stop the loop; the count returned decides the exit status.
int run_here(const std::vector<Job>& jobs)
{
    int failures = 0;
    for (const Job& job : jobs) {
        std::string error = job.early_error;
        if (error.empty() && convert(job.input, job.output, error)) {
            one_done();
            continue;
        }
        ++failures;
        report_failure(job.input, error);
        one_done();
    }
    return failures;
}

// Worker processes take the next file from a shared counter and send one
// line per file: its number, then nothing or the reason it failed. A file
// that no line reports was lost with its worker.
int run_workers(const std::vector<Job>& jobs, int workers)
{
    // A shared anonymous mapping stays the same memory in parent and children after fork. An
    // ordinary variable would be copied, and each worker would convert all the files.
    auto* next = static_cast<std::atomic<size_t>*>(
        mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    int results[2];
    if (next == MAP_FAILED || pipe(results) != 0) {
        std::fprintf(stderr, "hinoki-png: no worker processes (%s); one file at a time\n", std::strerror(errno));
        return run_here(jobs);
    }
    new (next) std::atomic<size_t>(0);
    std::fflush(stderr);
    std::vector<pid_t> started;
    for (int w = 0; w < workers; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            // Without a read end of its own, the worker's writes fail once the parent is gone
            // instead of filling a pipe that nobody empties.
            close(results[0]);
            // fetch_add gives each number out once, however the workers race. With 3 files and 2
            // workers, 0 to 2 are jobs, and the workers stop on 3 and 4.
            for (size_t i; (i = next->fetch_add(1)) < jobs.size();) {
                std::string error = jobs[i].early_error;
                // On the pipe an empty text means success, so a failure without a reason has to be
                // given a word.
                if (error.empty() && convert(jobs[i].input, jobs[i].output, error))
                    error.clear();
                else if (error.empty())
                    error = "failed";
                // With the reason cut at 3000 bytes the line stays below Linux's PIPE_BUF of 4096.
                // Such a write is atomic, so lines from different workers do not mix.
                std::string line = std::to_string(i) + "\t" + error.substr(0, 3000) + "\n";
                if (write(results[1], line.data(), line.size()) < 0)
                    _exit(1);
            }
            // _exit skips the exit handlers, static destructors and stdio buffers inherited from
            // the parent.
            _exit(0);
        }
        // A failed fork is passed over: the workers that did start share all the jobs through the
        // counter.
        if (pid > 0)
            started.push_back(pid);
    }
    // read reports the end of the pipe when no process holds a write end any more. If the parent
    // kept its own, the loop below would never finish.
    close(results[1]);
    if (started.empty()) {
        close(results[0]);
        return run_here(jobs);
    }
    std::vector<bool> reported(jobs.size());
    int failures = 0;
    std::string pending;
    char buffer[8192];
    for (ssize_t got; (got = read(results[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A read can stop inside a line or bring several. Whole lines are taken off the front, and
        // an unfinished tail such as "3\tnot a reg" waits in pending for the rest.
        pending.append(buffer, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::string line = pending.substr(0, end);
            size_t tab = line.find('\t');
            size_t i = std::strtoul(line.c_str(), nullptr, 10);
            if (tab == std::string::npos || i >= jobs.size())
                continue;
            reported[i] = true;
            std::string error = line.substr(tab + 1);
            if (!error.empty()) {
                ++failures;
                report_failure(jobs[i].input, error);
            }
            one_done();
        }
    }
    close(results[0]);
    // Collects the ended workers, so that none stays behind as a zombie.
    for (pid_t pid : started)
        waitpid(pid, nullptr, 0);
    // A worker that crashes in the middle of a picture has taken its number but sent no line. The
    // gap is counted as a failure here, so the exit status is still 1.
    for (size_t i = 0; i < jobs.size(); ++i)
        if (!reported[i]) {
            ++failures;
            report_failure(jobs[i].input, "not converted: its worker process ended unexpectedly");
        }
    munmap(next, sizeof(std::atomic<size_t>));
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
        fail_usage(std::string("-j ") + text + ": the number of jobs is 1 to 1024");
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

} // namespace

// After the options the run is either one thumbnail or a list of jobs. Output names are all worked
// out before the first conversion, so that a clash is found here and not between workers that
// cannot see each other.
int main(int argc, char** argv)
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
    remove_partial_file_on_signals();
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
            // getopt_long sees an optional value when it is attached, as in -j8 or --jobs=8. In
            // "-j 8 FILE" optarg is null, so the 8 is taken by hand and optind moved past it. In
            // "-j 8" with nothing after it, 8 is the file name.
            if (optarg)
                settings.jobs = parse_jobs(optarg);
            else if (all_digits(argv[optind]) && optind + 1 < argc) // "-j 8 FILE"
                settings.jobs = parse_jobs(argv[optind++]);
            else
                settings.jobs = processors();
            break;
        case THUMBNAIL: thumbnail_size = optarg; break;
        case HELP: std::fputs(USAGE, stdout); return 0;
        case VERSION: std::printf("hinoki-png %s\n", HINOKI_VERSION); return 0;
        case ':': fail_usage(std::string("option ") + argv[optind - 1] + " needs a value");
        case '?':
            fail_usage(optopt ? std::string("unknown option -") + char(optopt)
                              : std::string("unknown option ") + argv[optind - 1]);
        default:
            // Each digit is an option of its own and the last one wins: -1 -9 leaves 9.
            if (c >= '1' && c <= '9')
                settings.level = c - '0';
            break;
        }
    }
    if (settings.monitor && settings.native)
        fail_usage("--monitor and --native do not go together: the monitor shows 400 lines");
    // Comes before the checks of the file list and the -o folder, which a thumbnail does not use.
    if (thumbnail_size) {
        if (argc - optind != 2)
            fail_usage("--thumbnail SIZE IN OUT takes one picture file and one PNG file");
        return thumbnail(thumbnail_size, argv[optind], argv[optind + 1]);
    }
    if (optind >= argc)
        fail_usage("no picture files given");
    if (!settings.output_dir.empty()) {
        struct stat info;
        // Checked once here, so a bad folder gives one message instead of one for each file.
        const char* refused = stat(settings.output_dir.c_str(), &info) != 0 ? std::strerror(errno)
                              : !S_ISDIR(info.st_mode)                       ? "not a folder"
                                                                             : nullptr;
        if (refused) {
            std::fprintf(stderr, "hinoki-png: -o %s: %s\n", settings.output_dir.c_str(), refused);
            return 2;
        }
    }

    std::vector<Job> jobs;
    std::map<std::string, std::string> written_from;
    for (int i = optind; i < argc; ++i) {
        Job job{argv[i], output_path(argv[i]), ""};
        // emplace keeps an entry that is already there. With GIRL.MAG and GIRL.MKI both bound for
        // GIRL.png, fresh is false for the second and at points to the first, which the message
        // names. With -f the second would otherwise replace the first's PNG.
        auto [at, fresh] = written_from.emplace(job.output, job.input);
        if (!fresh)
            job.early_error = job.output + " is already written from " + at->second;
        jobs.push_back(job);
    }
    progress_total = jobs.size();
    progress_shown = !settings.quiet && jobs.size() > 1 && isatty(STDERR_FILENO);
    show_progress();
    // No more workers than files: -j 8 with 3 files starts 3. A single one needs no fork and runs
    // in this process.
    int workers = std::min<int>(settings.jobs, int(jobs.size()));
    int failures = workers > 1 ? run_workers(jobs, workers) : run_here(jobs);
    // The progress line has no newline, so it is cleared before the shell's prompt follows.
    if (progress_shown)
        std::fputs("\r\033[K", stderr);
    return failures ? 1 : 0;
}
