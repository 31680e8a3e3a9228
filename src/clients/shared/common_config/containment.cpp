#include "clients/shared/common_config/containment.h"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "clients/registry.h"
#include "core/text/unicode.h"
#include "records/app_type.h"

namespace quvix::clients::shared::common_config {

namespace {

namespace toml = format::toml;

bool contains_json_at(const Json& haystack, const Json& needle, int depth) {
    if (depth > kMaxTreeDepth) return false;
    if (needle.is_object()) {
        if (!haystack.is_object()) return false;
        for (auto it = needle.begin(); it != needle.end(); ++it) {
            auto found = haystack.find(it.key());
            if (found == haystack.end() || !contains_json_at(*found, *it, depth + 1)) return false;
        }
        return true;
    }
    if (needle.is_array()) {
        if (!haystack.is_array()) return false;
        std::vector<bool> used(haystack.size(), false);
        for (const Json& wanted : needle) {
            bool matched = false;
            for (std::size_t i = 0; i < haystack.size() && !matched; ++i) {
                if (used[i] || !contains_json_at(haystack[i], wanted, depth + 1)) continue;
                used[i] = true;
                matched = true;
            }
            if (!matched) return false;
        }
        return true;
    }
    // nlohmann's own == would call the unsigned 1, the signed 1 and 1.0 equal; a snippet is
    // only in a provider when it was written the same way.
    return haystack.type() == needle.type() && haystack == needle;
}

void strip_json_at(Json& target, const Json& snippet, int depth) {
    if (depth > kMaxTreeDepth || !target.is_object() || !snippet.is_object()) return;
    for (auto it = snippet.begin(); it != snippet.end(); ++it) {
        const std::string& key = it.key();
        auto found = target.find(key);
        if (found == target.end()) continue;
        Json& current = *found;
        const Json& wanted = *it;
        if (current.is_array() && wanted.is_array()) {
            for (const Json& element : wanted) {
                for (auto e = current.begin(); e != current.end(); ++e) {
                    if (!contains_json_at(*e, element, depth + 1)) continue;
                    current.erase(e);
                    break;
                }
            }
            if (current.empty()) swap_remove_json_member(target, key);
        } else if (current.is_object() && wanted.is_object()) {
            strip_json_at(current, wanted, depth + 1);
            if (current.empty()) swap_remove_json_member(target, key);
        } else if (contains_json_at(current, wanted, depth + 1)) {
            swap_remove_json_member(target, key);
        }
    }
}

struct ContainmentDatetimeParts {
    std::optional<::toml::date> date;
    std::optional<::toml::time> time;
    std::optional<::toml::time_offset> offset;
    bool operator==(const ContainmentDatetimeParts&) const = default;
};

// The date, time and offset parts of a TOML date-time as written; none when it does not read.
std::optional<ContainmentDatetimeParts> containment_datetime_parts(const std::string& repr) {
    ::toml::table parsed;
    try {
        parsed = ::toml::parse("v = " + repr);
    } catch (const ::toml::parse_error&) {
        return std::nullopt;
    }
    const ::toml::node* node = parsed.get("v");
    if (!node) return std::nullopt;
    if (const auto* full = node->as_date_time()) {
        const ::toml::date_time& dt = full->get();
        return ContainmentDatetimeParts{dt.date, dt.time, dt.offset};
    }
    if (const auto* date = node->as_date()) return ContainmentDatetimeParts{date->get(), std::nullopt, std::nullopt};
    if (const auto* time = node->as_time()) return ContainmentDatetimeParts{std::nullopt, time->get(), std::nullopt};
    return std::nullopt;
}

bool toml_item_contains_at(const toml::Item& haystack, const toml::Item& needle, int depth);

bool toml_table_contains_at(const toml::Table& haystack, const toml::Table& needle, int depth) {
    for (const auto& entry : needle.entries) {
        if (entry.item.is_none()) continue;
        const toml::Item* found = haystack.get(entry.key);
        if (!found || !toml_item_contains_at(*found, entry.item, depth + 1)) return false;
    }
    return true;
}

bool toml_value_contains_at(const toml::Value& haystack, const toml::Value& needle, int depth) {
    if (depth > kMaxTreeDepth || haystack.kind != needle.kind) return false;
    switch (needle.kind) {
    case toml::ValueKind::String:
        return haystack.as_string() == needle.as_string();
    case toml::ValueKind::Integer:
        return haystack.as_integer() == needle.as_integer();
    case toml::ValueKind::Float: {
        // By value: 1e3 is 1000.0; a NaN never matches, not even another NaN.
        auto a = haystack.as_float();
        auto b = needle.as_float();
        return a && b && *a == *b;
    }
    case toml::ValueKind::Boolean:
        return haystack.as_bool() == needle.as_bool();
    case toml::ValueKind::Datetime: {
        // By their parts, so "T" and " " separators or "Z" and "+00:00" do not tell equal
        // times apart; a part one side lacks must be lacking on the other too.
        auto a = containment_datetime_parts(haystack.repr);
        auto b = containment_datetime_parts(needle.repr);
        return a && b && *a == *b;
    }
    case toml::ValueKind::Array: {
        std::vector<bool> used(haystack.elements.size(), false);
        for (const auto& wanted : needle.elements) {
            bool matched = false;
            for (std::size_t i = 0; i < haystack.elements.size() && !matched; ++i) {
                if (used[i] || !toml_value_contains_at(haystack.elements[i], wanted, depth + 1)) continue;
                used[i] = true;
                matched = true;
            }
            if (!matched) return false;
        }
        return true;
    }
    case toml::ValueKind::InlineTable:
        return haystack.table && needle.table && toml_table_contains_at(*haystack.table, *needle.table, depth);
    }
    return false;
}

bool toml_item_contains_at(const toml::Item& haystack, const toml::Item& needle, int depth) {
    if (depth > kMaxTreeDepth) return false;
    if (const toml::Table* wanted = needle.table_like()) {
        const toml::Table* held = haystack.table_like();
        return held && toml_table_contains_at(*held, *wanted, depth);
    }
    if (haystack.is_value() && needle.is_value() && !haystack.table_like())
        return toml_value_contains_at(*haystack.value, *needle.value, depth);
    return false;
}

// Takes out of `values` one element per snippet element: the first not yet taken that
// contains it. An element that goes hands its leading whitespace to the one after it, so the
// array still opens the way it did.
void remove_toml_array_elements(toml::Value& values, const toml::Value& snippet, int depth) {
    for (const auto& wanted : snippet.elements) {
        for (std::size_t i = 0; i < values.elements.size(); ++i) {
            if (!toml_value_contains_at(values.elements[i], wanted, depth + 1)) continue;
            if (i == 0 && values.elements.size() > 1) values.elements[1].decor.prefix = values.elements[0].decor.prefix;
            values.elements.erase(values.elements.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
}

void remove_toml_common_config_at(toml::Table& live, const toml::Table& snippet, int depth) {
    if (depth > kMaxTreeDepth) return;
    for (const auto& entry : snippet.entries) {
        if (entry.item.is_none()) continue;
        toml::Item* current = live.get(entry.key);
        if (!current || current->is_none()) continue;
        toml::Table* held = current->table_like();
        if (const toml::Table* wanted = entry.item.table_like()) {
            if (held) {
                remove_toml_common_config_at(*held, *wanted, depth + 1);
                if (held->empty()) live.remove(entry.key);
            }
            continue;
        }
        if (entry.item.is_value() && current->is_value()) {
            toml::Value& have = *current->value;
            const toml::Value& want = *entry.item.value;
            if (have.kind == toml::ValueKind::Array && want.kind == toml::ValueKind::Array) {
                remove_toml_array_elements(have, want, depth);
                if (have.elements.empty()) live.remove(entry.key);
            } else if (toml_value_contains_at(have, want, depth + 1)) {
                live.remove(entry.key);
            }
            continue;
        }
        // A snippet value against a table (or an array of tables either way): only an empty
        // table goes.
        if (held && held->empty()) live.remove(entry.key);
    }
}

Result<Json> parse_snippet_json(std::string_view snippet, std::string_view what) {
    auto parsed = parse_json(core::text::trim_white_space(snippet));
    if (!parsed) return AppError::message(fmt::format("{}: {}", what, parsed.error().text()));
    return std::move(*parsed);
}

Result<toml::Document> parse_toml_for_strip(std::string_view text, std::string_view what) {
    toml::TomlSyntaxError error;
    auto parsed = toml::Document::parse(text, &error);
    if (!parsed)
        return AppError::message(
            fmt::format("{}: {} at line {}, column {}", what, error.message, error.line, error.column));
    return std::move(*parsed);
}

} // namespace

void swap_remove_json_member(Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end()) return;
    const auto removed = static_cast<std::size_t>(std::distance(object.begin(), found));
    const std::size_t last = object.size() - 1;
    if (removed == last) {
        object.erase(found);
        return;
    }
    Json rebuilt = Json::object();
    std::size_t index = 0;
    auto tail = std::prev(object.end());
    for (auto it = object.begin(); it != object.end(); ++it, ++index) {
        if (index == removed)
            rebuilt[tail.key()] = std::move(tail.value());
        else if (index != last)
            rebuilt[it.key()] = std::move(it.value());
    }
    object = std::move(rebuilt);
}

bool json_value_contains(const Json& haystack, const Json& needle) { return contains_json_at(haystack, needle, 0); }

void strip_contained_json(Json& target, const Json& snippet) { strip_json_at(target, snippet, 0); }

void deep_merge_json(Json& target, const Json& source) {
    // An explicit list of pending pairs instead of recursion: settings nested arbitrarily
    // deep cannot exhaust the stack.
    std::vector<std::pair<Json*, const Json*>> pending{{&target, &source}};
    while (!pending.empty()) {
        auto [into, from] = pending.back();
        pending.pop_back();
        if (!into->is_object() || !from->is_object()) {
            *into = *from;
            continue;
        }
        // Members are added first and only then addressed: adding to an object may move
        // the members already in it.
        std::vector<std::pair<std::string, const Json*>> both;
        for (auto it = from->begin(); it != from->end(); ++it) {
            if (into->contains(it.key()))
                both.emplace_back(it.key(), &it.value());
            else
                (*into)[it.key()] = it.value();
        }
        for (const auto& [key, value] : both) pending.emplace_back(&(*into)[key], value);
    }
}

bool toml_item_contains(const toml::Item& haystack, const toml::Item& needle) {
    return toml_item_contains_at(haystack, needle, 0);
}

void remove_toml_common_config(toml::Table& live, const toml::Table& snippet) {
    remove_toml_common_config_at(live, snippet, 0);
}

Result<Json> strip_common_config_from_settings(AppType app, const Json& settings, std::string_view snippet) {
    Json copy = settings;
    const std::string_view trimmed = core::text::trim_white_space(snippet);
    if (trimmed.empty()) return copy;
    return clients::provider_live_of(app).strip_common_config(std::move(copy), trimmed);
}

Result<Json> strip_claude_common_config(Json settings, std::string_view snippet) {
    Json parsed = TRY(parse_snippet_json(snippet, "Invalid Claude common config"));
    strip_contained_json(settings, parsed);
    return settings;
}

Result<Json> strip_gemini_common_config(Json settings, std::string_view snippet) {
    // The snippet is matched against the environment block, not the whole settings.
    Json parsed = TRY(parse_snippet_json(snippet, "Invalid Gemini common config"));
    if (settings.is_object()) {
        auto env = settings.find("env");
        if (env != settings.end()) strip_contained_json(*env, parsed);
    }
    return settings;
}

Result<Json> strip_codex_common_config_text(Json settings, std::string_view snippet) {
    std::string config;
    if (settings.is_object())
        if (auto found = settings.find("config"); found != settings.end() && found->is_string())
            config = found->get<std::string>();
    toml::Document document;
    if (!core::text::is_blank(config))
        document = TRY(parse_toml_for_strip(config, "Invalid Codex config.toml while removing common config"));
    toml::Document wanted = TRY(parse_toml_for_strip(snippet, "Invalid Codex common config snippet"));
    remove_toml_common_config(document.root(), wanted.root());
    if (settings.is_object()) settings["config"] = document.render();
    return settings;
}

} // namespace quvix::clients::shared::common_config
