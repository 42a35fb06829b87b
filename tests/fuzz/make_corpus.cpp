// CC=clang CXX=clang++ cmake -S . -B build-fuzz -DHINOKI_FUZZ=ON -DHINOKI_TESTS=OFF && cmake --build build-fuzz --target make_fuzz_corpus
// Writes the seed corpus of the fuzz targets with our own encoders:
//   make_fuzz_corpus FOLDER     (FOLDER/mag, FOLDER/mki, FOLDER/command_line, FOLDER/walk, FOLDER/png,
//                                FOLDER/terminal)
// Small pictures of each kind the viewers know, a few command lines and
// folders, PNG files of each kind hinoki-pack reads, and terminals' answers.
// The same bytes on every run.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/fuzz/fuzz_picture.h"
#include "tests/fuzz/fuzz_png.h"
#include "tests/fuzz/fuzz_walk.h"
#include "converters/mag_encoder.h"
#include "converters/mki_encoder.h"
#include "tools/test_picture.h"
#include "tools/test_png.h"

namespace {

// Set once by main from its argument, before the first writer runs; write_seed puts it in front of
// each path.
std::string folder;
// Once true it stays true: a seed that cannot be made or written is reported, the rest are still
// written, and main returns 1 at the end.
bool failed;

// The target's subfolder must exist already, which main sees to. A seed of the same name from an
// earlier run is overwritten.
void write_seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    std::string path = folder + "/" + target + "/" + name;
    FILE* out = std::fopen(path.c_str(), "wb");
    // fclose belongs to the check because stdio buffers the bytes: a full disk may show only when
    // they are flushed there.
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_fuzz_corpus: %s: %s\n", path.c_str(), std::strerror(errno));
        failed = true;
    }
}

// A fuzz input: the mode byte, then the file without its signature.
Bytes picture_input(uint8_t mode, const Bytes& file)
{
    Bytes input{mode};
    // The file must be at least 8 bytes long, or begin() + 8 would lie past its end. Even the cut
    // and unended files below keep that much.
    input.insert(input.end(), file.begin() + 8, file.end());
    return input;
}

Picture test_picture(int width, int height, unsigned seed, const std::string& comment = "hinoki fuzz seed")
{
    Picture p = make_test_picture(width, height, seed);
    p.comment = comment;
    return p;
}

