// The DOS services that the run and the viewers call, and the state they
// share: the options as parsed, the message table, the open picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "machine/machine.h"
#include "machine/shift_jis.h"

// ---- the options, as the command line set them; read only after ----

inline constexpr uint8_t OPT_REPEAT = 0x01;
inline constexpr uint8_t OPT_INFO = 0x02;
inline constexpr uint8_t OPT_KEYWAIT = 0x04;
inline constexpr uint8_t OPT_PALETTE_STEPS = 0x08;

extern uint8_t option_flags;
extern uint16_t line_delay_ms;
extern uint16_t picture_delay_ms; // already multiplied by 20

// ---- what the run and the viewers share ----

enum MessageIndex { MSG_OPEN_FAILED, MSG_BAD_FORMAT, MSG_NO_MEMORY, MSG_UNSUPPORTED, MSG_BANNER, MSG_USAGE };
extern const char* const MessageTable[6]; // Shift-JIS texts

extern char SignatureBuffer[9];
extern FILE* PictureStream;
// What the viewers took past the end of the picture file since open_stream
// (or picture_stream_reset), each byte as 0xFF: nothing unless the file is
// cut short, which the converters tell. Counted where a read comes short,
// never on the way of a byte that is there.
struct StreamEnd {
    uint64_t past_end;       // by read_byte and read_bytes
    uint64_t ahead_read;     // read ahead and there in the file
    uint64_t ahead_taken;    // read ahead and then taken (charge_stream_bytes)
};
extern StreamEnd picture_stream_end;
void picture_stream_reset();
uint64_t picture_bytes_past_end();

// ---- DOS services ----

// Lowers 'A'..'Z' in place; the second byte of a Shift-JIS double-byte
// character is left alone, so Japanese names keep their characters.
void lower_case_ascii(char* text);

// Sizes of the path pieces, NUL included.
inline constexpr size_t DRIVE_SIZE = 3;
inline constexpr size_t DIR_SIZE = 66;
inline constexpr size_t NAME_SIZE = 9;
inline constexpr size_t EXT_SIZE = 5;
inline constexpr size_t PATH_SIZE = 80;

// Splits a DOS path; any output may be nullptr. Parts that are too long
// are cut; missing parts are empty.
void split_path(const char* path, char* drive, char* directory, char* name, char* extension);
// Joins the pieces into out (capacity bytes, NUL included). When the
// result does not fit, out is left empty and false is returned.
bool merge_path(char* out, size_t capacity, const char* drive, const char* directory, const char* name,
                const char* extension);

// One entry of a directory as DOS shows it: an upper-case 8.3 name in
// Shift-JIS standing for a host name.
// Only normal files and directories are in the view.
struct DosEntry {
    std::string dos_name;  // "NAME.EXT" or "NAME"
    std::string host_name; // the host file's own name
    bool is_directory;
    bool is_hidden; // the host name begins with '.'
};

// A search's own state, as DOS keeps it in its transfer area: the entries
// its pattern matched (held while the record needs them, however many
// searches follow) and the next one to look at.
struct DosView;
struct FindRecord {
    char name[13]; // found name: name, dot, extension
    std::shared_ptr<const DosView> found;
    size_t next;
    unsigned mask;
};

// 0 when a match was found (its name in record.name), non-zero otherwise.
// Mask 0 finds normal files only; DOS_ATTR_HIDDEN and DOS_ATTR_DIRECTORY
// add hidden files and directories.
inline constexpr unsigned DOS_ATTR_HIDDEN = 0x02;
inline constexpr unsigned DOS_ATTR_DIRECTORY = 0x10;
int find_first_file(const char* pattern, unsigned mask, FindRecord& record);
int find_next_file(FindRecord& record);
// The names a search would find, in its order, asked by the host before
// the run: nothing is charged to the machine.
std::vector<std::string> dos_found_names(const char* pattern, unsigned mask);
// For the host, charged nothing: the names a search reports in all, from
// its first match on, as find_first_file and find_next_file give them.
std::vector<std::string> find_all_names(const FindRecord& record);
// DOS wildcard match of a pattern's name and extension (as split_path
// leaves them) against a DOS name "NAME.EXT" or "NAME".
bool dos_name_matches(const char* name, const char* extension, const std::string& dos_name);

// The DOS view of one host directory, sorted by DOS name.
std::vector<DosEntry> dos_directory_view(const std::string& host_directory);
// Host path of a DOS path's directory part (drive and directory), or false.
bool dos_resolve_directory(const char* drive, const char* directory, std::string& host_directory);
// How far the directory part reaches: the host folder of the last folder
// found on the way, and where the first one not found stands in directory.
struct DosReach {
    bool drive = false; // the drive is there
    bool whole = false; // every folder on the way was found: host is the directory's
    std::string host;
    size_t missing = 0, missing_length = 0; // bytes of directory: the folder not found in host
};
DosReach dos_reach_directory(const char* drive, const char* directory);
// Host path of a DOS file path, or false when no such normal file is seen.
bool dos_resolve_file(const char* path, std::string& host_path);
// The drive of host paths: a host folder seen as a drive of its own, or a
// drive that holds just some host files (their order kept, each file once).
inline constexpr char DOS_HOST_DRIVE = 'd';
void dos_mount_folder(const std::string& host_folder);
void dos_mount_files(const std::vector<std::string>& host_paths);
// Whether a host file's name is its own 8.3 name (so DOS can name it).
bool dos_name_fits(const std::string& host_name);

