/*
 * Gives tests an X server of their own, a window manager on it, and means to look at and act on a
 * program's windows. XServer::start comes first; the display it settles on is then passed as a
 * string to the other calls, and windows travel between them as decimal ids in strings. Some
 * helpers run command-line tools through command_output, others speak to the server themselves
 * through the function table from xlib(), each call on a connection of its own. The calls that
 * return a message as a string return an empty one on success. Processes and the manager thread
 * started here are ended by the destructors of the objects that started them.
 */
#include "tests/presenters/x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Tries each PATH entry in turn. The loop runs while start <= size, and the last entry sets start
// one past that: for "/usr/bin:/bin" (13 characters) start goes 0, 9, 14, so both directories are
// tried before it ends.
bool program_installed(const char* name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Xlib is loaded at run time: the tests speak to the server as a window
// manager would, without the program under test knowing of it. Loaded
// once; X errors (a window gone meanwhile) are no reason to end the tests.
namespace {

// Each member has the exact signature of the Xlib function it stands for, since load() casts the
// looked-up address to the member's own type. A wrong signature here would compile and then fail
// at the call.
struct Xlib {
    Display* (*open_display)(const char*);
    int (*close_display)(Display*);
    int (*connection_number)(Display*);
    Window (*default_root_window)(Display*);
    Atom (*intern_atom)(Display*, const char*, Bool);
    Status (*send_event)(Display*, Window, Bool, long, XEvent*);
    int (*flush)(Display*);
    int (*sync)(Display*, Bool);
    int (*pending)(Display*);
    int (*next_event)(Display*, XEvent*);
    int (*select_input)(Display*, Window, long);
    Window (*create_simple_window)(Display*, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                   unsigned long);
    int (*map_window)(Display*, Window);
    int (*destroy_window)(Display*, Window);
    int (*set_input_focus)(Display*, Window, int, Time);
    Status (*get_window_attributes)(Display*, Window, XWindowAttributes*);
    Status (*query_tree)(Display*, Window, Window*, Window*, Window**, unsigned*);
    int (*free)(void*);
    int (*set_selection_owner)(Display*, Atom, Window, Time);
    int (*change_property)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
    Bool (*translate_coordinates)(Display*, Window, Window, int, int, int*, int*, Window*);
    int (*get_window_property)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*, unsigned long*,
                               unsigned long*, unsigned char**);
    KeySym (*string_to_keysym)(const char*);
    KeyCode (*keysym_to_keycode)(Display*, KeySym);
    // Unlike the other members this one may stay null while xlib() still succeeds, so a caller has
    // to test it first, as type_when_named does.
    int (*fake_key)(Display*, unsigned, Bool, unsigned long); // XTEST's, from libXtst
};

// Shared by all connections of the process, because Xlib has one error handler for them all. To
// use it, clear it, make the request, sync, then read it.
std::atomic<bool> access_refused; // BadAccess: another client holds what was asked

// Takes the place of Xlib's default handler, which would print the error and exit the process.
// Xlib ignores the value returned.
int ignore_x_error(Display*, XErrorEvent* error)
{
    if (error->error_code == BadAccess)
        access_refused = true;
    return 0;
}

// Function is deduced from the pointer passed in, so the cast follows its declaration. A missing
// symbol leaves that pointer null and gives false.
template <typename Function> bool load(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The table is filled on the first call, by a static initializer that C++ runs once even with
// several threads calling. A failure is remembered as well: later calls return null without trying
// again. The library is never closed, so the pointers stay valid until the process ends.
const Xlib* xlib()
{
    static Xlib x;
    static bool loaded = [] {
        void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        XErrorHandler (*set_error_handler)(XErrorHandler) = nullptr;
        // The test of library has to stand first: dlsym with a null handle would search the
        // program's own symbols instead of failing. The chain stops at the first missing function,
        // leaving the rest null, which is why the table is handed out only when all were found.
        bool all = library && load(library, "XOpenDisplay", x.open_display) &&
                   load(library, "XCloseDisplay", x.close_display) &&
                   load(library, "XConnectionNumber", x.connection_number) &&
                   load(library, "XDefaultRootWindow", x.default_root_window) &&
                   load(library, "XInternAtom", x.intern_atom) && load(library, "XSendEvent", x.send_event) &&
                   load(library, "XFlush", x.flush) && load(library, "XSync", x.sync) &&
                   load(library, "XPending", x.pending) && load(library, "XNextEvent", x.next_event) &&
                   load(library, "XSelectInput", x.select_input) &&
                   load(library, "XCreateSimpleWindow", x.create_simple_window) &&
                   load(library, "XMapWindow", x.map_window) && load(library, "XDestroyWindow", x.destroy_window) &&
                   load(library, "XSetInputFocus", x.set_input_focus) &&
                   load(library, "XGetWindowAttributes", x.get_window_attributes) &&
                   load(library, "XQueryTree", x.query_tree) && load(library, "XFree", x.free) &&
                   load(library, "XSetSelectionOwner", x.set_selection_owner) &&
                   load(library, "XChangeProperty", x.change_property) &&
                   load(library, "XTranslateCoordinates", x.translate_coordinates) &&
                   load(library, "XSetErrorHandler", set_error_handler);
        all = all && load(library, "XGetWindowProperty", x.get_window_property) &&
              load(library, "XStringToKeysym", x.string_to_keysym) &&
              load(library, "XKeysymToKeycode", x.keysym_to_keycode);
        // xdotool's own library, for the keyboard's keys: there wherever xdotool is.
        if (void* xtest = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL))
            load(xtest, "XTestFakeKeyEvent", x.fake_key);
        // Only with all set is set_error_handler known to be non-null.
        if (all)
            set_error_handler(ignore_x_error);
        return all;
    }();
    return loaded ? &x : nullptr;
}

} // namespace

