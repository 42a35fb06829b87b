// The start-up's part of the command line, beside the UTF-8 to Shift-JIS
// conversion: host paths and folders typed the Linux way and several files
// named at once become one pattern the DOS program knows, over the drive d:
// that the DOS view mounts for them. DOS-style arguments pass as they are.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver/driver.h"

bool same_but_for_case(const std::string& a, const char* b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return i == a.size() && !b[i];
}

namespace {

bool is_folder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An argument that begins with '/' is a host path when its folder (the
// part before its last '/') is a folder other than the root and a name
// follows, or when it names a folder other than the root with a closing
// '/'. So /k, /d5, /ki and /x/5/ stay options.
struct HostPath {
    bool is_path = false;
    bool is_folder = false; // written with a closing '/': the folder itself
    std::string folder;     // the folder the name is in, or the folder named
    int error = 0;          // of an argument shaped as a path that is none: why
};

HostPath host_path(const char* argument)
{
    HostPath path;
    if (argument[0] != '/')
        return path;
    std::string whole = argument;
    path.is_folder = whole.back() == '/';
    whole.erase(whole.find_last_not_of('/') + 1);
    const size_t slash = whole.find_last_of('/');
    path.folder = path.is_folder ? whole : whole.substr(0, slash == std::string::npos ? 0 : slash);
    if (path.folder.find_first_not_of('/') == std::string::npos)
        return path; // the root, or nothing
    struct stat info;
    if (stat(path.folder.c_str(), &info) != 0)
        path.error = errno;
    else if (!S_ISDIR(info.st_mode))
        path.error = ENOTDIR;
    path.is_path = path.error == 0;
    return path;
}

const char* last_part(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Whether the DOS program, given this pattern, would take a file on its
// first pass (a name line at least).
bool dos_reading_takes_a_file(const std::string& pattern)
{
    PictureSearch search;
    make_picture_search(pattern.c_str(), search);
    char name[NAME_SIZE], extension[EXT_SIZE];
    for (const std::string& found : dos_found_names(search.search_path, 0))
        if (walk_takes(found.c_str(), search.extension_defaulted, name, extension))
            return true;
    return false;
}

bool folder_has_twin(const std::string& folder, const std::string& name)
{
    DIR* listed = opendir(folder.c_str());
    if (!listed)
        return false;
    bool twin = false;
    while (const dirent* entry = readdir(listed))
        if (name != entry->d_name && same_but_for_case(name, entry->d_name)) {
            twin = true;
            break;
        }
    closedir(listed);
    return twin;
}

// Whether the path's file or a folder on the way to it has a name beside
// it that differs from it only in ASCII case: DOS sees one of the two.
bool has_case_twin(const std::string& path)
{
    std::string folder = path[0] == '/' ? "/" : ".";
    for (size_t begin = path.find_first_not_of('/'); begin != std::string::npos;
         begin = path.find_first_not_of('/', begin)) {
        const size_t end = path.find('/', begin);
        const std::string part = path.substr(begin, end - begin);
        if (part != "." && part != ".." && folder_has_twin(folder, part))
            return true;
        folder += "/" + part;
        begin = end;
    }
    return false;
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat first, second;
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Whether the DOS reading of a pattern naming one file with its extension
// misses the file typed, because DOS sees another whose name differs only
// in case (or reaches none through a folder that has such a twin).
bool case_hides_typed_file(const char* typed, const std::string& pattern)
{
    PictureSearch search;
    make_picture_search(pattern.c_str(), search);
    if (std::strpbrk(last_part(typed), "*?") || search.extension_defaulted || !is_file(typed))
        return false;
    std::string seen;
    if (dos_resolve_file(pattern.c_str(), seen) && same_file(seen, typed))
        return false;
    return has_case_twin(typed);
}

// No argument names a picture, so the usage line follows: an argument
// meant as a path hears why it was not one (a folder just below the root,
// such as /tmp, has an option's shape).
void say_why_options(int count, char** typed, const std::vector<HostPath>& paths)
{
    for (int i = 1; i < count; ++i) {
        const std::string shown = shown_name(typed[i]);
        if (paths[size_t(i)].error)
            host_error(paths[size_t(i)].error, "%s was read as DOS options, as its folder cannot be reached",
                       shown.c_str());
        else if (typed[i][0] == '/' && typed[i][std::strspn(typed[i], "/")] && is_folder(typed[i]))
            host_error(0, "%s was read as DOS options; as a folder it is written %s/", shown.c_str(),
                       shown.c_str());
    }
}

const char* const WHOLE_FOLDER = "d:*.*";

// The one name of the pictures: a file, a pattern or a folder, typed as a
// DOS path or as a host path; text is its pattern as the DOS program reads it.
void map_one_name(const char* typed, const HostPath& path, std::string& text)
{
    const char* name = last_part(typed);
    if (!std::strpbrk(name, "*?") && is_file(typed) && !dos_name_fits(name)) {
        // A name that only an alias stands for in DOS: that file alone.
        dos_mount_files({typed});
        text = WHOLE_FOLDER;
        return;
    }
    if (path.is_path) {
        dos_mount_folder(path.folder);
        text = "d:" + text.substr(text.find_last_of('/') + 1);
    }
    // A folder where the DOS program finds no picture of its name: its
    // pictures, as FOLDER/* would show them.
    if (is_folder(typed) && !dos_reading_takes_a_file(text)) {
        dos_mount_folder(typed);
        text = "d:*";
    }
    // Of names that differ only in case, the one typed is the one shown.
    if (case_hides_typed_file(typed, text)) {
        dos_mount_files({typed});
        text = WHOLE_FOLDER;
    }
}

} // namespace

void host_map_arguments(int count, char** typed, std::vector<std::string>& texts)
{
    // The arguments that name pictures, in order, and which are host paths.
    std::vector<int> named;
    std::vector<HostPath> paths(static_cast<size_t>(count));
    for (int i = 1; i < count; ++i) {
        paths[size_t(i)] = host_path(typed[i]);
        if (typed[i][0] != '/' || paths[size_t(i)].is_path)
            named.push_back(i);
    }
    if (named.empty())
        return say_why_options(count, typed, paths);
    const int first = named.front();
    const HostPath& path = paths[size_t(first)];
    std::string& text = texts[size_t(first)];
    if (named.size() >= 2 && std::all_of(named.begin(), named.end(), [typed](int i) { return is_file(typed[i]); })) {
        // Several existing files: all of them, in their order.
        std::vector<std::string> files;
        for (int i : named)
            files.push_back(typed[i]);
        dos_mount_files(files);
        text = WHOLE_FOLDER;
    } else if (path.is_folder) {
        dos_mount_folder(path.folder);
        text = "d:*";
    } else {
        map_one_name(typed[first], path, text);
    }
    // The other host paths are passed over like any later name, never
    // taken for option letters.
    for (int i : named)
        if (i != first && paths[size_t(i)].is_path)
            texts[size_t(i)] = "d:";
}
