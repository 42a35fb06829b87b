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
// The aliases are given in one pass: for each cut basis, extension and
// number of digits the next number to try is kept, since every number below
// it is taken for good. Two aliases never meet (an alias shows its cut
// basis, extension and number of digits, and each such key numbers its
// own), so only the names that fit and hold a '~' can be in an alias's way.
// A folder is read once per search, its host names in one block beside
// entries of 20 bytes, and what stays after it is what its pattern matched;
// the run then opens the files by the host names that search found.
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
// d: is what the start-up mounted there for host paths: a host folder, or a
// drive that holds just the host files named (in the order named, each once,
// with 8.3 names given among them); any other drive finds nothing. A leading
// separator in the directory means the root of the drive: the current
// directory for c:, / for z:. '\' and '/'
// both separate; each folder name is found through its 8.3 name in the view
// of the folder above, in either case, hidden folders included; "." and ".."
// are taken as the host takes them.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

#include "dos/dos.h"

namespace {

// DOS error 18: no more files.
constexpr int DOS_NO_MORE_FILES = 18;

void upper_case_ascii(std::string& text)
{
    for (size_t i = 0; i < text.size(); i += sjis_unit_length(text.c_str() + i))
        if (text[i] >= 'a' && text[i] <= 'z')
            text[i] = static_cast<char>(text[i] - ('a' - 'A'));
}

// The bytes of text kept when it is cut to at most limit bytes without
// splitting a double-byte character.
size_t cut_length(const std::string& text, size_t limit)
{
    size_t kept = 0;
    while (kept < text.size()) {
        size_t unit = sjis_unit_length(text.c_str() + kept);
        if (kept + unit > limit)
            break;
        kept += unit;
    }
    return kept;
}

// Bytes allowed in an 8.3 name part; bytes 0x80 and above belong to
// Shift-JIS characters.
constexpr std::array<bool, 256> ALLOWED_IN_NAME = [] {
    std::array<bool, 256> allowed{};
    for (int c = 0x20; c < 0x100; ++c)
        allowed[size_t(c)] = c != 0x7F;
    for (const char* p = " \"*+,./:;<=>?[\\]|"; *p; ++p)
        allowed[size_t(*p)] = false;
    return allowed;
}();

bool allowed_in_name(unsigned char c)
{
    return ALLOWED_IN_NAME[c];
}

// Whether a Shift-JIS name is a valid 8.3 name as it stands.
bool fits_8_3(const std::string& name)
{
    if (name.size() > 12)
        return false;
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

// What an alias is made of: the basis (blanks, leading dots and the dots
// before the last one dropped) and the first 3 bytes of the last extension,
// both cleaned.
struct AliasParts {
    std::string basis;
    std::string extension;
};

// Appends one unit of a name part: a byte not allowed becomes '_', a
// lower-case letter upper case; a double-byte character stays.
void append_cleaned(std::string& part, const char* unit, size_t length)
{
    if (length == 2) {
        part.append(unit, 2);
        return;
    }
    char c = *unit;
    if (!allowed_in_name(static_cast<unsigned char>(c)))
        c = '_';
    else if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - ('a' - 'A'));
    part += c;
}

AliasParts alias_parts(const std::string& sjis)
{
    // The units kept: no blanks, no dots before the first unit kept.
    std::vector<std::pair<uint32_t, uint8_t>> units; // place, length
    units.reserve(sjis.size());
    size_t last_dot = std::string::npos; // among the units kept
    for (size_t i = 0; i < sjis.size();) {
        size_t unit = sjis_unit_length(sjis.c_str() + i);
        bool single = unit == 1;
        if (!(single && sjis[i] == ' ') && !(single && sjis[i] == '.' && units.empty())) {
            if (single && sjis[i] == '.')
                last_dot = units.size();
            units.push_back({uint32_t(i), uint8_t(unit)});
        }
        i += unit;
    }
    AliasParts parts;
    const size_t basis_end = last_dot == std::string::npos ? units.size() : last_dot;
    for (size_t u = 0; u < basis_end; ++u) {
        const char* unit = sjis.c_str() + units[u].first;
        if (units[u].second == 2 || *unit != '.')
            append_cleaned(parts.basis, unit, units[u].second);
    }
    for (size_t u = basis_end + 1; u < units.size(); ++u) {
        if (parts.extension.size() + units[u].second > 3)
            break;
        append_cleaned(parts.extension, sjis.c_str() + units[u].first, units[u].second);
    }
    if (parts.basis.empty())
        parts.basis = "_";
    return parts;
}

// The aliases of one folder, in the order the names ask for them. An alias
// "BASIS~N.EXT" of d digits keeps 7 - d bytes of the basis (at most 6), so
// the names whose aliases can meet share the kept basis, the extension and
// d; for each such key the next number to try only grows.
struct AliasNumbers {
    std::unordered_set<std::string> taken; // the names that fit and hold a '~'
    std::unordered_map<std::string, uint32_t> next;
    std::string key, alias; // kept for their room
};

// The first free alias, taken; empty when all seven digit counts are used up.
std::string take_alias(const AliasParts& parts, AliasNumbers& numbers)
{
    std::string& key = numbers.key;
    std::string& alias = numbers.alias;
    uint32_t first = 1;
    for (size_t digits = 1; digits <= 7; ++digits, first *= 10) {
        const size_t kept = cut_length(parts.basis, std::min<size_t>(6, 7 - digits));
        key.assign(parts.basis, 0, kept);
        key += '\0';
        key += parts.extension;
        key += static_cast<char>('0' + digits);
        uint32_t& number = numbers.next.try_emplace(key, first).first->second;
        for (; number < first * 10; ++number) {
            alias.assign(parts.basis, 0, kept);
            alias += '~';
            alias += std::to_string(number);
            if (!parts.extension.empty()) {
                alias += '.';
                alias += parts.extension;
            }
            if (!numbers.taken.contains(alias)) {
                ++number;
                return alias;
            }
        }
    }
    return "";
}

std::string join(const std::string& directory, const std::string& name)
{
    if (!directory.empty() && directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

// An 11-byte template as DOS makes it.
using FcbTemplate = std::array<char, 11>;

// The template of a name and an extension without its dot.
FcbTemplate fcb_template(const std::string& name, const std::string& extension)
{
    FcbTemplate form;
    form.fill(' ');
    auto fill = [&form](size_t at, size_t width, const std::string& part) {
        for (size_t i = 0; i < width && i < part.size(); ++i) {
            if (part[i] == '*') {
                std::fill(form.begin() + long(at + i), form.begin() + long(at + width), '?');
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
FcbTemplate fcb_template(std::string_view dos_name)
{
    FcbTemplate form;
    form.fill(' ');
    size_t dot = dos_name.find('.');
    size_t name_end = dot == std::string_view::npos ? dos_name.size() : dot;
    std::memcpy(form.data(), dos_name.data(), std::min<size_t>(name_end, 8));
    if (dot != std::string_view::npos)
        std::memcpy(form.data() + 8, dos_name.data() + dot + 1, std::min<size_t>(dos_name.size() - dot - 1, 3));
    return form;
}

bool template_matches(const FcbTemplate& pattern, const FcbTemplate& entry)
{
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && pattern[i] != entry[i])
            return false;
    return true;
}

FcbTemplate pattern_template(const char* name, const char* extension)
{
    std::string pattern_name = name;
    std::string pattern_extension = extension[0] == '.' ? extension + 1 : extension;
    upper_case_ascii(pattern_name);
    upper_case_ascii(pattern_extension);
    return fcb_template(pattern_name, pattern_extension);
}

} // namespace

// A folder as DOS sees it, small enough that a folder of 10,000 names
// costs little more than the names: each entry is 20 bytes, its host name
// in one block of names beside the entries.
enum : uint8_t { ENTRY_DIRECTORY = 1, ENTRY_HIDDEN = 2 };
struct ViewEntry {
    uint32_t host_name; // where its host name begins in the view's names
    char dos_name[13];  // "NAME.EXT" or "NAME"; empty while it has none
    uint8_t flags;
};
static_assert(sizeof(ViewEntry) == 20);

struct DosView {
    std::vector<ViewEntry> entries;
    std::string names; // the host names, each ended by '\0'
};

namespace {

const char* host_name_of(const DosView& view, const ViewEntry& entry)
{
    return view.names.c_str() + entry.host_name;
}

void add_entry(DosView& view, const char* host_name, uint8_t flags)
{
    ViewEntry entry{};
    entry.host_name = uint32_t(view.names.size());
    entry.flags = flags;
    view.entries.push_back(entry);
    view.names.append(host_name);
    view.names += '\0';
}

// An 8.3 name is at most 12 bytes; anything longer leaves it without one.
void set_dos_name(ViewEntry& entry, const std::string& dos_name)
{
    const size_t length = dos_name.size() < sizeof entry.dos_name ? dos_name.size() : 0;
    std::memcpy(entry.dos_name, dos_name.c_str(), length);
    entry.dos_name[length] = '\0';
}

bool dos_name_before(const ViewEntry& a, const ViewEntry& b)
{
    return std::strcmp(a.dos_name, b.dos_name) < 0;
}

// The entry of a view (sorted by DOS name) with that DOS name, or nullptr.
const ViewEntry* find_entry(const DosView& view, const std::string& dos_name, bool directory)
{
    ViewEntry wanted{};
    if (dos_name.size() >= sizeof wanted.dos_name)
        return nullptr;
    std::memcpy(wanted.dos_name, dos_name.c_str(), dos_name.size() + 1);
    auto at = std::lower_bound(view.entries.begin(), view.entries.end(), wanted, dos_name_before);
    if (at == view.entries.end() || std::strcmp(at->dos_name, wanted.dos_name) != 0 ||
        bool(at->flags & ENTRY_DIRECTORY) != directory)
        return nullptr;
    return &*at;
}

// The folder of the last search, so that the walk opens what the search
// found without reading the folder again. It stands while the host folder
// is the same one (a new current folder is another folder).
struct SearchedFolder {
    bool valid = false;
    std::string place; // drive and directory as the search was given them
    std::string host_directory;
    dev_t device = 0;
    ino_t inode = 0;
    std::shared_ptr<const DosView> view; // what the pattern matched, sorted by DOS name
    bool of_mounted_files = false;       // then all of them, their paths beside the view
    std::vector<std::string> host_paths;
};
SearchedFolder searched_folder;

// Drive and directory in one form: c: for no drive, upper case, '\'.
std::string place_of(const char* drive, const char* directory)
{
    std::string place = drive && drive[0] ? drive : "c:";
    place += directory;
    for (size_t i = 0; i < place.size(); i += sjis_unit_length(place.c_str() + i))
        if (place[i] == '/')
            place[i] = '\\';
    upper_case_ascii(place);
    return place;
}

bool same_folder(const std::string& host_directory, dev_t device, ino_t inode)
{
    struct stat info;
    return stat(host_directory.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

// d: as the start-up mounted it: a host folder, or just some host files
// (in the order given, their 8.3 names given among them).
std::string mounted_folder;
bool files_mounted = false;
DosView mounted_files;
std::vector<std::string> mounted_paths;

bool is_host_drive(const char* drive)
{
    return drive && (drive[0] == DOS_HOST_DRIVE || drive[0] == DOS_HOST_DRIVE - ('a' - 'A')) && drive[1] == ':';
}

// Whether a directory part is the root of a drive, or empty.
bool is_root(const char* directory)
{
    for (const char* p = directory; *p; ++p)
        if (*p != '\\' && *p != '/')
            return false;
    return true;
}

bool is_regular_file(const std::string& host_path)
{
    struct stat info;
    return stat(host_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The mounted file of that DOS name that is there now, or -1.
long mounted_file(const std::string& dos_name)
{
    for (size_t i = 0; i < mounted_files.entries.size(); ++i)
        if (dos_name == mounted_files.entries[i].dos_name)
            return is_regular_file(mounted_paths[i]) ? long(i) : -1;
    return -1;
}

int take_next(FindRecord& record)
{
    for (const DosView* found = record.found.get(); found && record.next < found->entries.size();) {
        const ViewEntry& entry = found->entries[record.next++];
        if ((entry.flags & ENTRY_DIRECTORY) && !(record.mask & DOS_ATTR_DIRECTORY))
            continue;
        if ((entry.flags & ENTRY_HIDDEN) && !(record.mask & DOS_ATTR_HIDDEN))
            continue;
        std::memcpy(record.name, entry.dos_name, sizeof record.name);
        return 0;
    }
    record.name[0] = '\0';
    record.found.reset();
    return DOS_NO_MORE_FILES;
}

} // namespace

namespace {

// Whether a host name may have an 8.3 form: 12 bytes at most, or 36 when it
// has UTF-8 characters (a half-width kana is one byte in Shift-JIS).
bool may_fit_8_3(const char* host_name)
{
    const size_t length = strnlen(host_name, 37);
    if (length <= 12 || length > 36)
        return length <= 12;
    unsigned char bytes = 0; // all of them, with no early end: the loop goes many bytes at a time
    for (size_t i = 0; i < length; ++i)
        bytes |= static_cast<unsigned char>(host_name[i]);
    return bytes >= 0x80;
}

// Gives each entry its DOS name: names that fit keep them (of two that
// meet, the first), the others get aliases, one after another. The first
// is the first in byte order of the host names (the entries are sorted so),
// or with given_order the first in the view. Without aliases, those entries
// stay without a name.
void give_dos_names(DosView& view, bool with_aliases, bool given_order)
{
    std::vector<ViewEntry>& entries = view.entries;
    if (!given_order)
        std::sort(entries.begin(), entries.end(), [&view](const ViewEntry& a, const ViewEntry& b) {
            return std::strcmp(host_name_of(view, a), host_name_of(view, b)) < 0;
        });
    std::string host, sjis;
    AliasNumbers numbers;
    {
        std::vector<uint32_t> fitting;
        fitting.reserve(entries.size());
        for (uint32_t i = 0; i < entries.size(); ++i) {
            host = host_name_of(view, entries[i]);
            // Upper case changes nothing of what makes a name fit.
            if (!utf8_to_sjis(host, sjis) || !fits_8_3(sjis))
                continue;
            upper_case_ascii(sjis);
            set_dos_name(entries[i], sjis);
            fitting.push_back(i);
        }
        // Of names that meet, the first keeps it.
        std::sort(fitting.begin(), fitting.end(), [&entries](uint32_t a, uint32_t b) {
            int order = std::strcmp(entries[a].dos_name, entries[b].dos_name);
            return order != 0 ? order < 0 : a < b;
        });
        const char* owner = nullptr;
        for (uint32_t i : fitting) {
            ViewEntry& entry = entries[i];
            if (owner && std::strcmp(entry.dos_name, owner) == 0) {
                entry.dos_name[0] = '\0';
                continue;
            }
            owner = entry.dos_name;
            if (std::strchr(owner, '~'))
                numbers.taken.insert(owner);
        }
    }
    if (!with_aliases)
        return;
    for (ViewEntry& entry : entries) {
        if (entry.dos_name[0] != '\0')
            continue;
        host = host_name_of(view, entry);
        utf8_to_sjis(host, sjis);
        set_dos_name(entry, take_alias(alias_parts(sjis), numbers));
    }
}

// Leaves the entries that have a DOS name and that keep (nullptr: all)
// matches, sorted by DOS name, and only their host names.
void keep_matching(DosView& view, const FcbTemplate* keep)
{
    std::vector<ViewEntry>& entries = view.entries;
    std::erase_if(entries, [keep](const ViewEntry& entry) {
        return entry.dos_name[0] == '\0' || (keep && !template_matches(*keep, fcb_template(entry.dos_name)));
    });
    // The names kept move down in their block, in the order they are there.
    std::sort(entries.begin(), entries.end(),
              [](const ViewEntry& a, const ViewEntry& b) { return a.host_name < b.host_name; });
    size_t end = 0;
    for (ViewEntry& entry : entries) {
        const size_t length = std::strlen(view.names.c_str() + entry.host_name) + 1;
        std::memmove(view.names.data() + end, view.names.data() + entry.host_name, length);
        entry.host_name = uint32_t(end);
        end += length;
    }
    view.names.resize(end);
    if (entries.size() < entries.capacity() / 2)
        entries.shrink_to_fit();
    if (view.names.size() < view.names.capacity() / 2)
        view.names.shrink_to_fit();
    std::sort(entries.begin(), entries.end(), dos_name_before);
}

// The view of a folder: the entries whose DOS names keep (nullptr: all)
// matches. Without aliases it holds only the entries that keep their own
// names: enough for a name that has no '~', which every alias has.
DosView read_view(const std::string& host_directory, bool with_aliases, const FcbTemplate* keep)
{
    DosView view;
    DIR* folder = opendir(host_directory.c_str());
    if (!folder)
        return view;
    while (const dirent* item = readdir(folder)) {
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0)
            continue;
        if (!with_aliases && !may_fit_8_3(item->d_name))
            continue;
        // The entry's own type where the folder gives it; a link, or a file
        // system that does not say, is asked (following the link).
        bool is_directory = item->d_type == DT_DIR;
        if (item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            struct stat info;
            if (fstatat(dirfd(folder), item->d_name, &info, 0) != 0)
                continue;
            if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
                continue;
            is_directory = S_ISDIR(info.st_mode);
        } else if (item->d_type != DT_REG && item->d_type != DT_DIR) {
            continue;
        }
        // Each name after its flags for now: the entries are made once
        // their number is known, so that no growing copy of them is made.
        view.names += char((is_directory ? ENTRY_DIRECTORY : 0) | (item->d_name[0] == '.' ? ENTRY_HIDDEN : 0));
        view.names.append(item->d_name);
        view.names += '\0';
    }
    closedir(folder);
    auto next_after = [&view](size_t flags_at) {
        return flags_at + 1 + std::strlen(view.names.c_str() + flags_at + 1) + 1;
    };
    size_t count = 0;
    for (size_t at = 0; at < view.names.size(); at = next_after(at))
        ++count;
    view.entries.reserve(count);
    for (size_t at = 0; at < view.names.size(); at = next_after(at)) {
        ViewEntry entry{};
        entry.flags = uint8_t(view.names[at]);
        entry.host_name = uint32_t(at + 1);
        view.entries.push_back(entry);
    }
    give_dos_names(view, with_aliases, false);
    // Also left out: a name without an alias (ten million of one basis).
    keep_matching(view, keep);
    return view;
}

// The entry of one DOS name in a folder, looked up afresh, with the view
// that holds it.
const ViewEntry* look_up(const std::string& host_directory, const std::string& dos_name, bool directory,
                         DosView& view)
{
    const FcbTemplate wanted = fcb_template(dos_name);
    view = read_view(host_directory, dos_name.find('~') != std::string::npos, &wanted);
    return find_entry(view, dos_name, directory);
}

// Whether a template can match an alias: only where its name part can
// hold the '~'.
bool may_match_alias(const FcbTemplate& pattern)
{
    return std::any_of(pattern.begin(), pattern.begin() + 8, [](char c) { return c == '?' || c == '~'; });
}

} // namespace

std::vector<DosEntry> dos_directory_view(const std::string& host_directory)
{
    const DosView view = read_view(host_directory, true, nullptr);
    std::vector<DosEntry> entries;
    for (const ViewEntry& entry : view.entries)
        entries.push_back({entry.dos_name, host_name_of(view, entry), bool(entry.flags & ENTRY_DIRECTORY),
                           bool(entry.flags & ENTRY_HIDDEN)});
    return entries;
}

DosReach dos_reach_directory(const char* drive, const char* directory)
{
    DosReach reach;
    std::string& host = reach.host;
    if (!drive || drive[0] == '\0' || drive[0] == 'c' || drive[0] == 'C')
        host = ".";
    else if (drive[0] == 'z' || drive[0] == 'Z')
        host = "/";
    else if (is_host_drive(drive) && !mounted_folder.empty())
        host = mounted_folder;
    else
        return reach;
    reach.drive = true;
    // Empty components, the one before a leading separator included, stay
    // where they are: the root of each drive is where they start.
    std::string component;
    const char* const start = directory ? directory : "";
    const char* begins = start;
    for (const char* p = start;; p += sjis_unit_length(p)) {
        bool ends = *p == '\0' || (sjis_unit_length(p) == 1 && (*p == '\\' || *p == '/'));
        if (!ends) {
            component.append(p, sjis_unit_length(p));
            continue;
        }
        if (component == "..") {
            host = join(host, "..");
        } else if (!component.empty() && component != ".") {
            upper_case_ascii(component);
            DosView view;
            const ViewEntry* entry = look_up(host, component, true, view);
            if (!entry) {
                reach.missing = size_t(begins - start);
                reach.missing_length = size_t(p - begins);
                return reach;
            }
            host = join(host, host_name_of(view, *entry));
        }
        component.clear();
        if (*p == '\0')
            break;
        begins = p + 1;
    }
    reach.whole = true;
    return reach;
}

bool dos_resolve_directory(const char* drive, const char* directory, std::string& host_directory)
{
    DosReach reach = dos_reach_directory(drive, directory);
    if (reach.whole)
        host_directory = std::move(reach.host);
    return reach.whole;
}

bool dos_resolve_file(const char* path, std::string& host_path)
{
    char drive[DRIVE_SIZE];
    char directory[DIR_SIZE];
    char name[NAME_SIZE];
    char extension[EXT_SIZE];
    split_path(path, drive, directory, name, extension);
    std::string wanted = name;
    if (std::strcmp(extension, ".") != 0)
        wanted += extension;
    upper_case_ascii(wanted);
    // A name the last search found in this folder is the file it found.
    const SearchedFolder& last = searched_folder;
    if (last.valid && place_of(drive, directory) == last.place &&
        (last.of_mounted_files || same_folder(last.host_directory, last.device, last.inode))) {
        if (const ViewEntry* entry = find_entry(*last.view, wanted, false)) {
            host_path = last.of_mounted_files ? last.host_paths[size_t(entry - last.view->entries.data())]
                                              : join(last.host_directory, host_name_of(*last.view, *entry));
            return true;
        }
    }
    if (is_host_drive(drive) && files_mounted) {
        long i = is_root(directory) ? mounted_file(wanted) : -1;
        if (i < 0)
            return false;
        host_path = mounted_paths[size_t(i)];
        return true;
    }
    std::string host_directory;
    if (!dos_resolve_directory(drive, directory, host_directory))
        return false;
    DosView view;
    const ViewEntry* entry = look_up(host_directory, wanted, false, view);
    if (!entry)
        return false;
    host_path = join(host_directory, host_name_of(view, *entry));
    return true;
}

bool dos_name_matches(const char* name, const char* extension, const std::string& dos_name)
{
    return template_matches(pattern_template(name, extension), fcb_template(dos_name));
}

bool dos_name_fits(const std::string& host_name)
{
    std::string sjis;
    return utf8_to_sjis(host_name, sjis) && fits_8_3(sjis);
}

void dos_mount_folder(const std::string& host_folder)
{
    mounted_folder = host_folder;
    files_mounted = false;
    mounted_files = {};
    mounted_paths.clear();
    searched_folder.valid = false;
}

void dos_mount_files(const std::vector<std::string>& host_paths)
{
    mounted_folder.clear();
    files_mounted = true;
    mounted_files = {};
    mounted_paths.clear();
    searched_folder.valid = false;
    // Each file once, however it was named.
    std::vector<std::pair<dev_t, ino_t>> seen;
    for (const std::string& path : host_paths) {
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        if (std::find(seen.begin(), seen.end(), std::pair(info.st_dev, info.st_ino)) != seen.end())
            continue;
        seen.push_back({info.st_dev, info.st_ino});
        size_t slash = path.find_last_of('/');
        add_entry(mounted_files, path.c_str() + (slash == std::string::npos ? 0 : slash + 1), 0);
        mounted_paths.push_back(path);
    }
    give_dos_names(mounted_files, true, true);
    for (size_t i = mounted_files.entries.size(); i-- > 0;) {
        if (mounted_files.entries[i].dos_name[0] == '\0') {
            mounted_files.entries.erase(mounted_files.entries.begin() + long(i));
            mounted_paths.erase(mounted_paths.begin() + long(i));
        }
    }
}

namespace {

// The search itself, which costs the machine nothing.
int search_first(const char* pattern, unsigned mask, FindRecord& record)
{
    record.found.reset();
    record.next = 0;
    record.mask = mask;
    char drive[DRIVE_SIZE];
    char directory[DIR_SIZE];
    char name[NAME_SIZE];
    char extension[EXT_SIZE];
    split_path(pattern, drive, directory, name, extension);
    const FcbTemplate wanted = pattern_template(name, extension);
    SearchedFolder& folder = searched_folder;
    folder.valid = false;
    folder.of_mounted_files = false;
    folder.view.reset();
    folder.host_paths.clear();
    folder.place = place_of(drive, directory);
    struct stat info;
    if (is_host_drive(drive) && files_mounted) {
        // The files there now, found in their order.
        auto found = std::make_shared<DosView>();
        found->names = mounted_files.names;
        std::vector<uint32_t> present;
        for (uint32_t i = 0; i < mounted_files.entries.size() && is_root(directory); ++i) {
            if (!is_regular_file(mounted_paths[i]))
                continue;
            present.push_back(i);
            if (template_matches(wanted, fcb_template(mounted_files.entries[i].dos_name)))
                found->entries.push_back(mounted_files.entries[i]);
        }
        std::sort(present.begin(), present.end(), [](uint32_t a, uint32_t b) {
            return dos_name_before(mounted_files.entries[a], mounted_files.entries[b]);
        });
        auto view = std::make_shared<DosView>();
        view->names = mounted_files.names;
        for (uint32_t i : present) {
            view->entries.push_back(mounted_files.entries[i]);
            folder.host_paths.push_back(mounted_paths[i]);
        }
        folder.view = std::move(view);
        folder.of_mounted_files = true;
        folder.valid = true;
        record.found = std::move(found);
    } else if (dos_resolve_directory(drive, directory, folder.host_directory) &&
               stat(folder.host_directory.c_str(), &info) == 0) {
        folder.device = info.st_dev;
        folder.inode = info.st_ino;
        folder.view =
            std::make_shared<const DosView>(read_view(folder.host_directory, may_match_alias(wanted), &wanted));
        folder.valid = true;
        record.found = folder.view; // the record holds them as long as it needs them
    }
    return take_next(record);
}

} // namespace

int find_first_file(const char* pattern, unsigned mask, FindRecord& record)
{
    machine_charge(cost::DOS_CALL + cost::FIND_FILE);
    machine_dos_service();
    if (machine_break_pending)
        dos_notice_break();
    return search_first(pattern, mask, record);
}

std::vector<std::string> dos_found_names(const char* pattern, unsigned mask)
{
    std::vector<std::string> names;
    FindRecord record;
    for (int found = search_first(pattern, mask, record); found == 0; found = take_next(record))
        names.push_back(record.name);
    return names;
}

int find_next_file(FindRecord& record)
{
    machine_charge(cost::DOS_CALL + cost::FIND_FILE);
    if (machine_break_pending)
        dos_notice_break();
    return take_next(record);
}

std::vector<std::string> find_all_names(const FindRecord& record)
{
    FindRecord again = record;
    again.next = 0;
    std::vector<std::string> names;
    while (take_next(again) == 0)
        names.push_back(again.name);
    return names;
}
