#include "services/tools/windows_path.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "services/launch/merged_path.h"
#include "services/tools/tool_locate.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUserPathKey = "Environment";
constexpr std::string_view kMachinePathKey = R"(SYSTEM\CurrentControlSet\Control\Session Manager\Environment)";
constexpr std::string_view kPathValueName = "Path";

// One character upper-cased on its own, as an ordinal comparison ignoring case does: the
// one-to-one mapping, so a character whose full upper case is several ("ß" is "SS") stays as
// it is, but for the Greek letters with a subscript iota, whose single upper case is the title
// form.
void windows_path_upper_one(char32_t c, std::string& out) {
    std::string one;
    core::text::encode_utf8(c, one);
    std::string upper = core::text::to_upper(one);
    if (core::text::decode_utf8(upper).size() == 1) {
        out += upper;
        return;
    }
    const bool subscript_pair = (c >= 0x1F80 && c <= 0x1FA7) && (c & 0x0F) < 8;
    if (subscript_pair)
        c += 8;
    else if (c == 0x1FB3 || c == 0x1FC3 || c == 0x1FF3)
        c += 9;
    core::text::encode_utf8(c, out);
}

// The form two Path entries are compared in: trimmed, trailing backslashes dropped, upper case
// in every script character by character, as Windows itself matches folder names
// (C:\Users\Öz and c:\users\öz are one; C:\Straße and C:\STRASSE are two).
std::string windows_path_entry_key(std::string_view entry) {
    std::string_view text = core::text::trim_white_space(entry);
    while (text.ends_with('\\')) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : core::text::decode_utf8(text)) windows_path_upper_one(c, out);
    return out;
}

std::vector<std::string_view> windows_path_split_plain(std::string_view value) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= value.size()) {
        const auto end = value.find(';', start);
        out.push_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool windows_path_is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Two spellings of one folder: the same components, as the file system walks them (a doubled
// or trailing separator or a "." inside changes nothing; on Windows "/" separates as "\" does).
std::vector<fs::path> windows_path_components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p) {
        if (part.empty() || (part == "." && !out.empty())) continue;
        out.push_back(part);
    }
    return out;
}

bool windows_path_is_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The string value `name` of the key, empty when the key or the value is missing; an error
// for any other refusal.
std::expected<std::optional<platform::RegistryValue>, std::string>
windows_path_read_value(platform::Registry& registry, platform::RegistryHive hive, std::string_view key) {
    auto opened = registry.open(hive, key, platform::RegistryAccess::Read, false);
    if (!opened) {
        if (opened.error().code == 2) return std::nullopt;
        return std::unexpected(opened.error().text());
    }
    auto value = (*opened)->get_value(kPathValueName);
    if (!value) {
        if (value.error().code == 2) return std::nullopt;
        return std::unexpected(value.error().text());
    }
    if (!platform::is_string_type(value->type)) return std::nullopt;
    return std::optional<platform::RegistryValue>(std::move(*value));
}

// A stored Path as a process gets it: references expanded in a REG_EXPAND_SZ value.
std::string windows_path_stored_text(const platform::RegistryValue& value) {
    return value.type == platform::RegistryValueType::ExpandString ? launch::expand_env_references(value.data)
                                                                   : value.data;
}

} // namespace

std::vector<fs::path> node_install_dirs() {
    std::vector<fs::path> out;
    const auto add = [&out](const fs::path& dir) {
        for (const auto& known : out)
            if (known == dir) return;
        out.push_back(dir);
    };
    if (auto dir = platform::env_var_os("ProgramFiles"); dir && !dir->empty()) add(*dir / "nodejs");
    if (auto dir = platform::env_var_os("ProgramW6432"); dir && !dir->empty()) add(*dir / "nodejs");
    if (auto dir = platform::env_var_os("LOCALAPPDATA"); dir && !dir->empty()) add(*dir / "Programs" / "nodejs");
    return out;
}

