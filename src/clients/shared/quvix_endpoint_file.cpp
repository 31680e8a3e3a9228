#include "clients/shared/quvix_endpoint_file.h"

#include "clients/shared/quvix_endpoint_url.h"
#include "core/text/unicode.h"
#include "format/yaml_document.h"

namespace quvix::clients::shared {

namespace {

// The string at `pointer` of every entry of the container under `key` (an array's objects or
// an object's values).
bool rewrite_quvix_entries(Json& value, std::string_view key, bool list, std::string_view pointer,
                           settings::QuvixEndpoint endpoint) {
    if (!value.is_object()) return false;
    auto container = value.find(key);
    if (container == value.end() || (list ? !container->is_array() : !container->is_object())) return false;
    bool changed = false;
    for (auto& entry : *container)
        if (entry.is_object()) changed = rewrite_quvix_url_at(entry, pointer, endpoint) || changed;
    return changed;
}

} // namespace

Result<bool> RowQuvixEndpoint::rewrite_quvix_settings_urls(Json& settings_config, std::string_view,
                                                           settings::QuvixEndpoint endpoint) const {
    if (m_row.record_pointer.empty()) return rewrite_quvix_base_url_and_models(settings_config, endpoint);
    return rewrite_quvix_url_at(settings_config, m_row.record_pointer, endpoint);
}

Result<std::vector<EndpointRewritePlan>>
RowQuvixEndpoint::plan_quvix_live_rewrites(settings::QuvixEndpoint endpoint) const {
    const auto file = TRY(m_row.file());
    if (!file) return std::vector<EndpointRewritePlan>();
    const std::string path = core::text::path_to_utf8(*file);
    const QuvixEndpointRow row = m_row;
    switch (row.shape) {
    case QuvixFileShape::Json5At:
        return plan_quvix_json5_file_rewrites(
            path, [&](Json& value) { return rewrite_quvix_url_at(value, row.file_pointer, endpoint); });
    case QuvixFileShape::Json5ListEntries:
    case QuvixFileShape::Json5MapEntries: {
        const bool list = row.shape == QuvixFileShape::Json5ListEntries;
        return plan_quvix_json5_file_rewrites(path, [&](Json& value) {
            return rewrite_quvix_entries(value, row.container, list, row.file_pointer, endpoint);
        });
    }
    case QuvixFileShape::Json5ProviderMap:
        return plan_quvix_json5_file_rewrites(
            path, [&](Json& value) { return rewrite_quvix_provider_map(value, row.container, endpoint); });
    case QuvixFileShape::YamlMapEntries:
    case QuvixFileShape::Text:
        break;
    }
    auto rewrite = [&](std::string_view text) -> Result<std::string> {
        if (row.shape == QuvixFileShape::Text) return row.rewrite_text(text, endpoint);
        auto parsed = format::yaml::read_yaml_value(text);
        if (!parsed) return AppError::message(parsed.error());
        if (!rewrite_quvix_entries(*parsed, row.container, false, row.file_pointer, endpoint)) return std::string(text);
        return render_yaml_whole(*parsed);
    };
    std::vector<EndpointRewritePlan> plans;
    if (auto plan = TRY(plan_quvix_file_rewrite(path, rewrite))) plans.push_back(std::move(*plan));
    return plans;
}

} // namespace quvix::clients::shared