void write_mag_seeds()
{
    // The mode byte given here is the one the fuzz target reads first, so each seed also picks the
    // FUZZ_ options it starts with.
    auto mag = [](const std::string& name, uint8_t mode, const Bytes& file) {
        write_seed("mag", name, picture_input(mode, file));
    };
    mag("narrow_one_column", 0, encode_mag(test_picture(8, 30, 1)));
    MagEncodeOptions shifted;
    shifted.x_start = 4;
    mag("narrow_x_start", FUZZ_INFO, encode_mag(test_picture(20, 24, 2), shifted));
    mag("wide_past_the_screen", 0, encode_mag(test_picture(1000, 4, 3)));
    mag("full_width", FUZZ_PALETTE_STEPS, encode_mag(test_picture(640, 6, 4)));

    MagEncodeOptions doubled;
    doubled.double_lines = true;
    mag("lines200_odd_columns", 0, encode_mag(test_picture(72, 30, 5), doubled));
    mag("lines200_even_columns", FUZZ_INFO | FUZZ_PALETTE_STEPS, encode_mag(test_picture(160, 12, 6), doubled));
    // 210 lines are enough here, as a 200-line screen is already full at 200; the 400-line seed
    // below needs 430.
    mag("lines200_taller_than_the_screen", 0, encode_mag(test_picture(16, 210, 7), doubled));
    mag("lines200_one_column", 0, encode_mag(test_picture(8, 10, 8), doubled)); // no scroll pace: refused
    mag("taller_than_the_screen", FUZZ_PALETTE_STEPS, encode_mag(test_picture(16, 430, 9)));

    // Odd flag A and flag B lengths, each followed by its pad byte.
    for (unsigned seed = 10; seed < 100; ++seed) {
        // The length of flag B follows from the picture, so seeds are tried in turn until one
        // gives an odd length; the loop then stops at that single file.
        MagFile file = encode_mag_file(test_picture(24, 9, seed));
        // Flag A needs no search: where its length is even, the same picture is encoded again with
        // one extra byte.
        if (file.flag_a.size() % 2 == 0) {
            MagEncodeOptions one_more;
            one_more.extra_flag_a_bytes = 1;
            file = encode_mag_file(test_picture(24, 9, seed), one_more);
        }
        if (file.flag_b.size() % 2 == 1) {
            // A pad byte other than 0 makes a difference to a reader that takes it for data, where
            // a zero could pass unnoticed.
            file.pad_byte = 0xA5;
            mag("odd_flag_lengths", FUZZ_INFO, write_mag_file(file));
            break;
        }
    }
    MagEncodeOptions extra;
    extra.extra_flag_a_bytes = 5;
    mag("flag_a_past_the_last_line", 0, encode_mag(test_picture(40, 7, 11), extra));

    // Copies that reach into the picture before, with the history kept.
    MagHistory history;
    // Both encodings share one history, so it has to outlive them and their order matters: the
    // first picture is what the second can copy from.
    MagEncodeOptions first, second;
    first.history = second.history = &history;
    // The encoded file is dropped, as the call is there for the history alone. The seed holds only
    // the second picture.
    encode_mag(test_picture(64, 20, 12), first);
    mag("copies_from_the_picture_before", FUZZ_KEEP_STATE, encode_mag(test_picture(64, 20, 13), second));

    // Four bytes of Shift-JIS and 19 of ASCII make the 23. The backslash is the second byte of a
    // two-byte character, not a separator.
    mag("comment_of_23_bytes", 0, encode_mag(test_picture(8, 8, 14, "\x95\\\x8E\xA6 twenty-three bytes")));
    // The length 31 is given because a string made from the bare literal would end at the NUL,
    // after 14 bytes.
    mag("comment_long_with_nul", 0, encode_mag(test_picture(8, 8, 15, std::string("a long comment\0with a NUL in it", 31))));
    mag("comment_empty", FUZZ_KEEP_STATE, encode_mag(test_picture(16, 3, 16, "")));

    MagFile refused = encode_mag_file(test_picture(16, 4, 17));
    // Only this field is changed after encoding, so the rest of the file stays as the encoder made
    // it.
    refused.screen_mode |= 0x80;
    mag("refused_screen_mode", FUZZ_INFO, write_mag_file(refused));
    // The first 8 bytes are the signature that picture_input takes off; what remains is comment
    // text with no end mark, header or pixels.
    std::string unended = "MAKI02  a comment the file ends in";
    mag("comment_not_ended", 0, Bytes(unended.begin(), unended.end()));
    MagFile whole = encode_mag_file(test_picture(32, 16, 18));
    Bytes cut = write_mag_file(whole);
    // Kept are the signature (8), the comment and its end byte, the header (32), the palette (48)
    // and half of flag A. With a comment of 16 bytes, flag A would start at 8 + 16 + 1 + 32 + 48 =
    // 105.
    cut.resize(8 + whole.comment.size() + 1 + 32 + 48 + whole.flag_a.size() / 2);
    mag("ends_in_flag_a", 0, cut);
}

