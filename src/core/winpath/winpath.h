#pragma once
// Windows path logic as plain string functions, so it behaves the same (and is tested)
// on every OS. Paths are UTF-8 text. A path is read the way Windows reads it:
// an optional prefix (drive, UNC share, device or verbatim `\\?\` form), an optional root
// separator, then components separated by `\` or `/` — except in verbatim paths, where
// only `\` separates and `/` is an ordinary character.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quvix::core::winpath {

enum class PrefixKind {
    Verbatim,     // \\?\name
    VerbatimUnc,  // \\?\UNC\server\share
    VerbatimDisk, // \\?\C:
    DeviceNs,     // \\.\name
    Unc,          // \\server\share
    Disk,         // C:
};

struct Prefix {
    PrefixKind kind = PrefixKind::Disk;
    std::string text;   // exactly as written
    std::string server; // Unc / VerbatimUnc
    std::string share;  // Unc / VerbatimUnc
    std::string name;   // Verbatim / DeviceNs
    char drive = 0;     // Disk / VerbatimDisk, upper-case
    bool is_verbatim() const {
        return kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUnc || kind == PrefixKind::VerbatimDisk;
    }
    bool operator==(const Prefix&) const = default;
};

enum class ComponentKind { CurDir, ParentDir, Normal };

struct Component {
    ComponentKind kind = ComponentKind::Normal;
    std::string text;
    std::size_t offset = 0; // where it starts in the parsed text
    bool operator==(const Component&) const = default;
};

struct ParsedPath {
    std::optional<Prefix> prefix;
    bool has_root = false; // a separator right after the prefix (or at the start)
    std::vector<Component> components;
};

ParsedPath parse(std::string_view path);

// A prefix whose kind makes the path rooted even without a separator (everything but a
// bare drive): \\server\share is as absolute as \\server\share\.
bool has_root(const ParsedPath& parsed);
// Absolute as Windows understands it: a prefix and a root (C:x and \x are relative).
bool is_absolute(std::string_view path);

// `base` extended by `rel` the way Windows joins paths: an absolute `rel` or one with its
// own prefix replaces `base`; a rooted `rel` keeps only the prefix of `base`.
std::string join(std::string_view base, std::string_view rel);
// The path without its last component; none when only a prefix and/or root remain
// (or the path is empty).
std::optional<std::string> parent(std::string_view path);
// The last component when it is an ordinary name (not `.`, `..`, a prefix or a root).
std::optional<std::string> file_name(std::string_view path);

// True for paths on a WSL share: \\wsl$\… or \\wsl.localhost\… (also in the verbatim
// UNC form), the server name compared without ASCII case.
bool is_wsl_share_path(std::string_view path);

// Rebuilds the path from its components without touching the disk: the prefix as written,
// a single `\` as root, `.` dropped, `..` removing the previous name (kept when there is
// no name to remove).
std::string normalize_path_lexically(std::string_view path);

// A key under which two spellings of one Windows path compare equal: normalised,
// `/` separators, no trailing slash (a lone "/" stays), ASCII letters lower-cased.
std::string path_comparison_key(std::string_view path);

// Whether two paths are the same path component by component, as written: the prefix by
// its kind and parts (the drive letter in either case, a server, share or name exactly),
// the root, then every component exactly (case kept, `..` not resolved); `.` and empty
// components are skipped, so separators and a trailing slash do not matter.
bool same_path_components(std::string_view a, std::string_view b);

// Whether `candidate` is `base` itself or lies below it (by comparison keys).
bool path_is_same_or_inside(std::string_view base, std::string_view candidate);

// The home directory of the WSL user whose tree holds `path`: \\wsl$\Distro\home\<user>
// or \\wsl$\Distro\root; none for anything else.
std::optional<std::string> wsl_home_dir_of(std::string_view path);

// A verbatim drive path (\\?\C:\…) without its `\\?\` prefix, when the plain form names the
// same folder: every component an ordinary name without characters invalid in file names,
// no reserved device name (CON, NUL, COM1 …, also with an extension), no trailing space or
// dot, and the whole plain path shorter than the classic 260-character limit. Any other
// path comes back unchanged.
std::string simplify_verbatim_disk_path(std::string_view path);

// Without the verbatim prefix: `\\?\UNC\server\share` becomes `\\server\share`,
// `\\?\C:\x` becomes `C:\x`; any other text is returned as it is.
std::string strip_verbatim_prefix(std::string_view path);

} // namespace quvix::core::winpath
