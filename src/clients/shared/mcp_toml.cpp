/*
 * Converts MCP server entries between the JSON spec and TOML tables, in both directions, and
 * places a finished entry in a server table. Towards TOML, the keys of the transport are written
 * first, then the remaining members, then the sub-tables. Towards JSON there are two paths: a full
 * conversion that recurses through every value, and a stricter one for extra keys that drops what
 * it does not carry over and hands plain scalars to the full one. Tables are read in key order, so
 * the JSON does not depend on how the file was arranged.
 */
#include "clients/shared/mcp_toml.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "format/toml/toml_edit.h"
#include "records/mcp_spec.h"

namespace quvix::clients::shared {

namespace toml = format::toml;

namespace {

auto mcp_toml_log() { return core::log::live_logger("quvix_lib::mcp::codex"); }

// Chooses only the wording of a debug line. A key that is not listed here is converted just the
// same.
constexpr std::string_view kExtensionKeys[] = {
    "timeout",
    "timeout_ms",
    "startup_timeout_ms",
    "startup_timeout_sec",
    "connection_timeout",
    "read_timeout",
    "debug",
    "log_level",
    "disabled",
    "shell",
    "encoding",
    "working_dir",
    "restart_on_exit",
    "max_restart_count",
    "retry_count",
    "max_retry_attempts",
    "retry_delay",
    "cache_tools_list",
    "verify_ssl",
    "insecure",
    "proxy",
};

// Members the generic pass must not write for a stdio entry: those its own branch handles, and
// those of a remote transport. A `url` left in a stdio spec is therefore dropped, while
// `env_vars`, not listed here, goes through as an extra.
constexpr std::string_view kStdioExcluded[] = {"type",
                                               "command",
                                               "args",
                                               "env",
                                               "cwd",
                                               "url",
                                               "headers",
                                               "http_headers",
                                               "env_http_headers",
                                               "http_headers_helper",
                                               "bearer_token_env_var",
                                               "oauth_resource"};
// The same filter for http and sse. `http_headers` is listed because the branch fills that name
// from the spec's `headers`; a member already called `http_headers` is not copied.
constexpr std::string_view kRemoteExcluded[] = {"type", "url", "headers",  "http_headers", "command",
                                                "args", "env", "env_vars", "cwd"};

bool listed(std::span<const std::string_view> names, std::string_view key) {
    return std::find(names.begin(), names.end(), key) != names.end();
}

// A JSON number as a TOML scalar: integers that fit stay integers, the rest are floats.
toml::Value number_value(const Json& number) {
    // The JSON library counts unsigned numbers as integers too, so they are excluded here and
    // range-checked below.
    if (number.is_number_integer() && !number.is_number_unsigned())
        return toml::Value::integer(number.get<std::int64_t>());
    if (number.is_number_unsigned()) {
        const std::uint64_t v = number.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return toml::Value::integer(static_cast<std::int64_t>(v));
        // TOML integers are held as signed 64-bit here. 9223372036854775807 stays an integer,
        // while 9223372036854775808 becomes a float and larger values can lose their low digits.
        return toml::Value::floating(static_cast<double>(v));
    }
    return toml::Value::floating(number.get<double>());
}

// Used for array items only: such a number inside an array makes the whole array be skipped, while
// on its own it is written as a float.
bool unsigned_beyond_signed(const Json& v) {
    return v.is_number_unsigned() &&
           v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// The string members of a JSON object as a sub-table; none when there are none.
std::optional<toml::Table> string_sub_table(const Json& spec, const char* key) {
    auto it = spec.find(key);
    if (it == spec.end() || !it->is_object()) return std::nullopt;
    toml::Table table;
    // Members that are not strings are left out silently: {"A": "1", "B": 2} gives a table with A
    // alone.
    for (auto m = it->begin(); m != it->end(); ++m)
        if (m->is_string()) table.set(m.key(), toml::Item(toml::Value::string(m->get_ref<const std::string&>())));
    if (table.empty()) return std::nullopt;
    return table;
}

// One extra member by the JSON-to-TOML rules; none when TOML cannot take it.
std::optional<toml::Value> extra_value(const std::string& key, const Json& value) {
    auto log = mcp_toml_log();
    switch (value.type()) {
    case Json::value_t::null:
        log->debug("跳过字段 '{}': TOML 不支持 null 值", key);
        return std::nullopt;
    case Json::value_t::boolean:
        return toml::Value::boolean(value.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return number_value(value);
    case Json::value_t::string:
        return toml::Value::string(value.get_ref<const std::string&>());
    case Json::value_t::array: {
        std::vector<toml::Value> items;
        for (const Json& item : value) {
            if (item.is_boolean())
                items.push_back(toml::Value::boolean(item.get<bool>()));
            else if (item.is_number() && !unsigned_beyond_signed(item))
                items.push_back(number_value(item));
            else if (item.is_string())
                items.push_back(toml::Value::string(item.get_ref<const std::string&>()));
            else {
                // Emptying the list lets the check below cover both an array that was empty from
                // the start and one with an item that cannot be written. [1, null] gives nothing
                // at all, while [1, "a", true] keeps its three items, since mixed scalars are
                // accepted.
                items.clear();
                break;
            }
        }
        if (items.empty()) {
            log->warn("跳过字段 '{}': 不支持的数组类型（混合类型或嵌套结构）", key);
            return std::nullopt;
        }
        return toml::Value::array(std::move(items));
    }
    case Json::value_t::object: {
        toml::Table table;
        table.is_inline = true;
        // An empty object starts as false and so is skipped like one with a non-string member. One
        // bad member rejects the whole object, unlike `string_sub_table`, which keeps the strings.
        bool all_strings = !value.empty();
        for (auto m = value.begin(); m != value.end() && all_strings; ++m) {
            if (!m->is_string())
                all_strings = false;
            else
                table.set(m.key(), toml::Item(toml::Value::string(m->get_ref<const std::string&>())));
        }
        if (!all_strings) {
            log->warn("跳过字段 '{}': 对象值包含非字符串类型，建议使用子表语法", key);
            return std::nullopt;
        }
        return toml::Value::inline_table(std::move(table));
    }
    default:
        return std::nullopt;
    }
}

std::string string_or_empty(const Json& spec, const char* key) {
    auto it = spec.find(key);
    return it != spec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// JSON has no NaN or infinity, so these become null. A value is returned in both cases, which is
// why callers dereference the result without a check.
std::optional<Json> float_to_json(double v) {
    if (!std::isfinite(v)) return Json(nullptr);
    return Json(v);
}

} // namespace

toml::Table mcp_spec_to_toml_table(const Json& spec) {
    toml::Table entry;
    // A spec that is no object still gives an entry, with an empty command, so the caller has no
    // failure to handle.
    if (!spec.is_object()) {
        entry.set("command", toml::Item(toml::Value::string("")));
        return entry;
    }
    const std::string type = effective_mcp_spec_type(spec);
    std::span<const std::string_view> excluded;
    static constexpr std::string_view kTypeOnly[] = {"type"};
    // Held back until the other keys are set: in a TOML file, a plain key that came after a
    // sub-table's header would belong to that sub-table.
    std::vector<std::pair<std::string, toml::Table>> sub_tables;
    if (type == "stdio") {
        excluded = kStdioExcluded;
        // Written even when the spec has no command or one that is not a string; it is then an
        // empty string.
        entry.set("command", toml::Item(toml::Value::string(string_or_empty(spec, "command"))));
        if (auto args = spec.find("args"); args != spec.end() && args->is_array()) {
            std::vector<toml::Value> items;
            // Items that are not strings are dropped, and the others move up: ["-y", 3, "pkg"]
            // becomes ["-y", "pkg"]. With none left, `args` is not written.
            for (const Json& a : *args)
                if (a.is_string()) items.push_back(toml::Value::string(a.get_ref<const std::string&>()));
            if (!items.empty()) entry.set("args", toml::Item(toml::Value::array(std::move(items))));
        }
        if (auto cwd = spec.find("cwd");
            cwd != spec.end() && cwd->is_string() && !core::text::is_blank(cwd->get_ref<const std::string&>()))
            entry.set("cwd", toml::Item(toml::Value::string(cwd->get_ref<const std::string&>())));
        if (auto env = string_sub_table(spec, "env")) sub_tables.emplace_back("env", std::move(*env));
    } else if (type == "http" || type == "sse") {
        // Both remote transports give the same keys. As `type` is excluded, the table does not
        // tell which of the two it came from.
        excluded = kRemoteExcluded;
        entry.set("url", toml::Item(toml::Value::string(string_or_empty(spec, "url"))));
        if (auto headers = string_sub_table(spec, "headers"))
            sub_tables.emplace_back("http_headers", std::move(*headers));
    } else {
        // For any other type everything except `type` goes through the generic rules. An `env` of
        // strings then becomes an inline table instead of a sub-table, and a missing `command` or
        // `url` is not filled in.
        excluded = kTypeOnly;
    }
    auto log = mcp_toml_log();
    for (auto it = spec.begin(); it != spec.end(); ++it) {
        if (listed(excluded, it.key())) continue;
        auto value = extra_value(it.key(), it.value());
        // `extra_value` gave nothing for this member; it is left out and the rest of the entry is
        // still written.
        if (!value) continue;
        if (listed(kExtensionKeys, it.key()))
            log->debug("已转换扩展字段 '{}'（值已省略）", it.key());
        else
            log->debug("已转换自定义字段 '{}'（值已省略）", it.key());
        entry.set(it.key(), toml::Item(std::move(*value)));
    }
    // Sub-tables follow the entry's plain keys, as their sections do in the file.
    for (auto& [key, table] : sub_tables) entry.set(key, toml::Item(std::move(table)));
    return entry;
}

Json toml_item_to_json(const toml::Item& item) {
    // Must come before the value checks: it takes inline tables as well as standard ones, so the
    // InlineTable case further down is not reached.
    if (const toml::Table* table = item.table_like()) {
        Json out = Json::object();
        for (const toml::Entry* e : toml_entries_by_key(*table)) out[e->key] = toml_item_to_json(e->item);
        return out;
    }
    if (item.is_array_of_tables()) {
        Json out = Json::array();
        // The recursion takes an item, so each table is copied into a temporary one; the document
        // itself is not changed.
        for (const toml::Table& t : item.array->tables) out.push_back(toml_item_to_json(toml::Item(toml::Table(t))));
        return out;
    }
    if (!item.is_value()) return nullptr;
    const toml::Value& v = *item.value;
    switch (v.kind) {
    case toml::ValueKind::String:
        return *v.as_string();
    case toml::ValueKind::Integer:
        return *v.as_integer();
    case toml::ValueKind::Float:
        return *float_to_json(*v.as_float());
    case toml::ValueKind::Boolean:
        return *v.as_bool();
    case toml::ValueKind::Datetime:
        // JSON has no date type, so the value's TOML text is given as a string.
        return v.repr;
    case toml::ValueKind::Array: {
        Json out = Json::array();
        for (const toml::Value& e : v.elements) out.push_back(toml_item_to_json(toml::Item(toml::Value(e))));
        return out;
    }
    case toml::ValueKind::InlineTable:
        return nullptr; // reached through table_like() above
    }
    return nullptr;
}

// An item that is no table gives an empty object, and members that are not strings are left out
// without a log line.
Json toml_string_members(const toml::Item& item) {
    Json out = Json::object();
    // In byte order of the names, as every other key of an imported entry.
    if (const toml::Table* table = item.table_like())
        for (const toml::Entry* e : toml_entries_by_key(*table))
            if (e->item.is_value() && e->item.value->is_string()) out[e->key] = *e->item.value->as_string();
    return out;
}

std::optional<Json> codex_extra_to_json(const std::string& key, const toml::Item& item) {
    auto log = mcp_toml_log();
    if (item.table_like()) {
        Json members = Json::object();
        for (const toml::Entry* e : toml_entries_by_key(*item.table_like()))
            if (e->item.is_value() && e->item.value->is_string()) members[e->key] = *e->item.value->as_string();
        // A table with some strings is cut down to them: {a = "x", b = 1} gives {"a": "x"}. Only a
        // table left with none is dropped as a whole, an empty one included.
        if (members.empty()) {
            log->debug("跳过复杂对象字段 '{}' (TOML → JSON)", key);
            return std::nullopt;
        }
        return members;
    }
    if (item.is_array_of_tables()) {
        log->debug("跳过复杂数组字段 '{}' (TOML → JSON)", key);
        return std::nullopt;
    }
    if (!item.is_value()) return std::nullopt;
    const toml::Value& v = *item.value;
    switch (v.kind) {
    case toml::ValueKind::Datetime:
        log->debug("跳过日期时间字段 '{}' (TOML → JSON)", key);
        return std::nullopt;
    case toml::ValueKind::Array: {
        Json out = Json::array();
        for (const toml::Value& e : v.elements) {
            switch (e.kind) {
            case toml::ValueKind::String:
                out.push_back(*e.as_string());
                break;
            case toml::ValueKind::Integer:
                out.push_back(*e.as_integer());
                break;
            case toml::ValueKind::Float:
                out.push_back(*float_to_json(*e.as_float()));
                break;
            case toml::ValueKind::Boolean:
                out.push_back(*e.as_bool());
                break;
            // Datetimes, nested arrays and inline tables are passed over one by one and their
            // neighbours stay: [1, [2], "a"] gives [1, "a"]. The way to TOML is stricter, as one
            // item it cannot write drops the whole array.
            default:
                break;
            }
        }
        if (out.empty()) {
            log->debug("跳过复杂数组字段 '{}' (TOML → JSON)", key);
            return std::nullopt;
        }
        return out;
    }
    // Strings, integers, floats and booleans are what is left here; inline tables were taken by
    // the first branch.
    default:
        return toml_item_to_json(item);
    }
}

void set_mcp_server_entry(toml::Table& servers, const std::string& id, toml::Table entry) {
    // An inline table cannot hold a standard one with its own header, so the entry is converted
    // before it is stored.
    if (servers.is_inline) {
        servers.set(id, format::toml::to_inline_item(toml::Item(std::move(entry))));
        return;
    }
    // Only an entry with a header of its own has a place and comment lines to pass on. A dotted or
    // inline entry, or one without a position, is simply replaced.
    if (toml::Entry* old = servers.find(id); old && old->item.is_table() && !old->item.table->dotted &&
                                             !old->item.table->is_inline && old->item.table->position) {
        toml::Table& previous = *old->item.table;
        // Taken over before `set` replaces the old entry: the position keeps the section where it
        // stood in the file, and the prefix holds the lines above its header.
        entry.position = previous.position;
        entry.decor.prefix = std::move(previous.decor.prefix);
        previous.decor.prefix.reset();
    }
    servers.set(id, toml::Item(std::move(entry)));
}

// The pointers lead into `table.entries`, so the result is usable only while that table lives and
// its entries are not added to or removed. Byte order puts "B" before "a" and "a10" before "a2".
std::vector<const toml::Entry*> toml_entries_by_key(const toml::Table& table) {
    std::vector<const toml::Entry*> out;
    out.reserve(table.entries.size());
    for (const toml::Entry& e : table.entries) out.push_back(&e);
    std::sort(out.begin(), out.end(), [](const toml::Entry* a, const toml::Entry* b) { return a->key < b->key; });
    return out;
}

std::optional<toml::Document> parse_mcp_toml(std::string_view text, std::string& message) {
    toml::TomlSyntaxError error;
    auto document = toml::Document::parse(text, &error);
    // Written on failure only; after a successful parse `message` keeps whatever the caller had in
    // it.
    if (!document) message = fmt::format("{} at line {}, column {}", error.message, error.line, error.column);
    return document;
}

} // namespace quvix::clients::shared
