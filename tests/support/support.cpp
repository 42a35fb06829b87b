/*
 * Drives the viewer in two ways and turns what it did into values a test can compare. Inside the
 * test process, ViewerState resets the globals and captures console and trace, open_picture() puts
 * bytes behind PictureStream, and screen_pixels() or plane_pixels() read the result; these share
 * process-wide globals, so a ViewerState has to be set up before a picture is shown. run_hinoki()
 * instead forks the real program, collects its output through pipes and its trace through a file
 * in a TempDir. The rest builds inputs (Shift-JIS text, MAG pairs) and decodes PNG captures.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <iconv.h>
#include <png.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "converters/mag_encoder.h"
#include "display/display.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "tools/test_picture.h"

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string pattern = (fs::temp_directory_path() / "hinoki-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real folder name
    // only after this call.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

fs::path TempDir::write(const std::string& name, const Bytes& bytes) const
{
    return write(name, std::string(bytes.begin(), bytes.end()));
}

fs::path TempDir::write(const std::string& name, const std::string& bytes) const
{
    fs::path file = path / name;
    // A name may carry subfolders, such as "a/b.mag"; they are made first because ofstream creates
    // no folders.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return file;
}

Bytes read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const fs::path& path)
{
    Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

static std::string convert(const char* to, const char* from, const std::string& text)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1))
        throw std::runtime_error("iconv_open failed");
    // Four output bytes for each input byte leave room for growth: a half-width katakana is one
    // byte in CP932 and three in UTF-8.
    std::string in = text, out(text.size() * 4 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t src_left = in.size(), dst_left = out.size();
    size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == size_t(-1))
        throw std::runtime_error("iconv failed");
    // iconv lowers dst_left by what it wrote, so this cuts the unused tail.
    out.resize(out.size() - dst_left);
    return out;
}

std::string sjis(const std::string& utf8_text) { return convert("CP932", "UTF-8", utf8_text); }
std::string utf8(const std::string& sjis_text) { return convert("UTF-8", "CP932", sjis_text); }

std::string name_line(const std::string& name, const std::string& extension)
{
    std::string n = name, e = extension;
    // resize pads a short name with spaces and cuts a long one, so the text after the escape codes
    // is 12 bytes whatever comes in.
    n.resize(8, ' ');
    e.resize(4, ' ');
    return "\033*\033[5m" + n + e;
}

PicturesSharingHistory mag_pictures_sharing_history(int first_lines)
{
    PicturesSharingHistory pair{make_test_picture(640, first_lines, 5), make_test_picture(640, 64, 6), {}, {}, 0};
    for (int y = 0; y < 16 && y < first_lines; ++y) {
        const int above = y + (first_lines - 1 - y) / 16 * 16;
        for (int x = 0; x < 640; ++x)
            pair.second.set(x, y, pair.first.at(x, above));
    }
    MagHistory history;
    MagEncodeOptions options;
    // Both encodes get the same history object, so their order matters: the second starts from
    // what the first left there.
    options.history = &history;
    MagEncodeReport report;
    pair.first_file = encode_mag(pair.first, options);
    pair.second_file = encode_mag(pair.second, options, &report);
    pair.copies_before_start = report.copies_before_start;
    return pair;
}

bool arena_is_free()
{
    void* all = far_alloc(DOS_ARENA_BYTES - 16);
    far_free(all);
    return all != nullptr;
}

::testing::AssertionResult same_pixels(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want)
{
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    size_t differences = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i] && differences++ == 0)
            first = i;
    if (differences == 0)
        return ::testing::AssertionSuccess();
    // The position assumes rows of 640 pixels: index 1290 is reported as x 10, y 2.
    return ::testing::AssertionFailure() << differences << " pixels differ, the first at x " << first % 640 << ", y "
                                         << first / 640 << ": " << int(got[first]) << " instead of "
                                         << int(want[first]);
}

// The reset comes first because it may drop machine_trace_file; the capture pointers are set after
// it so that they last.
ViewerState::ViewerState()
{
    viewer_reset();
    machine_console_capture = &console;
    trace_stream = open_memstream(&trace_buffer, &trace_size);
    machine_trace_file = trace_stream;
}

ViewerState::~ViewerState()
{
    close_picture();
    machine_console_capture = nullptr;
    // Cleared only while it still points to this object's stream; a test may have put another one
    // there.
    if (machine_trace_file == trace_stream)
        machine_trace_file = nullptr;
    if (trace_stream)
        std::fclose(trace_stream);
    // The memory stream may still move or fill its buffer until fclose, so the buffer is freed
    // only afterwards.
    std::free(trace_buffer);
}

std::string ViewerState::trace()
{
    // open_memstream brings the buffer pointer and size up to date only on a flush or close.
    std::fflush(trace_stream);
    return std::string(trace_buffer, trace_size);
}

// Holds the bytes behind PictureStream: fmemopen reads from this memory without copying it, so it
// must outlive the stream.
static Bytes open_file_bytes;

void close_picture()
{
    if (PictureStream)
        std::fclose(PictureStream);
    PictureStream = nullptr;
}

void open_picture(const Bytes& file)
{
    // The old stream goes before its buffer is overwritten, since the assignment may move or free
    // that memory.
    close_picture();
    open_file_bytes = file;
    if (open_file_bytes.empty()) // fmemopen needs a buffer; an empty file still reads as empty
        PictureStream = std::fopen("/dev/null", "rb");
    else
        PictureStream = fmemopen(open_file_bytes.data(), open_file_bytes.size(), "rb");
}

void show_picture(const Bytes& file)
{
    open_picture(file);
    show_opened_picture();
}

std::vector<uint8_t> screen_pixels()
{
    static uint8_t pixels[400][640];
    machine_render(pixels);
    return std::vector<uint8_t>(&pixels[0][0], &pixels[0][0] + 400 * 640);
}

std::vector<uint8_t> plane_pixels(int lines)
{
    std::vector<uint8_t> out;
    out.reserve(size_t(lines) * 640);
    // A line is 80 bytes of 8 pixels, the highest bit leftmost. Plane k supplies bit k of the
    // colour number, so a pixel set in planes 0 and 2 only comes out as 5.
    for (int offset = 0; offset < lines * 80; ++offset)
        for (int bit = 7; bit >= 0; --bit) {
            uint8_t c = 0;
            for (int k = 0; k < 4; ++k)
                c = uint8_t(c | (((machine_planes[k][offset] >> bit) & 1) << k));
            out.push_back(c);
        }
    return out;
}

ProgramResult run_hinoki(const ProgramRun& run)
{
    ProgramResult result;
    TempDir scratch;
    fs::path trace_path = scratch.path / "trace";
    // The unprivileged user may not reach the build folder (a checkout under
    // /root): it runs a copy of the program from the scratch folder.
    std::string binary = run.program.empty() ? std::string(HINOKI_BINARY) : run.program.string();
    if (run.as_nobody) {
        // The unprivileged user must also be able to create the trace file in this folder.
        fs::permissions(scratch.path, fs::perms::all);
        fs::path copy = scratch.path / "hinoki";
        fs::copy_file(HINOKI_BINARY, copy);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        binary = copy.string();
    }

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(run.stdout_fd >= 0 ? run.stdout_fd : out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child drops the original pipe ends; if it kept in_pipe[1], it would never see the
        // end of its own input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        if (run.stdout_fd > 2)
            close(run.stdout_fd);
        // Comes after the dup2 calls, which would otherwise open these descriptors again.
        for (int fd : run.closed)
            close(fd);
        if (run.stdout_nonblocking)
            fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
        if (run.file_size_limit > 0) {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            struct rlimit limit = {rlim_t(run.file_size_limit), rlim_t(run.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The group is dropped first, because after setuid the process may no longer change it.
        // Failures leave through _exit, which skips the exit handlers and stdio buffers copied
        // from the test process.
        if (run.as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
            _exit(127);
        setenv("PC98_DISPLAY", "none", 1);
        setenv("PC98_TRACE", trace_path.c_str(), 1);
        if (run.nowait)
            setenv("PC98_NOWAIT", "1", 1);
        // Applied last, so a test's own settings replace the defaults above.
        for (const auto& [name, value] : run.env)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(binary.data());
        for (const std::string& a : run.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // The parent gives up the child's ends; with a write end still open here, the reads below
    // would never reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A program that ends without reading its input makes the write below fail instead of killing
    // the test process.
    signal(SIGPIPE, SIG_IGN);
    if (!run.input.empty() && write(in_pipe[1], run.input.data(), run.input.size()) < 0) {
    }
    if (!run.hold_input_open)
        close(in_pipe[1]);

    auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::seconds(run.timeout_seconds);
    bool interrupted = false;
    bool stdout_captured = run.stdout_fd < 0 && std::find(run.closed.begin(), run.closed.end(), 1) == run.closed.end();
    bool out_open = stdout_captured, err_open = true;
    int pipe_size = fcntl(out_pipe[0], F_GETPIPE_SZ);
    while (out_open || err_open) {
        // A run that has ended (its stderr closed) is read at once.
        bool holding =
            err_open && std::chrono::steady_clock::now() < started + std::chrono::milliseconds(run.hold_output_ms);
        // poll skips a descriptor of -1 and reports no events for it, so held or finished output
        // is left alone below.
        struct pollfd fds[2] = {{out_open && !holding ? out_pipe[0] : -1, POLLIN, 0},
                                {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        int ready = poll(fds, 2, holding ? 10 : 100);
        int pending = 0;
        // With a pipe of 65536 bytes the threshold is 61440.
        if (!interrupted && run.interrupt_when_output_full && ioctl(out_pipe[0], FIONREAD, &pending) == 0 &&
            pending >= pipe_size / 16 * 15) { // full but for a page: a writer nobody reads is stuck
            kill(pid, SIGINT);
            interrupted = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        // The trace file gives poll nothing to wake on, so a run waiting for trace text goes on to
        // check it even when no output came.
        if (ready <= 0 && run.interrupt_after_trace.empty() && !holding)
            continue;
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // End of file and a read error both finish this stream.
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
                fds[i].fd = -1;
                continue;
            }
            (i == 0 ? result.out : result.err).append(buffer, size_t(n));
        }
        bool output_seen = !run.interrupt_after_output.empty() &&
                           result.out.find(run.interrupt_after_output) != std::string::npos;
        bool trace_seen = !run.interrupt_after_trace.empty() &&
                          read_text(trace_path).find(run.interrupt_after_trace) != std::string::npos;
        if (!interrupted && (output_seen || trace_seen)) {
            if (run.interrupt_delay_ms > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(run.interrupt_delay_ms));
            kill(pid, SIGINT);
            interrupted = true;
        }
        // Captured output that has ended stops the loop even if stderr is still open; when stdout
        // is not captured, the end of stderr stops it.
        if (!out_open && stdout_captured)
            break;
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A held input is closed only once the program has been waited for, so it sees no end of input
    // while it runs.
    if (run.hold_input_open)
        close(in_pipe[1]);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.trace = read_text(trace_path);
    return result;
}

static bool read_png(FILE* file, Capture& capture)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // No error handlers were given, so libpng reports a failure in the calls below by jumping back
    // here, where its structures are released.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    capture.width = int(png_get_image_width(png, info));
    capture.height = int(png_get_image_height(png, info));
    capture.colour_type = png_get_color_type(png, info);
    capture.bit_depth = png_get_bit_depth(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count))
        for (int i = 0; i < count; ++i)
            capture.palette.push_back({colours[i].red, colours[i].green, colours[i].blue});
    png_set_packing(png); // one colour number per byte
    // Row reads follow the packing request only after the info is updated; a 4-bit row of 640
    // pixels then fills 640 bytes instead of 320.
    png_read_update_info(png, info);
    capture.pixels.resize(size_t(capture.width) * size_t(capture.height));
    for (int y = 0; y < capture.height; ++y)
        png_read_row(png, capture.pixels.data() + size_t(y) * size_t(capture.width), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

Capture read_capture(const fs::path& path)
{
    Capture capture;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return capture;
    // A failure midway may leave sizes or a palette behind; the caller gets the empty default
    // instead, the same as for a file that cannot be opened.
    if (!read_png(file, capture))
        capture = Capture{};
    std::fclose(file);
    return capture;
}
