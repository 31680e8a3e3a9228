#include "clients/openclaw/openclaw_sections.h"

#include <filesystem>
#include <system_error>

#include "clients/openclaw/paths.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "format/jsonc_document.h"

namespace quvix::core::codec {

namespace {

using namespace quvix::clients::openclaw;

ReadResult<std::vector<std::string>> oc_sec_string_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<std::string> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto s = read_string(v[i]);
        if (!s) return std::unexpected(within(s.error(), v, i));
        out.push_back(std::move(*s));
    }
    return out;
}

Json oc_sec_with_extra(Json object, const OpenClawExtraKeys& extra) {
    for (const auto& [key, value] : extra)
        if (!object.contains(key)) object[key] = value;
    return object;
}

} // namespace

ReadResult<OpenClawDefaultModel> Codec<OpenClawDefaultModel>::read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct OpenClawDefaultModel"));
    OpenClawDefaultModel out;
    bool has_primary = false;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        if (it.key() == "primary") {
            auto s = read_string(*it);
            if (!s) return std::unexpected(within(s.error(), v, i));
            out.primary = std::move(*s);
            has_primary = true;
        } else if (it.key() == "fallbacks") {
            auto list = oc_sec_string_list(*it);
            if (!list) return std::unexpected(within(list.error(), v, i));
            out.fallbacks = std::move(*list);
        } else {
            out.extra.emplace_back(it.key(), *it);
        }
    }
    if (!has_primary) return std::unexpected(missing_field("primary"));
    return out;
}

Json Codec<OpenClawDefaultModel>::write(const OpenClawDefaultModel& r) {
    Json out = Json::object();
    out["primary"] = r.primary;
    if (!r.fallbacks.empty()) out["fallbacks"] = r.fallbacks;
    return oc_sec_with_extra(std::move(out), r.extra);
}

ReadResult<OpenClawModelCatalogEntry> Codec<OpenClawModelCatalogEntry>::read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct OpenClawModelCatalogEntry"));
    OpenClawModelCatalogEntry out;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        if (it.key() == "alias") {
            if (it->is_null()) continue;
            auto s = read_string(*it);
            if (!s) return std::unexpected(within(s.error(), v, i));
            out.alias = std::move(*s);
        } else {
            out.extra.emplace_back(it.key(), *it);
        }
    }
    return out;
}

Json Codec<OpenClawModelCatalogEntry>::write(const OpenClawModelCatalogEntry& r) {
    Json out = Json::object();
    if (r.alias) out["alias"] = *r.alias;
    return oc_sec_with_extra(std::move(out), r.extra);
}

ReadResult<OpenClawModelCatalog> Codec<OpenClawModelCatalog>::read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    OpenClawModelCatalog out;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        auto entry = Codec<OpenClawModelCatalogEntry>::read(*it);
        if (!entry) return std::unexpected(within(entry.error(), v, i));
        out.emplace_back(it.key(), std::move(*entry));
    }
    return out;
}

Json Codec<OpenClawModelCatalog>::write(const OpenClawModelCatalog& r) {
    Json out = Json::object();
    for (const auto& [key, entry] : r) out[key] = Codec<OpenClawModelCatalogEntry>::write(entry);
    return out;
}

ReadResult<OpenClawAgentsDefaults> Codec<OpenClawAgentsDefaults>::read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct OpenClawAgentsDefaults"));
    OpenClawAgentsDefaults out;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        if (it.key() == "model") {
            if (it->is_null()) continue;
            auto model = Codec<OpenClawDefaultModel>::read(*it);
            if (!model) return std::unexpected(within(model.error(), v, i));
            out.model = std::move(*model);
        } else if (it.key() == "models") {
            if (it->is_null()) continue;
            auto catalog = Codec<OpenClawModelCatalog>::read(*it);
            if (!catalog) return std::unexpected(within(catalog.error(), v, i));
            out.models = std::move(*catalog);
        } else {
            out.extra.emplace_back(it.key(), *it);
        }
    }
    return out;
}

Json Codec<OpenClawAgentsDefaults>::write(const OpenClawAgentsDefaults& r) {
    Json out = Json::object();
    if (r.model) out["model"] = Codec<OpenClawDefaultModel>::write(*r.model);
    if (r.models) out["models"] = Codec<OpenClawModelCatalog>::write(*r.models);
    return oc_sec_with_extra(std::move(out), r.extra);
}

ReadResult<OpenClawToolsConfig> Codec<OpenClawToolsConfig>::read(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct OpenClawToolsConfig"));
    OpenClawToolsConfig out;
    std::size_t i = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++i) {
        if (it.key() == "profile") {
            if (it->is_null()) continue;
            auto s = read_string(*it);
            if (!s) return std::unexpected(within(s.error(), v, i));
            out.profile = std::move(*s);
        } else if (it.key() == "allow" || it.key() == "deny") {
            auto list = oc_sec_string_list(*it);
            if (!list) return std::unexpected(within(list.error(), v, i));
            (it.key() == "allow" ? out.allow : out.deny) = std::move(*list);
        } else {
            out.extra.emplace_back(it.key(), *it);
        }
    }
    return out;
}

Json Codec<OpenClawToolsConfig>::write(const OpenClawToolsConfig& r) {
    Json out = Json::object();
    if (r.profile) out["profile"] = *r.profile;
    if (!r.allow.empty()) out["allow"] = r.allow;
    if (!r.deny.empty()) out["deny"] = r.deny;
    return oc_sec_with_extra(std::move(out), r.extra);
}

ReadResult<Json> read_openclaw_env_config(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "struct OpenClawEnvConfig"));
    return v;
}

} // namespace quvix::core::codec

