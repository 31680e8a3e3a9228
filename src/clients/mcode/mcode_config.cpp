#include "clients/mcode/mcode_config.h"

#include <chrono>
#include <system_error>
#include <variant>

#include "clients/mcode/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "format/yaml_document.h"
#include "network/url.h"
#include "platform/fs.h"

namespace quvix::clients::mcode {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMcodeSection = "custom_provider";
// MCode's words in what the YAML reader logs and refuses.
constexpr format::yaml::YamlDocumentLabel kMcodeConfigLabel{"quvix_lib::mcode_config", "MCode config"};
constexpr std::string_view kMcodeDefaultModelMessage =
    "Select another default model in MCode before removing this model or provider";

bool mcode_metadata_readable(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// The file's text; a missing file reads as empty text.
Result<std::string> mcode_read_text(const fs::path& path) {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (!ec && !exists) return std::string();
    auto text = config::read_utf8_file(path);
    if (!text) {
        // The message carries the system's own words for the failure; the path is mcode's one file.
        const ErrorCause& cause = text.error().cause();
        const std::string detail =
            std::holds_alternative<IoError>(cause) ? std::get<IoError>(cause).text() : text.error().display();
        return AppError::message("Cannot read MCode configuration: " + detail);
    }
    return std::move(*text);
}

// The value of a text (YAML tags are looked through by the reader).
Result<Json> mcode_value_of(std::string_view text) {
    auto value = format::yaml::read_yaml_value(text);
    if (!value) return AppError::config("Invalid MCode YAML configuration");
    if (value->is_null()) return Json::object();
    if (!value->is_object()) return AppError::config("MCode configuration must be a mapping");
    return std::move(*value);
}

bool mcode_valid_key(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool mcode_is_false(const Json& object, std::string_view key) {
    if (!object.is_object()) return false;
    auto found = object.find(key);
    return found != object.end() && found->is_boolean() && !found->get<bool>();
}

// Whether the change would leave one of mcode's default models pointing at a model of this
// provider that is gone or disabled.
bool mcode_breaks_default_model(const Json& root, const std::string& id, const std::optional<Json>& settings) {
    const std::string prefix = std::string(kMcodeSection) + ":" + id + "/";
    for (std::string_view key : {"defaultModel", "defaultLightModel"}) {
        auto found = root.find(key);
        if (found == root.end() || !found->is_string()) continue;
        const std::string& reference = found->get_ref<const std::string&>();
        if (!reference.starts_with(prefix)) continue;
        const std::string model = reference.substr(prefix.size());
        if (!settings || !settings->is_object() || mcode_is_false(*settings, "enabled")) return true;
        auto models = settings->find("models");
        if (models == settings->end() || !models->is_object()) return true;
        auto entry = models->find(model);
        if (entry == models->end() || !entry->is_object()) return true;
        if (mcode_is_false(*entry, "enabled")) return true;
    }
    return false;
}

// Removes `id`, moving the last member into its place (the order mcode's own writer leaves).
Json mcode_swap_remove(const Json& mapping, const std::string& id) {
    std::vector<std::pair<std::string, Json>> members;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) members.emplace_back(it.key(), it.value());
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].first != id) continue;
        if (i + 1 != members.size()) members[i] = std::move(members.back());
        members.pop_back();
        break;
    }
    Json out = Json::object();
    for (auto& [key, value] : members) out[key] = std::move(value);
    return out;
}

// The whole document emitted again, section by section; used only when the file's layout
// does not allow replacing the one section in place (a flow mapping at the root ...).
Result<std::string> mcode_render_whole(const Json& root) {
    std::string out;
    for (auto it = root.begin(); it != root.end(); ++it) {
        auto section = format::yaml::render_yaml_section(it.key(), it.value());
        if (!section) return AppError::config("Cannot serialize MCode configuration");
        out += *section;
    }
    return out;
}

Result<std::string> mcode_render(std::string_view text, const Json& root, const Json& providers) {
    Json updated = root;
    updated[std::string(kMcodeSection)] = providers;
    auto document = format::yaml::parse_yaml_document(text, kMcodeConfigLabel);
    if (document) {
        auto rendered = format::yaml::write_yaml_section(*document, kMcodeSection, providers);
        if (rendered) return std::move(*rendered);
    }
    return mcode_render_whole(updated);
}

// Holds the lock directory; removes it on every way out.
class McodeLockDir {
  public:
    explicit McodeLockDir(fs::path path) : m_path(std::move(path)) {}
    McodeLockDir(const McodeLockDir&) = delete;
    McodeLockDir& operator=(const McodeLockDir&) = delete;
    ~McodeLockDir() {
        std::error_code ec;
        fs::remove(m_path, ec);
    }

  private:
    fs::path m_path;
};

Result<void> mcode_take_lock(const fs::path& lock) {
    std::error_code ec;
    if (fs::create_directory(lock, ec)) return {};
    if (ec && ec != std::errc::file_exists) return app_error_io(lock, IoError::from_error_code(ec));
    const AppError busy = AppError::conflict("MCode configuration is busy; retry after MCode finishes saving");
    std::error_code time_ec;
    auto modified = fs::last_write_time(lock, time_ec);
    if (time_ec) return busy;
    auto now = fs::file_time_type::clock::now();
    if (modified > now || now - modified <= std::chrono::seconds(kMcodeLockStaleSeconds)) return busy;
    // Older than any live writer holds it: a crashed writer's leftover.
    std::error_code rm_ec;
    fs::remove(lock, rm_ec);
    if (rm_ec) return app_error_io(lock, IoError::from_error_code(rm_ec));
    std::error_code again_ec;
    if (!fs::create_directory(lock, again_ec))
        return app_error_io(lock, again_ec ? IoError::from_error_code(again_ec)
                                           : IoError::from_error_code(std::make_error_code(std::errc::file_exists)));
    return {};
}

