#include "openclaw_config/openclaw_providers.h"

#include <cmath>
#include <limits>

#include "live/live_log.h"

namespace quvix::openclaw_config {

namespace {

using Fit = std::expected<void, std::string>;

Fit openclaw_optional_string(const Json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) return std::unexpected(std::string("invalid type: `") + key + "` must be a string");
    out = it->get<std::string>();
    return {};
}

std::expected<double, std::string> openclaw_number(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
    if (!it->is_number()) return std::unexpected(std::string("invalid type: `") + key + "` must be a number");
    return it->get<double>();
}

Json openclaw_extra(const Json& object, std::initializer_list<const char*> known) {
    Json extra = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        bool is_known = false;
        for (const char* k : known) is_known = is_known || it.key() == k;
        if (!is_known) extra[it.key()] = it.value();
    }
    return extra;
}

std::expected<OpenClawModelEntry, std::string> openclaw_parse_model(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string("invalid type: a model must be an object"));
    OpenClawModelEntry model;
    auto id = value.find("id");
    if (id == value.end()) return std::unexpected(std::string("missing field `id`"));
    if (!id->is_string()) return std::unexpected(std::string("invalid type: `id` must be a string"));
    model.id = id->get<std::string>();
    if (auto r = openclaw_optional_string(value, "name", model.name); !r) return std::unexpected(r.error());
    if (auto r = openclaw_optional_string(value, "alias", model.alias); !r) return std::unexpected(r.error());
    if (auto cost = value.find("cost"); cost != value.end() && !cost->is_null()) {
        if (!cost->is_object()) return std::unexpected(std::string("invalid type: `cost` must be an object"));
        OpenClawModelCost parsed;
        auto input = openclaw_number(*cost, "input");
        if (!input) return std::unexpected(input.error());
        auto output = openclaw_number(*cost, "output");
        if (!output) return std::unexpected(output.error());
        parsed.input = *input;
        parsed.output = *output;
        parsed.extra = openclaw_extra(*cost, {"input", "output"});
        model.cost = std::move(parsed);
    }
    if (auto window = value.find("contextWindow"); window != value.end() && !window->is_null()) {
        if (!window->is_number_unsigned() || window->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::string("invalid value: `contextWindow` must be an unsigned 32-bit integer"));
        model.contextWindow = static_cast<std::uint32_t>(window->get<std::uint64_t>());
    }
    model.extra = openclaw_extra(value, {"id", "name", "alias", "cost", "contextWindow"});
    return model;
}

Json openclaw_finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

} // namespace

std::expected<OpenClawProviderConfig, std::string> parse_openclaw_provider_config(const Json& entry) {
    if (!entry.is_object()) return std::unexpected(std::string("invalid type: a provider must be an object"));
    OpenClawProviderConfig config;
    for (const auto& [key, slot] :
         {std::pair{"baseUrl", &config.baseUrl}, std::pair{"apiKey", &config.apiKey}, std::pair{"api", &config.api}})
        if (auto r = openclaw_optional_string(entry, key, *slot); !r) return std::unexpected(r.error());
    if (auto models = entry.find("models"); models != entry.end() && !models->is_null()) {
        if (!models->is_array()) return std::unexpected(std::string("invalid type: `models` must be a list"));
        for (const auto& item : *models) {
            auto model = openclaw_parse_model(item);
            if (!model) return std::unexpected(model.error());
            config.models.push_back(std::move(*model));
        }
    }
    if (auto headers = entry.find("headers"); headers != entry.end() && !headers->is_null()) {
        if (!headers->is_object()) return std::unexpected(std::string("invalid type: `headers` must be an object"));
        for (auto it = headers->begin(); it != headers->end(); ++it) {
            if (!it->is_string()) return std::unexpected(std::string("invalid type: a header value must be a string"));
            config.headers[it.key()] = it->get<std::string>();
        }
    }
    config.extra = openclaw_extra(entry, {"baseUrl", "apiKey", "api", "models", "headers"});
    return config;
}

Result<Json> build_openclaw_provider_json(const OpenClawProviderConfig& config) {
    Json out = Json::object();
    if (config.baseUrl) out["baseUrl"] = *config.baseUrl;
    if (config.apiKey) out["apiKey"] = *config.apiKey;
    if (config.api) out["api"] = *config.api;
    if (!config.models.empty()) {
        Json models = Json::array();
        for (const auto& m : config.models) {
            Json model = Json::object();
            model["id"] = m.id;
            if (m.name) model["name"] = *m.name;
            if (m.alias) model["alias"] = *m.alias;
            if (m.cost) {
                Json cost = Json::object();
                cost["input"] = openclaw_finite_or_null(m.cost->input);
                cost["output"] = openclaw_finite_or_null(m.cost->output);
                for (auto it = m.cost->extra.begin(); it != m.cost->extra.end(); ++it) cost[it.key()] = it.value();
                model["cost"] = std::move(cost);
            }
            if (m.contextWindow) model["contextWindow"] = *m.contextWindow;
            for (auto it = m.extra.begin(); it != m.extra.end(); ++it) model[it.key()] = it.value();
            models.push_back(std::move(model));
        }
        out["models"] = std::move(models);
    }
    if (!config.headers.empty()) {
        Json headers = Json::object();
        for (const auto& [k, v] : config.headers) headers[k] = v;
        out["headers"] = std::move(headers);
    }
    for (auto it = config.extra.begin(); it != config.extra.end(); ++it) out[it.key()] = it.value();
    return out;
}

Result<Json> read_openclaw_live_providers() {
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
            live::live_logger("quvix_lib::openclaw_config")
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
    if (!config.contains("models")) {
        Json models = Json::object();
        models["mode"] = "merge";
        models["providers"] = Json::object();
        config["models"] = std::move(models);
    }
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
    Json models = *models_it;
    auto providers_it = models.find("providers");
    if (providers_it == models.end() || !providers_it->is_object() || !providers_it->contains(id))
        return OpenClawWriteOutcome{};
    // The last provider takes the removed one's place, as OpenClaw's own editor does.
    Json reordered = Json::object();
    const Json& providers = *providers_it;
    std::string last_key = (--providers.end()).key();
    for (auto it = providers.begin(); it != providers.end(); ++it) {
        if (it.key() == id) {
            if (last_key != id) reordered[last_key] = providers[last_key];
        } else if (it.key() != last_key) {
            reordered[it.key()] = it.value();
        }
    }
    models["providers"] = std::move(reordered);
    return write_openclaw_config("models", models);
}

} // namespace quvix::openclaw_config
