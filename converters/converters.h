// The converters beside the viewer: hinoki-png (MAG and MKI files to PNG)
// and hinoki-pack (PNG to MAG or MKI). Both go through the viewer itself,
// headless on the emulated machine, so that what they write or check is
// what the viewer shows. The encoder has headers of its own
// (mag_encoder.h, mki_encoder.h).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "converters/picture.h"
#include "driver/driver.h"
#include "machine/machine.h"
#include "machine/png_write.h"

// ---- one picture through the viewer ----

// What the viewer made of one file shown as the first picture of a run.
struct ViewedPicture {
    bool shown = false; // drawn; otherwise refused, and reason says why
    std::string reason;
    std::string console; // the viewer's console bytes (Shift-JIS)
    PictureFormat format = PictureFormat::NONE;
    // A file cut short: the viewer took more bytes than it holds, each
    // missing one as 0xFF. whole_lines: the screen lines from the top that
    // the missing bytes leave alone (shown again with zeros in their place,
    // these stay the same).
    uint64_t bytes_taken = 0, file_bytes = 0;
    int whole_lines = 400;
    // Where the picture stands on the screen the viewer left: its own
    // rectangle, in screen pixels and lines (a 200-line picture's lines
    // count twice).
    int left = 0, width = 640, lines = 400;
    bool double_lines = false;
    uint8_t screen[400][640]; // the colour numbers shown
    PaletteLevels palette[16];
};

// Runs the viewer on an open stream, headless, from a fresh state (no
// trace, no window, no waits, the console into a string); the viewer reads
// the stream from its current position as the picture file.
void view_picture(FILE* stream, ViewedPicture& out);
// The same for bytes in memory.
void view_picture_bytes(const Bytes& file, ViewedPicture& out);

// ---- files read ----

// Opens a file for reading when it is a regular file, with info its own;
// otherwise nullptr and error says what it is. Never waits on a FIFO or a
// device, never takes a controlling terminal.
FILE* open_regular_file(const std::string& path, struct stat& info, std::string& error);
// "a regular file", "a folder", "a symbolic link", "a FIFO", ...
const char* file_kind(mode_t mode);

// ---- files written whole or not at all ----

// Writes through a temporary file in the target's folder, renamed to
// path once complete; an existing file is replaced only with overwrite,
// and only a regular file, whose mode the new one keeps. On failure
// nothing is left behind and error says why.
using FileWriter = bool (*)(FILE* file, const void* context);
// Ctrl-C, a hang-up or a kill while a file is written removes its
// temporary file before the program ends as the signal says; past a file
// size limit the write fails and says so.
void remove_partial_file_on_signals();
bool write_file_whole(const std::string& path, bool overwrite, FileWriter writer, const void* context,
                      std::string& error);

// ---- pictures in PNG files ----

// The screen scaled to square pixels as a 4:3 monitor shows it, to
// width x height, as red, green, blue bytes.
std::vector<uint8_t> scale_to_rgb(const ViewedPicture& picture, int x, int y, int width, int height,
                                  int out_width, int out_height);

// A PNG file read as 8-bit red, green, blue (and whether any pixel is not
// opaque), and its indices too when it is indexed. A file wider or taller
// than 4096 pixels gives its size and no pixels.
struct PngPixels {
    int width = 0, height = 0;
    bool indexed = false;
    bool translucent = false;
    std::vector<uint8_t> rgb;     // 3 bytes a pixel
    std::vector<uint8_t> index;   // indexed files: the palette index of each pixel
    std::vector<uint8_t> palette; // indexed files: 3 bytes an entry
};
bool read_png_file(const std::string& path, PngPixels& out, std::string& error);
// The same from an open stream, from where it stands.
bool read_png_stream(FILE* file, PngPixels& out, std::string& error);

// ---- text ----

// UTF-8 to Shift-JIS (code page 932); false with the reason when a
// character has no Shift-JIS form (named) or the text is no UTF-8.
bool to_shift_jis(const std::string& utf8, std::string& sjis, std::string& error);
