/*
 * Resolves the default model of a configuration text into one record, and that record into an
 * endpoint with its key. The lookup goes from models.default to the table of that name under
 * model, and gives up with no result at the first thing missing. The record keeps the key and the
 * variable name apart; the environment is consulted only when a caller asks for the pair. Nothing
 * here explains a failure, so a caller that needs the reason has to validate the text separately.
 */
#include "clients/grokbuild/default_model.h"

#include <toml++/toml.h>

#include "core/text/unicode.h"
#include "format/parse_budget.h"
#include "platform/known_folders.h"

namespace quvix::clients::grokbuild {

namespace {

std::optional<std::string> text_member(const toml::table& table, std::string_view key) {
    if (auto v = table[key].value<std::string>()) return v;
    return std::nullopt;
}

// Keeps an empty result: a member holding just spaces is present with empty text. The helper below
// is the stricter one, where blank means absent.
std::optional<std::string> trimmed_member(const toml::table& table, std::string_view key) {
    auto v = text_member(table, key);
    if (!v) return std::nullopt;
    return std::string(core::text::trim_white_space(*v));
}

std::optional<std::string> nonempty_trimmed(const toml::table& table, std::string_view key) {
    auto v = trimmed_member(table, key);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

} // namespace

std::optional<GrokBuildDefaultModel> grok_build_default_model_config(std::string_view toml_text) {
    auto admitted = format::admit_parse(toml_text, format::ParsedFormat::Toml);
    if (!admitted) return std::nullopt;
    toml::table root;
    try {
        root = toml::parse(toml_text);
    } catch (const toml::parse_error&) {
        return std::nullopt;
    }
    const toml::table* models = root["models"].as_table();
    const toml::table* model_tables = root["model"].as_table();
    if (!models || !model_tables) return std::nullopt;
    // Trimmed before the lookup, so default = " a " finds [model.a].
    auto default_name = trimmed_member(*models, "default");
    if (!default_name) return std::nullopt;
    const toml::table* entry = (*model_tables)[*default_name].as_table();
    if (!entry) return std::nullopt;

    GrokBuildDefaultModel out;
    auto model = trimmed_member(*entry, "model");
    // Read without trimming, unlike its neighbours. The loop further down removes every slash at
    // the end, so "host/v1//" becomes "host/v1" and a text of slashes alone becomes empty.
    auto base_url = text_member(*entry, "base_url");
    auto name = trimmed_member(*entry, "name");
    auto backend = trimmed_member(*entry, "api_backend");
    // Must be a TOML integer, but its range is not checked here: 0 is accepted, although the full
    // validation refuses it.
    auto window = (*entry)["context_window"].value_exact<std::int64_t>();
    // A key of the wrong type counts as no key; the endpoint is still known.
    if (!model || !base_url || !name || !backend || !window) return std::nullopt;

    while (!base_url->empty() && base_url->back() == '/') base_url->pop_back();
    out.key = std::move(*default_name);
    out.model = std::move(*model);
    out.base_url = std::move(*base_url);
    out.name = std::move(*name);
    out.api_backend = std::move(*backend);
    out.context_window = *window;
    // Both of these may be absent without losing the record, so a model with no credentials still
    // yields its endpoint.
    out.api_key = nonempty_trimmed(*entry, "api_key");
    out.env_key = nonempty_trimmed(*entry, "env_key");
    return out;
}

std::optional<std::pair<std::string, std::string>> grok_build_endpoint_and_key(std::string_view toml_text) {
    auto entry = grok_build_default_model_config(toml_text);
    if (!entry) return std::nullopt;
    // A key in the file wins and the environment is not read. With both api_key and env_key filled
    // in, env_key has no effect.
    if (entry->api_key) return std::pair{entry->base_url, *entry->api_key};
    if (entry->env_key) {
        // Looked up again on each call, so the result follows the process environment and not the
        // text alone. A variable that cannot be read or is blank gives no pair, even though the
        // endpoint is known.
        auto value = platform::env_var_strict(*entry->env_key);
        if (!value) return std::nullopt;
        std::string_view trimmed = core::text::trim_white_space(*value);
        if (trimmed.empty()) return std::nullopt;
        return std::pair{entry->base_url, std::string(trimmed)};
    }
    return std::nullopt;
}

} // namespace quvix::clients::grokbuild
