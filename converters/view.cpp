// One picture file through the viewer, headless: the state of a fresh run,
// the screen set up as the run sets it up, the run's own signature check
// and hand-over; then the screen it left, and the viewer's messages told
// as reasons.
#include <algorithm>
#include <cstring>

#include "converters/converters.h"
#include "display/display.h"
#include "driver/driver.h"
#include "mag/mag.h"
#include "mki/mki.h"

namespace {

std::string console_text;

void fresh_run()
{
    viewer_reset(); // no trace, no captures, no waits, a headless screen
    console_text.clear();
    machine_console_capture = &console_text;
}

bool said(const std::string& console, MessageIndex message)
{
    return console.find(MessageTable[message]) != std::string::npos;
}

// Where the comment and header of a file end, by its bytes: an MKI
// header after a comment of 24 bytes, a MAG header of 32 after the byte
// 1Ah that ends its comment (past the end of the file when there is none).
size_t header_end(PictureFormat format, const Bytes& file)
{
    if (format != PictureFormat::MAG)
        return 8 + 24 + 16;
    auto end_of_comment = std::find(file.begin() + std::min<size_t>(8, file.size()), file.end(), 0x1A);
    return end_of_comment == file.end() ? file.size() + 1 : size_t(end_of_comment - file.begin()) + 1 + 32;
}

// The viewer says only that it refuses; the header it read says why.
std::string refusal(const ViewedPicture& v, const Bytes& cut_file)
{
    if (said(v.console, MSG_BAD_FORMAT) && std::memcmp(SignatureBuffer, "\x89PNG\r\n\x1A\n", 8) == 0)
        return "a PNG file, not a MAG or MKI picture";
    if (said(v.console, MSG_BAD_FORMAT))
        return "not a MAG or MKI picture (no MAKI02, MAKI01A or MAKI01B signature)";
    if (v.bytes_taken > v.file_bytes && cut_file.size() < header_end(v.format, cut_file))
        return "the viewer refuses it: the file ends inside its comment or header";
    if (said(v.console, MSG_NO_MEMORY))
        return "the viewer refuses it: its flags would not fit in the machine's memory";
    if (v.bytes_taken > v.file_bytes)
        return "the viewer refuses it: the file ends early, after " + std::to_string(v.file_bytes) + " of the " +
               std::to_string(v.bytes_taken) + " bytes it reads";
    if (v.format != PictureFormat::MAG) {
        const MkiHeader& h = mki_header;
        return "the viewer refuses it: an MKI picture fills the screen from (0,0) to (640,400), this one says (" +
               std::to_string(h.x_start) + "," + std::to_string(h.y_start) + ") to (" + std::to_string(h.x_end) +
               "," + std::to_string(h.y_end) + ")";
    }
    if (mag_header.screen_mode & 0x80)
        return "the viewer refuses it: a MAG screen mode it does not show (bit 7 set)";
    return "the viewer refuses it: its header describes no picture the viewer can draw";
}

// The rectangle a MAG picture takes on the screen: drawn from the left
// edge, shifted by its start within the first column, cut at 640; the
// lines that its last screenful holds.
void mag_rectangle(ViewedPicture& v)
{
    const MagHeader& h = mag_header;
    const MagDecodeState& s = mag_decode_state;
    v.double_lines = s.mag_double_lines;
    v.left = h.x_start % 8;
    int width = int(h.x_last) - int(h.x_start) + 1;
    v.width = std::min(width, 640 - v.left);
    int screen_lines = s.mag_double_lines ? 2 * (s.line_count % 200) : s.line_count % 400;
    v.lines = screen_lines == 0 ? 400 : screen_lines;
}

// The size of the file from where the viewer began, and the bytes it took;
// the file's bytes when it is cut short, none otherwise.
Bytes bytes_of_cut_file(FILE* stream, long start, uint64_t past_end, ViewedPicture& v)
{
    long end = std::fseek(stream, 0, SEEK_END) == 0 ? std::ftell(stream) : -1;
    v.file_bytes = end >= start ? uint64_t(end - start) : 0;
    v.bytes_taken = v.file_bytes + past_end;
    Bytes file;
    if (end < start || past_end == 0 || std::fseek(stream, start, SEEK_SET) != 0)
        return file;
    file.resize(v.file_bytes);
    file.resize(std::fread(file.data(), 1, file.size(), stream));
    return file;
}

void show_stream(FILE* stream, ViewedPicture& v, bool look_at_a_cut);

// The lines a cut file shows as they would be whole: the file shown
// again with zeros for the missing bytes (and more, as other bytes may
// make the viewer read on), compared with the screen it left.
int lines_before_the_cut(const ViewedPicture& v, Bytes file)
{
    static ViewedPicture padded;
    file.resize(size_t(v.bytes_taken) + 65536, 0x00);
    FILE* stream = fmemopen(file.data(), file.size(), "rb");
    if (!stream)
        return 0;
    show_stream(stream, padded, false);
    std::fclose(stream);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const PaletteLevels &a = v.palette[v.screen[y][x]], &b = padded.palette[padded.screen[y][x]];
            if (a.red != b.red || a.green != b.green || a.blue != b.blue)
                return y;
        }
    return 400;
}

void show_stream(FILE* stream, ViewedPicture& v, bool look_at_a_cut)
{
    long start = std::ftell(stream);
    fresh_run();
    setup_graphics_screen();
    PictureStream = stream;
    show_opened_picture();
    PictureStream = nullptr;
    machine_console_capture = nullptr;

    v.console = console_text;
    v.format = picture_format(SignatureBuffer);
    v.shown = v.format != PictureFormat::NONE && !said(v.console, MSG_NO_MEMORY) && !said(v.console, MSG_UNSUPPORTED);
    uint64_t past_end = picture_bytes_past_end();
    v.file_bytes = v.bytes_taken = 0;
    Bytes cut_file = look_at_a_cut ? bytes_of_cut_file(stream, start, past_end, v) : Bytes{};
    v.reason = v.shown ? "" : refusal(v, cut_file);
    v.left = 0;
    v.width = 640;
    v.lines = 400;
    v.double_lines = false;
    if (v.shown && v.format == PictureFormat::MAG)
        mag_rectangle(v);
    if (v.shown && v.format != PictureFormat::MAG)
        v.double_lines = mki_double_lines != 0;
    machine_render(v.screen);
    std::memcpy(v.palette, machine_palette, sizeof v.palette);
    v.whole_lines = v.shown && v.bytes_taken > v.file_bytes ? lines_before_the_cut(v, cut_file) : 400;
}

} // namespace

void view_picture(FILE* stream, ViewedPicture& v)
{
    show_stream(stream, v, true);
}

void view_picture_bytes(const Bytes& file, ViewedPicture& v)
{
    // fmemopen takes no empty buffer; an empty file reads as /dev/null does
    FILE* stream = file.empty() ? std::fopen("/dev/null", "rb")
                                : fmemopen(const_cast<uint8_t*>(file.data()), file.size(), "rb");
    if (!stream) {
        v = ViewedPicture{};
        v.reason = "no memory";
        return;
    }
    view_picture(stream, v);
    std::fclose(stream);
}
