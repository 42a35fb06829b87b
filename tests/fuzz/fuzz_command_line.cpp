// A command line through the option parser and the path operations.
// Arguments are the input's NUL-separated pieces.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> texts{"HINOKI"};
    std::string current;
    for (size_t i = 0; i < size && texts.size() < 64; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current.push_back(char(data[i]));
        }
    }
    texts.push_back(current);
    std::vector<char*> arguments;
    for (std::string& t : texts)
        arguments.push_back(t.data());
    arguments.push_back(nullptr);

    option_flags = 0;
    line_delay_ms = picture_delay_ms = 0;
    picture_pattern = nullptr;
    parse_arguments(int(texts.size()), arguments.data());
    if (option_flags & 0xF0)
        std::abort();
    if (!picture_pattern)
        return 0;
    if (picture_pattern[0] == '/')
        std::abort();

    char drive[DRIVE_SIZE], directory[DIR_SIZE], name[NAME_SIZE], extension[EXT_SIZE];
    split_path(picture_pattern, drive, directory, name, extension);
    if (std::strlen(drive) >= DRIVE_SIZE || std::strlen(directory) >= DIR_SIZE || std::strlen(name) >= NAME_SIZE ||
        std::strlen(extension) >= EXT_SIZE)
        std::abort();
    if (!extension[0])
        std::strcpy(extension, ".M*");
    char search_path[PATH_SIZE];
    if (merge_path(search_path, sizeof search_path, drive, directory, name, extension)) {
        if (std::strlen(search_path) >= PATH_SIZE)
            std::abort();
        // What a found name goes through: split again, merged with the pattern's folder.
        char found_name[NAME_SIZE], found_extension[EXT_SIZE], full_path[PATH_SIZE];
        split_path(search_path, nullptr, nullptr, found_name, found_extension);
        merge_path(full_path, sizeof full_path, drive, directory, found_name, found_extension);
    } else if (search_path[0] != '\0') {
        std::abort();
    }
    return 0;
}
