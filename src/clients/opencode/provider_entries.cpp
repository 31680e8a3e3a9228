/*
 * Reads, checks and edits the provider entries of OpenCode's configuration, which come in two
 * formats: legacy ones under "provider" and native V2 ones under "providers". The first half holds
 * the codecs that turn legacy entries into records and back. The second half holds a table of
 * checks for native entries, and the validity they decide steers the rest: listing, extracting and
 * removing all let a valid native entry win over a legacy one with the same id, and fall back to
 * the legacy one when the native is invalid. Both writers change the document inside
 * edit_opencode_config.
 */
#include "clients/opencode/provider_entries.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "clients/opencode/config_document.h"
#include "clients/opencode/paths.h"
#include "core/log/live_log.h"

namespace quvix::core::codec {

namespace {

using namespace quvix::clients::opencode;

// Each codec is built once, on first use, and shared afterwards; the language makes that
// initialisation thread-safe.
const RecordCodec<OpenCodeModelLimit>& oc_rec_limit_codec() {
    static const RecordCodec<OpenCodeModelLimit> codec = [] {
        using R = OpenCodeModelLimit;
        RecordCodec<R> c("OpenCodeModelLimit");
        c.optional("context", &R::context, Omit::IfNone).optional("output", &R::output, Omit::IfNone);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenCodeProviderOptions>& oc_rec_options_codec() {
    static const RecordCodec<OpenCodeProviderOptions> codec = [] {
        using R = OpenCodeProviderOptions;
        RecordCodec<R> c("OpenCodeProviderOptions");
        c.optional("baseURL", &R::baseURL, Omit::IfNone)
            .optional("apiKey", &R::apiKey, Omit::IfNone)
            .optional("headers", &R::headers, Omit::IfNone)
            .extras(&R::extra);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenCodeModel>& oc_rec_model_codec() {
    static const RecordCodec<OpenCodeModel> codec = [] {
        using R = OpenCodeModel;
        RecordCodec<R> c("OpenCodeModel");
        // A model without a name reads as the empty one and is written back without it; null
        // is no name and is refused.
        c.defaulted("name", &R::name, std::string(), Omit::IfEmpty)
            .optional("limit", &R::limit, Omit::IfNone)
            // The model's own options: an object of free values, or null for none.
            .custom(
                "options", Presence::Optional,
                [](R& r, const Json& v) -> std::optional<ReadError> {
                    // Returning nothing means no error: null is accepted and leaves the options
                    // unset, whereas any other value that is not an object is refused.
                    if (v.is_null()) return std::nullopt;
                    if (!v.is_object()) return invalid_type(v, "a map");
                    r.options = v;
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> {
                    if (!r.options) return std::nullopt;
                    return *r.options;
                },
                [](R& r) { r.options.reset(); })
            .extras(&R::extra);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenCodeProviderConfig>& oc_rec_provider_codec() {
    static const RecordCodec<OpenCodeProviderConfig> codec = [] {
        using R = OpenCodeProviderConfig;
        RecordCodec<R> c("OpenCodeProviderConfig");
        // Package, name and options are registered never to be omitted, unlike the model's name
        // above, which is left out when empty.
        c.defaulted("npm", &R::npm, std::string(), Omit::Never)
            .optional("name", &R::name, Omit::Never)
            .defaulted("options", &R::options, OpenCodeProviderOptions{}, Omit::Never)
            // Models stay in the file's order.
            .custom(
                "models", Presence::Defaulted,
                [](R& r, const Json& v) -> std::optional<ReadError> {
                    // The ordered map does the reading, and its error is passed on unchanged, so
                    // one unreadable model fails the whole provider entry.
                    auto models = Codec<OrderedMap<OpenCodeModel>>::read(v);
                    if (!models) return std::move(models).error();
                    r.models = std::move(models->entries);
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> {
                    return Codec<OrderedMap<OpenCodeModel>>::write(OrderedMap<OpenCodeModel>{r.models});
                },
                [](R& r) { r.models.clear(); });
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<OpenCodeModelLimit> Codec<OpenCodeModelLimit>::read(const Json& v) { return oc_rec_limit_codec().read(v); }
Json Codec<OpenCodeModelLimit>::write(const OpenCodeModelLimit& r) { return oc_rec_limit_codec().write(r); }
ReadResult<OpenCodeProviderOptions> Codec<OpenCodeProviderOptions>::read(const Json& v) {
    return oc_rec_options_codec().read(v);
}
Json Codec<OpenCodeProviderOptions>::write(const OpenCodeProviderOptions& r) { return oc_rec_options_codec().write(r); }
ReadResult<OpenCodeModel> Codec<OpenCodeModel>::read(const Json& v) { return oc_rec_model_codec().read(v); }
Json Codec<OpenCodeModel>::write(const OpenCodeModel& r) { return oc_rec_model_codec().write(r); }
ReadResult<OpenCodeProviderConfig> Codec<OpenCodeProviderConfig>::read(const Json& v) {
    return oc_rec_provider_codec().read(v);
}
Json Codec<OpenCodeProviderConfig>::write(const OpenCodeProviderConfig& r) { return oc_rec_provider_codec().write(r); }

} // namespace quvix::core::codec

namespace quvix::clients::opencode {

namespace {

std::shared_ptr<spdlog::logger> oc_entries_log() { return core::log::live_logger("quvix_lib::opencode_config"); }

// This is 2^53 - 1, the largest integer up to which a double holds each whole number exactly and
// apart from its neighbours.
constexpr double kOpenCodeMaxSafeInteger = 9007199254740991.0;

// Accepts whole numbers however they are written: 4096 and 4096.0 pass, 4096.5 fails because
// truncation changes it. 9007199254740992 is one past the bound and is refused, as is anything
// that is not a number.
bool oc_is_integer(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return std::fabs(v.get<double>()) <= kOpenCodeMaxSafeInteger;
    if (!v.is_number_float()) return false;
    double d = v.get<double>();
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kOpenCodeMaxSafeInteger;
}

// An empty array passes, since there is no element to refuse.
bool oc_strings_array(const Json& v) {
    if (!v.is_array()) return false;
    for (const Json& e : v)
        if (!e.is_string()) return false;
    return true;
}

// Iterating over an object visits its values, so the keys are not examined here.
bool oc_strings_object(const Json& v) {
    if (!v.is_object()) return false;
    for (const Json& e : v)
        if (!e.is_string()) return false;
    return true;
}

// The pointer refers into the object and is valid only while that object lives and is not changed.
// Null means the member is absent; a member whose value is JSON null still gives a pointer, so the
// checks below refuse it where another type is required.
const Json* oc_member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool oc_compaction(const Json& v) {
    if (!v.is_object()) return false;
    const Json* type = oc_member(v, "type");
    return type && type->is_string() && (*type == "native" || *type == "summary");
}

bool oc_provider_settings(const Json& v) {
    if (!v.is_object()) return false;
    // A timeout is a number or the literal false; true is refused. The chunk timeout on the next
    // line has no such exception and must be a number.
    if (const Json* t = oc_member(v, "timeout"); t && !(t->is_number() || *t == false)) return false;
    if (const Json* t = oc_member(v, "chunkTimeout"); t && !t->is_number()) return false;
    if (const Json* c = oc_member(v, "compaction"); c && !oc_compaction(*c)) return false;
    if (const Json* t = oc_member(v, "transport"); t && !(*t == "websocket" || *t == "http")) return false;
    return true;
}

// Looks at compaction alone; the timeout and transport rules of the provider's settings are not
// applied to a model or a variant.
bool oc_model_settings(const Json& v) {
    if (!v.is_object()) return false;
    const Json* c = oc_member(v, "compaction");
    return !c || oc_compaction(*c);
}

bool oc_compatibility(const Json& v) {
    if (!v.is_object()) return false;
    // Each member here is optional, so an empty object is valid; a member that is present must
    // have the right type.
    if (const Json* f = oc_member(v, "reasoningField"); f && !f->is_string()) return false;
    for (const char* flag :
         {"requireReasoning", "requireFinishReason", "requireAssistantAfterTool", "supportsPromptCacheKey"})
        if (const Json* f = oc_member(v, flag); f && !f->is_boolean()) return false;
    if (const Json* f = oc_member(v, "maxTokensField"); f && !(*f == "max_tokens" || *f == "max_completion_tokens"))
        return false;
    return true;
}

// Unlike most of these checks, this one has required members: leaving out any of the three makes
// the capabilities invalid, though the two lists may be empty.
bool oc_capabilities(const Json& v) {
    if (!v.is_object()) return false;
    const Json* tools = oc_member(v, "tools");
    const Json* input = oc_member(v, "input");
    const Json* output = oc_member(v, "output");
    return tools && tools->is_boolean() && input && oc_strings_array(*input) && output && oc_strings_array(*output);
}

// A variant must have a string id, while its settings, headers and body are checked only when
// present. Ids are not compared with one another, so duplicates pass.
bool oc_variants(const Json& v) {
    if (!v.is_array()) return false;
    for (const Json& variant : v) {
        if (!variant.is_object()) return false;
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
    if (!input || !input->is_number() || !output || !output->is_number()) return false;
    // A tier is optional, but once given it needs both its type and an integer size. A size of
    // 200000 passes and "200000" does not, being a string.
    if (const Json* tier = oc_member(v, "tier")) {
        if (!tier->is_object()) return false;
        const Json* type = oc_member(*tier, "type");
        const Json* size = oc_member(*tier, "size");
        if (!type || *type != "context" || !size || !oc_is_integer(*size)) return false;
    }
    if (const Json* cache = oc_member(v, "cache")) {
        if (!cache->is_object()) return false;
        for (const char* key : {"read", "write"})
            if (const Json* n = oc_member(*cache, key); n && !n->is_number()) return false;
    }
    return true;
}

// The cost is either one object or an array of them. One bad element refuses the whole array; an
// empty array passes.
bool oc_cost(const Json& v) {
    if (!v.is_array()) return oc_cost_object(v);
    for (const Json& c : v)
        if (!oc_cost_object(c)) return false;
    return true;
}

bool oc_limit(const Json& v) {
    if (!v.is_object()) return false;
    for (const char* key : {"context", "input", "output"})
        if (const Json* n = oc_member(v, key); n && !oc_is_integer(*n)) return false;
    return true;
}

using OcCheck = bool (*)(const Json&);

bool oc_string(const Json& v) { return v.is_string(); }
bool oc_boolean(const Json& v) { return v.is_boolean(); }
bool oc_object(const Json& v) { return v.is_object(); }

// Pairs a member's name with the check its value must pass. A rule is applied only when the member
// is present, so the tables cannot make a member required.
struct OcRule {
    const char* member;
    OcCheck accepts;
};

// The order decides which field is reported when several are wrong, since the search stops at the
// first failure. Members not listed are ignored, and "models" is handled apart because it needs a
// path of its own.
constexpr std::array<OcRule, 7> kOcProviderRules = {{{"name", oc_string},
                                                     {"package", oc_string},
                                                     {"canonical", oc_string},
                                                     {"env", oc_strings_array},
                                                     {"settings", oc_provider_settings},
                                                     {"headers", oc_strings_object},
                                                     {"body", oc_object}}};

// Applied to each model in turn. A new model field needs a line here and the array size raised to
// match, or its value goes unchecked.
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

} // namespace

// Nothing means the entry is valid, an empty string means the entry itself is not an object, and
// other text is the path of the first bad field. For a model "m1" whose limit has a context of
// 1.5, oc_limit refuses the fraction and the result is "models.m1.limit". Callers must test for
// the empty string before showing the path.
std::optional<std::string> find_invalid_native_opencode_field(const Json& entry) {
    if (!entry.is_object()) return std::string();
    for (const auto& rule : kOcProviderRules)
        if (const Json* v = oc_member(entry, rule.member); v && !rule.accepts(*v)) return std::string(rule.member);
    const Json* models = oc_member(entry, "models");
    // An entry without models is valid; one whose models are present but not an object is not.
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

// Merges both sections into one list with one entry per id. Given legacy "a" and "b" and valid
// native "b" and "c", the result is legacy "a", native "b", native "c". A section that is missing
// or not an object adds nothing and is no error.
Result<std::vector<OpenCodeLiveEntry>> list_opencode_live_provider_entries() {
    Json root = TRY(read_opencode_config_value());
    std::vector<OpenCodeLiveEntry> entries;
    // Legacy entries are taken without a check, so a caller that needs them well formed must parse
    // them itself.
    if (const Json* legacy = oc_member(root, "provider"); legacy && legacy->is_object())
        for (auto it = legacy->begin(); it != legacy->end(); ++it) entries.push_back({it.key(), *it, false});
    if (const Json* native = oc_member(root, "providers"); native && native->is_object()) {
        for (auto it = native->begin(); it != native->end(); ++it) {
            // An invalid native entry is skipped before the search for a namesake, so a legacy
            // entry with the same id stays in the list.
            if (auto invalid = find_invalid_native_opencode_field(*it)) {
                oc_entries_log()->warn("Invalid native OpenCode provider '{}' at {}, leaving its source untouched",
                                       it.key(), invalid->empty() ? std::string("<root>") : *invalid);
                continue;
            }
            auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == it.key(); });
            // The native entry takes over the legacy one's place, which keeps the order of the
            // list and prevents the id from appearing twice.
            if (same != entries.end())
                *same = {it.key(), *it, true};
            else
                entries.push_back({it.key(), *it, true});
        }
    }
    return entries;
}

// Meant for the legacy shape; on failure only the codec's message is kept, which can quote the
// refused value.
std::expected<OpenCodeProviderConfig, std::string> read_opencode_provider_config(const Json& entry) {
    auto config = core::codec::Codec<OpenCodeProviderConfig>::read(entry);
    if (!config) return std::unexpected(std::move(config).error().message);
    return std::move(*config);
}

// A given hint settles the matter without looking at the entry. Otherwise legacy keys are tested
// first, so an entry with both "npm" and "headers" is legacy, and one with none of the listed
// keys, such as a bare name, is legacy too.
bool is_opencode_v2_provider_entry(const Json& entry, std::optional<OpenCodeConfigFormat> hint) {
    if (hint) return *hint == OpenCodeConfigFormat::V2;
    if (!entry.is_object()) return false;
    for (const char* key : {"npm", "options", "api"})
        if (entry.contains(key)) return false;
    for (const char* key : {"package", "settings", "headers", "body", "canonical"})
        if (entry.contains(key)) return true;
    return false;
}

bool is_valid_native_opencode_provider(const Json& entry) { return !find_invalid_native_opencode_field(entry); }

// Puts the finding into a localized error naming the provider, with a separate text for the empty
// path, which has no field to name.
Result<void> validate_native_opencode_provider(const std::string& id, const Json& entry) {
    auto invalid = find_invalid_native_opencode_field(entry);
    if (!invalid) return {};
    if (invalid->empty())
        return AppError::localized("provider.opencode.native_not_object",
                                   fmt::format("OpenCode 原生供应商「{}」必须是 JSON 对象", id),
                                   fmt::format("Native OpenCode provider '{}' must be a JSON object", id));
    return AppError::localized(
        "provider.opencode.native_invalid_field",
        fmt::format("OpenCode 原生供应商「{}」的字段 {} 不符合 OpenCode V2 配置格式", id, *invalid),
        fmt::format("Native OpenCode provider '{}' has an invalid field: {}", id, *invalid));
}

// Stored settings may be a single provider entry or a whole configuration document. A single entry
// is returned as it is; from a document the entry with this id is taken, and the section it was
// found in, not the hint, then decides its format.
Result<OpenCodeFragment> extract_opencode_provider_fragment(const std::string& id, const Json& settings,
                                                            std::optional<OpenCodeConfigFormat> hint) {
    // These three keys mark a whole document; any one of them is enough.
    const bool whole = settings.is_object() && (settings.contains("$schema") || settings.contains("provider") ||
                                                settings.contains("providers"));
    if (!whole) return OpenCodeFragment{settings, is_opencode_v2_provider_entry(settings, hint)};
    oc_entries_log()->warn("OpenCode provider '{}' has full config structure in settings_config, attempting to "
                           "extract fragment",
                           id);
    const Json* native = nullptr;
    const Json* legacy = nullptr;
    if (const Json* p = oc_member(settings, "providers"); p && p->is_object()) native = oc_member(*p, id.c_str());
    if (const Json* p = oc_member(settings, "provider"); p && p->is_object()) legacy = oc_member(*p, id.c_str());
    // When just one section has the id, its entry is returned without a validity check, so a
    // native fragment from here may still be refused on writing.
    if (native && !legacy) return OpenCodeFragment{*native, true};
    if (legacy && !native) return OpenCodeFragment{*legacy, false};
    // With both present the choice follows the listing: the native entry if it is valid, else the
    // legacy one.
    if (native && legacy) {
        if (is_valid_native_opencode_provider(*native)) return OpenCodeFragment{*native, true};
        return OpenCodeFragment{*legacy, false};
    }
    if (settings.contains("provider") || settings.contains("providers"))
        return AppError::localized("provider.opencode.fragment_missing",
                                   fmt::format("OpenCode 配置中没有供应商「{}」", id),
                                   fmt::format("OpenCode config does not contain provider '{}'", id));
    // Reached when "$schema" alone made the settings look like a document. With no provider
    // section to search, they are treated as the entry itself.
    return OpenCodeFragment{settings, is_opencode_v2_provider_entry(settings, hint)};
}

// The checks come before the first change to the document, so a refused entry leaves the root as
// it was read. Other ids in the target section are kept, except in the reset case below.
Result<bool> write_opencode_provider_to_live(const std::string& id, const Json& entry, bool native) {
    return edit_opencode_config([&](Json& root) -> Result<void> {
        const char* target = native ? "providers" : "provider";
        // A native entry is validated up front because the listing would skip an invalid one, and
        // the provider just written would not show up.
        if (native) {
            TRY_VOID(validate_native_opencode_provider(id, entry));
        } else if (const Json* providers = oc_member(root, "providers"); providers && providers->is_object()) {
            if (const Json* shadow = oc_member(*providers, id.c_str());
                shadow && is_valid_native_opencode_provider(*shadow))
                return AppError::localized(
                    "provider.opencode.native_shadows_legacy",
                    fmt::format("OpenCode 配置中已有原生 V2 格式的供应商「{}」，请重新导入供应商后再编辑", id),
                    fmt::format(
                        "OpenCode provider '{}' has a native V2 declaration. Reload providers before editing it.", id));
        }
        auto found = root.find(target);
        // A section of the wrong type is an error for native writes, but for legacy ones it is
        // replaced by an empty object and its former value is dropped.
        if (found != root.end() && !found->is_object()) {
            if (native)
                return AppError::localized("provider.opencode.providers_not_object",
                                           "OpenCode 配置中的 providers 必须是 JSON 对象",
                                           "OpenCode providers must be a JSON object");
            oc_entries_log()->warn("OpenCode 的供应商配置格式有误，将清空原有供应商配置，再保存当前供应商");
            *found = Json::object();
        }
        if (found == root.end()) root[target] = Json::object();
        // Adds the entry or replaces the one with this id as a whole; members of the old entry are
        // not merged in. A legacy entry with the same id is left in place when a native one is
        // written, and the listing then prefers the native.
        root[target][id] = entry;
        return {};
    });
}

// An id found in neither section changes nothing in the document and raises no error here.
Result<bool> remove_opencode_provider_from_config(const std::string& id) {
    return edit_opencode_config([&](Json& root) -> Result<void> {
        bool removed_legacy = false;
        // The legacy section goes first because whether something was removed there decides what
        // may happen to the native entry.
        if (auto legacy = root.find("provider"); legacy != root.end() && legacy->is_object())
            removed_legacy = legacy->erase(id) > 0;
        if (auto native = root.find("providers"); native != root.end() && native->is_object()) {
            auto entry = native->find(id);
            // With a legacy entry removed, an invalid native one of the same id stays, just as the
            // listing leaves it untouched. Without a legacy entry the native one is erased even if
            // invalid, since it is then the sole holder of the id.
            if (entry != native->end() && (!removed_legacy || is_valid_native_opencode_provider(*entry)))
                native->erase(entry);
        }
        return {};
    });
}

} // namespace quvix::clients::opencode
