// A client file that is a link into a dotfiles folder (`~/.codex/config.toml` kept in a
// dotfiles repository): a switch writes the file the link leads to and the link stays, also
// when the process dies half way and start-up finishes the switch.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "clients/live_commit.h"
#include "clients/shared/live_commit_services.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "services/provider/import.h"
#include "services/provider/switch.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace svc = services::provider;

struct LinkedFileCrash {};

constexpr const char* kLinkedStartConfig = "model = \"gpt-5\"\n";
constexpr const char* kLinkedAcmeConfig = "model = \"acme-large\"\nmodel_provider = \"acme\"\n"
                                          "[model_providers.acme]\nname = \"Acme\"\n"
                                          "base_url = \"https://acme.example/v1\"\n";

class LinkedClientFile : public ::testing::Test {
  protected:
    void TearDown() override { live::fault::set_step_hook(nullptr); }

    // A home whose Codex config is a link to dotfiles/codex/config.toml, written relative to
    // its folder or as the whole path; auth.json is a plain file beside the link. The client's
    // own files are its provider "default". Returns the link's text.
    std::string make_home(bool relative) {
        // The last case's home goes first: its guard puts the variables back as they were.
        m_state.reset();
        m_home.reset();
        m_home = std::make_unique<test::TempHome>();
        EXPECT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home->data_dir());
        EXPECT_TRUE(opened) << opened.error().display();
        if (!opened) return {};
        m_state = std::make_shared<app::AppState>(app::AppState{*opened});
        const std::string link_text = relative ? "../dotfiles/codex/config.toml" : target().string();
        test::write_text(target(), kLinkedStartConfig);
        fs::create_directories(link().parent_path());
        fs::create_symlink(link_text, link());
        test::write_text(auth(), "{\n  \"OPENAI_API_KEY\": \"sk-orig-123456\"\n}\n");
        auto imported = svc::import_live_config_as_default_provider(*m_state, AppType::Codex);
        EXPECT_TRUE(imported) << imported.error().display();
        Provider acme;
        acme.id = "acme";
        acme.name = "Acme";
        acme.settingsConfig = Json{{"auth", {{"OPENAI_API_KEY", "sk-acme-123456"}}}, {"config", kLinkedAcmeConfig}};
        EXPECT_TRUE(
            database::dao::upsert_provider_row(*m_state->db, "codex", acme, database::dao::ReplaceEndpoints::No));
        return link_text;
    }
    fs::path link() const { return m_home->path() / ".codex" / "config.toml"; }
    fs::path target() const { return m_home->path() / "dotfiles" / "codex" / "config.toml"; }
    fs::path auth() const { return m_home->path() / ".codex" / "auth.json"; }

    // The switch to Acme, whole: the link is still the same link, the file it leads to holds
    // Acme's values and auth.json no longer the user's key, the settings name Acme, and no staged copy is left in
    // either folder.
    void expect_switched(const std::string& link_text) {
        ASSERT_TRUE(fs::is_symlink(link()));
        EXPECT_EQ(fs::read_symlink(link()).string(), link_text);
        EXPECT_NE(test::read_text(target()).find("https://acme.example/v1"), std::string::npos)
            << test::read_text(target());
        // Acme's key goes into config.toml; the user's own key leaves auth.json.
        EXPECT_NE(test::read_text(target()).find("sk-acme-123456"), std::string::npos);
        EXPECT_EQ(test::read_text(auth()).find("sk-orig-123456"), std::string::npos) << test::read_text(auth());
        EXPECT_EQ(*clients::shared::get_current_provider_for_app(*m_state, AppType::Codex),
                  std::optional<std::string>("acme"));
        EXPECT_FALSE(live::has_unsettled_live_operation(m_home->data_dir(), "codex"));
        for (const fs::path& folder : {target().parent_path(), link().parent_path()})
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().find(live::kStagedCopyTag), std::string::npos)
                    << entry.path();
    }

    std::unique_ptr<test::TempHome> m_home;
    std::shared_ptr<app::AppState> m_state;
};

TEST_F(LinkedClientFile, ASwitchWritesThroughTheLinkAndTheLinkStays) {
    for (const bool relative : {true, false}) {
        const std::string link_text = make_home(relative);
        SCOPED_TRACE(link_text);
        auto switched = svc::switch_provider_for_app(*m_state, AppType::Codex, "acme");
        ASSERT_TRUE(switched) << switched.error().display();
        expect_switched(link_text);
        // And back: the user's own file again, through the same link.
        ASSERT_TRUE(svc::switch_provider_for_app(*m_state, AppType::Codex, "default"));
        ASSERT_TRUE(fs::is_symlink(link()));
        EXPECT_EQ(test::read_text(target()), kLinkedStartConfig);
    }
}

// The process dies once the switch is recorded, or after one of its two files is in place:
// the next start finishes it through the link, the journal naming the link and its copy
// staged beside the file the link leads to.
TEST_F(LinkedClientFile, AStartAfterACrashMidSwitchFinishesItThroughTheLink) {
    struct Case {
        const char* step;
        int occurrence;
    };
    for (const Case c : {Case{"published", 1}, Case{"applied", 1}, Case{"applied", 2}}) {
        SCOPED_TRACE(::testing::Message() << c.step << " #" << c.occurrence);
        const std::string link_text = make_home(true);
        live::fault::set_step_hook([step = std::string(c.step), left = c.occurrence](std::string_view at) mutable {
            if (at == step && --left == 0) throw LinkedFileCrash{};
        });
        EXPECT_THROW((void)svc::switch_provider_for_app(*m_state, AppType::Codex, "acme"), LinkedFileCrash);
        live::fault::set_step_hook(nullptr);

        (void)live::recover_live_operations(clients::shared::live_commit_services(m_state->db), m_home->data_dir(),
                                            clients::live_managed_files());
        expect_switched(link_text);
    }
}

} // namespace
} // namespace quvix
