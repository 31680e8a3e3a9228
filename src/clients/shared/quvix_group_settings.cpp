/*
 * Copies managed keys between JSON settings, reads model names and text from them, and opens TOML
 * tables for editing. The helpers work directly on the caller's value and return pointers into it,
 * so finish using such a pointer before restructuring its host. Problems come back as an error, a
 * null pointer or an empty optional.
 */
#include "clients/shared/quvix_group_settings.h"

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::clients::shared {

Result<void> merge_json_section_fields(Json& stored, const Json& fresh, std::string_view section,
                                       std::initializer_list<std::string_view> keys) {
    const std::string name(section);
    // The fresh side is checked before the stored value is touched, so a missing section leaves
    // the stored settings as they were.
    const auto fresh_section = fresh.is_object() ? fresh.find(name) : fresh.end();
    if (!fresh.is_object() || fresh_section == fresh.end() || !fresh_section->is_object())
        return std::unexpected(AppError::message(fmt::format("Quvix 受管配置缺少 {} 对象", section)));
    // This path takes over every section of the fresh value and returns before the listed keys are
    // checked.
    if (!stored.is_object()) {
        stored = fresh;
        return {};
    }
    // An absent section is created here as null, which the next line turns into an object just
    // like a stored string or number.
    Json& target = stored[name];
    if (!target.is_object()) target = Json::object();
    for (std::string_view key : keys) {
        const auto it = fresh_section->find(std::string(key));
        // The copy goes key by key without rollback: if the second of two keys is missing, the
        // first has already been replaced.
        if (it == fresh_section->end())
            return std::unexpected(AppError::message(fmt::format("Quvix 受管配置缺少 {}.{}", section, key)));
        target[std::string(key)] = *it;
    }
    return {};
}

bool has_one_million_suffix(std::string_view name) {
    const std::string_view t = core::text::trim_white_space(name);
    return t.ends_with("[1m]") || t.ends_with("[1M]");
}

std::string strip_one_million_suffix(std::string_view name) {
    std::string_view t = core::text::trim_white_space(name);
    // One marker goes, four ASCII bytes long: "x[1m][1m]" becomes "x[1m]".
    if (t.ends_with("[1m]") || t.ends_with("[1M]")) t.remove_suffix(4);
    return std::string(t);
}

std::optional<std::string> json_text_at(const Json& value, std::initializer_list<std::string_view> path) {
    // The walk moves a pointer and copies only the final string; an empty path tests the value
    // itself.
    const Json* at = &value;
    for (std::string_view key : path) {
        if (!at->is_object()) return std::nullopt;
        const auto it = at->find(std::string(key));
        if (it == at->end()) return std::nullopt;
        at = &*it;
    }
    if (!at->is_string()) return std::nullopt;
    return at->get<std::string>();
}

format::toml::Table* ensure_standard_toml_table(format::toml::Table& host, std::string_view key) {
    format::toml::Entry* entry = host.find(key);
    if (!entry) {
        host.set(std::string(key), format::toml::Item(format::toml::Table{}));
        // Looked up again because the new item was moved into the host, and the caller needs the
        // host's own table.
        return host.get(key)->table.get();
    }
    if (entry->item.is_table()) return entry->item.table.get();
    if (entry->item.is_value() && entry->item.value->kind == format::toml::ValueKind::InlineTable) {
        // A standard table keeps every later key of the user's on a line of its own.
        format::toml::Table table = *entry->item.value->table;
        table.is_inline = false;
        table.inline_trailing.reset();
        for (auto& e : table.entries) e.line.reset();
        table.index.clear();
        table.indexed = 0;
        // Runs while the entry still holds its inline value, before the new item replaces it.
        format::toml::release_lines(*entry, host);
        entry->item = format::toml::Item(std::move(table));
        return entry->item.table.get();
    }
    return nullptr;
}

// Taken by value, so a caller that passes a copy keeps its source table unchanged.
format::toml::Table detached_toml_table(format::toml::Table table) {
    table.position.reset();
    table.header_key.clear();
    table.decor.clear();
    table.implicit = false;
    table.remnants.clear();
    table.header_remnants.clear();
    for (auto& entry : table.entries) entry.line.reset();
    return table;
}

const format::toml::Table* toml_table_of(const format::toml::Table& host, std::string_view key) {
    const format::toml::Item* item = host.get(key);
    return item ? item->table_like() : nullptr;
}

std::expected<format::toml::Document, std::string> parse_toml_with_message(std::string_view text) {
    format::toml::TomlSyntaxError error;
    auto doc = format::toml::Document::parse(text, &error);
    if (!doc) return std::unexpected(fmt::format("{} at line {}, column {}", error.message, error.line, error.column));
    return std::move(*doc);
}

// The object under `key` of `host`, created empty when absent; `not_object` when it holds
// anything else (null included), so a user's value is never overwritten.
Result<Json*> ensure_object_member(Json& host, const char* key, const char* not_object) {
    auto it = host.find(key);
    if (it == host.end()) {
        host[key] = Json::object();
        // Points into the host; look it up again after adding or removing members there.
        return &host[key];
    }
    if (!it->is_object()) return std::unexpected(AppError::message(not_object));
    return &*it;
}

Result<Json*> provider_settings_object(Provider& provider, std::string_view label) {
    if (!provider.settingsConfig.is_object())
        return std::unexpected(AppError::message(fmt::format("{} 供应商配置必须是 JSON 对象", label)));
    return &provider.settingsConfig;
}

} // namespace quvix::clients::shared
