/*
 * Splits Windows path text into a prefix, a root flag and components, and answers joins, parents,
 * normalisation and comparisons from that split without asking the file system. The prefix is read
 * first, because its kind decides which characters separate the rest. Loose comparison goes
 * through a key built from the normalised path, while the strict one compares the parsed parts as
 * written. The functions share no state, so each call parses its input anew.
 */
#include "core/winpath/winpath.h"

#include "core/error.h"
#include "core/text/ascii.h"

namespace quvix::core::winpath {
namespace {

bool is_any_sep(char c) { return c == '\\' || c == '/'; }

bool is_sep(char c, bool verbatim) { return verbatim ? c == '\\' : is_any_sep(c); }

bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (text::ascii_lower(a[i]) != text::ascii_lower(b[i])) return false;
    return true;
}

// Splits off the text up to the next separator: (component, rest after the separator).
std::pair<std::string_view, std::string_view> next_component(std::string_view path, bool verbatim) {
    for (std::size_t i = 0; i < path.size(); ++i)
        if (is_sep(path[i], verbatim)) return {path.substr(0, i), path.substr(i + 1)};
    return {path, {}};
}

bool starts_with_drive(std::string_view p) { return p.size() >= 2 && is_ascii_alpha(p[0]) && p[1] == ':'; }

// Verbatim paths only know a drive written exactly as "C:" or "C:\…".
bool is_exact_drive(std::string_view p) { return starts_with_drive(p) && (p.size() == 2 || p[2] == '\\'); }

// The order of the tests matters: the `\\?\` and `\\.\` forms also begin with two separators and
// would otherwise be read as a share on a server named `?` or `.`. The text kept in the result is
// the exact slice of the input, since parse uses its length to find where the rest begins.
std::optional<Prefix> parse_prefix(std::string_view p) {
    if (p.size() >= 2 && is_any_sep(p[0]) && is_any_sep(p[1])) {
        // A verbatim path must be spelled with backslashes: "//?/" means something else.
        if (p.starts_with("\\\\?\\")) {
            auto rest = p.substr(4);
            if (rest.starts_with("UNC\\")) {
                auto [server, after] = next_component(rest.substr(4), true);
                auto share = next_component(after, true).first;
                // 8 covers `\\?\UNC\`, and the extra 1 is the separator before the share:
                // `\\?\UNC\srv\data` gives 8 + 3 + 1 + 4 = 16. Without a share the prefix ends
                // after the server.
                std::size_t len = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
                return Prefix{PrefixKind::VerbatimUnc,
                              std::string(p.substr(0, len)),
                              std::string(server),
                              std::string(share),
                              {},
                              0};
            }
            // `\\?\C:x` fails this test and falls through to a plain verbatim prefix whose name is
            // `C:x`.
            if (is_exact_drive(rest))
                return Prefix{PrefixKind::VerbatimDisk,  std::string(p.substr(0, 6)), {}, {}, {},
                              text::ascii_upper(rest[0])};
            auto name = next_component(rest, true).first;
            return Prefix{
                PrefixKind::Verbatim, std::string(p.substr(0, 4 + name.size())), {}, {}, std::string(name), 0};
        }
        if (p.size() >= 4 && p[2] == '.' && is_any_sep(p[3])) {
            auto name = next_component(p.substr(4), false).first;
            return Prefix{
                PrefixKind::DeviceNs, std::string(p.substr(0, 4 + name.size())), {}, {}, std::string(name), 0};
        }
        auto [server, after] = next_component(p.substr(2), false);
        auto share = next_component(after, false).first;
        if (server.empty() || share.empty()) return std::nullopt; // "\\x" alone is a rooted relative path, not a share
        std::size_t len = 2 + server.size() + 1 + share.size();
        return Prefix{PrefixKind::Unc, std::string(p.substr(0, len)), std::string(server), std::string(share), {}, 0};
    }
    if (starts_with_drive(p))
        return Prefix{PrefixKind::Disk, std::string(p.substr(0, 2)), {}, {}, {}, text::ascii_upper(p[0])};
    return std::nullopt;
}

bool is_wsl_server(const std::optional<Prefix>& prefix) {
    if (!prefix || (prefix->kind != PrefixKind::Unc && prefix->kind != PrefixKind::VerbatimUnc)) return false;
    return equals_ignore_ascii_case(prefix->server, "wsl$") ||
           equals_ignore_ascii_case(prefix->server, "wsl.localhost");
}

// Whether a root separator is written when the path is rebuilt: the one that is there,
// or the implied one of a share or device (verbatim prefixes imply none).
bool writes_root(const ParsedPath& parsed) {
    if (parsed.has_root) return true;
    return parsed.prefix && (parsed.prefix->kind == PrefixKind::Unc || parsed.prefix->kind == PrefixKind::DeviceNs);
}

} // namespace

