#include "clients/agy/key_profile.h"

#include <cstdint>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "clients/agy/agy_config.h"
#include "clients/agy/paths.h"
#include "clients/predicates.h"
#include "clients/shared/gemini_settings_shape.h"
#include "config/atomic_write.h"
#include "config/path_probe.h"
#include "config/paths.h"
#include "database/dao/providers.h"
#include "format/live_document.h"
#include "format/live_error.h"
#include "platform/fs.h"
#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"

namespace quvix::clients::agy {

namespace fs = std::filesystem;

namespace {

// The value at a path of object members; null when a step is missing or not an object.
const Json* key_profile_value_at(const Json& root, const std::vector<const char*>& keys) {
    const Json* current = &root;
    for (const char* key : keys) {
        if (!current->is_object()) return nullptr;
        auto it = current->find(key);
        if (it == current->end()) return nullptr;
        current = &*it;
    }
    return current;
}

Result<void> key_profile_check_launch_values(const Json& settings) {
    const std::vector<const char*> pointers[] = {{"env", "GEMINI_API_KEY"},
                                                 {"env", "GOOGLE_GEMINI_BASE_URL"},
                                                 {"config", "model", "name"},
                                                 {"env", "GEMINI_MODEL"}};
    for (const auto& keys : pointers) {
        const Json* value = key_profile_value_at(settings, keys);
        if (!value || value->is_null()) continue;
        if (!value->is_string()) return AppError::config("Antigravity credentials, endpoint and model must be strings");
        if (core::text::has_control_character(value->get_ref<const std::string&>()))
            return AppError::config("Antigravity credentials, endpoint and model must be single-line values");
    }
    return ok();
}

bool key_profile_is_safe_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::uint64_t key_profile_fnv1a64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Characters a POSIX shell reads as part of one word without quoting.
bool key_profile_is_bare_shell_char(char c) {
    return key_profile_is_safe_name_char(c) || c == '.' || c == '/' || c == ':' || c == '=';
}

std::string key_profile_shell_quote(std::string_view word) {
    bool bare = !word.empty();
    for (char c : word) bare = bare && key_profile_is_bare_shell_char(c);
    if (bare) return std::string(word);
    return core::text::shell_single_quote(word);
}

// The profile's settings with the provider type and model set; a byte-order mark is dropped.
Result<std::string> key_profile_render_profile_settings(const fs::path& path, const std::optional<std::string>& current,
                                                        const std::optional<std::string>& model) {
    const std::string path_text = config::path_to_text(path);
    format::JsonPatch patch;
    patch.set.emplace_back(format::KeyPath{"modelProvider"}, Json("gemini"));
    if (model)
        patch.set.emplace_back(format::KeyPath{"model"}, Json(*model));
    else
        patch.remove.push_back(format::KeyPath{"model"});
    auto document = format::parse_json_document(path_text, current);
    if (!document) return format::live_error_to_app_error(document.error());
    if (auto applied = format::apply_json_patch_at_path(path_text, document->value, patch); !applied)
        return format::live_error_to_app_error(applied.error());
    document->format.bom = false;
    auto rendered = format::render_json_document(path_text, *document);
    if (!rendered) return format::live_error_to_app_error(rendered.error());
    return std::string(std::move(*rendered));
}

Result<void> key_profile_link_shared_config(const fs::path& profile_dir) {
    const fs::path target = agy::get_agy_shared_config_dir();
    const fs::path link = profile_dir / "config";
    std::error_code ec;
    fs::create_directories(target, ec);
    if (ec) return app_error_io(config::path_to_text(target), IoError::from_error_code(ec));
    auto status = platform::entry_status(link, ec);
    if (ec || !fs::exists(status)) return agy::create_directory_symlink(target, link);
    // A junction made where symbolic links are refused is a link too (the library's own view
    // of the entry calls it a folder on Windows).
    if (platform::is_directory_link(link)) {
        auto points_to = platform::read_directory_link(link);
        if (points_to && *points_to == target) return ok();
        TRY_VOID(remove_link_path(link));
        return agy::create_directory_symlink(target, link);
    }
    // The user's own folder (or a file) at the link's place is never removed.
    core::log::log_target("quvix_lib::agy_config")
        ->warn("agy key profile config is a real directory, leaving it as is: {}", config::path_to_text(link));
    return ok();
}

} // namespace

fs::path get_agy_key_profile_dir(std::string_view provider_id) {
    bool as_is = !provider_id.empty() && provider_id.size() <= 64 && provider_id != "." && provider_id != "..";
    for (char c : provider_id) as_is = as_is && (key_profile_is_safe_name_char(c) || c == '.');
    std::string name;
    if (as_is) {
        name = provider_id;
    } else {
        for (char c : provider_id)
            if (key_profile_is_safe_name_char(c) && name.size() < 32) name.push_back(c);
        name += fmt::format("-{:016x}", key_profile_fnv1a64(provider_id));
    }
    return agy::agy_account_dirs_root() / core::text::path_from_text(name);
}

Result<AgyLaunchProfile> validate_gemini_provider_env(const Provider& provider) {
    TRY_VOID(shared::validate_gemini_settings_json(provider.settingsConfig));
    Json settings = provider.settingsConfig;
    if (clients::is_official_provider(provider) && settings.is_object()) {
        auto env = settings.find("env");
        if (env != settings.end() && env->is_object()) {
            env->erase("GEMINI_API_KEY");
            env->erase("GOOGLE_GEMINI_BASE_URL");
        } else {
            settings["env"] = Json::object();
        }
    }
    TRY_VOID(key_profile_check_launch_values(settings));
    const Json* base_url = key_profile_value_at(settings, {"env", "GOOGLE_GEMINI_BASE_URL"});
    const Json* key = key_profile_value_at(settings, {"env", "GEMINI_API_KEY"});
    const bool has_url =
        base_url && base_url->is_string() && !core::text::is_blank(base_url->get_ref<const std::string&>());
    const bool has_key = key && key->is_string() && !core::text::is_blank(key->get_ref<const std::string&>());
    if (has_url && !has_key)
        return AppError::localized("gemini.validation.missing_api_key", "Gemini 配置缺少必需字段: GEMINI_API_KEY",
                                   "Gemini config missing required field: GEMINI_API_KEY");
    return write_agy_key_profile(provider.id, settings);
}

Result<AgyLaunchProfile> write_agy_key_profile(const std::string& provider_id, const Json& settings) {
    auto values = extract_agy_provider_values(settings);
    AgyLaunchProfile out;
    if (!values.api_key) {
        out.model = values.model;
        return out;
    }
    const fs::path profile_dir = get_agy_key_profile_dir(provider_id);
    const fs::path settings_path = profile_dir / "antigravity-cli" / "settings.json";
    std::optional<std::string> current;
    if (config::metadata_readable(settings_path)) current = TRY(config::read_utf8_file(settings_path));
    const std::string next = TRY(key_profile_render_profile_settings(settings_path, current, values.model));
    if (!current || *current != next) {
        std::error_code ec;
        fs::create_directories(settings_path.parent_path(), ec);
        if (ec) return app_error_io(config::path_to_text(settings_path.parent_path()), IoError::from_error_code(ec));
        TRY_VOID(config::write_file_atomic(settings_path, next));
    }
    TRY_VOID(key_profile_link_shared_config(profile_dir));
    out.env.emplace_back("GEMINI_API_KEY", values.api_key);
    out.env.emplace_back("GOOGLE_GEMINI_BASE_URL", values.base_url);
    out.gemini_dir = profile_dir;
    return out;
}

Result<void> create_directory_symlink(const fs::path& target, const fs::path& link) {
    auto created = platform::create_directory_link(target, link);
    if (created) return ok();
    if (auto junction = platform::create_directory_junction(target, link)) return std::move(*junction);
    return app_error_io(config::path_to_text(link), created.error());
}

Result<void> remove_link_path(const fs::path& path) {
    if (platform::remove_file(path)) return ok();
    // A directory link or junction goes as an empty directory; what it points to stays.
    std::error_code ec;
    if (fs::remove(path, ec) && !ec) return ok();
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return app_error_io(config::path_to_text(path), IoError::from_error_code(ec));
}

std::string agy_resume_command(const std::optional<fs::path>& key_profile, std::string_view conversation_id) {
    std::string out = "agy ";
    if (key_profile) out += key_profile_shell_quote("--gemini_dir=" + config::path_to_text(*key_profile)) + " ";
    out += "--conversation=";
    out += conversation_id;
    return out;
}

Result<std::optional<std::pair<Provider, std::string>>> match_antigravity_launch(database::DatabaseHandle& db,
                                                                                 std::string_view command) {
    auto providers = TRY(database::dao::query_providers_of_app(db, "agy"));
    for (auto& [id, provider] : providers) {
        const std::string prefix = agy_resume_command(get_agy_key_profile_dir(id), "");
        if (!command.starts_with(prefix)) continue;
        std::string_view rest = command.substr(prefix.size());
        bool plain = !rest.empty();
        for (char c : rest)
            plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
        if (plain) return std::optional(std::make_pair(std::move(provider), std::string(rest)));
    }
    return std::optional<std::pair<Provider, std::string>>();
}

} // namespace quvix::clients::agy
