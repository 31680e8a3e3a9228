// The older config file keeps one section per client of its time, and its records hold them as
// named members paired with the clients' order (clients/client_orders.cpp): each member must
// be read and written under its own client's key, and found for that client alone.

#include <gtest/gtest.h>

#include "services/legacy_config/legacy_mcp.h"
#include "services/legacy_config/legacy_prompts.h"
#include "services/legacy_config/legacy_sections.h"

namespace quvix::services::legacy_config {
namespace {

using core::codec::Codec;

TEST(LegacyConfigSections, EachMemberIsItsOwnClientsSection) {
    // Ties a client to its key and to the member of each record that should hold its section.
    // Pointers to members let one loop body check every section of both records.
    struct Case {
        AppType app;
        const char* key;
        McpConfig McpRoot::*mcp;
        PromptConfig PromptRoot::*prompts;
    };
    const Case cases[] = {
        {AppType::Claude, "claude", &McpRoot::claude, &PromptRoot::claude},
        {AppType::ClaudeDesktop, "claude-desktop", &McpRoot::claude_desktop, &PromptRoot::claude_desktop},
        {AppType::Codex, "codex", &McpRoot::codex, &PromptRoot::codex},
        {AppType::Gemini, "gemini", &McpRoot::gemini, &PromptRoot::gemini},
        {AppType::Grokbuild, "grokbuild", &McpRoot::grokbuild, &PromptRoot::grokbuild},
        {AppType::Opencode, "opencode", &McpRoot::opencode, &PromptRoot::opencode},
        {AppType::Openclaw, "openclaw", &McpRoot::openclaw, &PromptRoot::openclaw},
        {AppType::Hermes, "hermes", &McpRoot::hermes, &PromptRoot::hermes},
    };
    // A section added to the list without a case here fails at once instead of going unchecked.
    ASSERT_EQ(legacy_section_keys().size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        McpRoot mcp;
        (mcp.*c.mcp).servers["s"] = Json(c.key);
        const Json written = Codec<McpRoot>::write(mcp);
        // A default root has `servers` set, so the document is the empty unified map plus the one
        // filled section. Comparing all of it catches a section under a wrong key as well as one
        // too many.
        EXPECT_EQ(written, (Json{{"servers", Json::object()}, {c.key, {{"servers", {{"s", c.key}}}}}}));
        auto read = Codec<McpRoot>::read(written);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, mcp);

        PromptRoot prompts;
        // The address is compared, not the content: all sections are still empty here, so a wrong
        // one would look equal.
        EXPECT_EQ(prompts.section(c.app), &(prompts.*c.prompts));
        (prompts.*c.prompts).prompts["p"] = Prompt{"p", "n", c.key, {}, false, {}, {}};
        EXPECT_EQ(Codec<PromptRoot>::write(prompts)[c.key]["prompts"]["p"]["content"], c.key);
    }
    PromptRoot prompts;
    // These clients have no section in the older file. The null pointer says so, and callers have
    // to check for it before using the section.
    for (AppType app : {AppType::Pi, AppType::Agy, AppType::Copilot}) EXPECT_EQ(prompts.section(app), nullptr);
    // Only Claude Desktop's section has older spellings of its key.
    const std::vector<std::string> none, desktop{"claudeDesktop", "claude_desktop"};
    for (const auto& section : legacy_section_keys())
        EXPECT_EQ(section.older_keys, section.app == AppType::ClaudeDesktop ? desktop : none) << section.key;
}

// With one member set at a time, exactly one key must be written, and reading that key must fill
// the same member and leave the others unset.
TEST(LegacyConfigSections, EachSnippetIsReadAndWrittenUnderItsClientsKey) {
    const std::pair<const char*, std::optional<std::string> CommonConfigSnippets::*> cases[] = {
        {"claude", &CommonConfigSnippets::claude},     {"codex", &CommonConfigSnippets::codex},
        {"gemini", &CommonConfigSnippets::gemini},     {"opencode", &CommonConfigSnippets::opencode},
        {"openclaw", &CommonConfigSnippets::openclaw}, {"hermes", &CommonConfigSnippets::hermes},
    };
    // The key doubles as the snippet's text, so a mismatch in the output shows which client's
    // value went astray.
    for (const auto& [key, member] : cases) {
        CommonConfigSnippets snippets;
        snippets.*member = key;
        EXPECT_EQ(Codec<CommonConfigSnippets>::write(snippets), (Json{{key, key}}));
        auto read = Codec<CommonConfigSnippets>::read(Json{{key, key}});
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(*read, snippets);
    }
}

} // namespace
} // namespace quvix::services::legacy_config
