// The start-up's part of the command line, beside the UTF-8 to Shift-JIS
// conversion: host paths typed the Linux way and several files named at
// once become one pattern the DOS program knows, over the drive d: that the
// DOS view mounts for them. DOS-style arguments pass as they are.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "driver/driver.h"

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

// The place of the last '/' of an argument that is a host path: it begins
// with '/', its folder exists and is more than the root, and a name
// follows. So /k, /d5, /ki and /x/5/ stay options. npos otherwise.
size_t host_path_slash(const char* argument)
{
    const char* slash = std::strrchr(argument, '/');
    if (argument[0] != '/' || slash[1] == '\0')
        return std::string::npos;
    const std::string folder(argument, slash);
    if (folder.find_first_not_of('/') == std::string::npos || !is_folder(folder))
        return std::string::npos;
    return size_t(slash - argument);
}

const char* last_part(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace

void host_map_arguments(int count, char** typed, std::vector<std::string>& texts)
{
    // The arguments that name pictures, in order, and where host paths
    // have their last '/'.
    std::vector<int> named;
    std::vector<size_t> slash(size_t(count), std::string::npos);
    for (int i = 1; i < count; ++i) {
        slash[size_t(i)] = host_path_slash(typed[i]);
        if (typed[i][0] != '/' || slash[size_t(i)] != std::string::npos)
            named.push_back(i);
    }
    if (named.empty())
        return;
    const int first = named.front();
    const std::string whole_folder = "d:*.*";
    if (named.size() >= 2 && std::all_of(named.begin(), named.end(), [typed](int i) { return is_file(typed[i]); })) {
        // Several existing files: all of them, in their order.
        std::vector<std::string> paths;
        for (int i : named)
            paths.push_back(typed[i]);
        dos_mount_files(paths);
        texts[size_t(first)] = whole_folder;
    } else {
        const char* name = last_part(typed[first]);
        const bool by_real_name = !std::strpbrk(name, "*?") && is_file(typed[first]) && !dos_name_fits(name);
        if (by_real_name) {
            // A name that only an alias stands for in DOS: that file alone.
            dos_mount_files({typed[first]});
            texts[size_t(first)] = whole_folder;
        } else if (slash[size_t(first)] != std::string::npos) {
            dos_mount_folder(std::string(typed[first], slash[size_t(first)]));
            const std::string& text = texts[size_t(first)];
            texts[size_t(first)] = "d:" + text.substr(text.find_last_of('/') + 1);
        }
    }
    // The other host paths are passed over like any later name, never
    // taken for option letters.
    for (int i : named)
        if (i != first && slash[size_t(i)] != std::string::npos)
            texts[size_t(i)] = "d:";
}
