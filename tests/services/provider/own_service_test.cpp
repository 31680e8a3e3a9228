// A client that keeps its providers itself registers its own provider service: each operation
// it names goes there, where the operation is entered, and the provider services run their own
// steps for the rest, after its checks. A client's note before a switch comes back as a hint
// on a switch that succeeded.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "clients/registry.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/provider/add.h"
#include "services/provider/delete.h"
#include "services/provider/live_providers.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
using clients::SwitchResult;

// What the client's own code was asked, read by the test (its entries are plain functions).
struct OwnServiceCalls {
    // Ids in the order they were asked for, refused ones included.
    std::vector<std::string> switched;
    int notes = 0;
};
// The entries are plain function pointers and cannot capture anything, so they reach the test
// through this global. SetUp clears it, or the calls of one test would show up in the next.
OwnServiceCalls own_service_calls;

Result<SwitchResult> own_service_switch(const app::AppState&, const std::string& id) {
    // Recorded before the refusal, so the test can see that a refused switch did arrive here.
    own_service_calls.switched.push_back(id);
    if (id == "refused") return AppError::message("its own service refuses");
    return SwitchResult{};
}

Result<void> own_service_check_new(const Provider& provider) {
    // Looks at the name alone, so a test chooses the outcome by the card it passes in.
    if (provider.name == "not-for-it") return AppError::message("the client takes no such card");
    return ok();
}

std::optional<std::string> own_service_note() {
    // Counts each call, which shows that the note is also taken for a switch that then fails.
    ++own_service_calls.notes;
    return std::string("before");
}

void own_service_hint(const std::optional<std::string>& note, SwitchResult& result) {
    // Putting the note's text into the warning proves that the value taken before the switch is
    // the one handed over after it: "before" comes back as "hint from before".
    result.warnings.push_back("hint from " + note.value_or("nothing"));
}

// Names two operations only. The members left out stay null, and for those, deletion among them,
// the provider services run their own steps.
constexpr clients::ProviderService kOwnService{
    .switch_provider = own_service_switch,
    .check_new_provider = own_service_check_new,
};
// Kept apart from the service table: these two steps run around a switch, whoever carries the
// switch out.
constexpr clients::ProviderSteps kOwnSteps{
    .note_before_switch = own_service_note,
    .hint_after_switch = own_service_hint,
};
// Its first card is only stored: the test follows the services' own save, not a live write.
constexpr clients::ProviderPolicy kOwnPolicy{.first_provider_becomes_current = false,
                                             .deletion = clients::DeleteRule::RowOnly};

// Stands in for Claude Desktop with provider facets and a service of its own.
class OwnServiceModule final : public clients::ClientModule,
                               public clients::ProviderLive,
                               public clients::ProviderWorkflow {
  public:
    // The service table is passed by address, so it has to outlive the module; being a constant at
    // namespace scope, it does.
    explicit OwnServiceModule(fs::path root)
        : ProviderLive(this, kOwnPolicy), ProviderWorkflow(this, kOwnPolicy, kOwnSteps, &kOwnService),
          m_root(std::move(root)) {}

    // Returning this tells callers that the module has the facet; the null from skills() says it
    // has none of that kind.
    const clients::ProviderLive* provider_live() const override { return this; }
    const clients::ProviderWorkflow* provider_workflow() const override { return this; }
    const clients::SkillsFolder* skills() const override { return nullptr; }

    Result<Json> read_live_settings() const override { return Json::object(); }
    std::vector<fs::path> live_files() const override { return {}; }
    Result<void> validate_settings(const Provider&) const override { return ok(); }
    // Fails on purpose: an add that tried to write the client's live files would meet this error
    // instead of passing unnoticed.
    Result<void> apply_live(const app::AppState&, const Provider&) const override {
        return AppError::message("nothing is written live here");
    }

    // The module answers for Claude Desktop, so its rows are stored and queried under
    // "claude-desktop".
    AppType app() const override { return AppType::ClaudeDesktop; }
    std::string_view label() const override { return "Own"; }
    std::string_view log_name() const override { return "Own"; }
    bool additive() const override { return false; }
    Result<fs::path> config_dir() const override { return m_root; }
    Result<clients::FolderStatus> config_status() const override { return clients::FolderStatus{}; }

  private:
    fs::path m_root;
};

