#include "services/legacy_config/legacy_sections.h"

#include "clients/client_orders.h"

namespace quvix::services::legacy_config {

namespace {

std::vector<std::string> older_spellings_of(AppType app) {
    const auto& codec = core::codec::app_type_codec();
    std::vector<std::string> out;
    for (std::string_view name : codec.accepted_names()) {
        if (name == codec.name(app)) continue;
        if (auto named = codec.by_name(name); named && *named == app) out.emplace_back(name);
    }
    return out;
}

} // namespace

const std::vector<LegacySectionKey>& legacy_section_keys() {
    static const std::vector<LegacySectionKey> keys = [] {
        std::vector<LegacySectionKey> out;
        for (AppType app : clients::client_order(clients::ClientOrder::LegacyConfigSections))
            out.push_back({app, std::string(app_type_as_str(app)), older_spellings_of(app)});
        return out;
    }();
    return keys;
}

std::optional<std::size_t> legacy_section_index(AppType app) {
    const auto& keys = legacy_section_keys();
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].app == app) return i;
    return std::nullopt;
}

} // namespace quvix::services::legacy_config
