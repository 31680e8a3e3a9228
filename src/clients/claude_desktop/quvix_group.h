#pragma once
// Claude Desktop as a group client: a group of Claude models becomes its direct gateway entry,
// written through the gateway configuration's own write.

#include "clients/quvix_group_target.h"

namespace quvix::clients::claude_desktop {

class ClaudeDesktopQuvixGroup : public QuvixGroupTarget {
  public:
    bool takes_quvix_group_records() const override { return true; }
    bool quvix_group_available() const override;
    bool accepts_quvix_group(const QuvixGroupShape& group) const override;
    Json quvix_group_settings(const QuvixGroupShape& group, const QuvixGroupConnection& to) const override;
    void mark_quvix_group_meta(ProviderMeta& meta) const override;
    Result<std::vector<std::filesystem::path>> quvix_group_files() const override;
    Result<void> write_quvix_group_entry(const app::AppState& state, const Provider& merged) const override;
    Result<QuvixConnectionSnapshot> capture_quvix_connection(std::string_view provider_id) const override;
};

} // namespace quvix::clients::claude_desktop
