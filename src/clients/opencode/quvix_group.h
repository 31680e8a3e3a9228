#pragma once
// OpenCode as a group client: a group becomes one provider entry of OpenCode's configuration
// with a model map whose entries each name the SDK package of their own protocol, and the
// group's first model becomes OpenCode's selected model unless one of its models is chosen.

#include "clients/quvix_group_target.h"

namespace quvix::clients::opencode {

// Whether "<provider id>/<model key>" names the provider and one of the models of `settings`.
bool provider_model_ref_matches(std::string_view reference, std::string_view provider_id, const Json& settings);

class OpencodeQuvixGroup : public QuvixGroupTarget {
  public:
    bool takes_quvix_group_records() const override { return true; }
    Json quvix_group_settings(const QuvixGroupShape& group, const QuvixGroupConnection& to) const override;
    Result<std::vector<std::filesystem::path>> quvix_group_files() const override;
    Result<void> write_quvix_group_entry(const app::AppState& state, const Provider& merged) const override;
    Result<void> select_quvix_group_model(std::string_view target_id, const Json& settings,
                                          std::string_view primary_model) const override;
    bool removes_quvix_group_leftovers() const override { return true; }
    Result<void> remove_quvix_group_entry(std::string_view id) const override;
    Result<QuvixConnectionSnapshot> capture_quvix_connection(std::string_view provider_id) const override;
};

} // namespace quvix::clients::opencode
