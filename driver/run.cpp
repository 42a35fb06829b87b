// The run: banner, set-up, the walk over the matching files, the hand-over
// to the viewers, the restore.
#include <cstring>

#include "display/display.h"
#include "driver/driver.h"
#include "mag/mag.h"
#include "mki/mki.h"
#include "presenters/presenter.h"

// ---- the picture formats ----
// The formats are listed here alone: a new one is a folder like mag/, its include and a line in each function below.

PictureFormat picture_format(const char* signature)
{
    if (std::memcmp(signature, "MAKI02  ", 8) == 0)
        return PictureFormat::MAG;
    if (std::memcmp(signature, "MAKI01A ", 8) == 0)
        return PictureFormat::MKI_A;
    if (std::memcmp(signature, "MAKI01B ", 8) == 0)
        return PictureFormat::MKI_B;
    return PictureFormat::NONE;
}

void show_opened_picture()
{
    for (int i = 0; i < 8; ++i)
        SignatureBuffer[i] = char(read_byte(PictureStream));
    switch (picture_format(SignatureBuffer)) {
    case PictureFormat::MAG: show_mag(); break;
    case PictureFormat::MKI_A: show_mki(80); break;
    case PictureFormat::MKI_B: show_mki(160); break;
    case PictureFormat::NONE: console_print("%s\n", MessageTable[MSG_BAD_FORMAT]); break;
    }
    scroll_to_rest();
}

void viewer_reset(bool keep_host)
{
    if (keep_host) {
        machine_restart();
    } else {
        presenters_join(); // before the reset, which they follow
        machine_reset();
    }
    options_reset();
    set_break_handler(nullptr);
    dos_memory_reset();
    std::memset(SignatureBuffer, 0, sizeof SignatureBuffer);
    PictureStream = nullptr; // the caller's to close
    picture_stream_reset();
    display_reset();
    mag_reset();
    mki_reset();
}

// ---- the walk ----

void make_picture_search(const char* pattern, PictureSearch& search)
{
    char name[NAME_SIZE], extension[EXT_SIZE];
    split_path(pattern, search.drive, search.directory, name, extension);
    search.extension_defaulted = extension[0] == '\0';
    if (search.extension_defaulted)
        std::strcpy(extension, ".M*");
    merge_path(search.search_path, sizeof search.search_path, search.drive, search.directory, name, extension);
}

bool walk_takes(const char* found, bool extension_defaulted, char* name, char* extension)
{
    split_path(found, nullptr, nullptr, name, extension);
    return !extension_defaulted || std::strcmp(extension, ".MAG") == 0 || std::strcmp(extension, ".MKI") == 0;
}

// True when the match was taken (its name line printed).
static bool show_match(const FindRecord& record, const PictureSearch& search)
{
    char name[NAME_SIZE], extension[EXT_SIZE];
    if (!walk_takes(record.name, search.extension_defaulted, name, extension))
        return false;
    host_picture_begins(record, search);
    console_print("\033*\033[5m%-8s%-4s", name, extension);

    char full_path[PATH_SIZE];
    merge_path(full_path, sizeof full_path, search.drive, search.directory, name, extension);
    PictureStream = full_path[0] ? open_stream(full_path, "rb") : nullptr;
    if (!PictureStream) {
        console_print("%s\n", MessageTable[MSG_OPEN_FAILED]);
        return true;
    }
    show_opened_picture();
    close_stream(PictureStream);
    PictureStream = nullptr;
    return true;
}

int hinoki_run(int count, char** arguments)
{
    parse_arguments(count, arguments);
    console_print("%s\n", MessageTable[MSG_BANNER]);
    if (!picture_pattern) {
        console_print("%s\n", MessageTable[MSG_USAGE]);
        restore_text_screen();
        return 0;
    }
    setup_graphics_screen();

    PictureSearch search;
    make_picture_search(picture_pattern, search);
    SignatureBuffer[8] = '\0';

    FindRecord record;
    bool first_pass = true;
    do {
        host_pass_begins();
        bool taken = false;
        for (int found = find_first_file(search.search_path, 0, record); found == 0; found = find_next_file(record))
            taken = show_match(record, search) || taken;
        if (first_pass && !taken) // for the user, after the run; the console shows nothing
            host_no_picture_matched(search.drive, search.directory);
        first_pass = false;
    } while (option_flags & OPT_REPEAT);

    restore_text_screen();
    return 0;
}
