// What the screen on a terminal sends: hinoki run on a pseudo-terminal of
// a given size that answers as a sixel, kitty or plain terminal; the bytes
// it writes from the answer until the last screen is held, and how long
// that took (bench/terminal runs it over the bundled pictures).
//   bench_terminal HINOKI sixel|kitty|symbols COLUMNS ROWS CELL_W CELL_H ARGS...
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s HINOKI sixel|kitty|symbols COLUMNS ROWS CELL_W CELL_H ARGS...\n", argv[0]);
        return 2;
    }
    std::string mode = argv[2];
    const char* answer = mode == "sixel"   ? "\033[?63;1;4c"
                         : mode == "kitty" ? "\033_Gi=31;OK\033\\\033[?62;22c"
                                           : "\033[?62;22c";
    struct winsize size {};
    size.ws_col = (unsigned short)std::atoi(argv[3]);
    size.ws_row = (unsigned short)std::atoi(argv[4]);
    size.ws_xpixel = (unsigned short)(size.ws_col * std::atoi(argv[5]));
    size.ws_ypixel = (unsigned short)(size.ws_row * std::atoi(argv[6]));
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("PC98_DISPLAY", "terminal", 1);
        std::vector<char*> args{argv[1]};
        for (int i = 7; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(argv[1], args.data());
        _exit(127);
    }
    std::string out;
    bool answered = false, held = false;
    auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    size_t bytes = 0;
    for (;;) {
        struct pollfd fd = {master, POLLIN, 0};
        if (poll(&fd, 1, 20) > 0) {
            char buffer[65536];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, size_t(n));
        }
        if (!answered && out.find("\033[c") != std::string::npos) {
            answered = true;
            start = std::chrono::steady_clock::now();
            out.clear();
            (void)!write(master, answer, std::strlen(answer));
        }
        if (!held && out.find("press a key to leave") != std::string::npos) {
            held = true;
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            bytes = out.size();
            (void)!write(master, "x", 1); // a key that goes nowhere through the pictures
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
    }
    std::printf("%s %sx%s cells of %sx%s: %zu bytes in %.2f s\n", mode.c_str(), argv[3], argv[4], argv[5], argv[6],
                bytes, seconds);
    return held ? 0 : 1;
}
