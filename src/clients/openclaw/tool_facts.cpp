/*
 * Joins a constant row of facts with the user's directory setting and hands both out as one
 * process-wide object, built on the first call and never changed afterwards.
 */
#include "clients/openclaw/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::openclaw {

namespace {

// The plain facts of its tool.
constexpr ToolRow kOpenclawToolRow{
    .display_name = "OpenClaw",
    .npm_package = "openclaw",
    .self_update_subcommand = "update --yes",
    .prefers_own_updater = true,
    // Its background service goes before its package.
    .pre_uninstall_args = "uninstall --service --yes --non-interactive",
};

class OpenclawToolFacts final : public ToolFacts {
  public:
    OpenclawToolFacts() : ToolFacts(app_tool_id(AppType::Openclaw), kOpenclawToolRow) {}
    // Empty when the user chose no directory; the default under the home is not filled in here.
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_openclaw_config_dir_override();
    }
};

} // namespace

const ToolFacts& tool_facts() {
    static const OpenclawToolFacts facts;
    return facts;
}

} // namespace quvix::clients::openclaw
