// The text of XDG autostart entries. Portable: it is only text, tested everywhere.
#include <string_view>

#include "core/text/unicode.h"
#include "platform/autostart.h"

namespace quvix::platform::xdg_autostart {
namespace {

// One word of Exec, always quoted so that blanks and reserved characters stay literal;
// inside quotes ", `, $ and \ take a backslash, and % is doubled for the field codes.
std::string quote_word(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

// A string value of a desktop file escapes the backslash and control characters.
std::string escape_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

} // namespace

std::filesystem::path entry_path(const std::filesystem::path& config_dir, const AutostartEntry& entry) {
    return config_dir / "autostart" / core::text::path_from_text((entry.name + ".desktop"));
}

std::string exec_value(const AutostartEntry& entry) {
    std::string line = quote_word(entry.executable);
    for (const auto& a : entry.args) line += " " + quote_word(a);
    return escape_value(line);
}

std::string desktop_file(const AutostartEntry& entry) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=" +
           escape_value(entry.name) +
           "\n"
           "Exec=" +
           exec_value(entry) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool desktop_file_enabled(std::string_view text) {
    bool in_entry = false;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_entry = line == "[Desktop Entry]";
            continue;
        }
        if (!in_entry) continue;
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        if (key == "Hidden" && value == "true") return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
    }
    return true;
}

} // namespace quvix::platform::xdg_autostart