// Whether an X server answers on the display.
static bool display_answers(const std::string& display)
{
    // A full connection is made and closed again. This probe can be the server's only client at
    // that moment, so its leaving is already the case that -noreset is passed for.
    const Xlib* x = xlib();
    Display* d = x ? x->open_display(display.c_str()) : nullptr;
    if (d)
        x->close_display(d);
    return d != nullptr;
}

// The process that holds the display's lock file, or -1.
static pid_t lock_holder(const std::string& number)
{
    // The file holds the process id as text, and %ld skips the blanks before it. A file that is
    // missing, empty or not yet written gives -1, which matches no child, so start() simply looks
    // again.
    FILE* lock = std::fopen(("/tmp/.X" + number + "-lock").c_str(), "r");
    if (!lock)
        return -1;
    long holder = -1;
    if (std::fscanf(lock, "%ld", &holder) != 1)
        holder = -1;
    std::fclose(lock);
    return pid_t(holder);
}

// Display numbers are taken from a range of their own, each guarded by
// the server's lock file: Xvfb's own choice (-displayfd) takes no lock and
// can take over the socket of a server running beside it.
std::string XServer::start()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Numbers fall in 200 to 999. Process 1000 begins with 7919000 % 800 = 600, so display
        // 800, and tries 729 next; processes running side by side thus tend to begin at different
        // numbers. The arithmetic is unsigned so that an overflow wraps and the remainder cannot
        // be negative.
        int number = 200 + int((unsigned(getpid()) * 7919u + unsigned(attempt) * 104729u) % 800u);
        std::string n = std::to_string(number);
        // Either the lock or the socket is enough to pass the number over, even if a dead server
        // left it behind.
        if (access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 ||
            access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0)
            continue;
        pid = fork();
        if (pid == 0) {
            // The setting survives the exec. Linux sends the signal when the thread that forked
            // ends, not just the process, so start() belongs on a thread that outlives the server.
            prctl(PR_SET_PDEATHSIG, SIGTERM); // a test that dies takes its server along
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            // -noreset: the server's reset after its last client leaves
            // would refuse the next run's connection.
            execlp("Xvfb", "Xvfb", (":" + n).c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                   static_cast<char*>(nullptr));
            // Reached only if the exec failed. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which would otherwise run or be written twice.
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // With WNOHANG this gives 0 while the server runs. Once it has ended the call also
            // reaps it, so pid is reset: the number may then belong to another process, and the
            // destructor must not signal it.
            if (waitpid(pid, nullptr, WNOHANG) == pid) { // the number was taken after all
                pid = -1;
                break;
            }
            // The exec keeps the process id, so the id in the lock file can be compared with the
            // one fork returned.
            if (display_answers(":" + n) && lock_holder(n) == pid) { // ours, not one started meanwhile
                display = ":" + n;
                return "";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A pid still set means the 30 seconds ran out with the server alive; it is left for the
        // destructor to end. With -1 the next number is tried.
        if (pid > 0)
            return "Xvfb did not answer on :" + n;
    }
    return "no free display number for Xvfb";
}

