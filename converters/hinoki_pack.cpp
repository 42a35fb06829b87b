// hinoki-pack: a PNG picture of at most 16 colours to a MAG or MKI file,
// kept only once the viewer shows it back exactly.
#include <getopt.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "converters/pack.h"

namespace {

// Turns the command line into global settings, the PNG into a Picture, and the Picture into file
// bytes held in memory. The ending of the output name chooses between MAG and MKI, and that choice
// decides which options and sizes are accepted. The bytes are then run through the viewer and
// compared with the Picture, and only a match reaches the disk. parse_options must come first,
// since the later steps read settings, input and output directly. Refusals end the program on the
// spot, with status 2 for a bad command line and 1 for the rest.
const char* const USAGE = R"(usage: hinoki-pack [options] IN.png OUT.mag|OUT.mki
Makes a MAG ("MAKI02  ") or MKI ("MAKI01A " / "MAKI01B ") picture of a PNG
picture (indexed, grey or RGB) of at most 16 colours, each colour put on
the PC-98's 16 levels per channel. The file is read back through the
viewer and kept only when it shows exactly the picture.

  -2, --200-line       a 200-line picture, each line shown on two screen lines
                       (MKI: 640 x 200; MAG: 200 lines at most)
  -p, --position=X,Y   where the MAG picture says it stands (default 0,0)
  -c, --comment=TEXT   the comment, in UTF-8 (written in Shift-JIS)
  -u, --user=NAME      MAG: the user name, 18 bytes of Shift-JIS at most
  -M, --machine=NAME   MAG: the machine name, 4 bytes at most
  -k, --kind=A|B       MKI: each line XORed with the one 2 (A) or 4 (B) lines
                       above (default: whichever file is smaller)
  -q, --quantize       more than 16 colours: reduce them with libimagequant
  -f, --force          replace OUT if it exists
      --help           this text
      --version        the version

MKI pictures are 640 x 400 (640 x 200 with -2). MAG pictures are up to 640
pixels wide and 400 lines tall (200 with -2).
)";

struct Settings {
    bool double_lines = false, quantize = false, force = false;
    int x = 0, y = 0;
    bool position_given = false;
    std::string comment, user, machine;
    // Set when the option appears at all, so that an empty --user= is still refused for an MKI
    // file.
    bool user_given = false, machine_given = false;
    char kind = 0; // 'A', 'B', or 0: the smaller
};
Settings settings;
std::string input, output;

[[noreturn]] void fail_usage(const std::string& message)
{
    std::fprintf(stderr, "hinoki-pack: %s\n(hinoki-pack --help tells the options)\n", message.c_str());
    std::exit(2);
}

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "hinoki-pack: %s\n", message.c_str());
    std::exit(1);
}

// Something must stand before the suffix: "a.MAG" ends with ".mag" here, but a bare ".mag" does
// not.
bool ends_with_any_case(const std::string& text, const char* suffix)
{
    size_t n = std::strlen(suffix);
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// A text option in Shift-JIS, refused with the reason; control characters
// would act on the viewer's console instead of showing.
std::string shift_jis_option(const char* option, const std::string& utf8, size_t longest)
{
    // The test can run on raw UTF-8 because bytes of multi-byte characters are 80h or above. Tabs
    // and line ends are refused too.
    for (unsigned char c : utf8)
        if (c < 0x20 || c == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "%02X", c);
            fail(std::string(option) + ": the control character " + code + "h cannot stand in it");
        }
    std::string sjis, error;
    if (!to_shift_jis(utf8, sjis, error))
        fail(std::string(option) + ": " + error);
    // The limit counts bytes after conversion, not characters: 18 bytes hold nine two-byte kanji.
    if (sjis.size() > longest)
        fail(std::string(option) + ": " + std::to_string(sjis.size()) + " bytes in Shift-JIS, " +
             std::to_string(longest) + " at most");
    return sjis;
}

