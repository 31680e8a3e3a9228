#include "clients/hermes/hermes_config.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

#include "clients/hermes/paths.h"
#include "clients/shared/guarded_rewrite.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "database/local_time.h"
#include "format/yaml_document.h"
#include "platform/fs.h"
#include "settings/accessors.h"

namespace quvix::clients::hermes {

namespace fs = std::filesystem;

namespace {

constexpr const char* kHermesLog = "quvix_lib::hermes_config";

std::mutex& hermes_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::atomic<bool> g_hermes_poisoned{false};

bool hermes_metadata_readable(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// The file's text, or empty when its metadata cannot be read.
Result<std::string> hermes_old_text(const fs::path& path) {
    if (!hermes_metadata_readable(path)) return std::string();
    return config::read_utf8_file(path);
}

fs::path hermes_next_backup_path(const fs::path& dir) {
    const std::string stem = "hermes_" + database::format_local_time(std::chrono::system_clock::now(), "%Y%m%d_%H%M%S");
    fs::path candidate = dir / core::text::path_from_text(stem + ".yaml");
    for (int counter = 1; hermes_metadata_readable(candidate) || platform::is_link(candidate); ++counter)
        candidate = dir / core::text::path_from_text(stem + "_" + std::to_string(counter) + ".yaml");
    return candidate;
}

Result<void> hermes_prune_backups(const fs::path& dir) {
    const std::size_t keep = std::max<std::uint32_t>(1, settings::get_backup_retain_count());
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(app_error_io(dir, IoError::from_error_code(ec)));
    struct Item {
        fs::path path;
        fs::file_time_type mtime;
    };
    std::vector<Item> items;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(app_error_io(dir, IoError::from_error_code(ec)));
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec)) continue;
        const fs::path ext = it->path().extension();
        if (ext != ".yml" && ext != ".yaml") continue;
        std::error_code time_ec;
        auto mtime = it->last_write_time(time_ec);
        items.push_back({it->path(), time_ec ? fs::file_time_type::min() : mtime});
    }
    if (items.size() <= keep) return {};
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.mtime < b.mtime; });
    for (std::size_t i = 0; i + keep < items.size(); ++i) {
        std::error_code rm_ec;
        fs::remove(items[i].path, rm_ec);
        if (rm_ec)
            core::log::live_logger(kHermesLog)
                ->warn("Failed to remove old Hermes config backup {}: {}", config::path_to_text(items[i].path),
                       rm_ec.message());
    }
    return {};
}

// The first float that JSON cannot represent, searched without recursion.
bool hermes_has_non_finite(const Json& value) {
    std::vector<const Json*> stack{&value};
    while (!stack.empty()) {
        const Json* v = stack.back();
        stack.pop_back();
        if (v->is_number_float() && !std::isfinite(v->get<double>())) return true;
        if (v->is_structured())
            for (const auto& item : *v) stack.push_back(&item);
    }
    return false;
}

} // namespace

Result<Json> convert_hermes_yaml_to_json(const Json& yaml_value) {
    if (hermes_has_non_finite(yaml_value))
        return std::unexpected(
            AppError::config("Failed to convert YAML to JSON: infinite or NaN numbers have no JSON form"));
    return yaml_value;
}

Result<Json> convert_json_to_hermes_yaml(const Json& json_value) { return json_value; }

fs::path hermes_backup_dir() { return config::resolve_app_config_dir() / "backups" / "hermes"; }

Result<format::yaml::YamlDocument> load_hermes_config_document() {
    const fs::path path = hermes::get_hermes_config_yaml_path();
    std::string text = TRY(hermes_old_text(path));
    return format::yaml::parse_yaml_document(text, kHermesConfigLabel);
}

Result<Json> load_hermes_config() {
    auto document = TRY(load_hermes_config_document());
    return std::move(document.loaded);
}

