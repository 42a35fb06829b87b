// hinoki: the viewer on the emulated PC-98.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "machine/machine.h"
#include "presenters/presenter.h"

// The command line arrives in the host's UTF-8; the viewer sees it in
// Shift-JIS, as it would on the machine. An argument that cannot be
// converted is passed on unchanged.
static std::vector<std::string> to_shift_jis(int count, char** arguments)
{
    std::vector<std::string> converted;
    for (int i = 0; i < count; ++i) {
        std::string out;
        converted.push_back(utf8_to_sjis(arguments[i], out) ? out : std::string(arguments[i]));
    }
    return converted;
}

// A standard descriptor closed at start would be taken by the first file
// the run opens (the trace, a picture, a capture) and written or read as
// the console or the keyboard: each closed one is held by /dev/null.
static void hold_standard_descriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open takes the lowest free descriptor: this one, as those below are open
        int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd)
            close(held);
    }
}

int main(int argc, char** argv)
{
    if (host_help_or_version(argc, argv))
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    hold_standard_descriptors();
    presenters_join();
    machine_start();
    std::vector<std::string> texts = to_shift_jis(argc, argv);
    host_map_arguments(argc, argv, texts);
    std::vector<char*> arguments;
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    host_arguments.assign(argv, argv + argc);
    host_viewer_arguments = arguments.data();
    machine_exit(hinoki_run(argc, arguments.data()));
}
