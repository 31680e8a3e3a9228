/*
 * Judges, reads and edits the TOML text of Grok Build's configuration. Questions about the content
 * go through toml++, after an admission check that can refuse a text before the parser sees it;
 * the removal of MCP tables uses the format-preserving document, because its result is written
 * back as text. Reading the live file applies the syntax check alone, so a live file with no
 * usable model can still be read, while the full validation also demands a complete default model.
 */
#include "clients/grokbuild/config_file.h"

#include <system_error>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "clients/grokbuild/default_model.h"
#include "clients/grokbuild/paths.h"
#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "format/parse_budget.h"
#include "format/toml/toml_document.h"

namespace quvix::clients::grokbuild {

namespace {

AppError field_missing(std::string_view key) {
    return AppError::localized("provider.grokbuild.field.missing",
                               fmt::format("Grok Build 配置缺少有效的 {} 字段", key),
                               fmt::format("Grok Build configuration is missing a valid {} field", key));
}

// The trimmed text of a string member that has content.
std::optional<std::string> filled_text(const toml::table& table, std::string_view key) {
    // A missing key and a value that is not a string both give nothing here, so callers report
    // them as the same missing field.
    auto v = table[key].value<std::string>();
    if (!v) return std::nullopt;
    std::string trimmed(core::text::trim_white_space(*v));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

} // namespace

std::optional<std::string> grok_toml_syntax_message(std::string_view text) {
    auto admitted = format::admit_parse(text, format::ParsedFormat::Toml);
    // A refusal by the admission check is returned as it stands, with no line or column, since no
    // parsing has taken place.
    if (!admitted) return admitted.error();
    try {
        (void)toml::parse(text);
    } catch (const toml::parse_error& err) {
        // The same wording as the format-preserving document's errors, so a text refused
        // here and by the projection reads alike.
        return fmt::format("{} at line {}, column {}", err.description(), err.source().begin.line,
                           err.source().begin.column);
    }
    return std::nullopt;
}

AppError grok_build_invalid_toml_error(std::string_view parser_message) {
    return AppError::localized("provider.grokbuild.config.invalid_toml",
                               fmt::format("Grok Build config.toml 格式错误: {}", parser_message),
                               fmt::format("Invalid Grok Build config.toml: {}", parser_message));
}

// The checks run from the outside in: syntax, [models], the default name, the table it names, then
// that table's members. Each step relies on the one before, so their order also decides which
// error a text with several gaps reports.
Result<void> validate_grok_build_config(std::string_view text) {
    auto admitted = format::admit_parse(text, format::ParsedFormat::Toml);
    if (!admitted) return grok_build_invalid_toml_error(admitted.error());
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& err) {
        return grok_build_invalid_toml_error(fmt::format("{} at line {}, column {}", err.description(),
                                                         err.source().begin.line, err.source().begin.column));
    }
    // The parser hands back a table for every document it accepts; the check stays so that a
    // parser that did not would be refused with the client's own words.
    if (!root.is_table())
        return AppError::localized("provider.grokbuild.config.not_table", "Grok Build 配置必须是 TOML 表结构",
                                   "Grok Build configuration must be a TOML table");
    // Looking up an absent key gives an empty view, and as_table on it gives null. An absent entry
    // and one that is not a table therefore take the same path.
    const toml::table* models = root["models"].as_table();
    if (!models)
        return AppError::localized("provider.grokbuild.models.missing", "Grok Build 配置缺少 [models]",
                                   "Grok Build configuration is missing [models]");
    auto default_name = filled_text(*models, "default");
    if (!default_name) return field_missing("default");
    const toml::table* model_tables = root["model"].as_table();
    if (!model_tables)
        return AppError::localized("provider.grokbuild.model.missing", "Grok Build 配置缺少 [model.<name>]",
                                   "Grok Build configuration is missing [model.<name>]");
    // The trimmed name is looked up as one key, dots included. With default = " fast.v1 " the
    // table must be [model."fast.v1"], not a table v1 nested inside fast.
    const toml::table* entry = (*model_tables)[*default_name].as_table();
    if (!entry)
        return AppError::localized("provider.grokbuild.default_model.missing",
                                   fmt::format("Grok Build 配置缺少 [model.\"{}\"]", *default_name),
                                   fmt::format("Grok Build configuration is missing [model.\"{}\"]", *default_name));
    for (std::string_view key : {"model", "base_url", "name"})
        if (!filled_text(*entry, key)) return field_missing(key);
    // One of the two is enough. The value of env_key is only checked for content; whether the
    // variable it names exists is not looked at here.
    if (!filled_text(*entry, "api_key") && !filled_text(*entry, "env_key"))
        return AppError::localized("provider.grokbuild.credentials.missing",
                                   "Grok Build 配置缺少有效的 api_key 或 env_key 字段",
                                   "Grok Build configuration is missing a valid api_key or env_key field");
    if (!filled_text(*entry, "api_backend")) return field_missing("api_backend");
    // The exact read takes a TOML integer and converts nothing: 131072 passes, while 131072.0 and
    // "131072" are refused like a missing value. The next test turns away 0 and negative numbers.
    auto window = (*entry)["context_window"].value_exact<std::int64_t>();
    if (!window || *window <= 0)
        return AppError::localized("provider.grokbuild.context_window.invalid",
                                   "Grok Build context_window 必须是正整数",
                                   "Grok Build context_window must be a positive integer");
    return {};
}

Result<void> check_grok_build_toml_syntax(std::string_view text) {
    if (core::text::is_blank(text)) return {};
    if (auto message = grok_toml_syntax_message(text)) return grok_build_invalid_toml_error(*message);
    return {};
}

Result<Json> read_grok_build_live_config() {
    const auto path = get_grok_build_config_toml_path();
    std::error_code ec;
    // Only a definite absence gives the missing error. When the check itself fails, for instance
    // on a folder without access, ec is set and the read below reports the cause.
    if (!std::filesystem::exists(path, ec) && !ec)
        return AppError::localized("grokbuild.config.missing", "Grok Build 配置文件不存在",
                                   "Grok Build configuration file not found");
    std::string text = TRY(config::read_utf8_file(path));
    // A blank file passes and is returned as its own text, so the caller gets a config member
    // without models rather than an error.
    TRY_VOID(check_grok_build_toml_syntax(text));
    return Json{{"config", std::move(text)}};
}

bool grok_build_config_has_no_models(std::string_view text) {
    auto admitted = format::admit_parse(text, format::ParsedFormat::Toml);
    // A text that is refused here or fails to parse answers false, so false does not prove that
    // models exist. An empty document that parses answers true, and one with just [model.a]
    // answers false.
    if (!admitted) return false;
    try {
        toml::table root = toml::parse(text);
        return !root.contains("models") && !root.contains("model");
    } catch (const toml::parse_error&) {
        return false;
    }
}

Result<void> strip_grok_build_mcp_servers(Json& settings) {
    if (!settings.is_object()) return {};
    auto it = settings.find("config");
    if (it == settings.end() || !it->is_string()) return {};
    const std::string& text = it->get_ref<const std::string&>();
    // Both table names contain these letters, so a text without them has nothing to remove and
    // skips the parse. Such a text succeeds even when it is not valid TOML.
    if (text.find("mcp") == std::string::npos) return {};

    format::toml::TomlSyntaxError error;
    auto doc = format::toml::Document::parse(text, &error);
    if (!doc)
        return AppError::message(fmt::format("Invalid Grok Build config.toml: {} at line {}, column {}", error.message,
                                             error.line, error.column));
    bool removed = doc->root().remove("mcp_servers");
    // The nested form is handled as well as the flat one, and a text may hold both. An mcp entry
    // that is not a table is left alone.
    if (format::toml::Entry* mcp = doc->root().find("mcp")) {
        if (format::toml::Table* table = mcp->item.table_like()) {
            if (table->remove("servers")) {
                removed = true;
                // The parent goes only when taking out servers has emptied it. With [mcp] holding
                // servers and timeout, timeout keeps the table; an mcp table without servers is
                // not touched, even when empty.
                if (table->empty()) doc->root().remove("mcp");
            }
        }
    }
    // Rendered only after a removal, so an unaffected text keeps its exact bytes. The assignment
    // replaces the string that text refers to, which must not be used after this point.
    if (removed) *it = doc->render();
    return {};
}

std::optional<std::string> get_grok_build_default_base_url(std::string_view text) {
    // Needs the complete default entry, not just its base_url: a table without context_window, for
    // example, gives no endpoint.
    auto entry = grok_build_default_model_config(text);
    if (!entry) return std::nullopt;
    return entry->base_url;
}

} // namespace quvix::clients::grokbuild
