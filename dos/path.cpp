// DOS path services: lowering, splitting and merging of DOS paths.
// A Shift-JIS double-byte character is one unit throughout: its second byte
// is never lowered, never a separator and never a dot.
#include <cstring>
#include <string>

#include "dos/dos.h"

namespace {

// split_path looks at no more than this many bytes after the leading blanks.
constexpr size_t LOOKED_AT = 80;
constexpr size_t NONE = static_cast<size_t>(-1);

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Copies the first length bytes of text into out (capacity bytes, NUL
// included), cut so that no double-byte character is split.
void copy_cut(char* out, size_t capacity, const char* text, size_t length)
{
    if (!out)
        return;
    size_t kept = 0;
    while (kept < length) {
        size_t unit = sjis_unit_length(text + kept);
        if (kept + unit > length || kept + unit >= capacity)
            break;
        kept += unit;
    }
    std::memcpy(out, text, kept);
    out[kept] = '\0';
}

bool ends_in_separator(const char* text)
{
    const char* last = nullptr;
    for (const char* p = text; *p; p += sjis_unit_length(p))
        last = p;
    return last && sjis_unit_length(last) == 1 && is_separator(*last);
}

} // namespace

void lower_case_ascii(char* text)
{
    for (char* p = text; *p; p += sjis_unit_length(p))
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + ('a' - 'A'));
}

void split_path(const char* path, char* drive, char* directory, char* name, char* extension)
{
    while (*path == ' ')
        ++path;
    size_t start = 0;
    if (path[0] != '\0' && !sjis_lead_byte(static_cast<uint8_t>(path[0])) && path[1] == ':')
        start = 2;
    // Positions within the first LOOKED_AT bytes, by whole characters.
    size_t end = start;
    size_t last_separator = NONE;
    size_t last_dot = NONE;
    while (path[end] != '\0') {
        size_t unit = sjis_unit_length(path + end);
        if (end + unit > LOOKED_AT)
            break;
        if (unit == 1 && is_separator(path[end])) {
            last_separator = end;
            last_dot = NONE;
        } else if (unit == 1 && path[end] == '.') {
            last_dot = end;
        }
        end += unit;
    }
    size_t name_start = last_separator == NONE ? start : last_separator + 1;
    size_t name_end = last_dot == NONE ? end : last_dot;
    copy_cut(drive, DRIVE_SIZE, path, start);
    copy_cut(directory, DIR_SIZE, path + start, name_start - start);
    copy_cut(name, NAME_SIZE, path + name_start, name_end - name_start);
    copy_cut(extension, EXT_SIZE, path + name_end, end - name_end);
}

bool merge_path(char* out, size_t capacity, const char* drive, const char* directory, const char* name,
                const char* extension)
{
    std::string merged;
    if (drive && *drive) {
        merged += drive[0];
        merged += ':';
    }
    if (directory && *directory) {
        merged += directory;
        if (!ends_in_separator(directory))
            merged += '\\';
    }
    if (name)
        merged += name;
    if (extension && *extension) {
        if (*extension != '.')
            merged += '.';
        merged += extension;
    }
    if (merged.size() >= capacity) {
        if (capacity > 0)
            out[0] = '\0';
        return false;
    }
    std::memcpy(out, merged.c_str(), merged.size() + 1);
    return true;
}
