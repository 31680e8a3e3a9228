/*
 * Brings the providers found in OpenCode's live configuration file into the database. The listing
 * step reads the legacy `provider` section and the native `providers` section into one list with
 * one entry per id, dropping native entries that fail the shape checks. The import step then
 * checks the legacy entries, compares each remaining one with its stored row, and inserts, updates
 * or leaves it. A bad entry is logged and skipped so that the others still get through, while
 * failing to read the file or the stored ids ends the import. The live file is never written.
 */
#include "services/provider/opencode_import.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "client_paths/opencode.h"
#include "database/dao/providers.h"
#include "live/live_log.h"
#include "services/provider/live_settings.h"
#include "services/provider/switch.h"

namespace quvix::services::provider {

namespace {

// This is 2^53 - 1. Above it a double can no longer tell neighbouring integers apart, so larger
// values are not accepted as integers.
constexpr double kOpenCodeMaxSafeInteger = 9007199254740991.0;

std::shared_ptr<spdlog::logger> opencode_import_log() {
    return live::live_logger("quvix_lib::services::provider::live");
}

// Accepts a whole number however it was written: 4096 and 4096.0 both pass, 4096.5 does not. The
// integer branch compares after conversion to double, where 9007199254740993 becomes
// 9007199254740992, still above the limit and so refused.
bool oc_is_integer(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return std::fabs(v.get<double>()) <= kOpenCodeMaxSafeInteger;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kOpenCodeMaxSafeInteger;
}

// An empty array passes; a single element that is not a string fails the whole array.
bool oc_strings_array(const Json& v) {
    if (!v.is_array()) return false;
    for (const Json& e : v)
        if (!e.is_string()) return false;
    return true;
}

bool oc_strings_object(const Json& v) {
    if (!v.is_object()) return false;
    // Iterating a JSON object this way visits its values, so the keys need no test; an empty
    // object passes.
    for (const Json& e : v)
        if (!e.is_string()) return false;
    return true;
}

// Returns a pointer into `object`, valid only while that object lives unchanged. Null means the
// member is absent; a member holding JSON null gives a real pointer. The native checks therefore
// refuse an explicit null, while the legacy check below tests for it and lets it pass.
const Json* oc_member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool oc_compaction(const Json& v) {
    if (!v.is_object()) return false;
    // Unlike most members checked here, `type` is required: an empty `compaction` object is
    // refused.
    const Json* type = oc_member(v, "type");
    return type && type->is_string() && (*type == "native" || *type == "summary");
}

// Each known member is optional but must have the right shape when present. Members not named here
// are ignored, so an unknown setting does not make the entry invalid.
bool oc_provider_settings(const Json& v) {
    if (!v.is_object()) return false;
    // Either a number or the literal false passes; true and strings are refused.
    if (const Json* t = oc_member(v, "timeout"); t && !(t->is_number() || *t == false)) return false;
    if (const Json* t = oc_member(v, "chunkTimeout"); t && !t->is_number()) return false;
    if (const Json* c = oc_member(v, "compaction"); c && !oc_compaction(*c)) return false;
    if (const Json* t = oc_member(v, "transport"); t && !(*t == "websocket" || *t == "http")) return false;
    return true;
}

bool oc_model_settings(const Json& v) {
    if (!v.is_object()) return false;
    // Only `compaction` is looked at for a model; `timeout`, `chunkTimeout` and `transport` are
    // checked at provider level only.
    const Json* c = oc_member(v, "compaction");
    return !c || oc_compaction(*c);
}

bool oc_compatibility(const Json& v) {
    if (!v.is_object()) return false;
    if (const Json* f = oc_member(v, "reasoningField"); f && !f->is_string()) return false;
    for (const char* flag :
         {"requireReasoning", "requireFinishReason", "requireAssistantAfterTool", "supportsPromptCacheKey"})
        if (const Json* f = oc_member(v, flag); f && !f->is_boolean()) return false;
    // A value that is not a string equals neither name, so this comparison also covers the type
    // check.
    if (const Json* f = oc_member(v, "maxTokensField"); f && !(*f == "max_tokens" || *f == "max_completion_tokens"))
        return false;
    return true;
}

bool oc_capabilities(const Json& v) {
    if (!v.is_object()) return false;
    const Json* tools = oc_member(v, "tools");
    const Json* input = oc_member(v, "input");
    const Json* output = oc_member(v, "output");
    // All three members must be present here, so a `capabilities` object with only `tools` is
    // refused.
    return tools && tools->is_boolean() && input && oc_strings_array(*input) && output && oc_strings_array(*output);
}

bool oc_variants(const Json& v) {
    if (!v.is_array()) return false;
    for (const Json& variant : v) {
        if (!variant.is_object()) return false;
        // Each variant needs a string `id`; settings, headers and body are optional. Repeated ids
        // are not looked for.
        const Json* id = oc_member(variant, "id");
        if (!id || !id->is_string()) return false;
        if (const Json* s = oc_member(variant, "settings"); s && !oc_model_settings(*s)) return false;
        if (const Json* h = oc_member(variant, "headers"); h && !oc_strings_object(*h)) return false;
        if (const Json* b = oc_member(variant, "body"); b && !b->is_object()) return false;
    }
    return true;
}

bool oc_cost_object(const Json& v) {
    if (!v.is_object()) return false;
    const Json* input = oc_member(v, "input");
    const Json* output = oc_member(v, "output");
    // Both prices are required, as any JSON number: {"input": 1.5, "output": 6} passes, {"input":
    // 1.5} does not.
    if (!input || !input->is_number() || !output || !output->is_number()) return false;
    if (const Json* tier = oc_member(v, "tier")) {
        if (!tier->is_object()) return false;
        const Json* type = oc_member(*tier, "type");
        const Json* size = oc_member(*tier, "size");
        // A tier, once given, must be complete: its type is exactly "context" and its size a whole
        // number.
        if (!type || *type != "context" || !size || !oc_is_integer(*size)) return false;
    }
    if (const Json* cache = oc_member(v, "cache")) {
        if (!cache->is_object()) return false;
        for (const char* key : {"read", "write"})
            if (const Json* n = oc_member(*cache, key); n && !n->is_number()) return false;
    }
    return true;
}

bool oc_cost(const Json& v) {
    // The cost may be one object or an array of them; each array element meets the same rules, and
    // an empty array passes.
    if (!v.is_array()) return oc_cost_object(v);
    for (const Json& c : v)
        if (!oc_cost_object(c)) return false;
    return true;
}

bool oc_limit(const Json& v) {
    if (!v.is_object()) return false;
    // Each of the three limits may be missing, but one that is given must be a whole number.
    for (const char* key : {"context", "input", "output"})
        if (const Json* n = oc_member(v, key); n && !oc_is_integer(*n)) return false;
    return true;
}

using OcCheck = bool (*)(const Json&);

bool oc_string(const Json& v) { return v.is_string(); }
bool oc_boolean(const Json& v) { return v.is_boolean(); }
bool oc_object(const Json& v) { return v.is_object(); }

// Pairs a member name with the check its value must pass. The check runs only when the member is
// present, so a rule in these tables cannot make a member required.
struct OcRule {
    const char* member;
    OcCheck accepts;
};

// Table order is the order of checking, so it decides which member is reported when several are
// wrong. `models` has no rule here because its contents are walked separately with the model
// rules.
constexpr std::array<OcRule, 7> kOcProviderRules = {{{"name", oc_string},
                                                     {"package", oc_string},
                                                     {"canonical", oc_string},
                                                     {"env", oc_strings_array},
                                                     {"settings", oc_provider_settings},
                                                     {"headers", oc_strings_object},
                                                     {"body", oc_object}}};

// The same check functions serve both tables where the shapes agree; `settings` differs, as a
// model uses the shorter model check.
constexpr std::array<OcRule, 13> kOcModelRules = {{{"modelID", oc_string},
                                                   {"family", oc_string},
                                                   {"name", oc_string},
                                                   {"package", oc_string},
                                                   {"disabled", oc_boolean},
                                                   {"settings", oc_model_settings},
                                                   {"headers", oc_strings_object},
                                                   {"body", oc_object},
                                                   {"compatibility", oc_compatibility},
                                                   {"capabilities", oc_capabilities},
                                                   {"variants", oc_variants},
                                                   {"cost", oc_cost},
                                                   {"limit", oc_limit}}};

// The entry as the catalogue stores it: its live name when it has one.
std::optional<std::string> oc_live_name(const OpenCodeLiveEntry& live) {
    // No value means the caller picks the fallback: the stored name for an update, the id for a
    // new row. An empty string in the live file still counts as a name.
    if (!live.entry.is_object()) return std::nullopt;
    const Json* name = oc_member(live.entry, "name");
    if (name && name->is_string()) return name->get<std::string>();
    return std::nullopt;
}

// A legacy entry must read as OpenCode's typed provider record; the text of the first
// member that does not.
std::optional<std::string> oc_legacy_entry_error(const Json& entry) {
    if (!entry.is_object()) return "invalid type: expected a map";
    // For legacy entries an explicit null reads the same as a missing member.
    auto text_or_absent = [&](const Json& object, const char* key) -> bool {
        const Json* v = oc_member(object, key);
        return !v || v->is_null() || v->is_string();
    };
    if (!text_or_absent(entry, "npm")) return "invalid type for `npm`: expected a string";
    if (!text_or_absent(entry, "name")) return "invalid type for `name`: expected a string";
    if (const Json* options = oc_member(entry, "options"); options && !options->is_null()) {
        if (!options->is_object()) return "invalid type for `options`: expected a map";
        if (!text_or_absent(*options, "baseURL")) return "invalid type for `options.baseURL`: expected a string";
        if (!text_or_absent(*options, "apiKey")) return "invalid type for `options.apiKey`: expected a string";
        if (const Json* h = oc_member(*options, "headers"); h && !h->is_null() && !oc_strings_object(*h))
            return "invalid type for `options.headers`: expected a map of strings";
    }
    if (const Json* models = oc_member(entry, "models"); models && !models->is_null()) {
        if (!models->is_object()) return "invalid type for `models`: expected a map";
        // The map key is part of the message, so the log names the exact model that failed.
        for (auto it = models->begin(); it != models->end(); ++it) {
            if (!it->is_object()) return fmt::format("invalid type for `models.{}`: expected a map", it.key());
            if (!text_or_absent(*it, "name")) return fmt::format("invalid type for `models.{}.name`", it.key());
            if (const Json* limit = oc_member(*it, "limit"); limit && !limit->is_null()) {
                if (!limit->is_object()) return fmt::format("invalid type for `models.{}.limit`", it.key());
                // Limits must be whole and not negative: 8192 passes, 8192.5 and -1 are refused,
                // null counts as absent.
                for (const char* key : {"context", "output"})
                    if (const Json* n = oc_member(*limit, key);
                        n && !n->is_null() && !(oc_is_integer(*n) && n->get<double>() >= 0))
                        return fmt::format("invalid value for `models.{}.limit.{}`", it.key(), key);
            }
        }
    }
    return std::nullopt;
}

// Tells whether the stored row already carries the format of the section the entry came from. A
// native entry needs V2 in the row; a legacy one needs no format at all, which a row without meta
// also satisfies.
bool oc_same_format(const Provider& stored, bool native) {
    if (!stored.meta) return !native;
    if (native)
        return stored.meta->opencodeConfigFormat == std::optional<OpenCodeConfigFormat>(OpenCodeConfigFormat::V2);
    return !stored.meta->opencodeConfigFormat.has_value();
}

} // namespace

// Returns the path of the first member that fails, or no value when the entry is valid. An empty
// string is a third answer: the entry itself is not an object. Provider members are checked before
// models. For {"models": {"m1": {"limit": {"context": "8k"}}}} the provider rules find nothing,
// `oc_limit` refuses the text, and the result is "models.m1.limit".
std::optional<std::string> find_invalid_native_opencode_field(const Json& entry) {
    if (!entry.is_object()) return std::string();
    for (const auto& rule : kOcProviderRules)
        if (const Json* v = oc_member(entry, rule.member); v && !rule.accepts(*v)) return std::string(rule.member);
    const Json* models = oc_member(entry, "models");
    // A provider without `models` is valid; one whose `models` is not an object is not.
    if (!models) return std::nullopt;
    if (!models->is_object()) return std::string("models");
    for (auto it = models->begin(); it != models->end(); ++it) {
        if (!it->is_object()) return "models." + it.key();
        for (const auto& rule : kOcModelRules)
            if (const Json* v = oc_member(*it, rule.member); v && !rule.accepts(*v))
                return fmt::format("models.{}.{}", it.key(), rule.member);
    }
    return std::nullopt;
}

Result<std::vector<OpenCodeLiveEntry>> list_opencode_live_provider_entries() {
    auto path = TRY(client_paths::get_opencode_config_path());
    std::error_code ec;
    // With the error code overload a missing file is not an error, so `ec` is set only when the
    // path could not be examined, and that is reported instead of being taken for an empty
    // configuration.
    const bool exists = std::filesystem::exists(path, ec);
    if (ec) return app_error_io(path.string(), IoError::from_error_code(ec));
    // A missing file reads as OpenCode's default document, which holds no provider.
    if (!exists) return std::vector<OpenCodeLiveEntry>();
    Json root = TRY(read_opencode_config_value(path));

    std::vector<OpenCodeLiveEntry> entries;
    // Legacy entries are collected first and without a shape check; the import runs that check
    // itself. A section that is not an object is passed over as if it were absent.
    if (const Json* legacy = oc_member(root, "provider"); legacy && legacy->is_object())
        for (auto it = legacy->begin(); it != legacy->end(); ++it) entries.push_back({it.key(), *it, false});
    if (const Json* native = oc_member(root, "providers"); native && native->is_object()) {
        for (auto it = native->begin(); it != native->end(); ++it) {
            // The check comes before the search for a duplicate, so an invalid native entry does
            // not displace a legacy entry of the same id.
            if (auto invalid = find_invalid_native_opencode_field(*it)) {
                opencode_import_log()->warn("Invalid native OpenCode provider '{}' at {}, leaving its source untouched",
                                            it.key(), invalid->empty() ? std::string("<root>") : *invalid);
                continue;
            }
            // A valid native entry takes over the legacy one in its place, which keeps the order.
            // With legacy a, b and native b, c the list is a (legacy), b (native), c (native).
            auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == it.key(); });
            if (same != entries.end())
                *same = {it.key(), *it, true};
            else
                entries.push_back({it.key(), *it, true});
        }
    }
    return entries;
}