namespace quvix::clients::openclaw {

namespace fs = std::filesystem;

namespace {

// The value under `path`, walking objects only; none when a level is not an object or lacks
// the key.
const Json* oc_sec_walk(const Json& root, std::initializer_list<const char*> path) {
    const Json* at = &root;
    for (const char* key : path) {
        if (!at->is_object()) return nullptr;
        auto found = at->find(key);
        if (found == at->end()) return nullptr;
        at = &*found;
    }
    return at;
}

template <class T, class Read>
Result<std::optional<T>> oc_sec_read(std::initializer_list<const char*> path, const char* prefix, Read read) {
    Json root = TRY(read_openclaw_config());
    const Json* section = oc_sec_walk(root, path);
    if (!section) return std::optional<T>();
    auto decoded = read(*section);
    if (!decoded) return AppError::config(std::string(prefix) + decoded.error().message);
    return std::optional<T>(std::move(*decoded));
}

// `object[key]`, made an object (inserted last when missing).
Json& oc_sec_child_object(Json& object, const char* key) {
    Json& child = object[key];
    ensure_json_object_value(child);
    return child;
}

// Removes `key` the way OpenClaw's own writer does: the last member takes its place.
void oc_sec_swap_remove(Json& object, const std::string& key) {
    if (!object.is_object() || !object.contains(key)) return;
    Json out = Json::object();
    const std::string last = (--object.end()).key();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == key) {
            if (key != last) out[last] = object[last];
        } else if (it.key() != last) {
            out[it.key()] = *it;
        }
    }
    object = std::move(out);
}

} // namespace

Result<OpenClawEnvConfig> get_openclaw_env() {
    auto env = TRY((oc_sec_read<Json>({"env"}, "Failed to parse env config: ", core::codec::read_openclaw_env_config)));
    return env ? std::move(*env) : Json::object();
}

Result<OpenClawWriteOutcome> set_openclaw_env(const OpenClawEnvConfig& env) {
    return write_openclaw_config("env", env);
}

Result<OpenClawToolsConfig> get_openclaw_tools() {
    auto tools = TRY((oc_sec_read<OpenClawToolsConfig>(
        {"tools"}, "Failed to parse tools config: ", core::codec::Codec<OpenClawToolsConfig>::read)));
    return tools ? std::move(*tools) : OpenClawToolsConfig{};
}

Result<OpenClawWriteOutcome> set_openclaw_tools(const OpenClawToolsConfig& tools) {
    return write_openclaw_config("tools", core::codec::Codec<OpenClawToolsConfig>::write(tools));
}

Result<std::optional<OpenClawDefaultModel>> read_openclaw_default_model() {
    return oc_sec_read<OpenClawDefaultModel>({"agents", "defaults", "model"}, "Failed to parse agents.defaults.model: ",
                                             core::codec::Codec<OpenClawDefaultModel>::read);
}

Result<OpenClawWriteOutcome> write_openclaw_default_model(const OpenClawDefaultModel& model) {
    Json root = TRY(read_openclaw_config());
    ensure_json_object_value(root);
    Json& agents = oc_sec_child_object(root, "agents");
    Json& defaults = oc_sec_child_object(agents, "defaults");
    defaults["model"] = core::codec::Codec<OpenClawDefaultModel>::write(model);
    return write_openclaw_config("agents", agents);
}

Result<std::optional<OpenClawModelCatalog>> get_openclaw_model_catalog() {
    return oc_sec_read<OpenClawModelCatalog>(
        {"agents", "defaults", "models"},
        "Failed to parse agents.defaults.models: ", core::codec::Codec<OpenClawModelCatalog>::read);
}

Result<OpenClawWriteOutcome> set_openclaw_model_catalog(const OpenClawModelCatalog& catalog) {
    Json root = TRY(read_openclaw_config());
    ensure_json_object_value(root);
    Json& agents = oc_sec_child_object(root, "agents");
    Json& defaults = oc_sec_child_object(agents, "defaults");
    defaults["models"] = core::codec::Codec<OpenClawModelCatalog>::write(catalog);
    return write_openclaw_config("agents", agents);
}

Result<std::optional<OpenClawAgentsDefaults>> get_openclaw_agents_defaults() {
    return oc_sec_read<OpenClawAgentsDefaults>(
        {"agents", "defaults"}, "Failed to parse agents.defaults: ", core::codec::Codec<OpenClawAgentsDefaults>::read);
}

Result<OpenClawWriteOutcome> set_openclaw_agents_defaults(const OpenClawAgentsDefaults& defaults) {
    Json root = TRY(read_openclaw_config());
    ensure_json_object_value(root);
    Json& agents = oc_sec_child_object(root, "agents");
    Json value = core::codec::Codec<OpenClawAgentsDefaults>::write(defaults);
    // `timeout` was replaced by `timeoutSeconds`; OpenClaw refuses a file that still has it.
    oc_sec_swap_remove(value, "timeout");
    agents["defaults"] = std::move(value);
    return write_openclaw_config("agents", agents);
}

Result<std::vector<OpenClawHealthWarning>> scan_openclaw_config_health() {
    const fs::path path = openclaw::get_openclaw_config_path();
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return std::vector<OpenClawHealthWarning>();
    std::string text = TRY(config::read_utf8_file(path));
    auto value = format::jsonc::read_json5_value(text);
    if (!value)
        return std::vector<OpenClawHealthWarning>{{"config_parse_failed",
                                                   "OpenClaw config could not be parsed as JSON5: " + value.error(),
                                                   config::path_to_text(path)}};
    return check_openclaw_config_health(*value);
}

} // namespace quvix::clients::openclaw
