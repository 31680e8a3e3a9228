#pragma once
// Grok Build as a target of the maker's groups: the Grok Build projection of a universal
// provider; a later build points the user's default model table at the service and keeps the
// user's choice of model.

#include "clients/quvix_group_target.h"

namespace quvix::clients::grokbuild {

class GrokbuildQuvixGroup : public QuvixGroupTarget {
  public:
    bool takes_quvix_group_records() const override { return false; }
    std::optional<Provider> project_quvix_group_provider(UniversalProvider u) const override;
    Result<void> merge_quvix_group_settings(Json& stored, const Json& fresh) const override;
    Result<void> sync_quvix_group_models(Json& target, const Json& fresh) const override;
    std::optional<std::string> live_quvix_model(const Json& live) const override;
    Result<void> apply_quvix_permission_defaults(Provider& provider) const override;
};

} // namespace quvix::clients::grokbuild