ParsedPath parse(std::string_view path) {
    ParsedPath out;
    out.prefix = parse_prefix(path);
    bool verbatim = out.prefix && out.prefix->is_verbatim();
    std::size_t pos = out.prefix ? out.prefix->text.size() : 0;
    // Just one separator is taken as the root. Further ones produce empty slices in the loop
    // below, which are skipped, so `C:\\a` and `C:\a` give the same components with different
    // offsets.
    if (pos < path.size() && is_sep(path[pos], verbatim)) {
        out.has_root = true;
        ++pos;
    }
    bool first = true;
    // pos may equal the size, as for `C:` or a path ending in a separator; that last round sees an
    // empty slice and leaves the loop.
    while (pos <= path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !is_sep(path[end], verbatim)) ++end;
        auto text = path.substr(pos, end - pos);
        if (!text.empty()) {
            if (text == "..") {
                out.components.push_back({ComponentKind::ParentDir, std::string(text), pos});
            } else if (text == ".") {
                // Outside verbatim paths "." only counts as the leading "./" of a relative path.
                if (verbatim || (first && !out.prefix && !out.has_root))
                    out.components.push_back({ComponentKind::CurDir, std::string(text), pos});
            } else {
                out.components.push_back({ComponentKind::Normal, std::string(text), pos});
            }
        }
        first = false;
        if (end >= path.size()) break;
        pos = end + 1;
    }
    return out;
}

bool has_root(const ParsedPath& parsed) {
    // Unlike the field of the same name, this also counts the root implied by a share, device or
    // verbatim prefix. `C:x` has neither, so it stays relative to the drive.
    return parsed.has_root || (parsed.prefix && parsed.prefix->kind != PrefixKind::Disk);
}

bool is_absolute(std::string_view path) {
    auto parsed = parse(path);
    return parsed.prefix && has_root(parsed);
}

std::string join(std::string_view base, std::string_view rel) {
    auto r = parse(rel);
    if (r.prefix) return std::string(rel); // C:x, \\server\share\x, \\?\… stand on their own
    auto b = parse(base);
    // With base `C:\a` and rel `\b` the result is `C:\b`: the base gives its prefix and loses its
    // folders.
    if (r.has_root) return (b.prefix ? b.prefix->text : std::string()) + std::string(rel);
    bool verbatim = b.prefix && b.prefix->is_verbatim();
    // `C:` joined with `x` must give `C:x`, which is relative to the drive; an added separator
    // would turn it into a path from the drive's root.
    bool bare_drive = b.prefix && b.prefix->kind == PrefixKind::Disk && base.size() == 2;
    bool need_sep = !base.empty() && !is_sep(base.back(), verbatim) && !bare_drive;
    std::string out(base);
    if (need_sep) out += '\\';
    out += rel;
    return out;
}

