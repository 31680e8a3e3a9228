// The command table takes in the commands a client answers itself: a module that hands out
// PageCommands is asked once, its names are found by the dispatcher, and a module without the
// facet adds nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "app/dispatch.h"
#include "assembly/command_registry.h"
#include "clients/registry.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class OwnCommandsModule final : public clients::ModuleWithFacets<OwnCommandsModule>,
                                public clients::SkillsFolder,
                                public clients::PageCommands {
  public:
    // Mutable because register_page_commands is const and the test holds the module as a const
    // object.
    mutable std::atomic<int> registrations{0};

    void register_page_commands(app::CommandTable& table) const override {
        ++registrations;
        table.add(app::CommandEntry{"own_page_command_of_a_client", app::CommandKind::InPlace,
                                    app::CommandInput::Unused,
                                    [](app::CommandContext&) -> app::CommandOutcome { return Json("own"); }});
    }

    Result<fs::path> skills_dir() const override { return fs::path("skills"); }
    clients::SkillDirKind skill_dir_kind() const override { return clients::SkillDirKind::None; }

    AppType app() const override { return AppType::ClaudeDesktop; }
    std::string_view label() const override { return "OwnCommands"; }
    std::string_view log_name() const override { return "OwnCommands"; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return fs::path("."); }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }
};

TEST(CommandRegistry, AddsTheCommandsAClientAnswersItself) {
    const auto before = assembly::build_command_table();
    // Proves that the name is not in the table beforehand, so the later lookup can succeed only
    // through the module.
    EXPECT_EQ(before.find("own_page_command_of_a_client"), nullptr);

    const OwnCommandsModule module;
    // Both sides are PageCommands pointers into the same object, so equality means the facet is
    // found from the plain ClientModule base.
    EXPECT_EQ(static_cast<const clients::ClientModule&>(module).page_commands(),
              static_cast<const clients::PageCommands*>(&module));
    const clients::ScopedClientModule in_place(module);
    const auto table = assembly::build_command_table();
    // Exactly one: the first build ran before the module was in place and left the count at zero.
    EXPECT_EQ(module.registrations.load(), 1);
    ASSERT_NE(table.find("own_page_command_of_a_client"), nullptr);
}

} // namespace
} // namespace quvix
