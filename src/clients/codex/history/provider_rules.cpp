#include "clients/codex/history/provider_rules.h"

#include "database/dao/official_seeds.h"

namespace quvix::clients::codex::history {

bool is_codex_oauth_provider(const Provider& provider) {
    return provider.meta && provider.meta->providerType == "codex_oauth";
}

bool is_official_codex_provider(const Provider& provider) {
    return provider.category == "official" || database::dao::is_official_seed_id(provider.id) ||
           is_codex_oauth_provider(provider);
}

std::optional<std::string> provider_config_toml(const Provider& provider) {
    if (!provider.settingsConfig.is_object()) return std::nullopt;
    auto it = provider.settingsConfig.find("config");
    if (it == provider.settingsConfig.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

} // namespace quvix::clients::codex::history