void write_mki_seeds()
{
    // Mostly colour 0 with a patch of picture, so that the files stay small.
    auto scene = [](int height, unsigned seed, const std::string& comment = "mki seed") {
        // All its pixels are replaced in the loop below; the size and the comment are what is kept
        // from it.
        Picture p = test_picture(640, height, seed, comment);
        Picture patch = make_test_picture(48, 24, seed + 1);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 640; ++x) {
                // The patch covers x 200 to 247 and y 30 to 53, exactly its 48 by 24 pixels, so
                // (247, 53) reads patch pixel (47, 23). Moving or growing one means changing both.
                bool inside = x >= 200 && x < 248 && y >= 30 && y < 54;
                // Outside the patch about one pixel in 211 has colour 15, in slanting lines: row 0
                // has them at x = 0, 211, 422 and 633, row 1 at 208, 419 and 630.
                p.set(x, y, inside ? patch.at(x - 200, y - 30) : uint8_t((x + 3 * y) % 211 == 0 ? 15 : 0));
            }
        return p;
    };
    auto mki = [](const std::string& name, uint8_t mode, const Bytes& file) {
        write_seed("mki", name, picture_input(mode, file));
    };
    MkiEncodeOptions four;
    // The whole files encoded with this option also get FUZZ_FOUR_LINES in their mode byte, since
    // picture_input cuts the signature off.
    four.four_lines = true;
    mki("lines400_two_back", 0, encode_mki(scene(400, 20)));
    mki("lines400_four_back", FUZZ_FOUR_LINES | FUZZ_INFO, encode_mki(scene(400, 21), four));
    mki("lines200_two_back", FUZZ_PALETTE_STEPS, encode_mki(scene(200, 22)));
    mki("lines200_four_back", FUZZ_FOUR_LINES | FUZZ_KEEP_STATE, encode_mki(scene(200, 23), four));

    Picture blank = test_picture(640, 400, 24, "");
    // The vector keeps its length of 640 x 400, with each pixel set to 0.
    blank.pixels.assign(blank.pixels.size(), 0);
    mki("all_colour_0", FUZZ_PALETTE_STEPS | FUZZ_KEEP_STATE, encode_mki(blank));

    MkiEncodeOptions short_end;
    // The picture handed over is still 640 wide; only the end given in the options differs.
    short_end.x_end = 639;
    mki("refused_size", FUZZ_INFO, encode_mki(scene(400, 25), short_end));
    MkiEncodeOptions mode_word;
    // The one bit set is in the high byte of the word, so a reader that looked at the low byte
    // alone would see 0.
    mode_word.screen_mode = 0x100;
    mki("screen_mode_word", FUZZ_INFO, encode_mki(scene(400, 26), mode_word));
    mki("comment_without_end", 0, encode_mki(scene(200, 27, "twenty-four bytes of it!")));

    Bytes cut = encode_mki(scene(400, 28));
    // Takes away half of what follows the first 1096 bytes: a file of 3096 would keep 2096. The
    // file must be no shorter than 1096, because the subtraction is unsigned.
    cut.resize(cut.size() - (cut.size() - 1096) / 2);
    mki("ends_in_pixel_data", 0, cut);
    // Cuts the already shortened file again. It still has at least 1096 bytes, so this shrinks it
    // and never pads it with zeros.
    cut.resize(600);
    mki("ends_in_flag_a", FUZZ_FOUR_LINES, cut);
}