namespace {

// Puts `new_text` in place of `old_text`, backing the old text up first; the section name is
// for the log line.
Result<std::optional<std::string>> replace_hermes_config_text(const fs::path& path, const std::string& old_text,
                                                              const std::string& new_text, std::string_view name) {
    if (new_text == old_text) return std::optional<std::string>();

    std::optional<std::string> backup;
    if (!old_text.empty()) {
        const fs::path dir = hermes_backup_dir();
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return std::unexpected(app_error_io(dir, IoError::from_error_code(ec)));
        fs::path backup_path = hermes_next_backup_path(dir);
        TRY_VOID(config::write_file_atomic(backup_path, old_text));
        TRY_VOID(hermes_prune_backups(dir));
        backup = config::path_to_text(backup_path);
    }
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(app_error_io(path.parent_path(), IoError::from_error_code(ec)));
    TRY_VOID(config::write_file_atomic(path, new_text));
    core::log::live_logger(kHermesLog)
        ->debug("Hermes config section '{}' written to {}", name, config::path_to_text(path));
    return backup;
}

} // namespace

Result<std::optional<std::string>> write_hermes_config_section(std::string_view name, const Json& value) {
    const fs::path path = hermes::get_hermes_config_yaml_path();
    std::string old_text = TRY(hermes_old_text(path));
    auto document = TRY(format::yaml::parse_yaml_document(old_text, kHermesConfigLabel));
    std::string new_text = TRY(format::yaml::write_yaml_section(document, name, value));
    return replace_hermes_config_text(path, old_text, new_text, name);
}

Result<std::optional<std::string>> write_hermes_config_section_entry(std::string_view name, const std::string& key,
                                                                     const std::optional<Json>& value) {
    const fs::path path = hermes::get_hermes_config_yaml_path();
    std::string old_text = TRY(hermes_old_text(path));
    auto document = TRY(format::yaml::parse_yaml_document(old_text, kHermesConfigLabel));
    if (auto spliced = format::yaml::write_yaml_section_entry(document, name, key, value))
        return replace_hermes_config_text(path, old_text, *spliced, name);
    // A section laid out in a way the splice does not take is written again as a whole.
    Json section = Json::object();
    if (document.loaded.is_object())
        if (auto it = document.loaded.find(std::string(name)); it != document.loaded.end() && it->is_object())
            section = *it;
    // Nothing to take out writes nothing: a section the file does not have is not made empty.
    if (value)
        section[key] = *value;
    else if (!section.contains(key))
        return std::optional<std::string>();
    else
        section.erase(key);
    std::string new_text = TRY(format::yaml::write_yaml_section(document, name, section));
    return replace_hermes_config_text(path, old_text, new_text, name);
}

Result<std::optional<std::string>> remove_hermes_config_section(std::string_view name, bool drop_line_feed) {
    const fs::path path = hermes::get_hermes_config_yaml_path();
    std::string old_text = TRY(hermes_old_text(path));
    auto document = TRY(format::yaml::parse_yaml_document(old_text, kHermesConfigLabel));
    if (!document.loaded.is_object() || !document.loaded.contains(std::string(name)))
        return std::optional<std::string>();
    std::string new_text = TRY(format::yaml::remove_yaml_section(document, name, drop_line_feed));
    return replace_hermes_config_text(path, old_text, new_text, name);
}

Result<std::unique_lock<std::mutex>> lock_hermes_config() {
    std::unique_lock lock(hermes_mutex());
    if (g_hermes_poisoned.load()) return std::unexpected(AppError::lock("poisoned lock: another task failed inside"));
    return lock;
}

Result<std::optional<std::string>> write_hermes_config_section_locked(std::string_view name, const Json& value) {
    auto lock = TRY(lock_hermes_config());
    // A holder that fails midway leaves the file's state unknown to later writers.
    return shared::run_guarded_rewrite([&] { return write_hermes_config_section(name, value); },
                                       [] { g_hermes_poisoned.store(true); });
}

Result<void> with_hermes_config_locked(const std::function<Result<void>()>& work) {
    auto lock = TRY(lock_hermes_config());
    return shared::run_guarded_rewrite(work, [] { g_hermes_poisoned.store(true); });
}

} // namespace quvix::clients::hermes
