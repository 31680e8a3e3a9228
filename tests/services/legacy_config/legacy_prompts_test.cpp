/*
 * Checks the prompt records of the older config document and the import of a client's prompt file
 * into them. Codec reads and writes single prompts, the client sections of PromptRoot and the
 * common snippets, with different rules for null and absent members. import_prompt_file stores a
 * file's text, unchanged, as an enabled prompt in the given client's section and keys it by the
 * prompt's id, which is made from the time in seconds. It returns false and stores nothing when
 * there is no usable text or the client has no section.
 */
#include "services/legacy_config/legacy_prompts.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::services::legacy_config {
namespace {

using core::codec::Codec;
namespace fs = std::filesystem;

TEST(LegacyPrompts, PromptReadingRules) {
    auto p = Codec<Prompt>::read(Json::parse(R"({"id":"a","name":"n","content":"c"})"));
    ASSERT_TRUE(p.has_value());
    EXPECT_FALSE(p->enabled);
    EXPECT_FALSE(p->description || p->created_at || p->updated_at);
    // Unset optional fields are left out of the written form, while `enabled` is written even when
    // false.
    EXPECT_EQ(to_json_compact(Codec<Prompt>::write(*p)), R"({"id":"a","name":"n","content":"c","enabled":false})");

    EXPECT_EQ(Codec<Prompt>::read(Json::parse(R"({"content":"c"})")).error().message, "missing field `id`");
    // Times must be whole numbers, so 1.5 is refused. Null stands for an absent time, but it is an
    // error for `enabled`, which may only be left out.
    EXPECT_FALSE(Codec<Prompt>::read(Json::parse(R"({"id":"a","name":"n","content":"c","createdAt":1.5})")));
    EXPECT_FALSE(Codec<Prompt>::read(Json::parse(R"({"id":"a","name":"n","content":"c","enabled":null})")));
    auto nulls = Codec<Prompt>::read(Json::parse(R"({"id":"a","name":"n","content":"c","createdAt":null})"));
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->created_at.has_value());
}

TEST(LegacyPrompts, SectionsAliasesAndWrittenForm) {
    auto root = Codec<PromptRoot>::read(
        Json::parse(R"({"claude_desktop":{"prompts":{"p":{"id":"p","name":"n","content":"c"}}}})"));
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->claude_desktop.prompts.size(), 1u);
    EXPECT_FALSE(root->all_empty());

    auto dup = Codec<PromptRoot>::read(Json::parse(R"({"claudeDesktop":{},"claude-desktop":{}})"));
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().message, "duplicate field `claude-desktop`");
    EXPECT_FALSE(Codec<PromptRoot>::read(Json::parse(R"({"codex":null})")).has_value());

    // Empty prompt sections are all written, unlike the empty client sections of McpRoot. The keys
    // are collected into a vector so that their order is checked too.
    Json empty = Codec<PromptRoot>::write(PromptRoot{});
    std::vector<std::string> keys;
    for (auto it = empty.begin(); it != empty.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"claude", "claude-desktop", "codex", "gemini", "grokbuild", "opencode",
                                              "openclaw", "hermes"}));
    EXPECT_EQ(empty["codex"], Json::parse(R"({"prompts":{}})"));

    // `grokbuild` has a prompt section but no snippet: the key is skipped without an error and is
    // gone from the written form. A null snippet reads as unset and is not written either.
    auto snippets = Codec<CommonConfigSnippets>::read(Json::parse(R"({"claude":null,"codex":"x","grokbuild":"y"})"));
    ASSERT_TRUE(snippets.has_value());
    EXPECT_FALSE(snippets->claude.has_value());
    EXPECT_EQ(snippets->codex, std::optional<std::string>("x"));
    EXPECT_EQ(to_json_compact(Codec<CommonConfigSnippets>::write(*snippets)), R"({"codex":"x"})");
    EXPECT_EQ(to_json_compact(Codec<CommonConfigSnippets>::write({})), "{}");
}

TEST(LegacyPrompts, AutoImportedPrompt) {
    Prompt p = make_auto_imported_prompt("text", 1700000000);
    EXPECT_EQ(p.id, "auto-imported-1700000000");
    EXPECT_EQ(p.name.rfind("Auto-imported Prompt 2023-11-1", 0), 0u); // local date, either side of midnight
    // The name ends in the time to the minute, so its length is the same in every time zone.
    EXPECT_EQ(p.name.size(), std::string("Auto-imported Prompt 2023-11-14 22:13").size());
    EXPECT_EQ(p.description, std::optional<std::string>("Automatically imported on first launch"));
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.created_at, std::optional<std::int64_t>(1700000000));
    EXPECT_EQ(p.updated_at, p.created_at);
}

TEST(LegacyPrompts, ImportPromptFile) {
    test::TempDir dir("quvix-prompts");
    PromptRoot root;
    // The file does not exist yet, which is an ordinary false and not an error.
    EXPECT_FALSE(import_prompt_file(root, AppType::Claude, dir.path() / "CLAUDE.md"));
    test::write_text(dir.path() / "blank.md", "  \n\t\n");
    EXPECT_FALSE(import_prompt_file(root, AppType::Claude, dir.path() / "blank.md"));
    // The bytes 0xff and 0xfe never occur in UTF-8, so this file cannot be read as text.
    test::write_text(dir.path() / "bad.md", "\xff\xfe");
    EXPECT_FALSE(import_prompt_file(root, AppType::Claude, dir.path() / "bad.md"));
    EXPECT_TRUE(root.all_empty());

    test::write_text(dir.path() / "CLAUDE.md", "\n\nBe brief.\n\n");
    ASSERT_TRUE(import_prompt_file(root, AppType::Claude, dir.path() / "CLAUDE.md"));
    ASSERT_EQ(root.claude.prompts.size(), 1u);
    const Prompt& p = root.claude.prompts.begin()->second;
    EXPECT_EQ(p.content, "\n\nBe brief.\n\n"); // kept exactly
    EXPECT_EQ(root.claude.prompts.begin()->first, p.id);

    // The same second replaces the entry of the same id; another client gets its own.
    ASSERT_TRUE(import_prompt_file(root, AppType::Claude, dir.path() / "CLAUDE.md"));
    // A clock tick between the two imports gives a second id, so two entries are as correct as
    // one.
    EXPECT_LE(root.claude.prompts.size(), 2u);
    ASSERT_TRUE(import_prompt_file(root, AppType::Hermes, dir.path() / "CLAUDE.md"));
    EXPECT_EQ(root.hermes.prompts.size(), 1u);
    // Clients without a prompt section store nothing.
    EXPECT_FALSE(import_prompt_file(root, AppType::Pi, dir.path() / "CLAUDE.md"));
}

} // namespace
} // namespace quvix::services::legacy_config
