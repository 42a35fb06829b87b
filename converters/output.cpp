// Files written whole or not at all: a temporary file beside the target,
// renamed onto it once complete, so that a reader never sees half a file
// and a failure leaves nothing behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "converters/converters.h"

namespace {

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode()
{
    static mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return mode_t(0666 & ~mask);
    }();
    return mode;
}

// The temporary file being written, for a signal that ends the program.
char partial_path[4096];
volatile std::sig_atomic_t partial_exists;

void remove_partial_and_end(int signal_number)
{
    if (partial_exists)
        unlink(partial_path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void remove_partial_file_on_signals()
{
    struct sigaction action {};
    action.sa_handler = remove_partial_and_end;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(s, &action, nullptr);
    // Past a file size limit a write fails (EFBIG) and is reported, as on a
    // full disk, instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// A file that exists is replaced only when it is a regular file, whose
// mode is kept (mode: -1 when there is none).
bool may_replace(const std::string& path, int& mode, std::string& error)
{
    struct stat info;
    mode = -1;
    if (lstat(path.c_str(), &info) != 0)
        return true;
    if (!S_ISREG(info.st_mode)) {
        error = shown_name(path) + " is " + file_kind(info.st_mode) + "; only a regular file is replaced";
        return false;
    }
    mode = int(info.st_mode & 0777);
    return true;
}

// The whole temporary file renamed to path; removed when it cannot be.
bool move_into_place(const std::string& temporary, const std::string& path, bool overwrite, std::string& error)
{
    int moved = overwrite ? rename(temporary.c_str(), path.c_str())
                          : renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && !overwrite && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a hard link does not
        // replace either.
        moved = link(temporary.c_str(), path.c_str());
        if (moved == 0)
            unlink(temporary.c_str());
    }
    if (moved != 0) {
        int move_errno = errno;
        unlink(temporary.c_str());
        error = move_errno == EEXIST ? shown_name(path) + " exists (-f replaces it)"
                                     : "cannot write " + shown_name(path) + ": " + std::strerror(move_errno);
        return false;
    }
    return true;
}

} // namespace

bool write_file_whole(const std::string& path, bool overwrite, FileWriter writer, const void* context,
                      std::string& error)
{
    int kept_mode = -1;
    if (overwrite && !may_replace(path, kept_mode, error))
        return false;
    std::string temporary = folder_of(path) + "/." + name_of(path) + ".XXXXXX";
    sigset_t ending, before;
    sigfillset(&ending);
    sigprocmask(SIG_BLOCK, &ending, &before); // the file and its name come into being together
    int fd = mkstemp(temporary.data());
    if (fd >= 0 && temporary.size() < sizeof partial_path) {
        std::memcpy(partial_path, temporary.c_str(), temporary.size() + 1);
        partial_exists = 1;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd < 0) {
        error = "cannot write in " + shown_name(folder_of(path)) + ": " + std::strerror(errno);
        return false;
    }
    struct Forget { // once renamed or removed, the name is no longer ours
        ~Forget() { partial_exists = 0; }
    } forget;
    fchmod(fd, kept_mode >= 0 ? mode_t(kept_mode) : new_file_mode());
    FILE* file = fdopen(fd, "wb");
    errno = 0;
    bool written = file && writer(file, context);
    int write_errno = errno;
    if (file ? std::fclose(file) != 0 : close(fd) != 0) {
        if (written) // the buffer's last bytes, written as it closes
            write_errno = errno;
        written = false;
    }
    if (!written)
        error = "cannot write " + shown_name(path) + ": " + std::strerror(write_errno ? write_errno : EIO);
    if (written && (!overwrite || may_replace(path, kept_mode, error))) // OUT may have changed meanwhile
        return move_into_place(temporary, path, overwrite, error);
    unlink(temporary.c_str());
    return false;
}