// Cuts the input where the second-last component ends, so the kept part stays as written and
// separators before the last name go too. `C:\a\b` is cut at 3 + 1 = 4, giving `C:\a`; `C:\a` is
// cut after prefix and root at 2 + 1 = 3, giving `C:\`. A single relative name gives an empty
// string, not none.
std::optional<std::string> parent(std::string_view path) {
    auto parsed = parse(path);
    if (parsed.components.empty()) return std::nullopt;
    std::size_t end = 0;
    if (parsed.components.size() >= 2) {
        const auto& prev = parsed.components[parsed.components.size() - 2];
        end = prev.offset + prev.text.size();
    } else {
        end = (parsed.prefix ? parsed.prefix->text.size() : 0) + (parsed.has_root ? 1 : 0);
    }
    return std::string(path.substr(0, end));
}

std::optional<std::string> file_name(std::string_view path) {
    auto parsed = parse(path);
    if (parsed.components.empty() || parsed.components.back().kind != ComponentKind::Normal) return std::nullopt;
    return parsed.components.back().text;
}

bool is_wsl_share_path(std::string_view path) { return is_wsl_server(parse_prefix(path)); }

// Works as a stack of names: `a\..\..\b` pushes `a`, removes it, keeps the second `..` and ends as
// `..\b`. Because links are not looked up, the result can name another place than the disk would
// when a removed name is a link.
std::string normalize_path_lexically(std::string_view path) {
    auto parsed = parse(path);
    std::vector<std::string> names;
    for (auto& c : parsed.components) {
        switch (c.kind) {
        case ComponentKind::CurDir:
            break;
        case ComponentKind::ParentDir:
            // A ".." that could not be resolved stays, and a later ".." must not eat it.
            if (!names.empty() && names.back() != "..")
                names.pop_back();
            else
                names.push_back("..");
            break;
        case ComponentKind::Normal:
            names.push_back(std::move(c.text));
            break;
        }
    }
    std::string out = parsed.prefix ? parsed.prefix->text : std::string();
    // A share gets its implied root written out, so `\\srv\share` and `\\srv\share\` both become
    // the latter.
    if (writes_root(parsed)) out += '\\';
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The first name gets no separator here: `C:\x` already has one from the root, and `C:x`
        // must not gain one.
        if (i > 0) out += '\\';
        out += names[i];
    }
    return out;
}

std::string path_comparison_key(std::string_view path) {
    auto key = path_display(normalize_path_lexically(path));
    // Runs after normalising, which splits on the separators the prefix allows; turning the
    // backslashes into slashes earlier would destroy the spelling of a verbatim prefix.
    for (auto& c : key) c = c == '\\' ? '/' : text::ascii_lower(c);
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

bool same_path_components(std::string_view a, std::string_view b) {
    const ParsedPath pa = parse(a);
    const ParsedPath pb = parse(b);
    if (pa.prefix.has_value() != pb.prefix.has_value()) return false;
    if (pa.prefix) {
        const Prefix& x = *pa.prefix;
        const Prefix& y = *pb.prefix;
        // Compares the parsed fields and leaves out the prefix text, which keeps its spelling:
        // `c:` and `C:` differ as text but both hold drive `C`. Fields that a kind does not use
        // are empty on both sides.
        if (x.kind != y.kind || x.drive != y.drive || x.server != y.server || x.share != y.share || x.name != y.name)
            return false;
    }
    // Calls the function, not the field, so a share with and without its trailing separator counts
    // as equally rooted, while `C:x` and `C:\x` differ.
    if (has_root(pa) != has_root(pb)) return false;
    // These pointers refer into pa and pb, which must outlive both lists.
    std::vector<const Component*> ca;
    std::vector<const Component*> cb;
    for (const auto& c : pa.components)
        if (c.kind != ComponentKind::CurDir) ca.push_back(&c);
    for (const auto& c : pb.components)
        if (c.kind != ComponentKind::CurDir) cb.push_back(&c);
    if (ca.size() != cb.size()) return false;
    for (std::size_t i = 0; i < ca.size(); ++i)
        if (ca[i]->kind != cb[i]->kind || ca[i]->text != cb[i]->text) return false;
    return true;
}

bool path_is_same_or_inside(std::string_view base, std::string_view candidate) {
    auto base_key = path_comparison_key(base);
    auto candidate_key = path_comparison_key(candidate);
    // The added slash makes the match end at a component boundary; without it `c:/workshop` would
    // count as lying inside `c:/work`.
    return candidate_key == base_key || candidate_key.starts_with(base_key + "/");
}

std::optional<std::string> wsl_home_dir_of(std::string_view path) {
    // Normalising first means the folder reached after `..` decides: `home\one\..\two\x` belongs
    // to `two`. A `..` that survives would climb above the share, so it gives none below.
    auto parsed = parse(normalize_path_lexically(path));
    if (!is_wsl_server(parsed.prefix)) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& c : parsed.components) {
        if (c.kind == ComponentKind::ParentDir) return std::nullopt;
        if (c.kind == ComponentKind::Normal) names.push_back(c.text);
    }
    std::size_t keep = 0;
    // The names are compared with their case, unlike the server. `\\wsl$\Distro\home\dev\src`
    // keeps two names and gives `\\wsl$\Distro\home\dev`; `home` alone names no user and gives
    // none.
    if (names.size() >= 2 && names[0] == "home" && !names[1].empty())
        keep = 2;
    else if (!names.empty() && names[0] == "root")
        keep = 1;
    else
        return std::nullopt;
    std::string out = parsed.prefix->text;
    for (std::size_t i = 0; i < keep; ++i) out += '\\' + names[i];
    return out;
}

