// The DOS file search on Linux: each host directory is seen as DOS sees a
// directory of a FAT drive.
//
// Names. Only normal files and directories are in a directory's view
// (stat, following links: a link to a file counts, a dangling link, a
// device, a FIFO or a socket is not there); host names beginning with '.'
// are hidden. Each entry has an upper-case 8.3 name in Shift-JIS (the host
// name is UTF-8, converted to CP932). A host name keeps its own name,
// upper-cased, when it fits 8.3: a name of 1 to 8 bytes, at most one dot, an
// extension of 1 to 3 bytes, no blank, control byte or any of
// " * + , . / : ; < = > ? [ \ ] |, and every character convertible. When two
// such names meet after upper-casing, the first in the host names' byte order
// keeps it. Every other entry then gets an alias in the Windows manner, in
// the host names' byte order: blanks and leading dots dropped, the basis (the
// part before the last dot, other dots dropped) cut to 6 bytes, "~1", "~2"...
// (the first that is free; the basis is cut further for ~10 and beyond), and
// the first 3 bytes of the last extension; characters not allowed, and those
// without a Shift-JIS form, become '_'. The view is sorted by DOS name, and
// the search reports its matches in that order, the same on every run.
//
// Wildcards. The pattern's name and extension become an 11-byte template as
// DOS makes it: name padded to 8 and extension to 3 with blanks, a '*'
// fills the rest of its part with '?', bytes after 8 and 3 are ignored. '?'
// matches any byte, the padding blank included; ASCII letters match in either
// case, the bytes of a double-byte character exactly. Mask 0 finds normal
// files that are not hidden.
//
// Drives and paths. No drive, or c:, is the current directory; z: is the
// host's root directory (z:\home\me\pics or z:/home/me/pics is /home/me/pics);
// any other drive finds nothing. A leading separator in the directory means
// the root of the drive: the current directory for c:, / for z:. '\' and '/'
// both separate; each folder name is found through its 8.3 name in the view
// of the folder above, in either case, hidden folders included; "." and ".."
// are taken as the host takes them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <iconv.h>
#include <set>
#include <sys/stat.h>

#include "driver/driver.h"

namespace {

// DOS error 18: no more files.
constexpr int DOS_NO_MORE_FILES = 18;

void upper_case_ascii(std::string& text)
{
    for (size_t i = 0; i < text.size(); i += sjis_unit_length(text.c_str() + i))
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - ('a' - 'A'));
}

// Cuts text to at most limit bytes without splitting a double-byte character.
std::string cut(const std::string& text, size_t limit)
{
    size_t kept = 0;
    while (kept < text.size()) {
        size_t unit = sjis_unit_length(text.c_str() + kept);
        if (kept + unit > limit)
            break;
        kept += unit;
    }
    return text.substr(0, kept);
}

// Bytes allowed in an 8.3 name part; bytes 0x80 and above belong to
// Shift-JIS characters.
bool allowed_in_name(unsigned char c)
{
    if (c >= 0x80)
        return true;
    if (c < 0x20 || c == 0x7F)
        return false;
    return std::strchr(" \"*+,./:;<=>?[\\]|", c) == nullptr;
}

iconv_t open_converter()
{
    iconv_t converter = iconv_open("CP932", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        converter = iconv_open("SHIFT_JIS", "UTF-8");
    return converter;
}

// The host name in Shift-JIS; a character without a Shift-JIS form (or a
// byte that is no UTF-8) becomes '_', and false is returned.
bool to_shift_jis(const std::string& host_name, std::string& sjis)
{
    static const iconv_t converter = open_converter();
    bool exact = true;
    sjis.clear();
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        for (unsigned char c : host_name) {
            if (c < 0x80)
                sjis += static_cast<char>(c);
            else if ((c & 0xC0) != 0x80)
                sjis += '_';
        }
        return sjis == host_name;
    }
    // UTF-8 takes at least as many bytes as Shift-JIS for each character.
    std::string output(host_name.size() + 1, '\0');
    char* in = const_cast<char*>(host_name.data());
    size_t in_left = host_name.size();
    char* out = output.data();
    size_t out_left = output.size();
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    while (in_left > 0) {
        if (iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG || out_left == 0) {
            exact = false;
            break;
        }
        *out++ = '_';
        --out_left;
        exact = false;
        ++in;
        --in_left;
        while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80) {
            ++in;
            --in_left;
        }
    }
    sjis.assign(output.data(), out);
    return exact;
}