// The MAG comment: the machine name (4 bytes) and the user name (18), a
// blank, then the comment; the viewer ends its first line after these 23
// bytes, so the names stand on one line and the comment on the next.
std::string mag_comment()
{
    std::string machine = shift_jis_option("--machine", settings.machine, 4);
    std::string user = shift_jis_option("--user", settings.user, 18);
    std::string comment = shift_jis_option("--comment", settings.comment, 4000);
    // Padding comes after the conversion, so that the widths are in Shift-JIS bytes. The limits
    // above mean that resize only lengthens; with neither name given the prefix is 23 blanks.
    machine.resize(4, ' ');
    user.resize(18, ' ');
    return machine + user + " " + comment;
}

// A number of decimal digits only, at most 65535; end is where it stops.
bool parse_number(const char* text, const char*& end, int& number)
{
    long value = 0;
    // Stopping once the value passes 65535 keeps it from overflowing: the largest it can reach is
    // 65535 * 10 + 9 = 655,359. "65536" leaves the loop with 65536 and is refused below.
    for (end = text; *end >= '0' && *end <= '9' && value <= 65535; ++end)
        value = value * 10 + (*end - '0');
    number = int(value);
    // The first test refuses text with no leading digit, including empty text.
    return end != text && value <= 65535;
}

void parse_position(const char* text)
{
    const char* end = text;
    // Each step runs only if the one before succeeded, so end + 1 is read only when end is at the
    // comma. "8,16" gives 8 and 16; "8,16x" fails because text is left over.
    bool given = parse_number(text, end, settings.x) && *end == ',' && parse_number(end + 1, end, settings.y) && !*end;
    if (!given)
        fail_usage("--position " + shown_name(text) + ": X,Y, two numbers 0 to 65535");
    settings.position_given = true;
}

// Needs only the width and height, and must run before the pixels are used: a PNG beyond 4096
// pixels either way arrives with its size but no pixels, and is refused here.
void refuse_geometry(const Picture& picture, bool mki)
{
    std::string size = std::to_string(picture.width) + " x " + std::to_string(picture.height);
    if (mki) {
        int lines = settings.double_lines ? 200 : 400;
        if (picture.width != 640 || picture.height != lines)
            fail(shown_name(input) + ": " + size + " pixels; an MKI picture fills the screen, 640 x " +
                 std::to_string(lines) + (settings.double_lines ? " with --200-line" : " (640 x 200 with --200-line)"));
        // An explicit --position=0,0 passes, as it asks for nothing else.
        if (settings.x || settings.y)
            fail("--position: an MKI picture always stands at 0,0");
        if (settings.user_given || settings.machine_given)
            fail(std::string(settings.user_given ? "--user" : "--machine") + ": an MKI file has no names, only a comment");
        return;
    }
    int lines = settings.double_lines ? 200 : 400;
    if (picture.width > 640)
        fail(shown_name(input) + ": " + size + " pixels; the screen is 640 pixels wide");
    if (picture.height > lines)
        fail(shown_name(input) + ": " + size + " pixels; the screen holds " + std::to_string(lines) + " lines" +
             (settings.double_lines ? " of a 200-line picture" : ""));
    // Only the offset inside the 8-pixel column counts, not the whole columns before it. At x = 12
    // the offset is 4, so a width of 636 just fits and 640 would reach 644; at x = 8 the full 640
    // fits.
    if (settings.x % 8 + picture.width > 640)
        fail(shown_name(input) + ": at x = " + std::to_string(settings.x) + " its " + std::to_string(picture.width) +
             " pixels start " + std::to_string(settings.x % 8) +
             " pixels into their first 8-pixel column and would reach past the screen's 640");
    // At x = 0 a width of 8 stays in one column and is refused, while 9 passes; at x = 7 a width
    // of 2 is enough.
    if (settings.double_lines && settings.x % 8 + picture.width <= 8)
        fail(shown_name(input) + ": a 200-line MAG picture spans two 8-pixel columns at least");
    // The end is the last pixel itself, hence the minus one: one pixel at 65535 is still allowed.
    if (settings.x + picture.width - 1 > 65535 || settings.y + picture.height - 1 > 65535)
        fail("--position: the picture would end past 65535");
}

