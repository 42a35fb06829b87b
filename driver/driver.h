// The viewer driver: the run, the command line and the host's start-up.
#pragma once

#include <string>
#include <vector>

#include "dos/dos.h"

// ---- command line and options ----

extern char* picture_pattern; // one of the arguments, or nullptr

void parse_arguments(int count, char** arguments);
void options_reset(); // as before any argument was parsed
char* parse_option_number(uint16_t& target, char* place);

// ---- the run ----

// The formats the run hands to a viewer, by the eight bytes of their
// signature (as SignatureBuffer holds them); NONE for any other.
enum class PictureFormat { NONE, MAG, MKI_A, MKI_B };
PictureFormat picture_format(const char* signature);
// Reads the signature of the open PictureStream, hands it to its viewer or
// reports it, and lets the scroll come to rest.
void show_opened_picture();
// The walk's search, made once from the pattern: its drive and directory,
// and the wildcard path (".M*" where the pattern has no extension).
struct PictureSearch {
    char drive[DRIVE_SIZE], directory[DIR_SIZE];
    char search_path[PATH_SIZE];
    bool extension_defaulted;
};
void make_picture_search(const char* pattern, PictureSearch& search);
// Whether the walk takes a found name (with a defaulted extension only
// .MAG and .MKI, case included), split into name and extension.
bool walk_takes(const char* found, bool extension_defaulted, char* name, char* extension);
// The whole run from the (Shift-JIS) argument list; returns the exit status.
int hinoki_run(int count, char** arguments);
// The machine at power-on and every global of the viewer as at the
// program's start: for tests, fuzzing and benchmarks, which show many
// pictures in one process, and for the host, which runs the program again
// from its start (keep_host: the machine is restarted, its host side with
// the presenters stays as it is). A new global of the viewer is reset by
// its folder's reset, which this calls.
void viewer_reset(bool keep_host = false);

// ---- the host around the viewer ----

// The run as the host runs it, from the arguments as typed (UTF-8): the
// program, run again from its start when a key goes back through the
// pictures (replayed unseen up to the picture asked for) or with what was
// dropped on the window; its status once it has ended and its last screen
// is left.
int host_run(int count, char** typed);
// What the walk tells the host of where it stands; nothing is printed or
// charged. A pass of the search begins; a match is taken, its name line
// next.
void host_pass_begins();
void host_picture_begins(const FindRecord& record, const PictureSearch& search);

// --help, -h or --version among the arguments: its text printed on stdout,
// true; the run must not start.
bool host_help_or_version(int count, char** arguments);

// The command line as the host gave it (UTF-8), for the host's own lines.
extern std::vector<std::string> host_arguments;
// The viewer's argument list as the run received it, to tell which of
// host_arguments became picture_pattern.
extern char** host_viewer_arguments;
// Holds the line that no picture matched the pattern, with the host folder
// searched (or the folder that is not there).
void host_no_picture_matched(const char* drive, const char* directory);

// The start-up: given the arguments as typed (UTF-8) and as the DOS program
// will see them (Shift-JIS), turns host paths and several existing files
// into one pattern over d:, mounting what it needs there.
void host_map_arguments(int count, char** typed, std::vector<std::string>& texts);
// Whether two names are the same but for the case of ASCII letters.
bool same_but_for_case(const std::string& a, const char* b);
