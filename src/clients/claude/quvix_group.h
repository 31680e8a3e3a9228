#pragma once
// Claude Code as a target of the maker's groups: the group provider is the Claude projection
// of a universal provider, and a later build merges only the endpoint, the token and (for
// groups that map models) the model keys into what is stored.

#include "clients/quvix_group_target.h"

namespace quvix::clients::claude {

class ClaudeQuvixGroup : public QuvixGroupTarget {
  public:
    bool takes_quvix_group_records() const override { return false; }
    std::optional<Provider> project_quvix_group_provider(UniversalProvider u) const override;
    Result<void> merge_quvix_group_settings(Json& stored, const Json& fresh) const override;
    Result<void> sync_quvix_group_models(Json& target, const Json& fresh) const override;
    std::optional<std::string> live_quvix_model(const Json& live) const override;
    Result<void> apply_quvix_permission_defaults(Provider& provider) const override;
    bool fits_openai_quvix_group(const Json* live) const override;
};

} // namespace quvix::clients::claude
