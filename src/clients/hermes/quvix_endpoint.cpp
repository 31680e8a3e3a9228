#include "clients/hermes/quvix_endpoint.h"

#include "clients/hermes/paths.h"
#include "clients/shared/quvix_endpoint_url.h"
#include "core/text/unicode.h"
#include "format/yaml_document.h"

namespace quvix::clients::hermes {

namespace {

using settings::QuvixEndpoint;

constexpr std::string_view kHermesUnsupported = "Hermes 配置格式暂不支持自动切换入口，原文件已保留";

bool hermes_blank(char c) { return c == ' ' || c == '\t'; }

// One line's `base_url: <managed URL>`: the offset and length of the URL when the line is laid
// out as the edit expects (indentation, an optional list dash, the key bare or quoted, an
// optional opening quote), else none.
std::optional<std::pair<std::size_t, std::size_t>> hermes_base_url_on_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && hermes_blank(line[i])) ++i;
    if (i < line.size() && line[i] == '-') {
        std::size_t j = i + 1;
        if (j >= line.size() || !hermes_blank(line[j])) return std::nullopt;
        while (j < line.size() && hermes_blank(line[j])) ++j;
        i = j;
    }
    std::string_view rest = line.substr(i);
    if (rest.starts_with("base_url"))
        i += 8;
    else if (rest.starts_with("\"base_url\"") || rest.starts_with("'base_url'"))
        i += 10;
    else
        return std::nullopt;
    while (i < line.size() && hermes_blank(line[i])) ++i;
    if (i >= line.size() || line[i] != ':') return std::nullopt;
    ++i;
    while (i < line.size() && hermes_blank(line[i])) ++i;
    if (i < line.size() && (line[i] == '"' || line[i] == '\'')) ++i;
    const std::size_t start = i;
    if (!line.substr(i).starts_with("https://")) return std::nullopt;
    i += 8;
    std::size_t host_end = 0;
    for (const auto& host : shared::quvix_service_hosts())
        if (!host.empty() && line.substr(i).starts_with(host)) {
            host_end = i + host.size();
            break;
        }
    if (host_end == 0) return std::nullopt;
    i = host_end;
    if (line.substr(i).starts_with(":443")) i += 4;
    if (i < line.size() && (line[i] == '/' || line[i] == '?' || line[i] == '#')) {
        ++i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '\n' &&
               line[i] != '\'' && line[i] != '"')
            ++i;
    }
    return std::pair{start, i - start};
}

bool hermes_rewrite_value(Json& value, QuvixEndpoint endpoint) {
    bool changed = shared::rewrite_quvix_url_at(value, "/model/base_url", endpoint);
    if (auto custom = value.is_object() ? value.find("custom_providers") : value.end();
        value.is_object() && custom != value.end() && custom->is_array())
        for (auto& entry : *custom) changed = shared::rewrite_quvix_url_at(entry, "/base_url", endpoint) || changed;
    return changed;
}

Result<std::string> hermes_rewrite_text(std::string_view text, QuvixEndpoint endpoint) {
    auto parsed = format::yaml::read_yaml_value(text);
    if (!parsed) return AppError::message(parsed.error());
    Json copy = *parsed;
    if (!hermes_rewrite_value(copy, endpoint)) return std::string(text);

    // The file keeps its comments and layout: only the URL on each matching line changes, and
    // the result must read back as exactly the rewritten value.
    std::string edited;
    edited.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        std::string_view line = text.substr(pos, end - pos);
        auto url = hermes_base_url_on_line(line);
        std::optional<std::string> rewritten;
        if (url) rewritten = shared::rewrite_quvix_url(line.substr(url->first, url->second), endpoint);
        if (rewritten) {
            edited.append(line.substr(0, url->first));
            edited += *rewritten;
            edited.append(line.substr(url->first + url->second));
        } else {
            edited.append(line);
        }
        pos = end;
    }
    auto reread = format::yaml::read_yaml_value(edited);
    if (!reread) return AppError::message(reread.error());
    if (*reread != copy) return AppError::message(std::string(kHermesUnsupported));
    return edited;
}

class HermesQuvixEndpoint final : public QuvixEndpointTarget {
  public:
    Result<bool> rewrite_quvix_settings_urls(Json& settings_config, std::string_view,
                                             QuvixEndpoint endpoint) const override {
        return shared::rewrite_quvix_url_at(settings_config, "/base_url", endpoint);
    }
    Result<std::vector<EndpointRewritePlan>> plan_quvix_live_rewrites(QuvixEndpoint endpoint) const override {
        std::vector<EndpointRewritePlan> plans;
        auto plan = TRY(shared::plan_quvix_file_rewrite(
            core::text::path_to_utf8(get_hermes_config_yaml_path()),
            [endpoint](std::string_view text) { return hermes_rewrite_text(text, endpoint); }));
        if (plan) plans.push_back(std::move(*plan));
        return plans;
    }
};

} // namespace

const QuvixEndpointTarget& hermes_quvix_endpoint_target() {
    static const HermesQuvixEndpoint target;
    return target;
}

} // namespace quvix::clients::hermes
