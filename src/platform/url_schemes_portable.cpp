// The portable parts of the scheme registration: the desktop entry's text, the edit of
// mimeapps.list, and the Windows classes over any registry.
#include "platform/url_schemes.h"

#include <algorithm>

#include "platform/autostart.h"

namespace quvix::platform {
namespace xdg_url_schemes {
namespace {

// Drops a carriage return at the end too, so a line of a CRLF file compares equal to the bare
// text. The result is a view into the caller's text and must not outlive it.
std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string mime_type_of(std::string_view scheme) { return "x-scheme-handler/" + std::string(scheme); }

} // namespace

std::string desktop_file(const UrlSchemeHandler& handler) {
    AutostartEntry entry{handler.name, handler.executable, {}};
    // The field code stays outside what exec_value built, because the launcher replaces it with
    // the link.
    std::string exec = xdg_autostart::exec_value(entry) + " %u";
    std::string types;
    // Each type ends in ";", the last one too: the schemes a and b give
    // "x-scheme-handler/a;x-scheme-handler/b;".
    for (const auto& scheme : handler.schemes) types += mime_type_of(scheme) + ";";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           handler.name +
           "\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" +
           types + "\n";
}

// Works in two passes: the first sorts the schemes into those with a default and those missing
// one, the second finds where new lines go. `taken` is appended to, never cleared, and can gain
// schemes even when the result is none.
std::optional<std::string> mimeapps_with_defaults(std::string_view mimeapps, const UrlSchemeHandler& handler,
                                                  std::vector<std::string>& taken) {
    const std::string ours = handler.name + ".desktop";
    // Which schemes already have a default, and where the section of defaults ends.
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < mimeapps.size();) {
        std::size_t nl = mimeapps.find('\n', start);
        if (nl == std::string_view::npos) nl = mimeapps.size();
        // Stored untrimmed, so existing lines go back out as they came in; only the comparisons
        // below trim. A final newline adds no empty line: "a\nb\n" gives two.
        lines.emplace_back(mimeapps.substr(start, nl - start));
        start = nl + 1;
    }
    std::optional<std::size_t> section_end;
    bool in_defaults = false;
    std::vector<std::string> missing;
    for (const auto& scheme : handler.schemes) {
        bool has_default = false;
        // The scan restarts at the top for every scheme, so the section state must restart with
        // it.
        in_defaults = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = trim_line(lines[i]);
            if (line.starts_with('[')) {
                in_defaults = line == "[Default Applications]";
                continue;
            }
            if (!in_defaults) continue;
            const auto eq = line.find('=');
            if (eq == std::string_view::npos || trim_line(line.substr(0, eq)) != mime_type_of(scheme)) continue;
            // A default of any program counts, which is what leaves the user's choice alone; only
            // our own is also reported as taken.
            has_default = true;
            const std::string_view value = trim_line(line.substr(eq + 1));
            if (value == ours || value == ours + ";") taken.push_back(scheme);
        }
        if (!has_default) missing.push_back(scheme);
    }
    if (missing.empty()) return std::nullopt;
    in_defaults = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim_line(lines[i]);
        if (line.starts_with('[')) {
            // Ends at the header after the first defaults section, so additions land in that
            // section even if the file has a second one.
            if (in_defaults) break;
            in_defaults = line == "[Default Applications]";
            // The header alone already fixes a place, so an empty section gets its entries
            // directly below it.
            if (in_defaults) section_end = i + 1;
            continue;
        }
        // Blank lines don't move the end. With the header at 0, an entry at 1, a blank at 2 and
        // the next header at 3, it is 2, and the blank still separates the sections.
        if (in_defaults && !line.empty()) section_end = i + 1;
    }
    std::vector<std::string> added;
    for (const auto& scheme : missing) {
        added.push_back(mime_type_of(scheme) + "=" + ours);
        taken.push_back(scheme);
    }
    if (section_end) {
        lines.insert(lines.begin() + static_cast<long>(*section_end), added.begin(), added.end());
    } else {
        // A blank line between the sections, as the list's other writers leave one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.emplace_back("[Default Applications]");
        lines.insert(lines.end(), added.begin(), added.end());
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || !mimeapps.empty()) out += '\n';
    }
    // Only empty input gets here without a final newline, since the loop ends every line of a
    // non-empty file with one.
    if (!out.ends_with('\n')) out += '\n';
    return out;
}

} // namespace xdg_url_schemes

namespace url_scheme_classes {

// The quotes keep a path with blanks in one piece. register_schemes compares this text exactly, so
// a change of its form makes commands registered earlier look like another program's.
std::string open_command(const UrlSchemeHandler& handler) { return "\"" + handler.executable + "\" \"%1\""; }

// The first registry error ends the call; schemes written before it stay registered, though the
// caller gets only the error.
std::expected<std::vector<std::string>, IoError> register_schemes(Registry& registry, const UrlSchemeHandler& handler) {
    std::vector<std::string> taken;
    const std::string command = open_command(handler);
    for (const auto& scheme : handler.schemes) {
        const std::string base = "Software\\Classes\\" + scheme;
        // A command of another program stays: that program handles these links.
        if (auto existing = registry.open(RegistryHive::CurrentUser, base + "\\shell\\open\\command",
                                          RegistryAccess::Read, false)) {
            auto value = (*existing)->get_value("");
            // A missing key or an unreadable command counts as free, and our own command is simply
            // written again.
            if (value && value->data != command) continue;
        }
        auto key = registry.open(RegistryHive::CurrentUser, base, RegistryAccess::AllAccess, true);
        if (!key) return std::unexpected(key.error());
        if (auto set = (*key)->set_value("", RegistryValue::string("URL:" + handler.name)); !set)
            return std::unexpected(set.error());
        // Windows recognises a URL scheme by the presence of this value, not by its data.
        if (auto set = (*key)->set_value("URL Protocol", RegistryValue::string("")); !set)
            return std::unexpected(set.error());
        auto open =
            registry.open(RegistryHive::CurrentUser, base + "\\shell\\open\\command", RegistryAccess::AllAccess, true);
        if (!open) return std::unexpected(open.error());
        if (auto set = (*open)->set_value("", RegistryValue::string(command)); !set)
            return std::unexpected(set.error());
        // Listed only once every write for the scheme has succeeded.
        taken.push_back(scheme);
    }
    return taken;
}

} // namespace url_scheme_classes
} // namespace quvix::platform
