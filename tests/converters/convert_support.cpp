/*
 * Runs programs as child processes and moves pictures between PNG files and sample arrays, so that
 * tests can build inputs and check results. A child's output goes to files in a scratch folder,
 * read back once it has ended. Writing uses libpng's row interface, which lets the caller choose
 * colour type and bit depth, while reading uses the simplified one, which brings a file to 8-bit
 * RGB. A program that cannot be started and a PNG that cannot be decoded come back as values to
 * check.
 */
#include "tests/converters/convert_support.h"

#include <fcntl.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace fs = std::filesystem;

Command run_command(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                    const std::vector<std::string>& extra_env)
{
    // Files rather than pipes: the child can fill both without waiting for a reader, so the parent
    // may wait first and read afterwards.
    TempDir scratch;
    fs::path out_path = scratch.path / "out", err_path = scratch.path / "err";
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // putenv keeps the pointer itself, and extra_env lives until execvp replaces the process.
        // This runs in the child, so the test's own environment stays as it was.
        for (const std::string& setting : extra_env)
            putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        // Reached only when execvp failed; the caller then sees status 127. _exit does not flush
        // stdio buffers copied from the test process, which would print their text twice.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Command result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    return result;
}

Command run_png(const std::vector<std::string>& args, const fs::path& cwd)
{
    return run_command(HINOKI_PNG_BINARY, args, cwd);
}

Command run_pack(const std::vector<std::string>& args, const fs::path& cwd)
{
    return run_command(HINOKI_PACK_BINARY, args, cwd);
}

void write_png(const fs::path& path, const PngImage& image)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error("libpng failed on " + path.string());
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), image.bit_depth, image.colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    // An incomplete last triple is dropped: 7 bytes give two colours, from i = 0 and i = 3.
    for (size_t i = 0; i + 2 < image.palette.size(); i += 3)
        colours.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    if (!colours.empty())
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
    if (!image.transparency.empty())
        png_set_tRNS(png, info, image.transparency.data(), int(image.transparency.size()), nullptr);
    png_write_info(png, info);
    int channels = png_get_channels(png, info);
    size_t per_row = size_t(image.width) * size_t(channels);
    std::vector<uint8_t> row(per_row * 2 + 8);
    for (int y = 0; y < image.height; ++y) {
        // Packed samples are ORed into place, so bits left from the row before would mix with the
        // new ones.
        std::fill(row.begin(), row.end(), 0);
        const uint16_t* in = &image.samples[size_t(y) * per_row];
        for (size_t i = 0; i < per_row; ++i) {
            if (image.bit_depth == 16) {
                // PNG stores 16-bit samples high byte first: 0x1234 becomes 0x12, 0x34.
                row[2 * i] = uint8_t(in[i] >> 8);
                row[2 * i + 1] = uint8_t(in[i]);
            } else if (image.bit_depth == 8) {
                row[i] = uint8_t(in[i]);
            } else { // packed, the leftmost sample highest
                // At depth 2, sample 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. A
                // sample must fit its depth, or it spills into its left neighbour.
                size_t bit = i * size_t(image.bit_depth);
                row[bit / 8] = uint8_t(row[bit / 8] | in[i] << (8 - image.bit_depth - bit % 8));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order; sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

RgbPng read_rgb_png(const fs::path& path)
{
    RgbPng out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return out;
    image.format = PNG_FORMAT_RGB;
    // The size follows from image.format, so that must be set first: 10 by 4 pixels in RGB take
    // 120 bytes.
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) {
        out.rgb.clear();
        return out;
    }
    out.width = int(image.width);
    out.height = int(image.height);
    out.colour_type = image.format & PNG_FORMAT_FLAG_COLORMAP ? 3 : 2;
    // the simplified reader does not tell the file's own type: ask libpng's
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error while reading the header jumps back here with a non-zero value, and the
    // colour type set above stands.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        out.colour_type = png_get_color_type(png, info);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}