class OwnProviderService : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cleared before anything else, so each test counts from zero.
        own_service_calls = {};
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        m_state = std::make_shared<app::AppState>(app::AppState{m_db});
    }
    const app::AppState& state() const { return *m_state; }
    database::DatabaseHandle& db() { return *m_db; }
    fs::path root() const { return m_home.path() / ".own"; }

  private:
    // Declared first and so destroyed last: the state and the database handle held here are
    // released before the temporary home goes.
    test::TempHome m_home;
    std::shared_ptr<database::DatabaseHandle> m_db;
    std::shared_ptr<app::AppState> m_state;
};

TEST_F(OwnProviderService, ASwitchGoesToItWithoutAStoredRowAndTheHintFollowsOnlyASuccess) {
    const OwnServiceModule module(root());
    // Declared after the module, so it ends first and the registry no longer points to the module
    // when that is destroyed.
    const clients::ScopedClientModule replaced(module);

    // No row with this id was ever stored. The switch still succeeds, so the client's service is
    // asked without a look in the database first.
    auto switched = services::provider::switch_provider_command(state(), AppType::ClaudeDesktop, "anything");
    ASSERT_TRUE(switched) << switched.error().display();
    EXPECT_EQ(switched->warnings, std::vector<std::string>{"hint from before"});

    auto refused = services::provider::switch_provider_command(state(), AppType::ClaudeDesktop, "refused");
    ASSERT_FALSE(refused);
    // The service's own message comes back unchanged, with no hint, since the switch failed.
    EXPECT_EQ(refused.error().display(), "its own service refuses");

    EXPECT_EQ(own_service_calls.switched, (std::vector<std::string>{"anything", "refused"}));
    // Two notes for two switches, but only the first gave a hint: the note is taken before the
    // outcome is known.
    EXPECT_EQ(own_service_calls.notes, 2);
}

TEST_F(OwnProviderService, ItsCheckRunsFirstAndTheOperationsItLeavesEmptyAreTheServicesOwn) {
    const OwnServiceModule module(root());
    const clients::ScopedClientModule replaced(module);
    const auto card = [](const std::string& id, const std::string& name) {
        Provider provider;
        provider.id = id;
        provider.name = name;
        provider.settingsConfig = Json::object();
        return provider;
    };

    // The check runs before anything is stored, so the row looked up next must be absent.
    auto refused = services::provider::add_provider_for_app(state(), AppType::ClaudeDesktop,
                                                            card("other", "not-for-it"), std::nullopt, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "the client takes no such card");
    auto absent = database::dao::query_provider_by_id(db(), "other", "claude-desktop");
    // The query itself has to succeed; a missing row is an empty optional, not an error. Testing
    // only one of the two would mix up a failed query and an absent card.
    ASSERT_TRUE(absent) << absent.error().display();
    EXPECT_FALSE(absent->has_value());

    // The service names no add operation, so this goes through the services' own save. The policy
    // keeps a first card from becoming current, so no live write is needed.
    auto added = services::provider::add_provider_for_app(state(), AppType::ClaudeDesktop, card("mine", "Mine"),
                                                          std::nullopt, std::nullopt);
    ASSERT_TRUE(added) << added.error().display();
    auto stored = database::dao::query_provider_by_id(db(), "mine", "claude-desktop");
    ASSERT_TRUE(stored) << stored.error().display();
    ASSERT_TRUE(stored->has_value());
    EXPECT_EQ((*stored)->name, "Mine");

    // Its service names no deletion: the services delete by the client's rule.
    auto deleted = services::provider::delete_provider_for_app(state(), AppType::ClaudeDesktop, "mine");
    ASSERT_TRUE(deleted) << deleted.error().display();
    auto gone = database::dao::query_provider_by_id(db(), "mine", "claude-desktop");
    ASSERT_TRUE(gone) << gone.error().display();
    // The row is gone from the table, which is all that the RowOnly rule asks for.
    EXPECT_FALSE(gone->has_value());
    // Neither adding nor deleting a card went through the client's switch entry.
    EXPECT_TRUE(own_service_calls.switched.empty());
}

} // namespace
} // namespace quvix
