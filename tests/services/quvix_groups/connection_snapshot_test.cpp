// Whether a group deployment changed a client's connection: the client's own files read before
// and after, for the three clients that take group entries. Each row edits one file between
// the two readings and says whether that counts as a change.

#include <functional>

#include <gtest/gtest.h>

#include "clients/claude_desktop/paths.h"
#include "clients/client.h"
#include "clients/opencode/paths.h"
#include "clients/registry.h"
#include "services/quvix_groups/group_client_write.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::quvix_groups {
namespace {

namespace fs = std::filesystem;

struct SnapshotCase {
    const char* name;
    std::string before;
    std::string after; // empty: the file is removed
    bool changed;
};

class ConnectionSnapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().unset("DSH_HOME");
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }

    // Writes `before`, reads, writes `after` (or removes the file), reads again.
    void run(AppType app, const fs::path& file, const std::vector<SnapshotCase>& cases) {
        const clients::QuvixGroupTarget* target = clients::client_module(app).quvix_group_target();
        ASSERT_NE(target, nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::error_code ec;
            fs::remove(file, ec);
            if (!c.before.empty()) test::write_text(file, c.before);
            auto first = target->capture_quvix_connection("quvix-relay");
            ASSERT_TRUE(first) << first.error().display();
            if (c.after.empty())
                fs::remove(file, ec);
            else
                test::write_text(file, c.after);
            auto second = target->capture_quvix_connection("quvix-relay");
            ASSERT_TRUE(second) << second.error().display();
            EXPECT_EQ(client_connection_snapshot_differs(*first, *second), c.changed);
        }
    }

    test::TempHome m_home;
};

TEST_F(ConnectionSnapshot, OpenCodeCountsTheConnectionAndTheSelectedModelOnly) {
    const auto path = clients::opencode::get_opencode_config_path();
    ASSERT_TRUE(path) << path.error().display();
    const std::string base = R"({"model":"quvix-relay/m1","provider":{"quvix-relay":{"name":"Relay",)"
                             R"("options":{"baseURL":"https://a.example/v1","apiKey":"k1"},)"
                             R"("models":{"m1":{"name":"M1"}}}}})";
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string out = base;
        out.replace(out.find(from), from.size(), to);
        return out;
    };
    run(AppType::Opencode, *path,
        {
            {"the same file", base, base, false},
            {"renamed", base, edit(R"("name":"Relay")", R"("name":"Team relay")"), false},
            {"a model added that is not the selected one", base,
             edit(R"("m1":{"name":"M1"}})", R"("m1":{"name":"M1"},"m2":{}})"), false},
            {"another base address", base, edit("https://a.example/v1", "https://b.example/v1"), true},
            {"another key", base, edit(R"("apiKey":"k1")", R"("apiKey":"k2")"), true},
            {"an option added", base, edit(R"("apiKey":"k1")", R"("apiKey":"k1","timeout":5)"), true},
            {"another selected model", base, edit("quvix-relay/m1", "quvix-relay/m2"), true},
            {"the selected model's own entry", base, edit(R"("name":"M1")", R"("name":"M one")"), true},
        });
    // With the top-level model naming another provider, its whole model list is left out.
    run(AppType::Opencode, *path,
        {{"models of an unselected provider", R"({"model":"other/x","provider":{"quvix-relay":{"models":{"a":{}}}}})",
          R"({"model":"other/x","provider":{"quvix-relay":{"models":{"b":{"x":1}}}}})", false}});
}

TEST_F(ConnectionSnapshot, ClaudeDesktopCountsItsModelsAsASetAndEveryFileAsItIs) {
    const auto paths = clients::claude_desktop::claude_desktop_config_paths();
    const std::string two = R"({"enterpriseConfig":{"x":1},"inferenceModels":["claude-a",{"name":"claude-b"}]})";
    run(AppType::ClaudeDesktop, paths.config_3p,
        {
            {"reordered", two, R"({"enterpriseConfig":{"x":1},"inferenceModels":[{"name":"claude-b"},"claude-a"]})",
             false},
            {"one added", two,
             R"({"enterpriseConfig":{"x":1},"inferenceModels":["claude-a",{"name":"claude-b"},"claude-c"]})", false},
            {"one removed", two, R"({"enterpriseConfig":{"x":1},"inferenceModels":["claude-a"]})", true},
            {"one changed", two,
             R"({"enterpriseConfig":{"x":1},"inferenceModels":["claude-a",{"name":"claude-b","x":2}]})", true},
            {"another setting", two,
             R"({"enterpriseConfig":{"x":2},"inferenceModels":["claude-a",{"name":"claude-b"}]})", true},
            {"the file created", "", two, true},
            {"the file deleted", two, "", true},
            // A document that is no object is compared as it is.
            {"a file that is no object", "[1]", "[2]", true},
        });
}

TEST_F(ConnectionSnapshot, DeepSeekHarnessCountsTheProvidersModelsAsASet) {
    const fs::path web = m_home.path() / ".dsh" / "profiles" / "web" / "varivi.patch.yml";
    const auto patch = [](const std::string& models) {
        return "- id: llm-pi-ai\n  config:\n    providers:\n      quvix-relay:\n        displayName: Relay\n"
               "        api: openai-responses\n        baseURL: https://a.example/v1\n        models:\n" +
               models;
    };
    const std::string one = patch("          - {id: m1, maxTokens: 8}\n");
    run(AppType::Dsh, web,
        {
            {"a model added", one, patch("          - {id: m1, maxTokens: 8}\n          - {id: m2}\n"), false},
            {"a model changed", one, patch("          - {id: m1, maxTokens: 9}\n"), true},
            {"a model removed", patch("          - {id: m1, maxTokens: 8}\n          - {id: m2}\n"), one, true},
            {"no such provider either time", "- id: ui-theme\n  config: {theme: dark}\n",
             "- id: ui-theme\n  config: {theme: light}\n", false},
        });
}

} // namespace
} // namespace quvix::services::quvix_groups