FILE* open_stream(const char* path, const char* mode);
// Opens a host file for reading when it is a normal file, else nullptr;
// never waits on a FIFO or a device.
FILE* open_host_file(const std::string& host_path);
void close_stream(FILE* stream);
void dos_notice_break(); // runs the break handler when a Ctrl-Break is pending

// The next byte 0..255, or -1 at the end of the file or on an error.
inline int read_byte(FILE* stream)
{
    if (machine_break_pending)
        dos_notice_break();
    machine_charge(cost::STREAM_BYTE);
    int c = getc_unlocked(stream);
    if (c != EOF) [[likely]]
        return c;
    ++picture_stream_end.past_end;
    return -1;
}
// count bytes as count read_byte calls give them (past the end of the
// file each is 0xFF, the low byte of -1), taken from the stream's buffer
// in one go: the decoders read a run's pixel data so.
void read_bytes(FILE* stream, uint8_t* bytes, size_t count);
// read_bytes with the clock charged apart: a block read ahead is charged
// as its bytes are taken (charge_stream_bytes), so that the clock at a
// scroll step counts only the bytes used before it.
void read_bytes_ahead(FILE* stream, uint8_t* bytes, size_t count);
inline void charge_stream_bytes(size_t count)
{
    machine_charge(uint64_t(count) * cost::STREAM_BYTE);
    picture_stream_end.ahead_taken += count;
}

// Conventional memory: blocks from a fixed arena of DOS_ARENA_BYTES.
inline constexpr uint32_t DOS_ARENA_BYTES = 512000;
void* far_alloc(uint32_t bytes);
void far_free(void* block);
void dos_memory_reset(); // tests: every block free again

using BreakHandler = int (*)();
void set_break_handler(BreakHandler handler);
void flush_and_read_key();
void delay_ms(uint16_t milliseconds);

// ---- console output ----
// The directives the console knows: %s %c %u %5u %02X %5lu %-8s %-4s.
// The format is checked at compile time against these and against the
// argument types; the formatting itself is the C library's.

namespace console_detail {
enum Kind { STRING, CHARACTER, UNSIGNED, LONG };

template <typename T> constexpr bool fits(Kind kind)
{
    using U = std::remove_cv_t<T>;
    switch (kind) {
    case STRING: return std::is_same_v<U, const char*> || std::is_same_v<U, char*>;
    case CHARACTER: return std::is_same_v<U, char> || std::is_same_v<U, int> || std::is_same_v<U, unsigned char>;
    case UNSIGNED:
        return std::is_same_v<U, unsigned> || std::is_same_v<U, uint16_t> || std::is_same_v<U, uint8_t>;
    case LONG: return std::is_same_v<U, unsigned long>;
    }
    return false;
}

// Not constexpr: reaching it in a format check stops the compilation.
void bad_console_format();

consteval bool starts(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (*text != *prefix)
            return false;
    return true;
}
} // namespace console_detail

template <typename... Args> struct ConsoleFormat {
    const char* text;
    consteval ConsoleFormat(const char* format) : text(format)
    {
        using namespace console_detail;
        bool (*const checks[sizeof...(Args) + 1])(Kind) = {fits<Args>..., nullptr};
        struct Directive {
            const char* spelling;
            Kind kind;
        };
        const Directive known[] = {{"s", STRING},     {"c", CHARACTER}, {"u", UNSIGNED}, {"5u", UNSIGNED},
                                   {"02X", UNSIGNED}, {"5lu", LONG},    {"-8s", STRING}, {"-4s", STRING}};
        size_t used = 0;
        for (const char* p = format; *p; ++p) {
            if (*p != '%')
                continue;
            const Directive* found = nullptr;
            for (const Directive& d : known)
                if (starts(p + 1, d.spelling) && (!found || __builtin_strlen(d.spelling) > __builtin_strlen(found->spelling)))
                    found = &d;
            if (!found || used >= sizeof...(Args) || !checks[used](found->kind))
                bad_console_format();
            ++used;
            p += __builtin_strlen(found->spelling);
        }
        if (used != sizeof...(Args))
            bad_console_format();
    }
};

void console_write_formatted(const char* format, ...);
// count bytes to the console unchanged, NUL bytes included (DOS write to
// the standard output handle).
void console_write(const char* bytes, size_t count);
// Writes that reached the console device, each one write() to stdout.
extern unsigned long console_device_writes;

template <typename... Args> void console_print(ConsoleFormat<std::type_identity_t<Args>...> format, Args... args)
{
    console_write_formatted(format.text, args...);
}
