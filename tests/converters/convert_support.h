// Helpers of the converter tests: the converters run as a user runs them,
// PNG files of every kind written for them, and pictures to start from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "converters/converters.h"
#include "tools/test_png.h"
#include "tests/support/support.h"

struct Command {
    int status = -1; // exit status; -1 when it did not exit normally
    std::string out, err;
};
// Runs a program with its arguments in cwd (empty: this one), standard
// input empty; extra_env "NAME=value" added.
Command run_command(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd = {}, const std::vector<std::string>& extra_env = {});
Command run_png(const std::vector<std::string>& args, const std::filesystem::path& cwd = {});
Command run_pack(const std::vector<std::string>& args, const std::filesystem::path& cwd = {});

// A PNG file as libpng writes it (tools/test_png.h).
void write_png(const std::filesystem::path& path, const PngImage& image);

// The names in a folder, sorted; dot files too.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// Any PNG file as 8-bit red, green, blue, with its colour type.
struct RgbPng {
    int width = 0, height = 0, colour_type = -1;
    std::vector<uint8_t> rgb;
};
RgbPng read_rgb_png(const std::filesystem::path& path);
