// The client tool catalogue as the clients' tool facets make it: ids, order, names, packages,
// the selection of requested ids and the two lifecycle actions.

#include "services/tools/tool_catalogue.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace quvix::services::tools {
namespace {

TEST(ToolCatalogue, FourteenToolsInTheirFixedOrder) {
    std::vector<std::string> ids;
    for (const auto* tool : catalogue_tools()) ids.emplace_back(tool->tool_id());
    // Comparing vectors checks position as well as content, so a tool added to the catalogue has
    // to be entered here at its exact place.
    EXPECT_EQ(ids, (std::vector<std::string>{"claude", "codex", "gemini", "grok", "opencode", "openclaw", "hermes",
                                             "pi", "mcode", "kimi", "dsh", "agy", "omp", "copilot"}));
    EXPECT_EQ(tool_display_name("omp"), "Oh My Pi");
    EXPECT_EQ(tool_display_name("mcode"), "MiniMax Code");
    // An id outside the catalogue gets a placeholder name, not an error.
    EXPECT_EQ(tool_display_name("grokbuild"), "Unknown");
    EXPECT_EQ(tool_npm_package("opencode"), "opencode-ai");
    EXPECT_EQ(tool_npm_package("grok"), "@xai-official/grok");
    EXPECT_EQ(tool_npm_package("hermes"), std::nullopt);
    EXPECT_EQ(tool_npm_package("agy"), std::nullopt);
}

// Every row's name and npm package, as the tool's lifecycle steps and the page use them.
TEST(ToolCatalogue, EveryRowsNameAndPackage) {
    struct Row {
        const char* id;
        const char* name;
        std::optional<std::string_view> package;
    };
    // The rows are not compared with the catalogue itself, so a new tool is covered here only once
    // its row is added.
    const Row rows[] = {
        {"claude", "Claude Code", "@anthropic-ai/claude-code"},
        {"codex", "Codex", "@openai/codex"},
        {"gemini", "Gemini CLI", "@google/gemini-cli"},
        {"grok", "Grok Build", "@xai-official/grok"},
        {"opencode", "OpenCode", "opencode-ai"},
        {"openclaw", "OpenClaw", "openclaw"},
        {"hermes", "Hermes", std::nullopt},
        {"pi", "Pi", "@earendil-works/pi-coding-agent"},
        {"mcode", "MiniMax Code", "@minimax-ai/code"},
        {"kimi", "Kimi Code", "@moonshot-ai/kimi-code"},
        {"dsh", "DeepSeek Harness", "@deepseek-ai/dsh"},
        {"agy", "Antigravity CLI", std::nullopt},
        {"omp", "Oh My Pi", "@oh-my-pi/pi-coding-agent"},
        {"copilot", "GitHub Copilot CLI", "@github/copilot"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(tool_display_name(row.id), row.name) << row.id;
        EXPECT_EQ(tool_npm_package(row.id), row.package) << row.id;
    }
    // An unknown id gives the same nullopt as hermes and agy, which are known but have no npm
    // package; the result alone cannot tell the two cases apart.
    EXPECT_EQ(tool_npm_package("Codex"), std::nullopt);
}

TEST(ToolCatalogue, SelectionKeepsKnownIdsInCatalogueOrderOnce) {
    // The order of the request does not count: copilot was asked for first but comes last, as in
    // the catalogue. The second claude adds nothing, and nope is dropped without an error.
    EXPECT_EQ(select_supported_tools({"copilot", "claude", "nope", "claude"}),
              (std::vector<std::string>{"claude", "copilot"}));
    // An empty request selects nothing; it does not stand for all tools.
    EXPECT_TRUE(select_supported_tools({}).empty());
    // Ids are matched exactly, with no case folding or trimming, so the capital letter and the
    // leading space each make an id unknown.
    EXPECT_TRUE(select_supported_tools({"Claude", " codex"}).empty());
}

TEST(ToolCatalogue, LifecycleActionsAreExactWords) {
    EXPECT_EQ(parse_tool_lifecycle_action("install"), ToolLifecycleAction::Install);
    EXPECT_EQ(parse_tool_lifecycle_action("update"), ToolLifecycleAction::Update);
    for (const char* text : {"Install", "uninstall", ""}) {
        auto parsed = parse_tool_lifecycle_action(text);
        // Has to stop the test on failure, because error() may not be read from a result that
        // holds a value.
        ASSERT_FALSE(parsed.has_value());
        // The refused text is repeated unchanged after the prefix, so "Install" keeps its capital
        // in the message.
        EXPECT_EQ(error_text(parsed.error()), std::string("Unsupported tool action: ") + text);
    }
}

} // namespace
} // namespace quvix::services::tools