// Whether an upper-cased Shift-JIS name is a valid 8.3 name as it stands.
bool fits_8_3(const std::string& name)
{
    size_t dot = std::string::npos;
    for (size_t i = 0; i < name.size(); i += sjis_unit_length(name.c_str() + i)) {
        if (sjis_unit_length(name.c_str() + i) == 2)
            continue;
        if (name[i] == '.') {
            if (dot != std::string::npos)
                return false;
            dot = i;
        } else if (!allowed_in_name(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    if (dot == std::string::npos)
        return !name.empty() && name.size() <= 8;
    return dot >= 1 && dot <= 8 && name.size() - dot - 1 >= 1 && name.size() - dot - 1 <= 3;
}

// Upper-cased, with the bytes not allowed in a name replaced by '_'.
std::string clean_part(const std::string& text)
{
    std::string cleaned = text;
    for (size_t i = 0; i < cleaned.size(); i += sjis_unit_length(cleaned.c_str() + i))
        if (sjis_unit_length(cleaned.c_str() + i) == 1 && !allowed_in_name(static_cast<unsigned char>(cleaned[i])))
            cleaned[i] = '_';
    upper_case_ascii(cleaned);
    return cleaned;
}

// The first free ~N alias of a Shift-JIS name, taken into taken.
std::string make_alias(const std::string& sjis, std::set<std::string>& taken)
{
    std::string rest;
    for (size_t i = 0; i < sjis.size(); i += sjis_unit_length(sjis.c_str() + i)) {
        size_t unit = sjis_unit_length(sjis.c_str() + i);
        if (unit == 1 && sjis[i] == ' ')
            continue;
        if (unit == 1 && sjis[i] == '.' && rest.empty())
            continue;
        rest.append(sjis, i, unit);
    }
    size_t last_dot = std::string::npos;
    for (size_t i = 0; i < rest.size(); i += sjis_unit_length(rest.c_str() + i))
        if (rest[i] == '.' && sjis_unit_length(rest.c_str() + i) == 1)
            last_dot = i;
    std::string basis;
    std::string extension;
    if (last_dot != std::string::npos)
        extension = cut(clean_part(rest.substr(last_dot + 1)), 3);
    std::string before = rest.substr(0, last_dot);
    for (size_t i = 0; i < before.size(); i += sjis_unit_length(before.c_str() + i)) {
        size_t unit = sjis_unit_length(before.c_str() + i);
        if (unit == 2 || before[i] != '.')
            basis.append(before, i, unit);
    }
    basis = clean_part(basis);
    if (basis.empty())
        basis = "_";
    for (unsigned number = 1;; ++number) {
        std::string tail = "~" + std::to_string(number);
        std::string alias = cut(basis, std::min<size_t>(6, 8 - tail.size())) + tail;
        if (!extension.empty())
            alias += "." + extension;
        if (taken.insert(alias).second)
            return alias;
    }
}

std::string join(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// The 11-byte template of a name and an extension without its dot.
std::string fcb_template(const std::string& name, const std::string& extension)
{
    std::string form(11, ' ');
    auto fill = [&form](size_t at, size_t width, const std::string& part) {
        for (size_t i = 0; i < width && i < part.size(); ++i) {
            if (part[i] == '*') {
                std::fill(form.begin() + at + i, form.begin() + at + width, '?');
                return;
            }
            form[at + i] = part[i];
        }
    };
    fill(0, 8, name);
    fill(8, 3, extension);
    return form;
}

// The template of a DOS name "NAME.EXT" or "NAME"; a dot is never the second
// byte of a double-byte character.
std::string fcb_template(const std::string& dos_name)
{
    size_t dot = dos_name.find('.');
    if (dot == std::string::npos)
        return fcb_template(dos_name, "");
    return fcb_template(dos_name.substr(0, dot), dos_name.substr(dot + 1));
}

bool template_matches(const std::string& pattern, const std::string& entry)
{
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != entry[i])
            return false;
    return true;
}

const DosEntry* find_entry(const std::vector<DosEntry>& view, const std::string& dos_name, bool directory)
{
    for (const DosEntry& entry : view)
        if (entry.is_directory == directory && entry.dos_name == dos_name)
            return &entry;
    return nullptr;
}

int take_next(FindRecord& record)
{
    if (record.next >= record.matches.size()) {
        record.name[0] = '\0';
        return DOS_NO_MORE_FILES;
    }
    const std::string& found = record.matches[record.next++];
    size_t length = std::min(found.size(), sizeof record.name - 1);
    std::memcpy(record.name, found.data(), length);
    record.name[length] = '\0';
    return 0;
}

} // namespace

std::vector<DosEntry> dos_directory_view(const std::string& host_directory)
{
    std::vector<DosEntry> view;
    DIR* folder = opendir(host_directory.c_str());
    if (!folder)
        return view;
    while (const dirent* item = readdir(folder)) {
        std::string host_name = item->d_name;
        if (host_name == "." || host_name == "..")
            continue;
        struct stat info;
        if (fstatat(dirfd(folder), item->d_name, &info, 0) != 0)
            continue;
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            continue;
        view.push_back({"", host_name, S_ISDIR(info.st_mode), host_name[0] == '.'});
    }
    closedir(folder);

    std::sort(view.begin(), view.end(),
              [](const DosEntry& a, const DosEntry& b) { return a.host_name < b.host_name; });
    std::vector<std::string> converted(view.size());
    std::set<std::string> taken;
    for (size_t i = 0; i < view.size(); ++i) {
        bool exact = to_shift_jis(view[i].host_name, converted[i]);
        std::string upper = converted[i];
        upper_case_ascii(upper);
        if (exact && fits_8_3(upper) && taken.insert(upper).second)
            view[i].dos_name = upper;
    }
    for (size_t i = 0; i < view.size(); ++i)
        if (view[i].dos_name.empty())
            view[i].dos_name = make_alias(converted[i], taken);
    std::sort(view.begin(), view.end(),
              [](const DosEntry& a, const DosEntry& b) { return a.dos_name < b.dos_name; });
    return view;
}

bool dos_resolve_directory(const char* drive, const char* directory, std::string& host_directory)
{
    std::string host;
    if (!drive || drive[0] == '\0' || drive[0] == 'c' || drive[0] == 'C')
        host = ".";
    else if (drive[0] == 'z' || drive[0] == 'Z')
        host = "/";
    else
        return false;
    // Empty components, the one before a leading separator included, stay
    // where they are: the root of both drives is where they start.
    std::string component;
    for (const char* p = directory ? directory : "";; p += sjis_unit_length(p)) {
        bool ends = *p == '\0' || (sjis_unit_length(p) == 1 && (*p == '\\' || *p == '/'));
        if (!ends) {
            component.append(p, sjis_unit_length(p));
            continue;
        }
        if (component == "..") {
            host = join(host, "..");
        } else if (!component.empty() && component != ".") {
            upper_case_ascii(component);
            const std::vector<DosEntry> view = dos_directory_view(host);
            const DosEntry* entry = find_entry(view, component, true);
            if (!entry)
                return false;
            host = join(host, entry->host_name);
        }
        component.clear();
        if (*p == '\0')
            break;
    }
    host_directory = host;
    return true;
}

bool dos_resolve_file(const char* path, std::string& host_path)
{
    char drive[DRIVE_SIZE];
    char directory[DIR_SIZE];
    char name[NAME_SIZE];
    char extension[EXT_SIZE];
    split_path(path, drive, directory, name, extension);
    std::string host_directory;
    if (!dos_resolve_directory(drive, directory, host_directory))
        return false;
    std::string wanted = name;
    if (std::strcmp(extension, ".") != 0)
        wanted += extension;
    upper_case_ascii(wanted);
    const std::vector<DosEntry> view = dos_directory_view(host_directory);
    const DosEntry* entry = find_entry(view, wanted, false);
    if (!entry)
        return false;
    host_path = join(host_directory, entry->host_name);
    return true;
}

bool dos_name_matches(const char* name, const char* extension, const std::string& dos_name)
{
    std::string pattern_name = name;
    std::string pattern_extension = extension[0] == '.' ? extension + 1 : extension;
    upper_case_ascii(pattern_name);
    upper_case_ascii(pattern_extension);
    return template_matches(fcb_template(pattern_name, pattern_extension), fcb_template(dos_name));
}

int find_first_file(const char* pattern, unsigned mask, FindRecord& record)
{
    machine_dos_service();
    if (machine_break_pending)
        dos_notice_break();
    record.matches.clear();
    record.next = 0;
    char drive[DRIVE_SIZE];
    char directory[DIR_SIZE];
    char name[NAME_SIZE];
    char extension[EXT_SIZE];
    split_path(pattern, drive, directory, name, extension);
    std::string host_directory;
    if (dos_resolve_directory(drive, directory, host_directory)) {
        for (const DosEntry& entry : dos_directory_view(host_directory)) {
            if (entry.is_directory && !(mask & DOS_ATTR_DIRECTORY))
                continue;
            if (entry.is_hidden && !(mask & DOS_ATTR_HIDDEN))
                continue;
            if (dos_name_matches(name, extension, entry.dos_name))
                record.matches.push_back(entry.dos_name);
        }
    }
    return take_next(record);
}

int find_next_file(FindRecord& record)
{
    if (machine_break_pending)
        dos_notice_break();
    return take_next(record);
}
