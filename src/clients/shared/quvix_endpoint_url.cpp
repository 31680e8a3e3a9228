#include "clients/shared/quvix_endpoint_url.h"

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "format/toml/toml_document.h"
#include "format/yaml_document.h"
#include "network/endpoints.h"

namespace quvix::clients::shared {

namespace {

constexpr std::string_view kUnsafeJsonEdit = "配置结构无法安全修改，原文件已保留";

std::string quvix_host_of(const std::string& base) {
    auto url = network::parse_url(base);
    return url ? url->host : std::string();
}

// The JSON5 reader's name for a key as the document spells it.
std::string quvix_json5_key_name(const std::string& spelling) {
    if (!spelling.empty() && (spelling.front() == '"' || spelling.front() == '\'')) {
        auto decoded = format::jsonc::read_json5_value(spelling);
        if (decoded && decoded->is_string()) return decoded->get<std::string>();
    }
    return spelling;
}

Result<void> quvix_json5_splice(format::jsonc::Node& node, const Json& old_value, const Json& new_value) {
    using format::jsonc::Node;
    if (format::jsonc::jsonc_values_equal(old_value, new_value)) return {};
    if (node.kind == Node::Kind::Object && old_value.is_object() && new_value.is_object()) {
        for (auto& member : node.members) {
            const std::string name = quvix_json5_key_name(member.key->text);
            auto o = old_value.find(name);
            auto n = new_value.find(name);
            if (o == old_value.end() || n == new_value.end()) continue;
            TRY_VOID(quvix_json5_splice(*member.value, *o, *n));
        }
        return {};
    }
    if (node.kind == Node::Kind::Array && old_value.is_array() && new_value.is_array()) {
        static const Json null_value;
        for (std::size_t i = 0; i < node.elements.size(); ++i) {
            const Json& o = i < old_value.size() ? old_value[i] : null_value;
            const Json& n = i < new_value.size() ? new_value[i] : null_value;
            TRY_VOID(quvix_json5_splice(*node.elements[i].value, o, n));
        }
        return {};
    }
    // A changed value of another shape: its compact JSON takes the node's place, the runs
    // around the node stay where they are.
    auto replacement = format::jsonc::parse_jsonc_tree(new_value.dump());
    if (!replacement) return AppError::message(replacement.error());
    node = std::move(replacement->root);
    return {};
}

} // namespace

std::array<std::string, 4> quvix_service_hosts() {
    // Every URL of a switch is tested against these: parse them once per endpoint table.
    thread_local std::optional<std::uint64_t> cached_generation;
    thread_local std::array<std::string, 4> cached;
    const std::uint64_t generation = network::vendor_endpoints_generation();
    if (cached_generation != generation) {
        const auto endpoints = network::vendor_endpoints();
        cached = {quvix_host_of(endpoints.quvix_website), quvix_host_of(endpoints.managed_service_hk_base),
                  quvix_host_of(endpoints.quvix_api_base_cf), quvix_host_of(endpoints.quvix_api_base_cn)};
        cached_generation = generation;
    }
    return cached;
}

std::string quvix_api_base_url_for(settings::QuvixEndpoint endpoint) {
    const auto hosts = quvix_service_hosts();
    return "https://" + (endpoint == settings::QuvixEndpoint::ApiCf ? hosts[2] : hosts[3]);
}

bool is_quvix_regional_api_url(const network::Url& url) {
    if (url.scheme != "https" || !url.username.empty() || !url.password.empty()) return false;
    if (url.port_or_known_default() != std::optional<std::uint16_t>(443)) return false;
    if (url.host_kind != network::HostKind::Domain) return false;
    for (const auto& host : quvix_service_hosts())
        if (!host.empty() && url.host == host) return true;
    return false;
}

std::optional<std::string> rewrite_quvix_url(std::string_view text, settings::QuvixEndpoint endpoint) {
    auto url = network::parse_url(text);
    if (!url || !is_quvix_regional_api_url(*url)) return std::nullopt;
    std::string suffix = url->path;
    if (url->query) suffix += "?" + *url->query;
    if (url->fragment) suffix += "#" + *url->fragment;
    // The parser gives a bare host the path "/": keep the input's own spelling of that.
    if (suffix == "/" && !text.ends_with("/")) suffix.clear();
    std::string rewritten = quvix_api_base_url_for(endpoint) + suffix;
    if (rewritten == text) return std::nullopt;
    return rewritten;
}

bool rewrite_quvix_url_value(Json* value, settings::QuvixEndpoint endpoint) {
    if (!value || !value->is_string()) return false;
    auto rewritten = rewrite_quvix_url(value->get_ref<const std::string&>(), endpoint);
    if (!rewritten) return false;
    *value = std::move(*rewritten);
    return true;
}

bool rewrite_quvix_url_at(Json& root, std::string_view pointer, settings::QuvixEndpoint endpoint) {
    if (!root.is_object()) return false;
    Json* at = &root;
    std::size_t pos = 1;
    while (pos <= pointer.size()) {
        std::size_t next = pointer.find('/', pos);
        if (next == std::string_view::npos) next = pointer.size();
        std::string key(pointer.substr(pos, next - pos));
        if (!at->is_object()) return false;
        auto found = at->find(key);
        if (found == at->end()) return false;
        at = &*found;
        pos = next + 1;
    }
    return rewrite_quvix_url_value(at, endpoint);
}

bool rewrite_quvix_base_url_and_models(Json& object, settings::QuvixEndpoint endpoint) {
    if (!object.is_object()) return false;
    bool changed = rewrite_quvix_url_at(object, "/baseUrl", endpoint);
    if (auto models = object.find("models"); models != object.end() && models->is_array())
        for (auto& model : *models) changed = rewrite_quvix_url_at(model, "/baseUrl", endpoint) || changed;
    return changed;
}

bool rewrite_quvix_provider_map(Json& root, std::string_view pointer, settings::QuvixEndpoint endpoint) {
    if (!root.is_object()) return false;
    Json* at = &root;
    for (std::size_t pos = 1; pos <= pointer.size();) {
        std::size_t next = pointer.find('/', pos);
        if (next == std::string_view::npos) next = pointer.size();
        auto found = at->find(std::string(pointer.substr(pos, next - pos)));
        if (found == at->end() || !found->is_object()) return false;
        at = &*found;
        pos = next + 1;
    }
    bool changed = false;
    for (auto& [name, entry] : at->items()) changed = rewrite_quvix_base_url_and_models(entry, endpoint) || changed;
    return changed;
}

bool mentions_quvix_host(std::string_view text) {
    for (const auto& host : quvix_service_hosts())
        if (!host.empty() && text.find(host) != std::string_view::npos) return true;
    return false;
}

Result<std::optional<std::string>> rewrite_quvix_toml_base_urls(std::string_view text, std::string_view tables,
                                                                std::string_view name,
                                                                settings::QuvixEndpoint endpoint) {
    if (!mentions_quvix_host(text)) return std::optional<std::string>();
    if (!core::text::is_valid_utf8(text))
        return AppError::message(fmt::format("{} 配置格式错误: {}", name, "invalid UTF-8"));
    format::toml::TomlSyntaxError error;
    auto document = format::toml::Document::parse(text, &error);
    if (!document)
        return AppError::message(
            fmt::format("{} 配置格式错误: {} at line {}, column {}", name, error.message, error.line, error.column));
    bool changed = false;
    if (format::toml::Item* group = document->root().get(tables))
        if (format::toml::Table* entries = group->table_like())
            for (auto& entry : entries->entries) {
                format::toml::Table* table = entry.item.table_like();
                if (!table) continue;
                format::toml::Item* base = table->get("base_url");
                if (!base || !base->is_value() || !base->value->is_string()) continue;
                auto rewritten = rewrite_quvix_url(*base->value->as_string(), endpoint);
                if (!rewritten) continue;
                // A plain string in place of the old one; the decoration around it stays.
                format::toml::Value replacement = format::toml::Value::string(*rewritten);
                replacement.decor = base->value->decor;
                *base->value = std::move(replacement);
                changed = true;
            }
    if (!changed) return std::optional<std::string>();
    return std::optional<std::string>(document->render());
}

Result<bool> rewrite_quvix_config_toml(Json& settings_config, std::string_view tables, std::string_view name,
                                       settings::QuvixEndpoint endpoint) {
    if (!settings_config.is_object()) return false;
    auto config = settings_config.find("config");
    if (config == settings_config.end() || !config->is_string()) return false;
    auto rewritten = TRY(rewrite_quvix_toml_base_urls(config->get_ref<const std::string&>(), tables, name, endpoint));
    if (!rewritten) return false;
    *config = std::move(*rewritten);
    return true;
}

Result<std::string> rewrite_json5_preserving(std::string_view text, const Json& old_value, const Json& new_value) {
    auto tree = format::jsonc::parse_jsonc_tree(text);
    if (!tree) return AppError::message(tree.error());
    TRY_VOID(quvix_json5_splice(tree->root, old_value, new_value));
    std::string printed = format::jsonc::write_tree(*tree);
    auto reread = format::jsonc::read_json5_value(printed);
    if (!reread) return AppError::message(reread.error());
    if (!format::jsonc::jsonc_values_equal(*reread, new_value)) return AppError::message(std::string(kUnsafeJsonEdit));
    return printed;
}

Result<std::string> rewrite_json5_text(std::string_view text, const std::function<bool(Json&)>& rewrite) {
    auto parsed = format::jsonc::read_json5_value(text);
    if (!parsed) return AppError::message(parsed.error());
    Json copy = *parsed;
    if (!rewrite(copy)) return std::string(text);
    return rewrite_json5_preserving(text, *parsed, copy);
}

Result<std::optional<EndpointRewritePlan>>
plan_quvix_file_rewrite(const std::string& path, const std::function<Result<std::string>(std::string_view)>& rewrite) {
    auto bytes = config::read_file_if_exists_bounded(core::text::path_from_text(path));
    if (!bytes) return AppError::message(fmt::format("读取 {} 失败: {}", path, system_text(bytes.error())));
    if (!*bytes) return std::optional<EndpointRewritePlan>();
    const std::string& text = **bytes;
    if (auto bad = core::text::first_invalid_utf8(text))
        return AppError::message(fmt::format("invalid utf-8 sequence at byte {} of {}", *bad, path));
    std::string rewritten = TRY(rewrite(text));
    if (rewritten == text) return std::optional<EndpointRewritePlan>();
    return std::optional<EndpointRewritePlan>(EndpointRewritePlan{path, text, std::move(rewritten)});
}

Result<std::vector<EndpointRewritePlan>> plan_quvix_json5_file_rewrites(const std::string& path,
                                                                        const std::function<bool(Json&)>& rewrite) {
    std::vector<EndpointRewritePlan> plans;
    auto plan = TRY(
        plan_quvix_file_rewrite(path, [&rewrite](std::string_view text) { return rewrite_json5_text(text, rewrite); }));
    if (plan) plans.push_back(std::move(*plan));
    return plans;
}

Result<std::string> render_yaml_whole(const Json& value) {
    if (value.is_null()) return std::string();
    if (!value.is_object()) return AppError::message(std::string(kUnsafeJsonEdit));
    std::string out;
    for (const auto& [key, item] : value.items()) out += TRY(format::yaml::render_yaml_section(key, item));
    return out;
}

Result<bool> TomlConfigQuvixEndpoint::rewrite_quvix_settings_urls(Json& settings_config, std::string_view provider_name,
                                                                  settings::QuvixEndpoint endpoint) const {
    return rewrite_quvix_config_toml(settings_config, m_table, provider_name, endpoint);
}

bool TomlConfigQuvixEndpoint::skips_quvix_record(const Json& settings_config) const {
    if (!settings_config.is_object()) return true;
    auto config = settings_config.find("config");
    return config == settings_config.end() || !config->is_string() ||
           !mentions_quvix_host(config->get_ref<const std::string&>());
}

Result<std::vector<EndpointRewritePlan>>
TomlConfigQuvixEndpoint::plan_quvix_live_rewrites(settings::QuvixEndpoint endpoint) const {
    auto rewrite = [this, endpoint](std::string_view text) -> Result<std::string> {
        auto rewritten = TRY(rewrite_quvix_toml_base_urls(text, m_table, m_client_key, endpoint));
        return rewritten ? std::move(*rewritten) : std::string(text);
    };
    std::vector<EndpointRewritePlan> plans;
    if (auto plan = TRY(plan_quvix_file_rewrite(m_config_path(), rewrite))) plans.push_back(std::move(*plan));
    return plans;
}

} // namespace quvix::clients::shared
