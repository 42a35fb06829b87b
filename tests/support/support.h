// Test support: a fresh viewer state in this process, the real program run
// as a user runs it, temporary folders, Shift-JIS texts, captures.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "converters/picture.h"
#include "tests/support/texts.h"

using Bytes = std::vector<uint8_t>;

// A temporary folder, removed with everything in it.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path write(const std::string& name, const Bytes& bytes) const;
    std::filesystem::path write(const std::string& name, const std::string& bytes) const;
};

Bytes read_file(const std::filesystem::path& path);
std::string read_text(const std::filesystem::path& path);

// UTF-8 to Shift-JIS (code page 932) and back, with iconv.
std::string sjis(const std::string& utf8);
std::string utf8(const std::string& sjis_text);

// ---- what the tests say again and again ----

// The viewer's console bytes (and the fixed ones in texts.h).
inline const std::string OPEN_FAILED = "\n>" + sjis("ファイルオープンに失敗しました") + "\n";
inline const std::string BAD_FORMAT = "\n>" + sjis("フォーマットが異常です") + "\n";
inline const std::string NO_MEMORY = ">" + sjis("メモリ確保に失敗しました") + "\n";
inline const std::string UNSUPPORTED = ">" + sjis("未対応フォーマットです") + "\n";
// The name line of a found file: the screen cleared, the 8.3 name blinking.
std::string name_line(const std::string& name, const std::string& extension);

// Two MAG pictures encoded one after the other: the second's first 16
// lines are the first's last (its line y the first's last line y modulo
// 16 down, where the first has one), copied from above its first line, so
// that the second shows what the MAG history holds when it starts.
struct PicturesSharingHistory {
    Picture first, second;
    Bytes first_file, second_file;
    uint32_t copies_before_start; // the second's halves copied from the first
};
PicturesSharingHistory mag_pictures_sharing_history(int first_lines = 48);

// The whole far memory arena can be had, so every block was given back.
bool arena_is_free();

// Colour numbers as screen_pixels() and plane_pixels() give them: equal,
// or how many differ and the first that does.
::testing::AssertionResult same_pixels(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want);

// Every global of the viewer and the machine back to its start value, as
// at power-on; console output goes to `console`, the trace to a string.
struct ViewerState {
    std::string console;
    ViewerState();
    ~ViewerState();
    std::string trace(); // trace lines so far
  private:
    FILE* trace_stream = nullptr; // its own: a machine reset may drop machine_trace_file
    char* trace_buffer = nullptr;
    size_t trace_size = 0;
};

// Opens the bytes as the PictureStream (as the run opens a file); the
// stream is closed by close_picture() or the next open.
void open_picture(const Bytes& file);
void close_picture();
// open_picture, then the run's own signature check and viewer hand-over.
void show_picture(const Bytes& file);

// The colour numbers the screen shows now (400 rows of 640).
std::vector<uint8_t> screen_pixels();
// The colour numbers held in plane lines 0..lines-1 (not the display).
std::vector<uint8_t> plane_pixels(int lines = 400);

// The real program.
struct ProgramRun {
    std::filesystem::path program;           // empty: the build's hinoki
    std::vector<std::string> args;           // after the program name
    std::filesystem::path cwd;               // empty: the current one
    std::string input;                       // standard input (a pipe)
    bool hold_input_open = false;            // keep the pipe open after `input`, until the end
    std::vector<std::pair<std::string, std::string>> env; // added settings
    bool nowait = true;
    std::string interrupt_after_output;     // send SIGINT once stdout holds this text
    std::string interrupt_after_trace;      // ... or once the trace file holds this text
    int interrupt_delay_ms = 0;             // and this much later
    int timeout_seconds = 60;
    bool as_nobody = false; // when run as root: drop to an unprivileged user, so permissions count
    std::vector<int> closed; // of the descriptors 0, 1 and 2: closed when the program starts
    int stdout_fd = -1;      // when set: standard output is this descriptor, not captured
    bool stdout_nonblocking = false;         // O_NONBLOCK on the output pipe, as a reader sharing it may set
    int hold_output_ms = 0;                  // the output is not read for this long: a late reader
    bool interrupt_when_output_full = false; // send SIGINT once the output pipe holds all it can
    long file_size_limit = 0; // bytes a file may have (RLIMIT_FSIZE): writes past it fail, as on a full disk
};
struct ProgramResult {
    int status = -1;        // exit status; -1 when it did not exit normally
    std::string out;        // standard output, bytes
    std::string err;        // standard error
    std::string trace;      // the PC98_TRACE file
    bool timed_out = false;
};
ProgramResult run_hinoki(const ProgramRun& run);

// A PNG capture: colour numbers and the 16 palette colours (r, g, b).
struct Capture {
    int width = 0, height = 0, colour_type = -1, bit_depth = 0;
    std::vector<uint8_t> pixels;
    std::vector<std::array<uint8_t, 3>> palette;
};
Capture read_capture(const std::filesystem::path& path);
