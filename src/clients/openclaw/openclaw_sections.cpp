/*
 * Reads and replaces single sections of OpenClaw's configuration as typed records, and scans the
 * file for problems. Getters walk to the section, decode it and put a prefix naming it before any
 * decode error. The setters for env and tools hand their value straight to
 * `write_openclaw_config`, while those under `agents` first read the current configuration, change
 * one branch and write the whole `agents` section, so that its other keys are kept.
 */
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

// Every section record keeps the keys it does not name in `extra`, written back after its own.
const RecordCodec<OpenClawDefaultModel>& oc_sec_default_model_codec() {
    static const RecordCodec<OpenClawDefaultModel> codec = [] {
        using R = OpenClawDefaultModel;
        RecordCodec<R> c("OpenClawDefaultModel");
        // `primary` must be present. `fallbacks` may be missing and is dropped on writing when
        // empty, so `"fallbacks": []` does not come back.
        c.required("primary", &R::primary).defaulted("fallbacks", &R::fallbacks, {}, Omit::IfEmpty).extras(&R::extra);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenClawModelCatalogEntry>& oc_sec_catalog_entry_codec() {
    static const RecordCodec<OpenClawModelCatalogEntry> codec = [] {
        using R = OpenClawModelCatalogEntry;
        RecordCodec<R> c("OpenClawModelCatalogEntry");
        c.optional("alias", &R::alias, Omit::IfNone).extras(&R::extra);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenClawAgentsDefaults>& oc_sec_agents_defaults_codec() {
    static const RecordCodec<OpenClawAgentsDefaults> codec = [] {
        using R = OpenClawAgentsDefaults;
        RecordCodec<R> c("OpenClawAgentsDefaults");
        // Both are optionals, so an empty catalogue differs from none: `"models": {}` is written
        // back as `{}`, and a missing key stays missing.
        c.optional("model", &R::model, Omit::IfNone).optional("models", &R::models, Omit::IfNone).extras(&R::extra);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenClawToolsConfig>& oc_sec_tools_codec() {
    static const RecordCodec<OpenClawToolsConfig> codec = [] {
        using R = OpenClawToolsConfig;
        RecordCodec<R> c("OpenClawToolsConfig");
        // Absent and empty lists read alike and are both left out on writing, so a caller cannot
        // tell `"allow": []` from no `allow` at all.
        c.optional("profile", &R::profile, Omit::IfNone)
            .defaulted("allow", &R::allow, {}, Omit::IfEmpty)
            .defaulted("deny", &R::deny, {}, Omit::IfEmpty)
            .extras(&R::extra);
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<OpenClawDefaultModel> Codec<OpenClawDefaultModel>::read(const Json& v) {
    return oc_sec_default_model_codec().read(v);
}
Json Codec<OpenClawDefaultModel>::write(const OpenClawDefaultModel& r) { return oc_sec_default_model_codec().write(r); }

ReadResult<OpenClawModelCatalogEntry> Codec<OpenClawModelCatalogEntry>::read(const Json& v) {
    return oc_sec_catalog_entry_codec().read(v);
}
Json Codec<OpenClawModelCatalogEntry>::write(const OpenClawModelCatalogEntry& r) {
    return oc_sec_catalog_entry_codec().write(r);
}

// The catalogue keeps the file's order of its models.
ReadResult<OpenClawModelCatalog> Codec<OpenClawModelCatalog>::read(const Json& v) {
    auto read = Codec<OrderedMap<OpenClawModelCatalogEntry>>::read(v);
    if (!read) return std::unexpected(std::move(read).error());
    // The catalogue type is the entry list itself; the `OrderedMap` wrapper is used for its codec
    // and dropped here.
    return std::move(read->entries);
}

Json Codec<OpenClawModelCatalog>::write(const OpenClawModelCatalog& r) {
    return Codec<OrderedMap<OpenClawModelCatalogEntry>>::write(OrderedMap<OpenClawModelCatalogEntry>{r});
}

ReadResult<OpenClawAgentsDefaults> Codec<OpenClawAgentsDefaults>::read(const Json& v) {
    return oc_sec_agents_defaults_codec().read(v);
}
Json Codec<OpenClawAgentsDefaults>::write(const OpenClawAgentsDefaults& r) {
    return oc_sec_agents_defaults_codec().write(r);
}

ReadResult<OpenClawToolsConfig> Codec<OpenClawToolsConfig>::read(const Json& v) { return oc_sec_tools_codec().read(v); }
Json Codec<OpenClawToolsConfig>::write(const OpenClawToolsConfig& r) { return oc_sec_tools_codec().write(r); }

// Returns the object unchanged, its values unchecked; null, a string or an array is a type error.
// An absent section never gets this far, because `oc_sec_read` returns before calling the reader.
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
    // Only the levels walked through must be objects; the value at the end may be of any type,
    // null included. The pointer leads into `root`, which must outlive its use.
    return at;
}

template <class T, class Read>
Result<std::optional<T>> oc_sec_read(std::initializer_list<const char*> path, const char* prefix, Read read) {
    Json root = TRY(read_openclaw_config());
    const Json* section = oc_sec_walk(root, path);
    // Absence is not an error, but a section that is there and does not decode is. With `"env":
    // null` the walk finds a value, so the reader runs and rejects it.
    if (!section) return std::optional<T>();
    auto decoded = read(*section);
    if (!decoded) return AppError::config(std::string(prefix) + decoded.error().message);
    return std::optional<T>(std::move(*decoded));
}

// `object[key]`, made an object (inserted last when missing).
Json& oc_sec_child_object(Json& object, const char* key) {
    // The result refers into `object`; adding further keys to `object` while it is in use may
    // leave the reference dangling.
    Json& child = object[key];
    ensure_json_object_value(child);
    return child;
}

// Removes `key` the way OpenClaw's own writer does: the last member takes its place.
void oc_sec_swap_remove(Json& object, const std::string& key) {
    if (!object.is_object() || !object.contains(key)) return;
    Json out = Json::object();
    const std::string last = (--object.end()).key();
    // With a, timeout, b, c the loop writes a, then c in the place of `timeout`, then b, and skips
    // c at its own position. When `key` is itself the last member, it is simply not copied.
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
    // A missing section reads as an empty object, so callers need no separate case for it.
    return env ? std::move(*env) : Json::object();
}

Result<OpenClawWriteOutcome> set_openclaw_env(const OpenClawEnvConfig& env) {
    // Nothing is merged with the stored section here; a caller that wants to keep existing
    // variables must include them in `env`.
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
    // Missing levels are created, so the first save needs no existing `agents` section. Given
    // `agents` with `list` and a `defaults` of `model` and `models`, only `model` is replaced;
    // `list` and `models` are handed back as read.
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
    // The catalogue is replaced as a whole, so an entry left out of `catalog` is not carried over,
    // while the `model` beside it stays.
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
    // `defaults` replaces the branch instead of being merged into it. A `timeout` it was read with
    // sits in `extra`, since the codec does not name that key, and encoding puts it back into
    // `value`.
    Json value = core::codec::Codec<OpenClawAgentsDefaults>::write(defaults);
    // `timeout` was replaced by `timeoutSeconds`; OpenClaw refuses a file that still has it.
    oc_sec_swap_remove(value, "timeout");
    agents["defaults"] = std::move(value);
    return write_openclaw_config("agents", agents);
}

Result<std::vector<OpenClawHealthWarning>> scan_openclaw_config_health() {
    const fs::path path = openclaw::get_openclaw_config_path();
    std::error_code ec;
    // This overload reports failures through the error code instead of throwing; the decision
    // below rests on the file type.
    const auto status = fs::status(path, ec);
    // Only a file that is not there has nothing to report; one whose state cannot be read (a
    // link loop, a folder that may not be examined) fails the read below with its path.
    if (status.type() == fs::file_type::not_found) return std::vector<OpenClawHealthWarning>();
    std::string text = TRY(config::read_utf8_file(path));
    auto value = format::jsonc::read_json5_value(text);
    // Text that cannot be parsed is a finding, not a failure: the call succeeds with one warning
    // holding a code, the parser's message and the path. The further checks need a parsed value
    // and are not run.
    if (!value)
        return std::vector<OpenClawHealthWarning>{{"config_parse_failed",
                                                   "OpenClaw config could not be parsed as JSON5: " + value.error(),
                                                   config::path_to_text(path)}};
    return check_openclaw_config_health(*value);
}

} // namespace quvix::clients::openclaw
