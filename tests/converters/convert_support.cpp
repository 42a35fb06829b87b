/*
 * Runs programs as child processes and collects their exit status and output, and writes, lists
 * and reads back files for the tests to compare. run_png and run_pack are run_command with a
 * program path fixed when the tests are built. The two PNG helpers fail differently: write_png
 * throws, while read_rgb_png returns a picture 0 wide and 0 high.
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
    // Output goes to files, not pipes: a child that writes a lot to both streams can't block on a
    // full pipe while the parent sits in waitpid.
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
        // Done in the child, so the test's own folder stays as it is.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(127);
        // putenv keeps the pointer, which is enough as the strings live until the exec. A PATH
        // given here also steers execvp's own search.
        for (const std::string& setting : extra_env)
            putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Command result;
    // A child ended by a signal has no exit status and gives -1; a program that can't be started
    // gives 127.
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
    Bytes file = png_file(image);
    FILE* out = std::fopen(path.c_str(), "wb");
    bool written = !file.empty() && out && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    // The close comes first in the test, so an opened file is closed even after a failed write,
    // and buffered data that fails only at the close counts too.
    if ((out && std::fclose(out) != 0) || !written)
        throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> folder_names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The iterator's order is unspecified; sorting lets a test compare with a fixed list.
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
    // The size follows from the format set just before: three bytes a pixel, so 64 by 16 takes
    // 3072.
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
    // libpng reports an error by jumping back here with a nonzero value, which skips the block and
    // goes on to the cleanup.
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        out.colour_type = png_get_color_type(png, info);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return out;
}
