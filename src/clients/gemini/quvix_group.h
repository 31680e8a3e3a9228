#pragma once
// Gemini CLI as a target of the maker's groups: the Gemini projection of a universal provider;
// a later build merges the endpoint and the key, the user's model stays.

#include "clients/quvix_group_target.h"

namespace quvix::clients::gemini {

class GeminiQuvixGroup : public QuvixGroupTarget {
  public:
    bool takes_quvix_group_records() const override { return false; }
    std::optional<Provider> project_quvix_group_provider(UniversalProvider u) const override;
    Result<void> merge_quvix_group_settings(Json& stored, const Json& fresh) const override;
    Result<void> sync_quvix_group_models(Json& target, const Json& fresh) const override;
    std::optional<std::string> live_quvix_model(const Json& live) const override;
    Result<void> apply_quvix_permission_defaults(Provider& provider) const override;
};

} // namespace quvix::clients::gemini
