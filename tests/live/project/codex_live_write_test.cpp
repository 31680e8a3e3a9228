#include "live/project/codex_live_write.h"

#include "../live_test_support.h"

using namespace quvix;
using namespace quvix::live;

using CodexEditorWrite = live::test::TempHome;

TEST_F(CodexEditorWrite, EditsAreCheckedAgainstTheLiveFile) {
    std::string path = (root() / ".codex" / "config.toml").string();
    write(path, "# mine\n[mcp_servers.docs]\ncommand = \"npx\"  # pinned\n");
    std::vector<std::string> commits;
    LiveCommitServices services{[&](const std::string& a, const std::string& id) -> Result<void> {
        commits.push_back(a + id);
        return {};
    }};
    EditorMerge merge;
    merge.edits.push_back({{"mcp_servers", "docs", "command"}, "v = \"npx\"", toml::Item(toml::Value::string("uvx"))});
    ASSERT_TRUE(codex::write_codex_editor_edits(services, engine_dir(), path, merge));
    EXPECT_EQ(*read(path), "# mine\n[mcp_servers.docs]\ncommand = \"uvx\"  # pinned\n");
    EXPECT_TRUE(commits.empty());

    // The same edit again: the live value already equals the edit, so it is no conflict.
    ASSERT_TRUE(codex::write_codex_editor_edits(services, engine_dir(), path, merge));
    // Someone else changed the value: refused, nothing written.
    write(path, "[mcp_servers.docs]\ncommand = \"bunx\"\n");
    auto refused = codex::write_codex_editor_edits(services, engine_dir(), path, merge);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "{\"code\":\"LIVE_EDIT_CONFLICT\",\"path\":\"" + path + "\",\"keys\":[\"mcp_servers.docs.command\"]}");
    EXPECT_EQ(*read(path), "[mcp_servers.docs]\ncommand = \"bunx\"\n");
    EXPECT_TRUE(codex::write_codex_editor_edits(services, engine_dir(), path, EditorMerge{}));
}
