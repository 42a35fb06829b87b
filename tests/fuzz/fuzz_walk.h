// Shared by the folder-walk fuzz target and its replay test: the input
// builds a small host folder, the file search walks it as DOS sees it
// (8.3 names and ~N aliases, Shift-JIS, hidden entries, subfolders), and
// the run shows what the input's pattern matches there.
//
// Input: a pattern, NUL, then entries, each a kind byte and a host name
// ended by NUL. Kind byte: bits 0-2 what the entry is (WALK_*), bits 3-5
// what a file holds, bit 6 set: the entry goes into the folder made last.
#pragma once

#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/fuzz/fuzz_picture.h"
#include "tests/support/texts.h"

inline constexpr uint8_t WALK_FILE = 0;
inline constexpr uint8_t WALK_FOLDER = 1;
inline constexpr uint8_t WALK_LINK = 2;     // a link to the file made before it, else a dangling one
inline constexpr uint8_t WALK_DANGLING = 3; // a link to nothing
inline constexpr uint8_t WALK_FIFO = 4;     // 5 to 7: files too
inline constexpr uint8_t WALK_INSIDE = 0x40;
inline constexpr size_t WALK_MAX_ENTRIES = 24;
// Subfolders are followed this deep on both sides: DOS paths stay short.
inline constexpr int WALK_DEPTH = 3;

namespace walk_fuzz {

namespace fs = std::filesystem;

// Where each input's folder is made, once per process; in memory where
// /dev/shm is.
inline const std::string& scratch()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : tmp && *tmp ? tmp : "/tmp";
        std::string made = base + "/hinoki-walk-XXXXXX";
        return mkdtemp(made.data()) ? made : std::string();
    }();
    // Registered once the path stands, so that it is removed before the path goes.
    static const bool removed_at_exit = std::atexit([] {
        std::error_code ignored;
        fs::remove_all(scratch(), ignored);
    }) == 0;
    (void)removed_at_exit;
    return path;
}

// What a file of the input holds: its number makes each one different, the
// start makes some of them pictures (cut short, so that they are quick).
inline std::string content_of(uint8_t kind, size_t number)
{
    static const char* const starts[8] = {"", "MAKI02  ", "MAKI01A ", "MAKI01B ", "MAKI02  c\x1A",
                                          "text ", "MAKI0", "\x1A"};
    return starts[(kind >> 3) & 7] + std::string("#") + std::to_string(number);
}

inline std::string read_small(FILE* stream)
{
    std::string bytes;
    int c;
    while (bytes.size() < 64 && (c = read_byte(stream)) >= 0)
        bytes += char(c);
    return bytes;
}

// The folder as the walk must see it: the files that are not hidden by
// their contents, and each subfolder (hidden ones too) the same way, in a
// canonical order. Everything else is left out: links count as what they
// reach, dangling links and FIFOs not at all.
inline std::string host_signature(const std::string& folder, int depth, size_t& all_entries)
{
    std::vector<std::string> parts;
    all_entries = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* item = readdir(dir)) {
            std::string name = item->d_name;
            struct stat info;
            if (name == "." || name == ".." || stat((folder + "/" + name).c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                ++all_entries;
                size_t inner = 0;
                if (depth > 1)
                    parts.push_back("D[" + host_signature(folder + "/" + name, depth - 1, inner) + "]");
                else
                    parts.push_back("D[]");
            } else if (S_ISREG(info.st_mode)) {
                ++all_entries;
                if (name[0] == '.')
                    continue;
                FILE* file = std::fopen((folder + "/" + name).c_str(), "rb");
                parts.push_back("F:" + (file ? read_small(file) : std::string("?")));
                if (file)
                    std::fclose(file);
            }
        }
        closedir(dir);
    }
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const std::string& p : parts)
        joined += p + "\n";
    return joined;
}

// Why a found name is no upper-case 8.3 DOS name, or nullptr.
inline const char* bad_dos_name(const std::string& name)
{
    size_t dot = std::string::npos;
    for (size_t i = 0; i < name.size(); i += sjis_unit_length(name.c_str() + i)) {
        if (sjis_unit_length(name.c_str() + i) == 2)
            continue;
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.') {
            if (dot != std::string::npos)
                return "a found name has two dots";
            dot = i;
        } else if (c >= 'a' && c <= 'z') {
            return "a found name has a lower-case letter";
        } else if (c < 0x20 || c == 0x7F || std::strchr(" \"*+,/:;<=>?[\\]|", c)) {
            return "a found name has a byte a DOS name cannot have";
        }
    }
    size_t base = dot == std::string::npos ? name.size() : dot;
    if (base < 1 || base > 8)
        return "a found name's name part is not 1 to 8 bytes";
    if (dot != std::string::npos && (name.size() - dot - 1 < 1 || name.size() - dot - 1 > 3))
        return "a found name's extension is not 1 to 3 bytes";
    return nullptr;
}

// The names the search reports for prefix + "*.*" with the mask.
inline std::vector<std::string> search(const std::string& prefix, unsigned mask)
{
    std::vector<std::string> names;
    FindRecord record;
    for (int found = find_first_file((prefix + "*.*").c_str(), mask, record); found == 0 && names.size() < 1000;
         found = find_next_file(record))
        names.push_back(record.name);
    return names;
}

