// --help and --version: the host's own answers, in UTF-8, before the
// machine starts, so no window opens and the viewer prints no banner.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"

// Answers requests for help or for the version straight from the argument list, using constant
// text and standard output alone. The scan goes through the arguments in order and stops at the
// first one it knows, whose text is printed; the result tells the caller whether anything was
// answered. No state is kept between calls and the arguments are left unchanged. The help text
// repeats facts settled elsewhere, such as option letters and units, so a change there has to be
// made here too: its example /d50 is a one-second pause because 50 × 20 ms is 1000 ms.
static const char HELP[] =
    "usage: hinoki [/[Dn][I][K][Ln][P][R]] (filename[.mag|.mki])\n"
    "       hinoki [options] FILE...\n"
    "       hinoki --help | -h | --version\n"
    "\n"
    "Shows 16-colour MAG and MKI pictures as the Hinoki viewer did on an NEC PC-9801\n"
    "under MS-DOS: each picture rises into view line by line, at the machine's speed.\n"
    "\n"
    "Options, letters after a '/', in either case, together or apart (/ki or /k /i):\n"
    "  /Dn  after each picture, wait n × 20 milliseconds\n"
    "  /I   print the picture's header information\n"
    "  /K   after each picture, wait for a key (instead of /D)\n"
    "  /Ln  wait n milliseconds after each line that scrolls into view\n"
    "  /P   set the palette entry by entry while the picture rises\n"
    "  /R   show the matching pictures again and again, until Ctrl-C, q or Escape\n"
    "\n"
    "Pictures: one file or a DOS wildcard pattern ('pics/*', 'z:/home/me/*.mag'; no\n"
    "extension means the .MAG and .MKI files), a host path (/mnt/old/ART/girl.mag,\n"
    "~/pics/*.mag), a folder (pics, ~/pics/: its pictures, as 'pics/*'), or several\n"
    "files in the order given (a.mag b.mki).\n"
    "\n"
    "Keys, in the window and on a terminal that shows the screen:\n"
    "  Right, Space, Page Down, n   on to the next picture at once\n"
    "  Left, Backspace, Page Up, p  back to the one before, risen again as it was\n"
    "  Home, End                    the first and the last (of the round, with /R)\n"
    "  Ctrl-C, and in the window q or Escape: end the run (the PC-98's Ctrl-Break)\n"
    "  F11, Alt-Enter               the window full screen and back\n"
    "Any other key goes on past /K. After the last picture the window keeps it\n"
    "until a key (in the window or on the terminal) or its closing. A file or\n"
    "folder dropped on the window is shown instead, with the same options.\n"
    "\n"
    "Machine settings (environment):\n"
    "  PC98_SPEED=max|N       the machine's speed: N MHz, or as fast as can be\n"
    "                         (default: a 10 MHz PC-9801 when a window, the page\n"
    "                         or the terminal's pictures show it)\n"
    "  PC98_DISPLAY=none      no window (default: a window where a display can be\n"
    "                         opened; PC98_DISPLAY=window insists on one)\n"
    "  PC98_DISPLAY=terminal  the screen drawn on the terminal (default where no\n"
    "                         window opens and the terminal answers)\n"
    "  PC98_PIXELS=square     square pixels instead of the monitor's 4:3\n"
    "  PC98_FONT=FILE         the text screen's glyphs, a unifont .hex file\n"
    "  PC98_TRACE=FILE        one line per hardware event\n"
    "  PC98_CAPTURE=DIR       DIR/0001.png ...: the screen at each pause and the end\n"
    "  PC98_NOWAIT=1          delays and the machine's speed take no time\n"
    "  PC98_PORT31=hex        what a read of system port 31h returns (default 00)\n"
    "\n"
    "Examples:\n"
    "  hinoki ~/pics/*.mag            every picture the shell names, one by one\n"
    "  hinoki /k 'pics/*'             the folder's pictures, a key for each next one\n"
    "  hinoki /l5 /d50 girl.mag       a slower rise, then a one-second pause\n"
    "  PC98_DISPLAY=none PC98_CAPTURE=shots hinoki 'pics/*'    screens as PNG files\n"
    "\n"
    "The exit status is 0, as the viewer's always was, unless a signal such as\n"
    "SIGTERM ends the run. See hinoki(1).\n";

bool host_help_or_version(int count, char** arguments)
{
    // Starts at 1 because arguments[0] is the program's name; with a count of 0 or 1 nothing is
    // compared and the result is false.
    for (int i = 1; i < count; ++i) {
        // Whole arguments are compared, case included, so "-H" or "./-h" is not taken for a
        // request. The place does not matter: "a.mag --help" prints the help too.
        if (std::strcmp(arguments[i], "--help") == 0 || std::strcmp(arguments[i], "-h") == 0) {
            // fputs takes the text as it is, so a '%' added to it would need no doubling; it adds
            // no newline either, which is why the text ends with its own.
            std::fputs(HELP, stdout);
            return true;
        }
        // Tested within the same pass as the help, so the earlier argument wins: "--version
        // --help" prints only the version.
        if (std::strcmp(arguments[i], "--version") == 0) {
            // Two separate versions are printed: HINOKI_VERSION for this program, and the fixed
            // 1.18 that the viewer's own banner in MessageTable also carries.
            std::printf("hinoki %s\n"
                        "Shows pictures as the Hinoki viewer, Version 1.18, did on a PC-9801 under MS-DOS.\n",
                        HINOKI_VERSION);
            return true;
        }
    }
    // Reached only when no argument matched, with nothing printed.
    return false;
}
