#include "clients/claude_desktop/paths.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "config/atomic_write.h"
#include "config/json_value_file.h"
#include "config/paths.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "platform/desktop_clients.h"
#include "platform/known_folders.h"
#include "platform/platform_error.h"

namespace quvix::clients::claude_desktop {

namespace fs = std::filesystem;

namespace {

fs::path local_app_data_dir() {
    if (auto dir = platform::env_var_os(platform::local_app_data_variable())) return *dir;
    return platform::local_app_data_in_home(config::resolve_home_dir());
}

// The status read never fails on Claude Desktop's files: whatever cannot be read as a JSON
// object counts as an empty one.
Json read_object_or_empty(const fs::path& path) {
    auto value = read_claude_desktop_json_object(path);
    return value ? std::move(*value) : Json::object();
}

bool lists_own_entry(const Json& meta) {
    auto entries = meta.find("entries");
    if (entries == meta.end() || !entries->is_array()) return false;
    return std::any_of(entries->begin(), entries->end(), [](const Json& e) {
        if (!e.is_object()) return false;
        auto id = e.find("id");
        return id != e.end() && id->is_string() && id->get_ref<const std::string&>() == kClaudeDesktopEntryId;
    });
}

std::optional<std::string> string_member(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace

Result<Json> read_claude_desktop_json_object(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return Json::object();
    Json value = TRY(config::load_json_value_file(path));
    if (!value.is_object()) return Json::object();
    return value;
}

bool is_claude_desktop_dir_name(std::string_view name, bool third_party) {
    if (core::text::to_valid_utf8(name) != name) return false;
    return name.starts_with("Claude") && (name.find("-3p") != std::string_view::npos) == third_party;
}

fs::path resolve_claude_desktop_dir(const fs::path& local_app_data, bool third_party) {
    fs::path named = local_app_data / (third_party ? "Claude-3p" : "Claude");
    // There when its metadata can be read, links followed: a link to nothing is no install.
    std::error_code ec;
    const auto named_status = fs::status(named, ec);
    if (!ec && named_status.type() != fs::file_type::not_found) return named;
    ec.clear();

    std::vector<fs::path> candidates;
    fs::directory_iterator it(local_app_data, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind_ec;
        if (!it->is_directory(kind_ec)) continue;
        if (is_claude_desktop_dir_name(core::text::path_to_utf8(it->path().filename()), third_party))
            candidates.push_back(it->path());
    }
    if (candidates.empty()) return named;
    // Component by component, bytes compared: the lowest name wins.
    return *std::min_element(candidates.begin(), candidates.end());
}

ClaudeDesktopConfigPaths claude_desktop_config_paths_in(const fs::path& local_app_data) {
    fs::path dir_1p = resolve_claude_desktop_dir(local_app_data, false);
    fs::path dir_3p = resolve_claude_desktop_dir(local_app_data, true);
    fs::path library = dir_3p / "configLibrary";
    return ClaudeDesktopConfigPaths{
        dir_1p / "claude_desktop_config.json",
        dir_3p / "claude_desktop_config.json",
        library,
        library / core::text::path_from_text((std::string(kClaudeDesktopEntryId) + ".json")),
        library / "_meta.json",
    };
}

ClaudeDesktopConfigPaths claude_desktop_config_paths() { return claude_desktop_config_paths_in(local_app_data_dir()); }

Result<fs::path> get_claude_desktop_paths_result() {
    if (!platform::claude_desktop_supported()) return platform::not_supported("Claude Desktop");
    return claude_desktop_config_paths_in(local_app_data_dir()).config_library;
}

ClaudeDesktopStatus read_claude_desktop_status_at(const ClaudeDesktopConfigPaths& paths) {
    Json meta = read_object_or_empty(paths.meta_file);
    Json entry = read_object_or_empty(paths.entry_file);
    ClaudeDesktopStatus status;
    status.supported = true;
    status.applied_id = string_member(meta, "appliedId");
    status.configured = lists_own_entry(meta) || entry.contains("inferenceProvider");
    status.actual_base_url = string_member(entry, "inferenceGatewayBaseUrl");
    std::error_code ec;
    status.installed = status.configured || fs::is_directory(paths.config_1p.parent_path(), ec);
    status.profile_path = config::path_to_text(paths.entry_file);
    status.config_library_path = config::path_to_text(paths.config_library);
    return status;
}

Result<ClaudeDesktopStatus> read_claude_desktop_status() {
    // Nothing to find where Claude Desktop does not exist: unsupported, not installed, and
    // no path to show.
    if (!platform::claude_desktop_supported()) return ClaudeDesktopStatus{};
    return read_claude_desktop_status_at(claude_desktop_config_paths_in(local_app_data_dir()));
}

} // namespace quvix::clients::claude_desktop