// Carries the bytes through the untyped context of a FileWriter. It only points at them, so they
// must outlive the write.
struct Written {
    const Bytes* bytes;
};

// A short write returns false, which makes write_file_whole give up and leave nothing behind.
bool write_bytes(FILE* file, const void* context)
{
    const Bytes& b = *static_cast<const Written*>(context)->bytes;
    return std::fwrite(b.data(), 1, b.size(), file) == b.size();
}

void parse_options(int argc, char** argv)
{
    // Options with no short form get values above any character, so they cannot collide with a
    // letter.
    enum { HELP = 1000, VERSION };
    const option long_options[] = {
        {"200-line", no_argument, nullptr, '2'},  {"position", required_argument, nullptr, 'p'},
        {"comment", required_argument, nullptr, 'c'}, {"user", required_argument, nullptr, 'u'},
        {"machine", required_argument, nullptr, 'M'}, {"kind", required_argument, nullptr, 'k'},
        {"quantize", no_argument, nullptr, 'q'},  {"force", no_argument, nullptr, 'f'},
        {"help", no_argument, nullptr, HELP},     {"version", no_argument, nullptr, VERSION},
        {nullptr, 0, nullptr, 0},
    };
    // Silences getopt's own messages. The leading colon in the option string makes a missing value
    // come back as ':' instead of '?', so that it gets its own message.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":2p:c:u:M:k:qf", long_options, nullptr)) != -1;) {
        switch (c) {
        case '2': settings.double_lines = true; break;
        case 'p': parse_position(optarg); break;
        case 'c': settings.comment = optarg; break;
        case 'u': settings.user = optarg; settings.user_given = true; break;
        case 'M': settings.machine = optarg; settings.machine_given = true; break;
        case 'k':
            // Exactly one letter is accepted; an empty value fails on its terminating zero, before
            // the second character is looked at.
            if ((optarg[0] != 'A' && optarg[0] != 'B' && optarg[0] != 'a' && optarg[0] != 'b') || optarg[1])
                fail_usage("--kind " + shown_name(optarg) + ": A (MAKI01A) or B (MAKI01B)");
            // Clearing bit 20h makes the letter upper case: 'a' (61h) becomes 'A' (41h), and 'A'
            // stays as it is.
            settings.kind = char(optarg[0] & ~0x20);
            break;
        case 'q': settings.quantize = true; break;
        case 'f': settings.force = true; break;
        case HELP: std::fputs(USAGE, stdout); std::exit(0);
        case VERSION: std::printf("hinoki-pack %s\n", HINOKI_VERSION); std::exit(0);
        case ':': fail_usage("option " + shown_name(argv[optind - 1]) + " needs a value");
        default:
            // optopt holds the letter of an unknown short option and is 0 for an unknown long one,
            // whose text is then taken from argv.
            fail_usage(optopt ? "unknown option -" + shown_name(std::string(1, char(optopt)))
                              : "unknown option " + shown_name(argv[optind - 1]));
        }
    }
    if (argc - optind != 2)
        fail_usage("one PNG file in and one MAG or MKI file out");
    input = argv[optind];
    output = argv[optind + 1];
}