Result<void> mcode_edit_locked(const fs::path& target, const std::string& id, const std::optional<Json>& settings,
                               bool add_only) {
    const std::string text = TRY(mcode_read_text(target));
    Json root = TRY(mcode_value_of(text));
    if (mcode_breaks_default_model(root, id, settings))
        return AppError::invalid_input(std::string(kMcodeDefaultModelMessage));

    Json providers = Json::object();
    if (auto found = root.find(kMcodeSection); found != root.end() && !found->is_null()) {
        if (!found->is_object()) return AppError::config("Invalid MCode custom_provider configuration");
        providers = *found;
    }
    auto existing = providers.find(id);
    if (existing != providers.end()) {
        if (add_only) return AppError::invalid_input("MCode provider key '" + id + "' already exists");
        if (existing->is_object()) {
            auto kind = existing->find("kind");
            if (kind != existing->end() && kind->is_string() && kind->get_ref<const std::string&>() != "custom")
                return AppError::invalid_input("MCode owns this account provider");
        }
    }
    // A change that changes nothing leaves the file as it is, its layout and comments included.
    if (settings) {
        if (settings->is_discarded()) return AppError::config("Invalid MCode provider");
        if (existing != providers.end() && format::jsonc::jsonc_values_equal(*existing, *settings)) return {};
        providers[id] = *settings; // an existing member keeps its place
    } else {
        if (existing == providers.end()) return {};
        providers = mcode_swap_remove(providers, id);
    }
    const std::string rendered = TRY(mcode_render(text, root, providers));
    return config::write_file_atomic(target, rendered);
}

} // namespace

Result<Json> read_mcode_config_file(const fs::path& path) {
    const std::string text = TRY(mcode_read_text(path));
    return mcode_value_of(text);
}

Result<Json> read_mcode_live_config() {
    Json root = TRY(read_mcode_config_file(mcode::get_mcode_config_yaml_path()));
    auto found = root.find(kMcodeSection);
    if (found == root.end() || found->is_null()) return Json::object();
    if (!found->is_object()) return AppError::config("Invalid MCode custom_provider configuration");
    return *found;
}

Result<bool> mcode_config_has_provider(const std::string& id) {
    Json root = TRY(read_mcode_config_file(mcode::get_mcode_config_yaml_path()));
    auto found = root.find(kMcodeSection);
    return found != root.end() && found->is_object() && found->contains(id);
}

Result<void> validate_mcode_provider_settings(const std::string& id, const Json& settings) {
    if (!mcode_valid_key(id))
        return AppError::invalid_input("MCode provider key must contain letters, digits, '-' or '_'");
    if (settings.is_object())
        if (auto api = settings.find("api"); api != settings.end()) {
            const bool known = api->is_string() && (*api == "anthropic-messages" || *api == "openai-completions" ||
                                                    *api == "openai-responses");
            if (!known) return AppError::invalid_input("Select a supported MCode API format");
        }
    auto text_at = [&](const char* pointer) -> std::string {
        if (!settings.is_object()) return {};
        const Json::json_pointer where(pointer);
        if (!settings.contains(where)) return {};
        const Json& value = settings.at(where);
        return value.is_string() ? value.get<std::string>() : std::string();
    };
    auto url = network::parse_url(text_at("/options/baseURL"));
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->has_host() || url->host.empty())
        return AppError::invalid_input("Enter a valid MCode endpoint URL");
    if (core::text::is_blank(text_at("/options/apiKey"))) return AppError::invalid_input("Enter an API key");
    const Json* models = nullptr;
    if (settings.is_object())
        if (auto found = settings.find("models"); found != settings.end() && found->is_object()) models = &*found;
    if (!models || models->empty()) return AppError::invalid_input("Add at least one MCode model");
    for (auto it = models->begin(); it != models->end(); ++it)
        if (core::text::is_blank(it.key())) return AppError::invalid_input("Add at least one MCode model");
    return {};
}

Result<void> edit_mcode_provider_entry(const fs::path& path, const std::string& id, const std::optional<Json>& settings,
                                       bool add_only) {
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec) return AppError::message("Cannot create MCode directory: " + ec.message());
    }
    fs::path target = path;
    if (fs::exists(path, ec)) {
        target = platform::canonical_path(path, ec);
        if (ec) return AppError::message(ec.message());
    }
    const fs::path lock =
        core::text::path_from_text(target.native() + fs::path::string_type(fs::path(".lock").native()));
    TRY_VOID(mcode_take_lock(lock));
    McodeLockDir held(lock);
    return mcode_edit_locked(target, id, settings, add_only);
}

Result<void> upsert_mcode_provider(const std::string& id, const Json& settings) {
    TRY_VOID(validate_mcode_provider_settings(id, settings));
    return edit_mcode_provider_entry(mcode::get_mcode_config_yaml_path(), id, settings, false);
}

Result<void> add_mcode_provider(const std::string& id, const Json& settings) {
    TRY_VOID(validate_mcode_provider_settings(id, settings));
    return edit_mcode_provider_entry(mcode::get_mcode_config_yaml_path(), id, settings, true);
}

Result<void> remove_mcode_provider(const std::string& id) {
    const fs::path path = mcode::get_mcode_config_yaml_path();
    if (!mcode_metadata_readable(path)) return {};
    return edit_mcode_provider_entry(path, id, std::nullopt, false);
}

} // namespace quvix::clients::mcode
