/*
 * Maps the entries under `models.providers` to typed records and back, and edits them in the
 * configuration. Three record codecs, nested as provider, model and cost, do the conversion; keys
 * they do not name travel in `extra`, so a read followed by a write keeps them. The readers treat
 * a misshapen section as empty, whereas the writer turns it into objects. Each edit rereads the
 * configuration, changes `models` in memory and passes that whole section to
 * `write_openclaw_config`.
 */
#include "clients/openclaw/openclaw_providers.h"

#include <cmath>
#include <limits>

#include "core/log/live_log.h"

namespace quvix::core::codec {

namespace {

using namespace quvix::clients::openclaw;

// Built once, on first use, and shared afterwards; C++ makes the initialisation of a local static
// thread-safe. The other codecs here follow the same pattern.
const RecordCodec<OpenClawModelCost>& oc_prov_cost_codec() {
    static const RecordCodec<OpenClawModelCost> codec = [] {
        using R = OpenClawModelCost;
        RecordCodec<R> c("OpenClawModelCost");
        // Both prices are required: a cost with only `input` is a read error, and the zero
        // defaults of the struct do not fill the gap.
        c.required("input", &R::input).required("output", &R::output).extras(&R::extra);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenClawModelEntry>& oc_prov_model_codec() {
    static const RecordCodec<OpenClawModelEntry> codec = [] {
        using R = OpenClawModelEntry;
        RecordCodec<R> c("OpenClawModelEntry");
        c.required("id", &R::id)
            .optional("name", &R::name, Omit::IfNone)
            .optional("alias", &R::alias, Omit::IfNone)
            .optional("cost", &R::cost, Omit::IfNone)
            .optional("contextWindow", &R::contextWindow, Omit::IfNone)
            .extras(&R::extra);
        return c;
    }();
    return codec;
}

const RecordCodec<OpenClawProviderConfig>& oc_prov_config_codec() {
    static const RecordCodec<OpenClawProviderConfig> codec = [] {
        using R = OpenClawProviderConfig;
        RecordCodec<R> c("OpenClawProviderConfig");
        // No key is required, so `{}` decodes to an empty record. Empty `models` and `headers` are
        // left out on writing: an entry read with `"models": []` is written back without that key.
        c.optional("baseUrl", &R::baseUrl, Omit::IfNone)
            .optional("apiKey", &R::apiKey, Omit::IfNone)
            .optional("api", &R::api, Omit::IfNone)
            .defaulted("models", &R::models, {}, Omit::IfEmpty)
            .defaulted("headers", &R::headers, {}, Omit::IfEmpty)
            .extras(&R::extra);
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<OpenClawModelCost> Codec<OpenClawModelCost>::read(const Json& v) { return oc_prov_cost_codec().read(v); }
Json Codec<OpenClawModelCost>::write(const OpenClawModelCost& r) { return oc_prov_cost_codec().write(r); }
ReadResult<OpenClawModelEntry> Codec<OpenClawModelEntry>::read(const Json& v) { return oc_prov_model_codec().read(v); }
Json Codec<OpenClawModelEntry>::write(const OpenClawModelEntry& r) { return oc_prov_model_codec().write(r); }
ReadResult<OpenClawProviderConfig> Codec<OpenClawProviderConfig>::read(const Json& v) {
    return oc_prov_config_codec().read(v);
}
Json Codec<OpenClawProviderConfig>::write(const OpenClawProviderConfig& r) { return oc_prov_config_codec().write(r); }

} // namespace quvix::core::codec

namespace quvix::clients::openclaw {

namespace {

Json openclaw_finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

} // namespace

std::expected<OpenClawProviderConfig, std::string> parse_openclaw_provider_config(const Json& entry) {
    auto parsed = core::codec::Codec<OpenClawProviderConfig>::read(entry);
    if (!parsed) return std::unexpected(std::move(parsed).error().message);
    return std::move(*parsed);
}

// Encodes the record, then patches the prices in the JSON. A cost with `input` Infinity and
// `output` 2.5 ends up as null and 2.5; integers are skipped because they are always finite, and
// models without a cost stay as they are.
Result<Json> build_openclaw_provider_json(const OpenClawProviderConfig& config) {
    Json out = core::codec::Codec<OpenClawProviderConfig>::write(config);
    // A price OpenClaw cannot read back (JSON5 lets a file hold NaN or Infinity) is stored as
    // null, so the written entry and the stored copy compare equal.
    if (auto models = out.find("models"); models != out.end() && models->is_array())
        for (Json& model : *models)
            if (auto cost = model.find("cost"); cost != model.end() && cost->is_object())
                for (const char* key : {"input", "output"})
                    if (auto price = cost->find(key); price != cost->end() && price->is_number_float())
                        *price = openclaw_finite_or_null(price->get<double>());
    return out;
}

Result<Json> read_openclaw_live_providers() {
    // A failed read is passed on as an error; only a missing or misshapen level counts as having
    // no providers.
    Json config = TRY(read_openclaw_config());
    if (!config.is_object()) return Json::object();
    auto models = config.find("models");
    if (models == config.end() || !models->is_object()) return Json::object();
    auto providers = models->find("providers");
    if (providers == models->end() || !providers->is_object()) return Json::object();
    return *providers;
}

Result<std::vector<std::pair<std::string, OpenClawProviderConfig>>> read_openclaw_provider_configs() {
    Json providers = TRY(read_openclaw_live_providers());
    std::vector<std::pair<std::string, OpenClawProviderConfig>> out;
    for (auto it = providers.begin(); it != providers.end(); ++it) {
        auto parsed = parse_openclaw_provider_config(it.value());
        if (!parsed) {
            core::log::live_logger("quvix_lib::openclaw_config")
                ->warn("Failed to parse OpenClaw provider '{}': {}", it.key(), parsed.error());
            continue;
        }
        out.emplace_back(it.key(), std::move(*parsed));
    }
    return out;
}

Result<OpenClawWriteOutcome> write_openclaw_provider_to_config(const std::string& id, const Json& entry) {
    Json config = TRY(read_openclaw_config());
    ensure_json_object_value(config);
    // `mode` is set only when the section is created here; an existing `models` object keeps the
    // mode it has.
    if (!config.contains("models")) {
        Json models = Json::object();
        models["mode"] = "merge";
        models["providers"] = Json::object();
        config["models"] = std::move(models);
    }
    // `models` and `providers` are references into `config`, so the assignment to `providers[id]`
    // changes the very section that is then written.
    Json& models = config["models"];
    ensure_json_object_value(models);
    if (!models.contains("providers")) models["providers"] = Json::object();
    Json& providers = models["providers"];
    ensure_json_object_value(providers);
    providers[id] = entry; // an existing id keeps its place
    return write_openclaw_config("models", models);
}

Result<OpenClawWriteOutcome> write_openclaw_provider_config(const std::string& id,
                                                            const OpenClawProviderConfig& config) {
    Json entry = TRY(build_openclaw_provider_json(config));
    return write_openclaw_provider_to_config(id, entry);
}

Result<OpenClawWriteOutcome> remove_openclaw_provider_from_config(const std::string& id) {
    Json config = TRY(read_openclaw_config());
    if (!config.is_object()) return OpenClawWriteOutcome{};
    auto models_it = config.find("models");
    if (models_it == config.end() || !models_it->is_object()) return OpenClawWriteOutcome{};
    // The copy takes along the section's other keys, such as `mode`, because the section is
    // written back whole.
    Json models = *models_it;
    auto providers_it = models.find("providers");
    if (providers_it == models.end() || !providers_it->is_object() || !providers_it->contains(id))
        return OpenClawWriteOutcome{};
    // The last provider takes the removed one's place, as OpenClaw's own editor does.
    Json reordered = Json::object();
    const Json& providers = *providers_it;
    // The checks above make sure `id` is present, so there is at least one member and stepping
    // back from `end()` is valid.
    std::string last_key = (--providers.end()).key();
    // Removing `b` from a, b, c, d gives a, d, c: `d` is put in at the position of `b` and skipped
    // at its own. Removing `d` gives a, b, c, because the last key is then the removed one and is
    // not put back.
    for (auto it = providers.begin(); it != providers.end(); ++it) {
        if (it.key() == id) {
            if (last_key != id) reordered[last_key] = providers[last_key];
        } else if (it.key() != last_key) {
            reordered[it.key()] = it.value();
        }
    }
    // `providers` refers into `models`, so the old object is replaced only after the loop has
    // finished reading it.
    models["providers"] = std::move(reordered);
    return write_openclaw_config("models", models);
}

} // namespace quvix::clients::openclaw