void write_command_lines()
{
    // The arguments after the program name, NUL-separated.
    auto line = [](const std::string& name, std::initializer_list<std::string> arguments) {
        Bytes input;
        bool first = true;
        for (const std::string& a : arguments) {
            // The NUL goes between arguments and not after the last: "/d5" and "/k" become 2F 64
            // 35 00 2F 6B.
            if (!first)
                input.push_back(0);
            first = false;
            input.insert(input.end(), a.begin(), a.end());
        }
        write_seed("command_line", name, input);
    };
    // A drive, then a folder part of 66 bytes: with a name of 8 and an
    // extension of 4 the pieces are 80 bytes, one more than a path holds.
    std::string folder66(66, 'd');
    // Backslashes land at 0, 11, 22, 33, 44 and 55, and the line after the loop adds the one at
    // 65: five folders of ten letters, then one of nine.
    for (size_t i = 0; i < folder66.size(); i += 11)
        folder66[i] = '\\';
    folder66.back() = '\\';
    // With the drive the string is 68 bytes, whatever its name says; 8 for the name and 4 for the
    // extension bring it to 80.
    folder66 = "c:" + folder66;
    line("name_only", {"pic"});
    line("options_and_name", {"/d5", "/k", "pic.mag"});
    line("options_together", {"/iPr", "a:\\pics\\*.m?i"});
    line("host_root_drive", {"/L20/D3", "z:/home/user/pics/*.mag", "second.mag"});
    line("up_and_wildcards", {"c:..\\up\\*.*"});
    line("shift_jis_folders", {"\x95\\\x8E\xA6\\\x89\xE6\x91\x9C.mag"}); // 表示\画像.mag: a trail byte 5Ch
    line("shift_jis_name", {"/p", "\x83\\\x83t\x83g.MKI"});                 // ソフト.MKI
    line("longest_path", {folder66 + "ABCDEFGH.MAG"});
    // The last backslash makes ABCDEFGHIJKL.MAGIC one more folder and "more" the name, 68 + 23 =
    // 91 bytes in all.
    line("path_past_80", {folder66 + "ABCDEFGHIJKL.MAGIC\\more"});
    // 65535 is the most 16 bits hold and 99999999 is far past it. The blanks belong to the name.
    line("big_numbers_and_blanks", {"/d65535", "/l99999999", "  spaced.mag"});
    // Slashes with no letter after them, and no picture name at all.
    line("options_only", {"/", "/x", "/"});
    line("dots", {"a.b.c", ".mag", "name."});
}