// The folder at the DOS path prefix ("" or "SUB\...\") as the walk sees it,
// in the form of host_signature; fault set when a rule of the view broke.
inline std::string dos_signature(const std::string& prefix, int depth, size_t all_entries_wanted,
                                 const char*& fault)
{
    const std::vector<std::string> files = search(prefix, 0);
    const std::vector<std::string> hidden_too = search(prefix, DOS_ATTR_HIDDEN);
    const std::vector<std::string> everything = search(prefix, DOS_ATTR_HIDDEN | DOS_ATTR_DIRECTORY);
    if (search(prefix, 0) != files)
        fault = "two searches of one folder reported different names";
    if (everything.size() != all_entries_wanted)
        fault = "the search did not report each file and folder once";
    std::vector<std::string> sorted = everything;
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
        fault = "two entries of one folder have one DOS name";
    for (const std::string& name : everything)
        if (const char* bad = bad_dos_name(name))
            fault = bad;

    std::vector<std::string> parts;
    for (const std::string& name : files) {
        FILE* stream = open_stream((prefix + name).c_str(), "rb");
        if (!stream) {
            fault = "a file the search found could not be opened by its name";
            continue;
        }
        parts.push_back("F:" + read_small(stream));
        close_stream(stream);
    }
    for (const std::string& name : everything) {
        if (std::find(hidden_too.begin(), hidden_too.end(), name) != hidden_too.end())
            continue;
        if (depth <= 1) {
            parts.push_back("D[]");
            continue;
        }
        std::string inner_prefix = prefix + name + "\\";
        std::string host_folder;
        size_t inner_entries = 0;
        if (!dos_resolve_directory("", inner_prefix.c_str(), host_folder))
            fault = "a folder the search found could not be entered by its name";
        else
            host_signature(host_folder, 1, inner_entries);
        parts.push_back("D[" + dos_signature(inner_prefix, depth - 1, inner_entries, fault) + "]");
    }
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const std::string& p : parts)
        joined += p + "\n";
    return joined;
}

// Makes the input's entries in folder; returns the pattern.
inline std::string build_folder(const std::string& folder, const uint8_t* data, size_t size)
{
    size_t at = 0;
    std::string pattern;
    while (at < size && data[at] != 0)
        pattern += char(data[at++]);
    ++at;
    std::string last_folder, last_file;
    for (size_t number = 0; at < size && number < WALK_MAX_ENTRIES; ++number) {
        uint8_t kind = data[at++];
        std::string name;
        while (at < size && data[at] != 0)
            name += char(data[at] == '/' ? '_' : data[at]), ++at;
        ++at;
        if (name.size() > 255)
            name.resize(255);
        if (name.empty() || name == "." || name == "..")
            continue;
        std::string path = ((kind & WALK_INSIDE) && !last_folder.empty() ? last_folder : folder) + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) == 0)
            continue;
        switch (kind & 7) {
        case WALK_FOLDER:
            if (mkdir(path.c_str(), 0755) == 0)
                last_folder = path;
            break;
        case WALK_LINK:
            if (symlink(last_file.empty() ? "nowhere" : last_file.c_str(), path.c_str()) != 0) {
            }
            break;
        case WALK_DANGLING:
            if (symlink("nowhere", path.c_str()) != 0) {
            }
            break;
        case WALK_FIFO: mkfifo(path.c_str(), 0644); break;
        default:
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                std::string bytes = content_of(kind, number);
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
                last_file = path;
            }
        }
    }
    return pattern.empty() ? "*.*" : pattern;
}

} // namespace walk_fuzz

// nullptr when the walk saw the folder as DOS would, otherwise what broke.
inline const char* fuzz_walk_input(const uint8_t* data, size_t size)
{
    namespace wf = walk_fuzz;
    if (wf::scratch().empty())
        return "no scratch folder could be made";
    const std::string folder = wf::scratch() + "/w";
    std::error_code ignored;
    wf::fs::remove_all(folder, ignored);
    if (mkdir(folder.c_str(), 0755) != 0)
        return "the input's folder could not be made";
    std::string pattern = wf::build_folder(folder, data, size);

    int back = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0 || chdir(folder.c_str()) != 0) {
        if (back >= 0)
            close(back);
        return "the input's folder could not be entered";
    }
    viewer_reset();
    static std::string console;
    console.clear();
    machine_console_capture = &console;

    const char* fault = nullptr;
    size_t all_entries = 0;
    std::string wanted = wf::host_signature(".", WALK_DEPTH, all_entries);
    std::string seen = wf::dos_signature("", WALK_DEPTH, all_entries, fault);
    if (!fault && seen != wanted)
        fault = "the files and folders the walk reached are not the folder's";

    // The pattern's own matches, then the run over them.
    char drive[DRIVE_SIZE], directory[DIR_SIZE], name[NAME_SIZE], extension[EXT_SIZE];
    split_path(pattern.c_str(), drive, directory, name, extension);
    FindRecord record;
    for (int found = find_first_file(pattern.c_str(), 0, record); found == 0; found = find_next_file(record))
        if (!dos_name_matches(name, extension, record.name))
            fault = "the search reported a name its pattern does not match";
    option_flags = 0;
    line_delay_ms = picture_delay_ms = 0;
    picture_pattern = nullptr;
    char program[] = "HINOKI";
    std::vector<char*> arguments = {program, pattern.data(), nullptr};
    console.clear();
    hinoki_run(2, arguments.data());
    if (!console.ends_with(RESTORE))
        fault = "the run did not end by giving the text screen back";

    machine_console_capture = nullptr;
    if (fchdir(back) != 0 && !fault)
        fault = "the folder before could not be entered again";
    close(back);
    return fault;
}
