// The host's lines about the run, in the user's terms: the pattern as typed
// and the host folder behind it.
#include <dirent.h>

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

void host_no_picture_matched(const char* drive, const char* directory)
{
    const std::string pattern = shown_name(pattern_as_typed());
    std::string folder;
    if (!dos_resolve_directory(drive, directory, folder)) {
        std::string root;
        if (!dos_resolve_directory(drive, "", root)) {
            host_error(0, "no picture matched %s: there is no drive %c:", pattern.c_str(), drive[0]);
            return;
        }
        std::error_code ignored;
        std::filesystem::path looked_in = std::filesystem::weakly_canonical(root, ignored);
        host_error(0, "no picture matched %s: its folder is not there (looked in %s)", pattern.c_str(),
                   shown_name(looked_in.string()).c_str());
        return;
    }
    std::error_code failed;
    std::filesystem::path absolute = std::filesystem::weakly_canonical(folder, failed);
    const std::string shown = shown_name(failed ? folder : absolute.string());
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
