/*
 * Supplies the fixed facts of one command-line tool through a single shared object, and reads the
 * config directory override from the settings on each call, so a changed setting needs no restart.
 */
#include "clients/dsh/tool_facts.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "records/app_type.h"
#include "settings/accessors.h"

namespace quvix::clients::dsh {

namespace {

// With this flag npm refuses the install when the package's `engines` range rejects the running
// Node version.
constexpr std::string_view kDshNpmInstallFlags[] = {"--engine-strict"};

// The plain facts of its tool.
constexpr ToolRow kDshToolRow{
    .display_name = "DeepSeek Harness",
    .npm_package = "@deepseek-ai/dsh",
    .npm_install_flags = kDshNpmInstallFlags,
};

class DshToolFacts final : public ToolFacts {
  public:
    DshToolFacts() : ToolFacts(app_tool_id(AppType::Dsh), kDshToolRow) {}
    std::optional<std::filesystem::path> config_dir_setting() const override {
        return settings::get_dsh_config_dir_override();
    }
};

} // namespace

// Built on the first call and kept until exit, so the reference may be stored.
const ToolFacts& tool_facts() {
    static const DshToolFacts facts;
    return facts;
}

} // namespace quvix::clients::dsh
