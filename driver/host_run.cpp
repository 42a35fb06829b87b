// The run as the host runs it, back and forth through the pictures. The
// program cannot go back: its walk, the MAG history and the screen are what
// the pictures before left. The machine is deterministic, so the host goes
// back by running the program again from its start, unseen and at full
// speed, up to the start of the picture asked for, and shows it from there:
// that picture rises as it did the first time, from files as they are now.
// Nothing of the replay is written anywhere, so standard output, the trace
// and the captures stay the record of what was shown, in the order shown.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "machine/events.h"

namespace {

// The navigator's word to the run: the program's run ends, and the host
// runs it again.
struct RunAgain {
    unsigned target;                 // the picture to replay up to (1: the run's first); 0: none
    std::vector<std::string> typed;  // what was dropped, as arguments; empty: the run's own
};

// Where the walk stands: the picture begun last is the one shown.
struct WalkPlace {
    unsigned started;    // pictures begun in the run (name lines), across its passes
    unsigned in_pass;    // the last one's place in its pass, from 1; 0 before any
    unsigned pass_count; // pictures that pass takes
    unsigned passes;     // passes begun
    bool pass_new;       // the pass begun last has taken nothing yet
};

WalkPlace place;
unsigned replay_to; // 0: no replay under way

// The replay is over: from here on the run is shown, at the pace it had.
void show_from_here()
{
    replay_to = 0;
    machine_set_run_mode(RUN_SHOWN);
}

// The name the user knows the picture by: its host file's, else its 8.3 name.
std::string title_name(const FindRecord& record, const PictureSearch& search)
{
    char name[NAME_SIZE], extension[EXT_SIZE], path[PATH_SIZE];
    split_path(record.name, nullptr, nullptr, name, extension);
    std::string host;
    if (merge_path(path, sizeof path, search.drive, search.directory, name, extension) &&
        dos_resolve_file(path, host))
        return host.substr(host.find_last_of('/') + 1);
    return sjis_to_utf8(record.name);
}

// A dropped path as the command line would name it: a folder with its
// closing '/' (the folder itself, whatever its pictures are called); a
// file in the root through z:, as a path beginning with '/' and no folder
// is an option.
std::string dropped_argument(const std::string& path)
{
    struct stat info;
    std::string argument = path;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && !argument.ends_with('/'))
        argument += '/';
    if (argument.find('/', 1) == std::string::npos)
        argument = "z:" + argument;
    return argument;
}

// The arguments of the run now, as typed, and which of them the program
// took as options (its own '/' letters).
std::vector<std::string> typed_now;
std::vector<bool> typed_option;

bool navigate(Navigation asked, bool go)
{
    if (asked == NAVIGATE_DROPPED) {
        if (!go)
            return true;
        std::vector<std::string> paths = machine_take_dropped_paths();
        if (paths.empty())
            return false;
        RunAgain again{0, {typed_now.at(0)}};
        for (size_t i = 1; i < typed_now.size(); ++i)
            if (typed_option[i])
                again.typed.push_back(typed_now[i]);
        for (const std::string& path : paths)
            again.typed.push_back(dropped_argument(path));
        throw again;
    }
    if (asked == NAVIGATE_NEXT) {
        if (machine_run_ended) // in the hold after the last picture there is no next
            return false;
        if (go)
            machine_set_run_mode(RUN_HURRIED);
        return true;
    }
    if (place.in_pass == 0)
        return false;
    const unsigned pass_start = place.started - place.in_pass + 1;
    unsigned target = asked == NAVIGATE_PREVIOUS ? place.started - 1
                      : asked == NAVIGATE_FIRST  ? pass_start
                                                 : pass_start + place.pass_count - 1;
    if (target == 0) // before the run's first picture there is none
        return false;
    if (go)
        throw RunAgain{target, {}};
    return true;
}

// The command line arrives in the host's UTF-8; the viewer sees it in
// Shift-JIS, as it would on the machine. An argument that cannot be
// converted is passed on unchanged.
std::vector<std::string> to_shift_jis(const std::vector<std::string>& typed)
{
    std::vector<std::string> converted;
    for (const std::string& argument : typed) {
        std::string out;
        converted.push_back(utf8_to_sjis(argument, out) ? out : argument);
    }
    return converted;
}

} // namespace

void host_pass_begins()
{
    // A pass replayed that took nothing: the pictures are gone, and the run
    // is seen as it goes now.
    if (replay_to && place.passes > 0 && place.pass_new)
        show_from_here();
    ++place.passes;
    place.pass_new = true;
}

void host_picture_begins(const FindRecord& record, const PictureSearch& search)
{
    if (place.pass_new) {
        place.pass_new = false;
        place.in_pass = 0;
        place.pass_count = 0;
        char name[NAME_SIZE], extension[EXT_SIZE];
        for (const std::string& found : find_all_names(record))
            place.pass_count += walk_takes(found.c_str(), search.extension_defaulted, name, extension);
    }
    ++place.in_pass;
    ++place.started;
    if (replay_to && place.started >= replay_to) {
        show_from_here();
        machine_moment(); // a key typed meanwhile counts from here: Left twice goes two back
    }
    if (machine_run_mode == RUN_HURRIED) // hurried on to this one
        machine_set_run_mode(RUN_SHOWN);
    if (machine_run_mode == RUN_SHOWN)
        events_picture_named(title_name(record, search).c_str(), place.in_pass, place.pass_count);
}

int host_run(int count, char** typed)
{
    typed_now.assign(typed, typed + count);
    machine_set_navigator(navigate);
    unsigned target = 0;
    for (;;) {
        // The start-up's mapping, each time: files are read as they are now.
        std::vector<std::string> texts = to_shift_jis(typed_now);
        std::vector<char*> typed_arguments;
        for (std::string& argument : typed_now)
            typed_arguments.push_back(argument.data());
        host_map_arguments(int(typed_now.size()), typed_arguments.data(), texts);
        typed_option.clear();
        for (const std::string& text : texts)
            typed_option.push_back(text.starts_with('/'));
        std::vector<char*> arguments;
        for (std::string& text : texts)
            arguments.push_back(text.data());
        arguments.push_back(nullptr);
        host_arguments = typed_now;
        host_viewer_arguments = arguments.data();

        place = {};
        replay_to = target;
        machine_set_run_mode(target ? RUN_UNSEEN : RUN_SHOWN);
        try {
            int status = hinoki_run(int(texts.size()), arguments.data());
            show_from_here(); // a replay that did not get there: the end is seen
            machine_run_ends(status);
            return status;
        } catch (RunAgain& again) {
            if (PictureStream) // the program's open file, which its run will not close now
                std::fclose(PictureStream);
            machine_run_goes_on();
            target = again.target;
            if (!again.typed.empty())
                typed_now = std::move(again.typed);
            viewer_reset(true);
        }
    }
}