XServer::~XServer()
{
    // The guard matters: kill with -1 would signal every process the user may signal, and with 0
    // the test's own process group. The wait leaves no zombie.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Runs the command through the shell and returns its standard output whole. The status is the exit
// code, or -1 if the command could not be started or did not exit normally.
std::string command_output(const std::string& command, int* status)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status)
            *status = -1;
        return out;
    }
    char buffer[65536];
    // Appended by length, not as a C string, since a window dump contains zero bytes.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    int result = pclose(pipe);
    if (status)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return out;
}

// Returns the first id xdotool prints, or "" when no visible window matches. The pattern is a
// regular expression set between single quotes in a shell command, so it must not contain a single
// quote itself.
std::string find_window(const std::string& display, const std::string& pattern)
{
    std::string ids = command_output("DISPLAY=" + display + " xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
    size_t end = ids.find('\n');
    return end == std::string::npos ? "" : ids.substr(0, end);
}

std::string window_name(const std::string& display, const std::string& window)
{
    std::string name = command_output("DISPLAY=" + display + " xdotool getwindowname " + window + " 2>/dev/null");
    // Just the newline that xdotool adds is removed; one that ends the name itself stays.
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name;
}

// The caller makes sure that at + 3 lies within d. Each byte goes through uint8_t first, because a
// negative char would otherwise spread its sign over the higher bits.
static uint32_t big_endian(const std::string& d, size_t at)
{
    return uint32_t(uint8_t(d[at])) << 24 | uint32_t(uint8_t(d[at + 1])) << 16 | uint32_t(uint8_t(d[at + 2])) << 8 |
           uint8_t(d[at + 3]);
}

// Scales the bits under the mask to 0..255. With mask 0xF800 the shift is 11 and max is 31, so a
// field value of 16 gives 16 * 255 / 31 = 131; an eight-bit field comes out unchanged. An empty
// mask returns early, as it would leave ctz undefined and divide by zero.
static uint8_t channel(uint32_t pixel, uint32_t mask)
{
    if (!mask)
        return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift;
    return uint8_t(((pixel & mask) >> shift) * 255 / max);
}

// X window dump: a big-endian header, colours, then the pixels in the
// image's own byte order.
std::string take_screenshot(const std::string& display, const std::string& window, Screenshot& shot,
                            bool from_screen)
{
    int status = 0;
    int left = 0, top = 0, cut_width = 0, cut_height = 0;
    // From the screen, the root window is dumped and cut to the window's rectangle, so the picture
    // shows what is really visible there, including anything lying over the window. Otherwise the
    // window itself is dumped and left and top stay 0.
    if (from_screen) {
        std::string geometry =
            command_output("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + window + " 2>/dev/null");
        // The %*d is read but not counted, hence 4 and not 5. Blanks in the format also match the
        // line breaks between the values.
        if (std::sscanf(geometry.c_str(), "WINDOW=%*d X=%d Y=%d WIDTH=%d HEIGHT=%d", &left, &top, &cut_width,
                        &cut_height) != 4)
            return "no geometry of window " + window;
    }
    std::string d = command_output("DISPLAY=" + display + " xwd -silent " + (from_screen ? "-root" : "-id " + window) +
                                       " 2>/dev/null",
                                   &status);
    // The size test comes before any header field is read; the last one used ends at byte 79.
    if (status != 0 || d.size() < 100)
        return "xwd failed";
    uint32_t header_size = big_endian(d, 0), version = big_endian(d, 4), format = big_endian(d, 8);
    uint32_t width = big_endian(d, 16), height = big_endian(d, 20), byte_order = big_endian(d, 28);
    uint32_t bits = big_endian(d, 44), line = big_endian(d, 48);
    uint32_t red = big_endian(d, 56), green = big_endian(d, 60), blue = big_endian(d, 64);
    uint32_t colours = big_endian(d, 76);
    // The pixel loop steps in whole bytes, so only three- and four-byte pixels are let through.
    if (version != 7 || format != 2 || (bits != 32 && bits != 24))
        return "unexpected xwd image (version " + std::to_string(version) + ", " + std::to_string(bits) + " bits)";
    // The pixels begin after the header and a colour table of 12 bytes an entry. The sum is made
    // in size_t so that large header values do not wrap at 32 bits.
    size_t data = size_t(header_size) + size_t(colours) * 12;
    if (width > 10000 || height > 10000 || d.size() < data + size_t(line) * height)
        return "short xwd image";
    if (!from_screen) {
        cut_width = int(width);
        cut_height = int(height);
    } else if (left < 0 || top < 0 || left + cut_width > int(width) || top + cut_height > int(height)) {
        return "the window is not wholly on the screen";
    }
    shot.width = cut_width;
    shot.height = cut_height;
    shot.rgb.resize(size_t(cut_width) * size_t(cut_height));
    for (uint32_t y = 0; y < uint32_t(cut_height); ++y)
        for (uint32_t x = 0; x < uint32_t(cut_width); ++x) {
            size_t at = data + size_t(y + uint32_t(top)) * line + size_t(x + uint32_t(left)) * (bits / 8);
            // The bytes 33 22 11 00 become 0x00112233 when the low byte comes first; in the other
            // order the shifts run 24, 16, 8, 0 and give 0x33221100.
            uint32_t v = 0;
            for (uint32_t b = 0; b < bits / 8; ++b) // LSBFirst (0): the low byte first
                v |= uint32_t(uint8_t(d[at + b])) << (byte_order == 0 ? 8 * b : bits - 8 - 8 * b);
            // Stored as 0xRRGGBB whatever the server's masks; bits outside the three masks are
            // dropped.
            shot.rgb[size_t(y) * size_t(cut_width) + x] =
                uint32_t(channel(v, red)) << 16 | uint32_t(channel(v, green)) << 8 | channel(v, blue);
        }
    return "";
}

// Asks the window to close the way a window manager does for its close button; whether and when it
// closes is up to the program. The id must be a number: std::stoul throws on the "" that
// find_window returns for no match.
bool send_delete_window(const std::string& display, const std::string& window)
{
    const Xlib* x = xlib();
    Display* d = x ? x->open_display(display.c_str()) : nullptr;
    if (!d)
        return false;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(std::stoul(window));
    event.xclient.message_type = x->intern_atom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(x->intern_atom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the server delivers the event to the client that created the window. A
    // true result says that the event was sent, not that the program acted on it.
    bool sent = x->send_event(d, event.xclient.window, False, NoEventMask, &event) != 0;
    x->flush(d);
    x->close_display(d);
    return sent;
}

// The window's name as the window manager reads it: _NET_WM_NAME, else
// WM_NAME; "" for a window gone.
static std::string name_of(const Xlib* x, Display* d, Window window)
{
    const Atom names[] = {x->intern_atom(d, "_NET_WM_NAME", False), XA_WM_NAME};
    for (Atom property : names) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        // The length counts units of four bytes, so at most 4096 bytes of a name are read. Any
        // type is accepted, since the two properties commonly differ in encoding. A property that
        // is not set still gives Success, but with format 0, which the test for 8 below sorts out.
        int status = x->get_window_property(d, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                                            &count, &after, &data);
        std::string name =
            status == Success && data && format == 8 ? std::string(reinterpret_cast<char*>(data), count) : "";
        if (data)
            x->free(data);
        if (!name.empty())
            return name;
    }
    return "";
}

// Watches the window's name and strikes key as soon as the name begins with prefix. If first is
// given, it is struck once the watch is in place, to set off what changes the name. Returns ""
// when key was typed, otherwise the reason it was not.
std::string type_when_named(const std::string& display, const std::string& window, const std::string& prefix,
                            const std::string& key, const std::string& first, int seconds)
{
    const Xlib* x = xlib();
    if (x && !x->fake_key)
        return "no libXtst.so.6 (xdotool's)";
    Display* d = x ? x->open_display(display.c_str()) : nullptr;
    if (!d)
        return "no connection to " + display;
    const Window target = Window(std::stoul(window));
    // Pressed and released on the keyboard, not sent to the window: the
    // release comes also when the press made the window go.
    auto type = [&](KeyCode code) {
        // The last argument is a delay, not a time stamp; CurrentTime is 0, so the key goes out at
        // once.
        x->fake_key(d, code, True, CurrentTime);
        x->fake_key(d, code, False, CurrentTime);
        x->flush(d);
    };
    // A key name unknown to Xlib, or one not on the keyboard, ends as keycode 0 and is reported
    // below.
    const KeyCode code = x->keysym_to_keycode(d, x->string_to_keysym(key.c_str()));
    const KeyCode first_code = first.empty() ? 0 : x->keysym_to_keycode(d, x->string_to_keysym(first.c_str()));
    // The watch has to be on, and synced to the server, before the name is first read and before
    // any key is typed. The other way round, a change between the reading and the watch would be
    // missed and the loop would wait in vain.
    x->select_input(d, target, PropertyChangeMask);
    x->set_input_focus(d, target, RevertToPointerRoot, CurrentTime); // the keyboard's keys go to it
    x->sync(d, False);
    std::string failure;
    if (code == 0 || (!first.empty() && first_code == 0))
        failure = "no key " + (code == 0 ? key : first);
    else if (name_of(x, d, target).starts_with(prefix))
        failure = "the name said \"" + prefix + "\" before it was watched";
    if (!failure.empty()) {
        x->close_display(d);
        return failure;
    }
    if (first_code)
        type(first_code);
    // Set in advance and cleared only once the key is typed, so running out of time needs no
    // branch of its own.
    failure = "the name never came to say \"" + prefix + "\"";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (bool typed = false; !typed && std::chrono::steady_clock::now() < deadline;) {
        // Xlib may already have taken events off the socket into its queue, where poll cannot see
        // them, so the queue is asked first. The 50 ms limit lets the loop check the deadline even
        // if the server stays silent.
        if (x->pending(d) == 0) { // nothing read yet: wait for the server
            struct pollfd connection = {x->connection_number(d), POLLIN, 0};
            poll(&connection, 1, 50);
            continue;
        }
        XEvent event;
        x->next_event(d, &event);
        // A change of any property arrives here, so the name is read anew each time instead of
        // sorting out which property it was.
        if (event.type != PropertyNotify || event.xproperty.window != target ||
            !name_of(x, d, target).starts_with(prefix))
            continue;
        type(code);
        // Makes the server take in the key events before the connection is closed.
        x->sync(d, False);
        typed = true;
        failure.clear();
    }
    x->close_display(d);
    return failure;
}

// A file URI: the path's bytes other than unreserved ones and '/' as %XX.
static std::string file_uri(const std::string& path)
{
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c)) {
            uri += char(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

// Plays the source side of an XDND drag: enter, position, wait for the status, drop, wait for the
// finish. The file list itself goes by way of the selection, which the target asks for and
// wait_for hands over. Returns "" or what the window failed to do.
std::string drop_files(const std::string& display, const std::string& window, const std::vector<std::string>& paths)
{
    const Xlib* x = xlib();
    Display* d = x ? x->open_display(display.c_str()) : nullptr;
    if (!d)
        return "no connection to " + display;
    auto atom = [&](const char* name) { return x->intern_atom(d, name, False); };
    const Window target = Window(std::stoul(window)), root = x->default_root_window(d);
    // Never mapped: it serves only as the address for the target's replies and as the selection's
    // owner.
    const Window source = x->create_simple_window(d, root, 0, 0, 1, 1, 0, 0, 0);
    const Atom selection = atom("XdndSelection"), uri_list = atom("text/uri-list");
    // Ownership comes before the first drag message, as the target may ask for the data as soon as
    // it knows of the drag.
    x->set_selection_owner(d, selection, source, CurrentTime);
    std::string uris;
    for (const std::string& path : paths)
        uris += file_uri(path) + "\r\n";

    auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = atom(type);
        event.xclient.format = 32;
        // The source goes in the first field of every message, so that the target knows where to
        // reply.
        event.xclient.data.l[0] = long(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        x->send_event(d, target, False, NoEventMask, &event);
        x->flush(d);
    };
    // Waits for a message of the type to the source, answering the
    // target's request for the dropped data meanwhile.
    auto wait_for = [&](const char* type) {
        const Atom wanted = atom(type);
        return wait_until([&] {
            // Stops at the wanted message and leaves later ones in the connection's queue for the
            // next wait_for. Requests for the data are served in either wait, since a target may
            // ask during the drag or only after the drop.
            while (x->pending(d)) {
                XEvent event;
                x->next_event(d, &event);
                if (event.type == ClientMessage && event.xclient.message_type == wanted)
                    return true;
                if (event.type != SelectionRequest)
                    continue;
                const XSelectionRequestEvent& asked = event.xselectionrequest;
                XEvent answer;
                std::memset(&answer, 0, sizeof answer);
                answer.xselection.type = SelectionNotify;
                answer.xselection.requestor = asked.requestor;
                answer.xselection.selection = asked.selection;
                answer.xselection.target = asked.target;
                answer.xselection.time = asked.time;
                // None tells the requestor it was refused; it stays so for every target type but
                // text/uri-list.
                answer.xselection.property = None;
                if (asked.target == uri_list) {
                    // The data must be in the property before the notify is sent, because the
                    // requestor reads it on that event.
                    x->change_property(d, asked.requestor, asked.property, uri_list, 8, PropModeReplace,
                                       reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
                    answer.xselection.property = asked.property;
                }
                x->send_event(d, asked.requestor, False, NoEventMask, &answer);
                x->flush(d);
            }
            return false;
        }, 10);
    };
    int root_x = 0, root_y = 0;
    Window child = 0;
    // The drop point is 20 pixels right of and below the window's corner, converted because XDND
    // gives positions relative to the root window.
    x->translate_coordinates(d, target, root, 20, 20, &root_x, &root_y, &child);
    std::string failure;
    // The protocol version, 5, sits in the top byte. The low bit is 0, meaning that the types
    // offered are all in this message; here it is one.
    send("XdndEnter", 5L << 24, long(uri_list), 0, 0);
    // x goes in the upper 16 bits and y in the lower: 300, 200 is sent as 0x012C00C8.
    send("XdndPosition", 0, long(root_x) << 16 | root_y, CurrentTime, long(atom("XdndActionCopy")));
    if (!wait_for("XdndStatus"))
        failure = "the window did not answer the drag";
    send("XdndDrop", 0, CurrentTime, 0, 0);
    if (failure.empty() && !wait_for("XdndFinished"))
        failure = "the window did not finish the drop";
    x->destroy_window(d, source);
    x->close_display(d);
    return failure;
}

// openbox claims the screen before it is ready, and the map requests that
// come meanwhile are lost: it runs once it has framed a window (put it in
// a frame of its own and shown it), asked for again until it has.
static bool frames_a_window(const std::string& display)
{
    const Xlib* x = xlib();
    Display* d = x ? x->open_display(display.c_str()) : nullptr;
    if (!d)
        return false;
    Window root = x->default_root_window(d);
    // The probe starts as a child of the root. A manager that frames windows gives it a new
    // parent, so parent != root is the sign looked for.
    Window probe = x->create_simple_window(d, root, 0, 0, 1, 1, 0, 0, 0);
    int looks = 0;
    bool framed = wait_until([&] {
        XWindowAttributes attributes;
        Window tree_root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        // IsViewable also requires every ancestor to be mapped, so a probe inside a frame still
        // hidden does not count as shown.
        bool shown = x->get_window_attributes(d, probe, &attributes) && attributes.map_state == IsViewable;
        // Only the parent is wanted, but Xlib allocates the list of children too, and it has to be
        // freed at each look.
        bool in_frame = x->query_tree(d, probe, &tree_root, &parent, &children, &count) && parent != root;
        if (children)
            x->free(children);
        // The counter moves only while the probe is not shown, so the map is asked for at looks 0,
        // 10, 20 and so on: often enough to replace a lost request without flooding the manager.
        if (!shown && looks++ % 10 == 0) {
            x->map_window(d, probe);
            x->flush(d);
        }
        return shown && in_frame;
    }, 20);
    x->destroy_window(d, probe);
    x->close_display(d);
    return framed;
}

// Works in two stages: first openbox must announce itself on the root window, then frames_a_window
// must see it at work. The second probe would mean nothing before the first has passed.
std::string WindowManager::start(const std::string& display)
{
    pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        // Set in the child after the fork, so the test's own DISPLAY is untouched.
        setenv("DISPLAY", display.c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool claimed = wait_until([&] {
        // waitpid gives 0 only while openbox runs, so an announcement on the root window does not
        // count once the process has ended.
        return waitpid(pid, nullptr, WNOHANG) == 0 &&
               command_output("DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null")
                       .find("window id") != std::string::npos;
    }, 20);
    if (!claimed)
        return "openbox did not start on " + display;
    return frames_a_window(display) ? "" : "openbox on " + display + " framed no window";
}

WindowManager::~WindowManager()
{
    // Waits for openbox to be gone, so that its claim on the screen does not outlast this object.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Acts as the window manager itself, from a thread, but slowly. Map requests seen before
// drop_for_ms are lost; later ones are held until answer_after_ms, and a negative value there
// means they are never answered. With 200 and 500, a request at 100 ms is lost, one at 300 ms is
// mapped at about 500 ms, and one at 600 ms at once.
std::string LateWindowManager::start(const std::string& display)
{
    const Xlib* x = xlib();
    Display* d = x ? x->open_display(display.c_str()) : nullptr;
    if (!d)
        return "no connection to " + display;
    access_refused = false;
    // The server lets one client at a time select this mask on the root and refuses others with
    // BadAccess. Errors arrive later than the call, so the flag can be trusted only after the
    // sync.
    x->select_input(d, x->default_root_window(d), SubstructureRedirectMask);
    x->sync(d, False);
    if (access_refused || pipe(stop_pipe) != 0) {
        x->close_display(d);
        return "another window manager runs on " + display;
    }
    // From here on the connection belongs to the thread, which also closes it. The thread uses
    // this object's fields, so the object must stay in place until the destructor has joined it.
    thread = std::thread([this, x, d] {
        const auto started = std::chrono::steady_clock::now();
        std::vector<Window> held;
        for (;;) {
            struct pollfd fds[2] = {{x->connection_number(d), POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
            // The 20 ms limit wakes the loop without any event, which is needed for held windows
            // to be mapped when their time comes.
            poll(fds, 2, 20);
            if (fds[1].revents)
                break;
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
            while (x->pending(d)) {
                XEvent event;
                x->next_event(d, &event);
                // An early request is read off the queue and forgotten, so that window stays
                // unmapped unless its program asks again.
                if (event.type == MapRequest && elapsed >= drop_for_ms)
                    held.push_back(event.xmaprequest.window);
            }
            if (answer_after_ms >= 0 && elapsed >= answer_after_ms && !held.empty()) {
                for (Window w : held) {
                    // The server does not redirect the requests of the client that holds the mask,
                    // so this map takes effect. It must come before the focus, which the server
                    // refuses for a window that is not viewable.
                    x->map_window(d, w);
                    x->set_input_focus(d, w, RevertToPointerRoot, CurrentTime);
                }
                held.clear();
                x->flush(d);
            }
        }
        x->close_display(d);
    });
    return "";
}

LateWindowManager::~LateWindowManager()
{
    // The thread exists only if start() succeeded. The byte wakes its poll and ends the loop, and
    // the pipe is closed only after the join because the thread polls it until then.
    if (thread.joinable()) {
        (void)!write(stop_pipe[1], "x", 1);
        thread.join();
    }
    for (int fd : stop_pipe)
        if (fd >= 0)
            close(fd);
}
