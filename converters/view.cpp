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

// The viewer says only that it refuses; the header it read says why.
std::string refusal(const ViewedPicture& v, bool at_end)
{
    if (said(v.console, MSG_BAD_FORMAT) && std::memcmp(SignatureBuffer, "\x89PNG\r\n\x1A\n", 8) == 0)
        return "a PNG file, not a MAG or MKI picture";
    if (said(v.console, MSG_BAD_FORMAT))
        return "not a MAG or MKI picture (no MAKI02, MAKI01A or MAKI01B signature)";
    if (said(v.console, MSG_NO_MEMORY))
        return "the viewer refuses it: its flags would not fit in the machine's memory";
    if (at_end) // the header read past the end of the file
        return "the viewer refuses it: the file ends inside its comment or header";
    if (v.kind == PictureKind::MKI) {
        const MkiHeader& h = mki_header;
        return "the viewer refuses it: an MKI picture fills the screen from (0,0) to (640,400), this one says (" +
               std::to_string(h.x_start) + "," + std::to_string(h.y_start) + ") to (" + std::to_string(h.x_end) +
               "," + std::to_string(h.y_end) + ")";
    }
    const MagHeader& h = mag_header;
    if (h.screen_mode & 0x80)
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

} // namespace

void view_picture(FILE* stream, ViewedPicture& v)
{
    fresh_run();
    setup_graphics_screen();
    PictureStream = stream;
    show_opened_picture();
    PictureStream = nullptr;
    machine_console_capture = nullptr;

    v.console = console_text;
    v.kind = std::memcmp(SignatureBuffer, "MAKI02  ", 8) == 0 ? PictureKind::MAG
             : std::memcmp(SignatureBuffer, "MAKI01", 6) == 0 && (SignatureBuffer[6] == 'A' || SignatureBuffer[6] == 'B') &&
                     SignatureBuffer[7] == ' '
                 ? PictureKind::MKI
                 : PictureKind::NONE;
    v.shown = v.kind != PictureKind::NONE && !said(v.console, MSG_NO_MEMORY) && !said(v.console, MSG_UNSUPPORTED);
    v.reason = v.shown ? "" : refusal(v, std::feof(stream) != 0);
    v.left = 0;
    v.width = 640;
    v.lines = 400;
    v.double_lines = false;
    if (v.shown && v.kind == PictureKind::MAG)
        mag_rectangle(v);
    if (v.shown && v.kind == PictureKind::MKI)
        v.double_lines = mki_double_lines != 0;
    machine_render(v.screen);
    std::memcpy(v.palette, machine_palette, sizeof v.palette);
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
