#include "clients/openclaw/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::openclaw {

namespace {

class OpenclawToolFacts final : public ToolFacts {
  public:
    OpenclawToolFacts() : ToolFacts(app_tool_id(AppType::Openclaw)) {}
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_openclaw_config_dir_override();
    }
    std::string_view tool_display_name() const override { return "OpenClaw"; }
    std::optional<std::string_view> npm_package() const override { return "openclaw"; }
    std::optional<std::string_view> self_update_subcommand() const override { return "update --yes"; }
    bool prefers_own_updater() const override { return true; }
    // Its background service goes before its package.
    std::optional<std::string_view> pre_uninstall_args() const override {
        return "uninstall --service --yes --non-interactive";
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const OpenclawToolFacts facts;
    return facts;
}

} // namespace quvix::clients::openclaw
