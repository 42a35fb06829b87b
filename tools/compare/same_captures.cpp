// Whether two folders of captures show the same: the same PNG names, and
// for each the same header (size, colour type, bit depth, interlace), the
// same palette and the same pixels. How the rows were compressed does not
// count, so that builds with another PNG writer compare as pictures.
//   same_captures OLD_DIR NEW_DIR     exit status 0 when the same, 1 when not
#include <dirent.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> names_in(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name); // a temporary left behind counts too
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Everything a PNG shows, in one string; empty when it cannot be read.
std::string shown(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "";
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::string out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return "";
    }
    png_init_io(png, file);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour_type = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour_type, &interlace, nullptr, nullptr);
    out = std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(depth) + " " +
          std::to_string(colour_type) + " " + std::to_string(interlace) + "\n";
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count))
        out.append(reinterpret_cast<const char*>(colours), size_t(count) * sizeof *colours);
    out += "\n";
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    std::vector<png_byte> rows(png_get_rowbytes(png, info) * height);
    std::vector<png_bytep> pointers(height);
    for (png_uint_32 y = 0; y < height; ++y)
        pointers[y] = &rows[y * png_get_rowbytes(png, info)];
    png_read_image(png, pointers.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    out.append(rows.begin(), rows.end());
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: same_captures OLD_DIR NEW_DIR\n");
        return 2;
    }
    std::vector<std::string> names = names_in(argv[1]);
    if (names != names_in(argv[2]))
        return 1;
    for (const std::string& name : names) {
        std::string old_one = shown(std::string(argv[1]) + "/" + name);
        if (old_one.empty() || old_one != shown(std::string(argv[2]) + "/" + name))
            return 1;
    }
    return 0;
}
