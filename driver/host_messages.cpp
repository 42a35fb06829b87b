// The host's lines about the run, in the user's terms: the pattern as typed
// and the host folder behind it.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "driver/driver.h"

std::vector<std::string> host_arguments;
char** host_viewer_arguments;

// The argument as the user typed it, when the pattern is one of them.
static std::string pattern_as_typed()
{
    if (host_viewer_arguments)
        for (size_t i = 1; i < host_arguments.size() && host_viewer_arguments[i]; ++i)
            if (host_viewer_arguments[i] == picture_pattern)
                return host_arguments[i];
    return picture_pattern ? picture_pattern : "";
}

static std::string absolute_path(const std::string& host_path)
{
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(host_path, failed);
    return failed ? host_path : absolute.string();
}

// The pattern as typed, cut after its drive and after each separator: the
// drive (or ""), each folder's name with the separator after it, and the
// name last.
static std::vector<std::string> typed_parts(const std::string& typed)
{
    size_t at = std::min(typed.find_first_not_of(' '), typed.size());
    if (at + 1 < typed.size() && typed[at + 1] == ':')
        at += 2;
    std::vector<std::string> parts = {typed.substr(0, at)};
    for (size_t end; (end = typed.find_first_of("/\\", at)) != std::string::npos; at = end + 1)
        parts.push_back(typed.substr(at, end + 1 - at));
    parts.push_back(typed.substr(at));
    return parts;
}

// The folder of a DOS view that a folder's name typed the Linux way (its
// part of typed_parts) stands for: of that very name, else of the name in
// another case, as the DOS program has it in lower case.
static const DosEntry* folder_typed(const std::vector<DosEntry>& view, std::string part)
{
    if (part.empty())
        return nullptr;
    part.pop_back(); // its separator
    for (bool any_case : {false, true})
        for (const DosEntry& entry : view)
            if (entry.is_directory &&
                (entry.host_name == part || (any_case && same_but_for_case(entry.host_name, part.c_str()))))
                return &entry;
    return nullptr;
}

// Folders on the way typed by their host names where DOS knows them by
// their aliases: each such folder, its place among the directory's names
// (from 0) and its DOS name; reach tells where the walk stopped.
struct Renamed {
    struct Folder {
        std::string host_path;
        size_t place;
        std::string dos_name;
    };
    std::vector<Folder> folders;
    DosReach reach;
};

// Which of the directory's names (from 0) begins at byte at.
static size_t place_of(const std::string& directory, size_t at)
{
    size_t place = 0;
    for (size_t i = 0; i < at; i += sjis_unit_length(directory.c_str() + i))
        place += directory[i] == '\\' || directory[i] == '/';
    return place;
}

static Renamed with_aliases(const char* drive, const char* directory, const std::vector<std::string>& typed)
{
    Renamed renamed;
    std::string walked = directory;
    // Each pass puts one more folder's DOS name in place, so the walk goes
    // further each time: no more passes than names.
    for (size_t pass = 0; pass <= walked.size(); ++pass) {
        renamed.reach = dos_reach_directory(drive, walked.c_str());
        const DosReach& at = renamed.reach;
        if (at.whole || !at.drive)
            break;
        const size_t place = place_of(walked, at.missing);
        const std::vector<DosEntry> view = dos_directory_view(at.host);
        const DosEntry* entry = place + 2 < typed.size() ? folder_typed(view, typed[place + 1]) : nullptr;
        if (!entry)
            break;
        renamed.folders.push_back(
            {absolute_path((std::filesystem::path(at.host) / entry->host_name).string()), place, entry->dos_name});
        walked.replace(at.missing, at.missing_length, entry->dos_name);
    }
    return renamed;
}

// The line for folders on the way typed by their host names: what DOS
// sees them as, and the two ways that reach the picture.
static void say_dos_names(const std::string& pattern, const std::string& typed, const Renamed& renamed)
{
    std::string seen;
    for (size_t i = 0; i < renamed.folders.size(); ++i) {
        if (i > 0)
            seen += i + 1 == renamed.folders.size() ? " and " : ", ";
        seen += shown_name(renamed.folders[i].host_path) + " as " + sjis_to_utf8(renamed.folders[i].dos_name.c_str());
    }
    std::vector<std::string> parts = typed_parts(typed);
    const std::string host_pattern = absolute_path(renamed.reach.host) + "/" + parts.back();
    for (const Renamed::Folder& folder : renamed.folders)
        parts[folder.place + 1] = sjis_to_utf8(folder.dos_name.c_str()) + parts[folder.place + 1].back();
    std::string dos_pattern;
    for (const std::string& part : parts)
        dos_pattern += part;
    // An alias may be longer than its name: a DOS path past DOS's length
    // would not be taken, so only the host path is offered then.
    std::string as_dos;
    const bool fits = utf8_to_sjis(dos_pattern, as_dos) && as_dos.size() < PATH_SIZE;
    const std::string ways = fits ? shown_name(dos_pattern) + " or the host path " : "the host path ";
    host_error(0, "no picture matched %s: DOS sees the folder%s %s; type %s%s", pattern.c_str(),
               renamed.folders.size() > 1 ? "s" : "", seen.c_str(), ways.c_str(), shown_name(host_pattern).c_str());
}

void host_no_picture_matched(const char* drive, const char* directory)
{
    const std::string typed = pattern_as_typed();
    const std::string pattern = shown_name(typed);
    const Renamed renamed = with_aliases(drive, directory, typed_parts(typed));
    if (!renamed.reach.drive) {
        host_error(0, "no picture matched %s: there is no drive %c:", pattern.c_str(), drive[0]);
        return;
    }
    const std::string folder = renamed.reach.host;
    if (!renamed.reach.whole) {
        host_error(0, "no picture matched %s: its folder is not there (looked in %s)", pattern.c_str(),
                   shown_name(absolute_path(folder)).c_str());
        return;
    }
    if (!renamed.folders.empty()) {
        say_dos_names(pattern, typed, renamed);
        return;
    }
    const std::string shown = shown_name(absolute_path(folder));
    // The search sees a folder it cannot list as empty, as DOS would; the
    // user hears why.
    DIR* listed = opendir(folder.c_str());
    if (!listed) {
        host_error(errno, "no picture matched %s: its folder %s cannot be read", pattern.c_str(), shown.c_str());
        return;
    }
    closedir(listed);
    host_error(0, "no picture matched %s in %s", pattern.c_str(), shown.c_str());
}