// The PNG as a picture of colour numbers that the format can hold, with
// its palette and comment; refused with the reason otherwise.
Picture read_picture(bool mki)
{
    struct stat info;
    std::string error;
    // info describes the file actually opened, and is used again below to recognise it under
    // another name.
    FILE* file = open_regular_file(input, info, error);
    PngPixels png;
    bool read = file && read_png_stream(file, png, error);
    if (file)
        std::fclose(file);
    if (!read)
        fail(shown_name(input) + ": " + error);
    struct stat out;
    // Device and inode are compared instead of paths, so a hard link or a symbolic link to the PNG
    // is caught too. This matters with --force, which would otherwise replace the input.
    if (stat(output.c_str(), &out) == 0 && out.st_dev == info.st_dev && out.st_ino == info.st_ino)
        fail(shown_name(output) + " is the PNG file itself");
    Picture picture;
    picture.width = png.width;
    picture.height = png.height;
    refuse_geometry(picture, mki);
    if (png.translucent)
        fail(shown_name(input) + ": some pixels are transparent; a MAG or MKI picture has none");
    // The MKI comment may take 24 bytes, with no names in front; a MAG comment carries its 23-byte
    // prefix.
    picture.comment = mki ? shift_jis_option("--comment", settings.comment, 24) : mag_comment();

    PackedColours colours;
    // Fails when the colours cannot be brought into the palette; warnings and the note go to
    // stderr and do not stop the run.
    if (!pack_colours(png, settings.quantize, colours, error))
        fail(shown_name(input) + ": " + error);
    for (const std::string& warning : colours.warnings)
        std::fprintf(stderr, "hinoki-pack: %s: warning: %s\n", shown_name(input).c_str(), warning.c_str());
    if (!colours.note.empty())
        std::fprintf(stderr, "hinoki-pack: %s: %s\n", shown_name(input).c_str(), colours.note.c_str());
    picture.pixels = colours.numbers;
    set_palette_bytes(colours, picture.palette);
    return picture;
}

Bytes encode(const Picture& picture, bool mki)
{
    if (!mki) {
        MagEncodeOptions options;
        options.x_start = settings.x;
        options.y_start = settings.y;
        options.double_lines = settings.double_lines;
        return encode_mag(picture, options);
    }
    MkiEncodeOptions options;
    // With no kind given this first pass makes kind A, as settings.kind is then 0.
    options.four_lines = settings.kind == 'B';
    Bytes file = encode_mki(picture, options);
    if (!settings.kind) { // the smaller of the two kinds
        options.four_lines = true;
        Bytes four = encode_mki(picture, options);
        // Only a strictly smaller B file wins, so equal sizes keep kind A.
        if (four.size() < file.size())
            file = four;
    }
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    // Set up before anything can be written, so that a signal during the write finds its handler
    // in place.
    remove_partial_file_on_signals();
    parse_options(argc, argv);
    bool mki = ends_with_any_case(output, ".mki");
    if (!mki && !ends_with_any_case(output, ".mag"))
        fail(shown_name(output) + ": the name ends in neither .mag nor .mki, which say the format");
    if (!mki && settings.kind)
        fail("--kind: only an MKI file has a kind");
    struct stat existing;
    // lstat also sees a symbolic link whose target is gone. This early check saves the work of
    // encoding; write_file_whole receives the same setting and guards against a file that appears
    // in the meantime.
    if (!settings.force && lstat(output.c_str(), &existing) == 0)
        fail(shown_name(output) + " exists (-f replaces it)");

    Picture picture = read_picture(mki);
    Bytes file = encode(picture, mki);
    // Static because the screen alone takes 400 * 640 = 256,000 bytes, a lot for the stack.
    static ViewedPicture viewed;
    view_picture_bytes(file, viewed);
    std::string difference, error;
    // The comparison takes the offset within the 8-pixel column, not the full x: 5 for x = 13, and
    // 0 for MKI. A mismatch ends the program before the output is touched.
    if (!shows_as(viewed, picture, mki ? 0 : settings.x % 8, settings.double_lines, difference))
        fail("BUG: the file made for " + shown_name(output) + " does not show as " + shown_name(input) + " (" +
             difference + "); nothing was written. Please report this with the PNG file.");
    Written written{&file};
    if (!write_file_whole(output, settings.force, write_bytes, &written, error))
        fail(error);
    return 0;
}
