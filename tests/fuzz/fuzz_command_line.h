// Shared by the command-line fuzz target and its replay test: the input's
// NUL-separated pieces are the arguments after the program name. They go
// through the option parser, and the pattern through the path operations
// as the walk uses them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"

// nullptr when every result kept to its bounds, otherwise what did not.
inline const char* fuzz_command_line_input(const uint8_t* data, size_t size)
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

    viewer_reset();
    parse_arguments(int(texts.size()), arguments.data());
    if (option_flags & 0xF0)
        return "an option bit outside the four options";
    for (size_t i = 1; i < texts.size(); ++i)
        for (const char* p = texts[i].c_str(); *p; p += sjis_unit_length(p))
            if (*p >= 'A' && *p <= 'Z')
                return "an argument kept an upper-case letter";
    char* first_pattern = nullptr;
    for (size_t i = 1; i < texts.size() && !first_pattern; ++i)
        if (texts[i][0] != '/')
            first_pattern = texts[i].data();
    if (picture_pattern != first_pattern)
        return "the pattern is not the first argument without '/'";
    if (!picture_pattern)
        return nullptr;

    char drive[DRIVE_SIZE], directory[DIR_SIZE], name[NAME_SIZE], extension[EXT_SIZE];
    split_path(picture_pattern, drive, directory, name, extension);
    if (std::strlen(drive) >= DRIVE_SIZE || std::strlen(directory) >= DIR_SIZE || std::strlen(name) >= NAME_SIZE ||
        std::strlen(extension) >= EXT_SIZE)
        return "a piece of the split pattern overran its buffer";
    if (!extension[0])
        std::strcpy(extension, ".M*");
    char search_path[PATH_SIZE];
    if (merge_path(search_path, sizeof search_path, drive, directory, name, extension)) {
        if (std::strlen(search_path) >= PATH_SIZE)
            return "the search path overran its buffer";
        // What a found name goes through: split again, merged with the pattern's folder.
        char found_name[NAME_SIZE], found_extension[EXT_SIZE], full_path[PATH_SIZE];
        split_path(search_path, nullptr, nullptr, found_name, found_extension);
        merge_path(full_path, sizeof full_path, drive, directory, found_name, found_extension);
        dos_name_matches(name, extension, std::string(found_name) + found_extension);
    } else if (search_path[0] != '\0') {
        return "a search path that did not fit was not left empty";
    }
    return nullptr;
}