namespace {

bool is_reserved_device_name(std::string_view name) {
    // The device names apply to the part before the first dot, ignoring trailing spaces.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    std::string upper;
    for (char c : name) upper.push_back(text::ascii_upper(c));
    static constexpr std::string_view plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (auto n : plain)
        if (upper == n) return true;
    // The length test keeps `COM10` and `COM` out; `com1.log` was cut to `COM1` above and is
    // caught.
    if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
        upper[3] <= '9')
        return true;
    return false;
}

// Holds for names that mean the same with and without the verbatim prefix. Windows drops a
// trailing dot or space from an ordinary path, so such a name would reach another file once the
// prefix is gone. The loop reads unsigned bytes, so UTF-8 bytes from 0x80 up do not look like
// control characters.
bool is_plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.back() == ' ' || name.back() == '.') return false;
    for (unsigned char c : name)
        if (c < 32 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return !is_reserved_device_name(name);
}

} // namespace

std::string strip_verbatim_prefix(std::string_view path) {
    // The UNC form is tested first, because it also begins with `\\?\` and the second test would
    // leave `UNC\server\share`. This is a change of text alone, without the checks
    // simplify_verbatim_disk_path makes.
    if (path.starts_with(R"(\\?\UNC\)")) return R"(\\)" + std::string(path.substr(8));
    if (path.starts_with(R"(\\?\)")) return std::string(path.substr(4));
    return std::string(path);
}

std::string simplify_verbatim_disk_path(std::string_view path) {
    ParsedPath parsed = parse(path);
    if (!parsed.prefix || parsed.prefix->kind != PrefixKind::VerbatimDisk || !parsed.has_root) return std::string(path);
    std::string plain;
    plain.push_back(parsed.prefix->text[4]); // the drive letter as written
    plain += ":\\";
    for (std::size_t i = 0; i < parsed.components.size(); ++i) {
        const auto& c = parsed.components[i];
        // One unsuitable component returns the whole input, never a partly rebuilt path. This also
        // covers a `/` inside a name, which is no separator in a verbatim path.
        if (c.kind != ComponentKind::Normal || !is_plain_name(c.text)) return std::string(path);
        if (i) plain += '\\';
        plain += c.text;
    }
    constexpr std::size_t kMaxPlainPath = 260; // MAX_PATH, terminating NUL included
    // 259 bytes still pass and 260 do not. The size counts UTF-8 bytes, which are never fewer than
    // the UTF-16 units Windows counts, so a non-ASCII path can only keep its prefix earlier than
    // needed.
    if (plain.size() + 1 > kMaxPlainPath) return std::string(path);
    return plain;
}

} // namespace quvix::core::winpath