// Returns how many rows were added or changed; rows already up to date are not counted. With two
// new providers, one changed and four unchanged, the result is 3. Each row is saved on its own, so
// a failure on one leaves the earlier ones stored.
Result<std::size_t> import_opencode_live_providers(const store::AppState& state) {
    if (!state.db) return AppError::database("数据库未打开");
    auto entries = TRY(list_opencode_live_provider_entries());
    if (entries.empty()) return std::size_t{0};
    // Read once before the loop to choose between update and insert. The listing has already
    // merged ids found in both sections, so rows inserted below do not need adding to this set.
    auto stored_ids = TRY(database::dao::query_provider_ids_of_app(*state.db, "opencode"));

    std::size_t imported = 0;
    std::size_t updated = 0;
    auto log = opencode_import_log();
    for (const auto& live : entries) {
        // Native entries were already checked while listing, so only legacy ones are checked here.
        if (!live.native)
            if (auto error = oc_legacy_entry_error(live.entry)) {
                log->warn("Failed to parse provider '{}': {}", live.id, *error);
                continue;
            }
        const std::optional<std::string> live_name = oc_live_name(live);

        if (stored_ids.contains(live.id)) {
            auto stored = database::dao::query_provider_by_id(*state.db, live.id, "opencode");
            if (!stored) {
                log->warn("Failed to look up OpenCode provider '{}': {}", live.id, stored.error().display());
                continue;
            }
            // The id was in the set but the row has since gone. The entry is skipped, not inserted
            // again, so a provider deleted meanwhile does not come back in this run.
            if (!*stored) {
                log->warn("OpenCode provider '{}' disappeared while importing live config", live.id);
                continue;
            }
            // The update starts from the stored row, so the fields not set below keep their stored
            // values.
            Provider provider = std::move(**stored);
            const std::string name = live_name.value_or(provider.name);
            // Without this test each run would rewrite and count every known provider. All three
            // parts matter: an entry moved between the two sections can have the same JSON and
            // name and still need its format changed.
            if (provider.settingsConfig == live.entry && provider.name == name && oc_same_format(provider, live.native))
                continue;
            provider.settingsConfig = live.entry;
            provider.name = name;
            // The format is assigned in both cases, because an entry that is now legacy must lose
            // a V2 mark left from before.
            ensure_provider_meta(provider).opencodeConfigFormat =
                live.native ? std::optional<OpenCodeConfigFormat>(OpenCodeConfigFormat::V2) : std::nullopt;
            if (auto saved = database::dao::upsert_provider_row(*state.db, "opencode", provider,
                                                                database::dao::ReplaceEndpoints::No);
                !saved) {
                log->warn("Failed to update OpenCode provider '{}' from live config: {}", live.id,
                          saved.error().display());
                continue;
            }
            ++updated;
            log->info("Updated OpenCode provider '{}' from live config", live.id);
            continue;
        }

        Provider provider;
        provider.id = live.id;
        // A new row has no earlier name to keep, so the id stands in when the live entry has none.
        provider.name = live_name.value_or(live.id);
        provider.settingsConfig = live.entry;
        ProviderMeta& meta = ensure_provider_meta(provider);
        // Marks the new row as present in the live file, the flag that removing a provider from
        // the live configuration clears.
        meta.liveConfigManaged = true;
        if (live.native) meta.opencodeConfigFormat = OpenCodeConfigFormat::V2;
        if (auto saved = database::dao::upsert_provider_row(*state.db, "opencode", provider,
                                                            database::dao::ReplaceEndpoints::No);
            !saved) {
            log->warn("Failed to import OpenCode provider '{}': {}", live.id, saved.error().display());
            continue;
        }
        ++imported;
        log->info("Imported OpenCode provider '{}' from live config", live.id);
    }
    return imported + updated;
}

} // namespace quvix::services::provider