void write_walk_seeds()
{
    // A pattern, then entries: a kind byte and a host name (UTF-8 or any bytes).
    struct Entry {
        uint8_t kind;
        std::string name;
    };
    auto walk = [](const std::string& name, const std::string& pattern, std::initializer_list<Entry> entries) {
        Bytes input(pattern.begin(), pattern.end());
        input.push_back(0);
        for (const Entry& e : entries) {
            input.push_back(e.kind);
            input.insert(input.end(), e.name.begin(), e.name.end());
            // Unlike the command lines, the last entry has its NUL too.
            input.push_back(0);
        }
        write_seed("walk", name, input);
    };
    // Bits 3 to 5 index the starts in content_of: 1 is the MAKI02 signature, 2 is MAKI01A and 5 is
    // plain text. MAG is thus 0x08, MKI 0x10 and TEXT 0x28.
    constexpr uint8_t MAG = WALK_FILE | 1 << 3, MKI = WALK_FILE | 2 << 3, TEXT = WALK_FILE | 5 << 3;
    walk("plain_names", "*.*", {{MAG, "pic.mag"}, {MKI, "photo.mki"}, {TEXT, "readme.txt"}, {MAG, "PIC2.MAG"}});
    // Three files on a host that tells case apart, yet one name in upper case; dos_signature
    // faults two entries with the same DOS name.
    walk("names_that_meet_in_upper_case", "*.mag", {{MAG, "pic.mag"}, {MAG, "PIC.MAG"}, {MAG, "Pic.Mag"}});
    // Eleven names share their beginning and extension, so one-digit aliases run out. In a name of
    // 8 bytes, ~9 leaves six letters and ~10 only five.
    walk("long_names_past_ten_aliases", "*",
         {{MAG, "longname_01.mag"}, {MAG, "longname_02.mag"}, {MAG, "longname_03.mag"},
          {MAG, "longname_04.mag"}, {MAG, "longname_05.mag"}, {MAG, "longname_06.mag"},
          {MAG, "longname_07.mag"}, {MAG, "longname_08.mag"}, {MAG, "longname_09.mag"},
          {MAG, "longname_10.mag"}, {MAG, "longname_11.mag"}, {MKI, "a very long name with spaces.picture.mki"}});
    walk("japanese_names", "*.*",
         {{MAG, "画像.mag"}, {MKI, "表示.mki"}, {MAG, "ソフト.MAG"}, {MAG, "ｶﾞｿﾞｳ.mag"},
          {TEXT, "\xF0\x9F\x98\x80.mag"}, {MAG, "長い日本語の名前の画像.mag"}});
    // The pattern is in Shift-JIS, as DOS would pass it, while the host names are UTF-8. It spells
    // the name of the first two entries, not of the third.
    walk("japanese_pattern", "\x89\xE6\x91\x9C.*", {{MAG, "画像.mag"}, {MAG, "画像.mki"}, {TEXT, "画.mag"}});
    walk("bytes_that_are_no_utf8", "*.*",
         {{MAG, "\xFF\xFE.mag"}, {MAG, "\x83\\x.mag"}, {TEXT, "\x81"}, {TEXT, "a\xE3\x81.mki"}});
    // Order matters: WALK_LINK points to the file made last, so real.mki has to come before
    // link.mki. The FIFO and the dangling link do not count as that file.
    walk("hidden_and_unusual", "*.*",
         {{MAG, ".hidden.mag"}, {MAG, ".mag"}, {MAG, "...mag"}, {WALK_FIFO, "pipe.mag"},
          {WALK_DANGLING, "gone.mag"}, {MKI, "real.mki"}, {WALK_LINK, "link.mki"}, {WALK_FOLDER, "dir.mag"}});
    // WALK_INSIDE means the folder made last, so the order builds the tree: b.mki and .inner go
    // into "a long folder name", and deep.txt into .inner. That is the third level, the last one
    // WALK_DEPTH reaches.
    walk("subfolders", "pictures\\*.mag",
         {{WALK_FOLDER, "Pictures"}, {MAG | WALK_INSIDE, "a.mag"}, {MAG | WALK_INSIDE, "long picture name.mag"},
          {WALK_FOLDER, "a long folder name"}, {MKI | WALK_INSIDE, "b.mki"},
          {WALK_FOLDER | WALK_INSIDE, ".inner"}, {TEXT | WALK_INSIDE, "deep.txt"}});
    // Most of these hold bytes or dots that bad_dos_name rejects, so the search has to report them
    // under other names.
    walk("dots_and_blanks", "*.*",
         {{TEXT, "a b.c"}, {TEXT, "name."}, {MAG, "x.y.z.mag"}, {MAG, " lead.mag"}, {MAG, "trail .mag"},
          {TEXT, "tab\tname.mag"}, {TEXT, "semi;colon.mag"}, {TEXT, "plus+.mag"}, {MKI, "[br].mki"},
          {TEXT, "back\\slash.mag"}});
    // Both names are 255 bytes, the length at which build_folder cuts; one has an extension (251 +
    // 4), the other none.
    walk("longest_host_name", "*", {{MAG, std::string(251, 'n') + ".mag"}, {MAG, std::string(255, 'n')}});
}

// An image of a few colour numbers in one of PNG's kinds: indices into a
// palette of colours on and off the PC-98's levels, or those colours as
// grey, grey and alpha, RGB or RGBA samples.
PngImage png_image(int width, int height, int colour_type, int bit_depth, int colours, unsigned seed)
{
    // The three empty lists are filled here or by the caller, who may also shorten the palette or
    // set interlacing before png_file encodes the image.
    PngImage image{width, height, colour_type, bit_depth, {}, {}, {}, false};
    Picture picture = make_test_picture(width, height, seed);
    // The largest sample of the depth: 1 for 1 bit, 15 for 4, 255 for 8.
    int top = bit_depth == 16 ? 65535 : (1 << bit_depth) - 1;
    // Only indexed images get a palette, and no more entries than the depth can number. Colour 1
    // is 17, 239, 7; from colour 16 on, the values wrap to 8 bits.
    for (int c = 0; colour_type == 3 && c < std::min(colours, 1 << bit_depth); ++c)
        image.palette.insert(image.palette.end(), {uint8_t(17 * c), uint8_t(255 - 16 * c), uint8_t(c * 7)});
    for (uint8_t n : picture.pixels) {
        // Keeps the number below colours, which must be at least 1.
        int c = n % colours;
        // Spreads the colours evenly from 0 to top: number 5 of 16 at 8 bits gives 255 * 5 / 15 =
        // 85. The max avoids a division by zero for a single colour, as in one_pixel.
        int grey = top * c / std::max(colours - 1, 1);
        switch (colour_type) {
        case 3: image.samples.push_back(uint16_t(c)); break;
        case 0: image.samples.push_back(uint16_t(grey)); break;
        case 4: image.samples.insert(image.samples.end(), {uint16_t(grey), uint16_t(top)}); break;
        default:
            // Colour types 2 and 6 both come here: a grey of 85 at 8 bits becomes 85, 170, 28.
            // Type 6 adds alpha, 0 for colour 1 and opaque for the others.
            image.samples.insert(image.samples.end(), {uint16_t(grey), uint16_t(top - grey), uint16_t(grey / 3)});
            if (colour_type == 6)
                image.samples.push_back(uint16_t(c == 1 ? 0 : top));
        }
    }
    return image;
}

