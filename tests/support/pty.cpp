/*
 * Runs a program on a pseudo-terminal, so that a test can type to it and read what it shows.
 * PtyProgram opens the pair, starts the program with the slave as its controlling terminal and
 * keeps only the master: write sends keys there, read_until gathers output in out. has_ended
 * collects the exit status once and remembers it, since a process can be waited for only once.
 * finish waits for the end, or kills the program when its time is up, and then takes the last
 * output.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

PtyPair::PtyPair(unsigned short rows, unsigned short columns, unsigned short x_pixels, unsigned short y_pixels)
{
    struct winsize size = {rows, columns, x_pixels, y_pixels};
    // With rows and columns both 0 no size is passed, and the pixel sizes are then ignored too.
    if (openpty(&master, &slave, nullptr, nullptr, rows || columns ? &size : nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Held by the test alone: a program it starts meanwhile must not keep
    // the terminal alive.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
}

PtyPair::~PtyPair()
{
    close_master();
    close_slave();
}

// The -1 makes a second call do nothing, so an end can be closed early and again by the
// destructor.
void PtyPair::close_master()
{
    if (master >= 0)
        close(master);
    master = -1;
}

void PtyPair::close_slave()
{
    if (slave >= 0)
        close(slave);
    slave = -1;
}

// Waits up to ms for the first bytes, then takes only what is already there, without waiting
// again. Returns an empty string when nothing comes in time.
std::string pty_read_some(int fd, int ms)
{
    std::string got;
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        char buffer[65536];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, size_t(n));
        ms = 0;
    }
    return got;
}

bool same_terminal_mode(const termios& a, const termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
           a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

namespace {

// The environment the program gets, made before the fork: the child only
// calls what is safe after a fork in a process that may have threads.
std::vector<std::string> program_environment(const PtyProgramOptions& options)
{
    std::vector<std::string> env(environ, environ + [] {
        size_t n = 0;
        while (environ[n])
            ++n;
        return n;
    }());
    auto drop = [&env](const std::string& name) {
        std::erase_if(env, [&name](const std::string& entry) {
            // The "=" must follow the name directly: dropping TERM leaves TERMINFO=... alone.
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
        });
    };
    for (const std::string& name : options.unset)
        drop(name);
    for (const auto& [name, value] : options.env) { // a later setting of a name wins
        drop(name);
        env.push_back(name + "=" + value);
    }
    return env;
}

} // namespace

// The caller's settings come after the defaults and so replace them: PC98_NOWAIT=0 in env wins
// over the 1 here.
PtyProgramOptions hinoki_on_pty(std::vector<std::string> args, const std::filesystem::path& cwd,
                                std::vector<std::pair<std::string, std::string>> env)
{
    PtyProgramOptions options;
    options.args = std::move(args);
    options.cwd = cwd;
    options.env = {{"PC98_DISPLAY", "none"}, {"PC98_NOWAIT", "1"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return options;
}

PtyProgram::PtyProgram(const PtyProgramOptions& options)
    : pty(options.rows, options.columns, options.x_pixels, options.y_pixels)
{
    std::vector<std::string> args = {options.binary};
    args.insert(args.end(), options.args.begin(), options.args.end());
    std::vector<std::string> env = program_environment(options);
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before the fork, so the program cannot have changed the mode yet.
    tcgetattr(pty.slave, &initial);
    int output = pty.slave;
    if (!options.stdout_path.empty())
        output = open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (output < 0)
        throw std::runtime_error("cannot open " + options.stdout_path.string());

    pid = fork();
    if (pid == 0) {
        // Only a session leader can take a controlling terminal, so this comes before TIOCSCTTY.
        // With it, a \x03 written to the master reaches the program as SIGINT, as from a keyboard.
        setsid();
        ioctl(pty.slave, TIOCSCTTY, 0);
        // The copies made by dup2 lack the close-on-exec flag, so they outlive execve while the
        // originals are closed.
        dup2(pty.slave, STDIN_FILENO);
        dup2(output, STDOUT_FILENO);
        dup2(pty.slave, STDERR_FILENO);
        close(pty.master);
        if (pty.slave > STDERR_FILENO)
            close(pty.slave);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(127);
        if (options.ignored_signal)
            ::signal(options.ignored_signal, SIG_IGN);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (output != pty.slave)
        close(output);
    // Only the program holds the terminal now, so its end is seen as the
    // terminal's end.
    pty.close_slave();
    if (pid < 0)
        throw std::runtime_error("fork failed");
}

PtyProgram::~PtyProgram()
{
    if (!has_ended()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

bool PtyProgram::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(pty.master, bytes.data(), bytes.size());
        if (n <= 0)
            return false;
        bytes.remove_prefix(size_t(n));
    }
    return true;
}

// An exit with 3 gives status 3 and signal 0; a death by SIGINT gives status -1 and signal 2.
bool PtyProgram::has_ended()
{
    if (ended || pid <= 0)
        return true;
    int got = 0;
    if (waitpid(pid, &got, WNOHANG) != pid)
        return false;
    ended = true;
    status = WIFEXITED(got) ? WEXITSTATUS(got) : -1;
    signal = WIFSIGNALED(got) ? WTERMSIG(got) : 0;
    return true;
}

bool PtyProgram::read_until(int ms, const std::function<bool()>& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        struct pollfd p = {pty.master, POLLIN, 0};
        // After a hangup poll on the master would return at once, so a plain 10 ms sleep keeps the
        // loop from spinning until done or the deadline.
        if (gone) {
            poll(nullptr, 0, 10);
        } else if (poll(&p, 1, 10) > 0) {
            char buffer[65536];
            ssize_t n = read(pty.master, buffer, sizeof buffer);
            if (n > 0)
                out.append(buffer, size_t(n));
            else
                gone = true; // EIO: every holder of the terminal has gone
        }
    }
}

bool PtyProgram::finish(int ms, const std::function<void()>& each)
{
    bool in_time = read_until(ms, [&] {
        if (each)
            each();
        return has_ended();
    });
    if (!in_time) {
        kill(pid, SIGKILL);
        int got = 0;
        waitpid(pid, &got, 0);
        // The process has been waited for, so ended keeps the destructor from killing a pid that
        // may belong to another by then. status and signal are left as they were.
        ended = timed_out = true;
        return false;
    }
    // What it wrote last, up to the terminal's end or a quiet moment (a
    // child of the program may still hold the terminal).
    if (!gone)
        out += pty_read_some(pty.master, 100);
    return true;
}

bool PtyProgram::mode(termios& now) const
{
    return tcgetattr(pty.master, &now) == 0;
}
