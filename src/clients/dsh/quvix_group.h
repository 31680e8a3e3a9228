#pragma once
// DeepSeek Harness as a group client: a group whose models share one wire format becomes a
// custom provider of its profiles and credentials, written through the write plan.

#include "clients/quvix_group_target.h"

namespace quvix::clients::dsh {

class DshQuvixGroup : public QuvixGroupTarget {
  public:
    bool takes_quvix_group_records() const override { return true; }
    bool accepts_quvix_group(const QuvixGroupShape& group) const override;
    Json quvix_group_settings(const QuvixGroupShape& group, const QuvixGroupConnection& to) const override;
    Result<std::vector<std::filesystem::path>> quvix_group_files() const override;
    Result<void> write_quvix_group_entry(const app::AppState& state, const Provider& merged) const override;
    bool removes_quvix_group_leftovers() const override { return true; }
    Result<void> remove_quvix_group_entry(std::string_view id) const override;
    Result<QuvixConnectionSnapshot> capture_quvix_connection(std::string_view provider_id) const override;
};

} // namespace quvix::clients::dsh