void write_png_seeds()
{
    auto png = [](const std::string& name, uint8_t mode, const PngImage& image) {
        // The PNG keeps its signature here, unlike the MAG and MKI inputs: fuzz_png_input takes
        // all after the mode byte as the file.
        Bytes input{mode};
        Bytes file = png_file(image);
        if (file.empty()) {
            std::fprintf(stderr, "make_fuzz_corpus: png/%s: libpng refused it\n", name.c_str());
            failed = true;
        }
        input.insert(input.end(), file.begin(), file.end());
        write_seed("png", name, input);
    };
    png("indexed_1bit", 0, png_image(17, 5, 3, 1, 2, 1));
    png("indexed_2bit", 0, png_image(13, 6, 3, 2, 4, 2));
    png("indexed_4bit", 0, png_image(16, 8, 3, 4, 16, 3));
    png("indexed_8bit_of_40", FUZZ_QUANTIZE, png_image(24, 10, 3, 8, 40, 4));
    PngImage opaque = png_image(16, 4, 3, 4, 16, 5);
    // PNG allows fewer alpha values than palette entries; those left out are opaque, so nothing
    // here is transparent.
    opaque.transparency = {255, 255, 255};
    png("indexed_trns_opaque", 0, opaque);
    PngImage clear = png_image(16, 4, 3, 4, 16, 6);
    // Palette entry 1 becomes fully transparent.
    clear.transparency = {255, 0};
    png("indexed_trns_clear", 0, clear);
    PngImage short_palette = png_image(16, 4, 3, 4, 16, 7);
    // Leaves 5 of the 16 entries while the samples stay as they were, so indices 5 and up have no
    // colour.
    short_palette.palette.resize(3 * 5);
    png("indexed_past_its_palette", 0, short_palette);
    png("grey_1bit", 0, png_image(9, 3, 0, 1, 2, 8));
    png("grey_4bit", 0, png_image(16, 5, 0, 4, 16, 9));
    png("grey_8bit", 0, png_image(16, 6, 0, 8, 16, 10));
    png("grey_16bit", 0, png_image(8, 4, 0, 16, 16, 11));
    png("grey_alpha_8bit", 0, png_image(8, 4, 4, 8, 16, 12));
    png("grey_alpha_16bit", 0, png_image(6, 3, 4, 16, 16, 13));
    png("rgb_8bit", 0, png_image(16, 8, 2, 8, 16, 14));
    png("rgb_16bit", 0, png_image(8, 4, 2, 16, 16, 15));
    png("rgb_of_60_colours", FUZZ_QUANTIZE, png_image(30, 12, 2, 8, 60, 16));
    png("rgba_8bit", 0, png_image(16, 8, 6, 8, 16, 17));
    png("rgba_16bit", 0, png_image(6, 3, 6, 16, 16, 18));
    // Neither side is a multiple of 8, the block size of PNG's interlacing, so its passes meet
    // partial blocks at the edges.
    PngImage interlaced = png_image(19, 11, 2, 8, 16, 19);
    interlaced.interlaced = true;
    png("rgb_interlaced", 0, interlaced);
    PngImage interlaced_indices = png_image(9, 9, 3, 2, 4, 20);
    interlaced_indices.interlaced = true;
    png("indexed_interlaced", 0, interlaced_indices);
    png("wider_than_the_screen", 0, png_image(700, 1, 0, 1, 2, 21));
    // One pixel past the 4096 up to which fuzz_png_input demands all pixels; the 700 above is
    // within it. One row of 1-bit samples keeps both files small.
    png("wider_than_any_screen", 0, png_image(4097, 1, 0, 1, 2, 22));
    png("one_pixel", 0, png_image(1, 1, 2, 8, 1, 23));
}

