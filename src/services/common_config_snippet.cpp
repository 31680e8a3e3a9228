#include "services/common_config_snippet.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include "clients/registry.h"
#include "clients/shared/common_config/extract.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "database/dao/settings.h"
#include "records/app_type.h"
#include "settings/store.h"

namespace quvix::services {

namespace {

using clients::SnippetFormat;

// Chosen by the app text byte for byte: the OMO variants are JSON too, and names the
// application does not check (other clients, other spellings) are kept as they come.
SnippetFormat format_of(std::string_view app) {
    if (app == "omo" || app == "omo-slim") return SnippetFormat::Json;
    for (const clients::ClientModule* client : clients::all_client_modules())
        if (client->key() == app)
            return client->provider_live() ? client->provider_live()->common_config_format() : SnippetFormat::None;
    return SnippetFormat::None;
}

struct Messages {
    const char* json;
    const char* toml;
};

Messages messages_for(const std::optional<std::string>& language) {
    if (language && language->size() == 2) {
        if (*language == "en") return {"Invalid JSON format: {}", "Invalid TOML format: {}"};
        if (*language == "ja") return {"JSON形式が無効です: {}", "TOML形式が無効です: {}"};
        if (*language == "ko") return {"잘못된 JSON 형식: {}", "잘못된 TOML 형식: {}"};
        if (*language == "ru") return {"Неверный формат JSON: {}", "Неверный формат TOML: {}"};
        if (*language == "tr") return {"Geçersiz JSON biçimi: {}", "Geçersiz TOML biçimi: {}"};
    }
    return {"无效的 JSON 格式: {}", "无效的 TOML 格式: {}"};
}

} // namespace

const char* invalid_json_message(const std::optional<std::string>& language) { return messages_for(language).json; }

std::optional<std::string> validate_common_config_snippet(std::string_view app, std::string_view snippet,
                                                          const std::optional<std::string>& language) {
    if (core::text::is_blank(snippet)) return std::nullopt;
    switch (format_of(app)) {
    case SnippetFormat::None:
        return std::nullopt;
    case SnippetFormat::Json:
        // Any single JSON value, parsed as given (not the trimmed copy).
        if (auto parsed = parse_json(snippet); !parsed)
            return fmt::format(fmt::runtime(messages_for(language).json), parsed.error().text());
        return std::nullopt;
    case SnippetFormat::Toml:
        try {
            (void)toml::parse(snippet);
        } catch (const toml::parse_error& e) {
            return fmt::format(fmt::runtime(messages_for(language).toml), std::string(e.description()));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> interface_language() {
    return settings::with_settings([](const settings::AppSettings& s) { return s.language; });
}

namespace {

// Stores (or clears) the snippet and its cleared flag; the flag is written only after the
// snippet, so a failed store leaves the flag as it was.
Result<void> store_snippet(database::DatabaseHandle& db, std::string_view app, const std::string& snippet) {
    bool blank = core::text::is_blank(snippet);
    TRY_VOID(database::dao::write_common_config_snippet(db, app,
                                                        blank ? std::nullopt : std::optional<std::string>(snippet)));
    return database::dao::write_common_config_cleared_flag(db, app, blank);
}

// Files a client builds from a snippet (the OMO variants' files, from their category's current
// provider) are rewritten at once, so they never lag behind what the user just saved.
Result<void> rewrite_files_built_from(database::DatabaseHandle& db, std::string_view app) {
    for (const clients::ClientModule* client : clients::all_client_modules())
        if (const clients::ProviderLive* live = client->provider_live()) TRY_VOID(live->common_config_stored(db, app));
    return {};
}

Result<std::string> extract_snippet(const app::AppState& state, std::string_view app_text,
                                    const std::optional<std::string>& settings_config) {
    AppType app = TRY(parse_app_type(app_text));
    if (settings_config && !core::text::is_blank(*settings_config)) {
        auto parsed = parse_json(*settings_config);
        if (!parsed)
            return AppError::message(
                fmt::format(fmt::runtime(invalid_json_message(interface_language())), parsed.error().text()));
        return clients::shared::common_config::extract_common_config_snippet_for_app(app, *parsed);
    }
    return clients::shared::common_config::extract_common_config_snippet_from_current_provider(state, app);
}

} // namespace

Result<void> store_common_config_snippet(const app::AppState& state, std::string_view app, const std::string& snippet) {
    auto* db = TRY(app::require_database(state));
    TRY_VOID(store_snippet(*db, app, snippet));
    return rewrite_files_built_from(*db, app);
}

Result<std::string> extract_common_config_snippet(const app::AppState& state, std::string_view app,
                                                  const std::optional<std::string>& settings_config) {
    return extract_snippet(state, app, settings_config);
}

Result<std::optional<std::string>> read_common_config_snippet(const app::AppState& state, std::string_view app) {
    auto* db = TRY(app::require_database(state));
    return database::dao::read_common_config_snippet(*db, app);
}

} // namespace quvix::services
