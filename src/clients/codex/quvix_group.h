#pragma once
// Codex as a target of the maker's groups: the Codex projection of a universal provider; a
// later build edits the stored `config.toml` in place (provider, the `custom` provider's
// connection keys, the service's rules) and keeps the rest of the user's file.

#include "clients/quvix_group_target.h"

namespace quvix::clients::codex {

class CodexQuvixGroup : public QuvixGroupTarget {
  public:
    bool takes_quvix_group_records() const override { return false; }
    std::optional<Provider> project_quvix_group_provider(UniversalProvider u) const override;
    Result<void> merge_quvix_group_settings(Json& stored, const Json& fresh) const override;
    Result<void> sync_quvix_group_models(Json& target, const Json& fresh) const override;
    std::optional<std::string> live_quvix_model(const Json& live) const override;
    // Codex's model catalogue file follows the current group provider.
    Result<void> follow_quvix_group_records_switch(const app::AppState& state) const override;
};

} // namespace quvix::clients::codex