void write_terminal_seeds()
{
    // The window size (columns, rows, pixels across and down, 16 bits each,
    // low byte first), the size of the pieces the answers come in, the answers.
    auto terminal = [](const std::string& name, std::initializer_list<int> size, int piece,
                       const std::string& answers) {
        Bytes input;
        for (int n : size) {
            // Low byte first, as fuzz_terminal_input puts it together: 600 becomes 58 02.
            input.push_back(uint8_t(n));
            input.push_back(uint8_t(n >> 8));
        }
        input.push_back(uint8_t(piece));
        input.insert(input.end(), answers.begin(), answers.end());
        write_seed("terminal", name, input);
    };
    terminal("xterm_vt340", {100, 40, 600, 520}, 0, "\033[?63;1;2;4;6;9;15;22c");
    // The window reports no pixels, so the cell size can come only from the answer 6;17;8, height
    // before width: cells 8 wide and 17 high.
    terminal("kitty_with_cell_size", {120, 40, 0, 0}, 0, "\033_Gi=31;OK\033\\\033[6;17;8t\033[?62;22c");
    terminal("tmux_blocks", {80, 24, 0, 0}, 0, "\033[?1;2c");
    // Pieces of 3 bytes break the escape sequences in the middle. The cell size answered, 6 by 13,
    // agrees with 600 / 100 and 520 / 40.
    terminal("answers_in_pieces", {100, 40, 600, 520}, 3, "\033_Gi=31;OK\033\\\033[6;13;6t\033[?62;4c");
    // The kitty query is answered with an error, while the 4 in the device attributes still
    // announces sixel.
    terminal("a_kitty_error", {90, 33, 630, 495}, 0, "\033_Gi=31;ENOTSUPPORTED:no\033\\\033[?62;4c");
    terminal("keys_and_signals_typed", {80, 24, 640, 384}, 1, "ab\x03\033[A\x1c\r\033[?62;4c");
    terminal("pixels_past_a_screen", {120, 40, 65535, 65535}, 0, "\033[?63;1;4c");
    terminal("two_cells", {2, 1, 65535, 65535}, 0, "\033_Gi=31;OK\033\\\033[?62;c");
    terminal("cells_of_999", {80, 24, 0, 0}, 0, "\033[6;999;999t\033[?63;4c");
    // The > marks a secondary device attributes reply, not the primary one the other seeds end
    // with.
    terminal("no_size_no_answer", {0, 0, 0, 0}, 0, "\033[>41;379;0c");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus FOLDER\n");
        return 2;
    }
    folder = argv[1];
    // The empty string comes first because mkdir makes one level at a time: FOLDER has to stand
    // before its subfolders, and its own parent must exist. A folder already there is accepted, so
    // the program can run again.
    for (const char* target : {"", "/mag", "/mki", "/command_line", "/walk", "/png", "/terminal"}) {
        std::string path = folder + target;
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "make_fuzz_corpus: %s: %s\n", path.c_str(), std::strerror(errno));
            return 1;
        }
    }
    write_mag_seeds();
    write_mki_seeds();
    write_command_lines();
    write_walk_seeds();
    write_png_seeds();
    write_terminal_seeds();
    // 1 when some seed failed, although the others are in place; a wrong command line gives 2.
    return failed ? 1 : 0;
}