std::vector<std::string> required_path_dirs(const std::vector<const clients::ToolFacts*>& tools,
                                            const std::optional<fs::path>& node_dir, std::string_view path_value) {
    std::vector<std::string> out;
    std::vector<std::vector<fs::path>> known;
    const auto add = [&out, &known](const fs::path& dir) {
        const std::string text = core::text::path_to_utf8(dir);
        if (text.empty()) return;
        auto parts = windows_path_components(dir);
        if (std::find(known.begin(), known.end(), parts) != known.end()) return;
        known.push_back(std::move(parts));
        out.push_back(text);
    };
    if (node_dir && windows_path_is_dir(*node_dir)) add(*node_dir);
    for (const auto& dir : node_install_dirs())
        if (windows_path_is_file(dir / "node.exe") && windows_path_is_file(dir / "npm.cmd")) add(dir);
    for (const auto* tool : tools)
        for (const auto& dir : tool_search_dirs(*tool, path_value))
            for (const auto& candidate : launcher_candidates(*tool, dir))
                if (windows_path_is_file(candidate)) {
                    add(dir);
                    break;
                }
    return out;
}

std::optional<std::string> user_path_with(std::string_view user_path, std::string_view machine_path,
                                          const std::vector<std::string>& required, std::string_view expanded) {
    std::vector<std::string> user_parts;
    for (const auto part : windows_path_split_plain(user_path))
        if (!core::text::is_blank(part)) user_parts.emplace_back(part);
    std::vector<std::string> known;
    for (const auto* value : {&machine_path, &user_path, &expanded})
        for (const auto part : windows_path_split_plain(*value))
            if (auto key = windows_path_entry_key(part); !key.empty()) known.push_back(std::move(key));
    bool changed = false;
    for (const auto& dir : required) {
        auto key = windows_path_entry_key(dir);
        if (key.empty() || std::find(known.begin(), known.end(), key) != known.end()) continue;
        user_parts.push_back(dir);
        known.push_back(std::move(key));
        changed = true;
    }
    if (!changed) return std::nullopt;
    std::string out;
    for (const auto& part : user_parts) out += (out.empty() ? "" : ";") + part;
    return out;
}

std::expected<void, std::string> write_user_path_entries(const std::vector<std::string>& required,
                                                         platform::Registry& registry,
                                                         const std::function<void()>& broadcast) {
    const auto failed = [](const std::string& error) {
        return std::unexpected(fmt::format("写入 Windows 用户 PATH 失败: {}", error));
    };
    auto user = windows_path_read_value(registry, platform::RegistryHive::CurrentUser, kUserPathKey);
    if (!user) return failed(user.error());
    auto machine = windows_path_read_value(registry, platform::RegistryHive::LocalMachine, kMachinePathKey);
    if (!machine) return failed(machine.error());
    // A folder already there through a reference (%USERPROFILE%\bin) counts as there.
    const std::string expanded = fmt::format("{};{}", *machine ? windows_path_stored_text(**machine) : "",
                                             *user ? windows_path_stored_text(**user) : "");
    const auto updated =
        user_path_with(*user ? (*user)->data : "", *machine ? (*machine)->data : "", required, expanded);
    if (!updated) return {};
    // The value keeps its type: entries such as %USERPROFILE%\bin expand only in REG_EXPAND_SZ.
    const auto type = *user ? (*user)->type : platform::RegistryValueType::ExpandString;
    auto key =
        registry.open(platform::RegistryHive::CurrentUser, kUserPathKey, platform::RegistryAccess::SetValue, true);
    if (!key) return failed(key.error().text());
    if (auto written = (*key)->set_value(kPathValueName, platform::RegistryValue{type, *updated}); !written)
        return failed(written.error().text());
    if (broadcast) broadcast();
    return {};
}

std::vector<std::string> split_windows_path_list(std::string_view value) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::expected<std::string, std::string> join_windows_path_list(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        // The joiner's own words, without the entry: the caller puts its step before them.
        if (part.find('"') != std::string::npos) return std::unexpected(std::string("path segment contains `\"`"));
        if (!out.empty()) out += ';';
        out += part.find(';') != std::string::npos ? "\"" + part + "\"" : part;
    }
    return out;
}

std::expected<std::string, std::string> merged_process_path(std::string_view registry_path,
                                                            std::string_view process_path) {
    std::vector<std::string> kept;
    std::vector<std::string> keys;
    for (const auto* value : {&registry_path, &process_path})
        for (auto& entry : split_windows_path_list(*value)) {
            auto key = core::text::ascii_lower(entry);
            if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
            keys.push_back(std::move(key));
            kept.push_back(std::move(entry));
        }
    auto joined = join_windows_path_list(kept);
    if (!joined) return std::unexpected(fmt::format("合并 Windows 系统 PATH 失败: {}", joined.error()));
    return joined;
}

} // namespace quvix::services::tools
