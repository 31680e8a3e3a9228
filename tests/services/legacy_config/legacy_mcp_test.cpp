/*
 * Exercises the MCP part of the older config document: reading it into McpRoot, writing it back,
 * and folding the per-client server maps into one unified map. The state everything turns on is
 * whether `servers` holds a value. A document without it reads as the older layout, and
 * migrate_legacy_mcp_layout then fills it and returns true; a root that already has it stays
 * unchanged and gives false. The last test covers the separate check that tells a v1 document
 * apart, and the error that goes with it.
 */
#include "services/legacy_config/legacy_mcp.h"

#include <gtest/gtest.h>

namespace quvix::services::legacy_config {
namespace {

using core::codec::Codec;

// A failed read is recorded as a test failure and a default root is returned, so the caller never
// dereferences an error. That default has `servers` set, so it does not pass for the older layout.
McpRoot read_root(const char* text) {
    auto r = Codec<McpRoot>::read(Json::parse(text));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    return r ? *r : McpRoot{};
}

TEST(LegacyMcp, ReadingMarksTheOlderLayout) {
    EXPECT_TRUE(McpRoot{}.servers.has_value()); // the default is unified
    EXPECT_FALSE(read_root("{}").servers.has_value());
    EXPECT_FALSE(read_root(R"({"servers":null})").servers.has_value());
    auto root = read_root(R"({"claude_desktop":{"servers":{"a":1}}})");
    EXPECT_EQ(root.claude_desktop.servers.at("a"), Json(1));

    // Two spellings of one section are the same field, so giving both is refused, and the message
    // names the field by its hyphenated key.
    auto dup = Codec<McpRoot>::read(Json::parse(R"({"claudeDesktop":{},"claude-desktop":{}})"));
    ASSERT_FALSE(dup.has_value());
    EXPECT_EQ(dup.error().message, "duplicate field `claude-desktop`");
    // Null is accepted for the top-level `servers`, but not for a client's section or for the
    // `servers` map inside one.
    EXPECT_FALSE(Codec<McpRoot>::read(Json::parse(R"({"codex":null})")).has_value());
    EXPECT_FALSE(Codec<McpRoot>::read(Json::parse(R"({"codex":{"servers":null}})")).has_value());
}

TEST(LegacyMcp, WrittenFormSkipsEmptySections) {
    McpRoot root;
    // An empty unified map is still written, because a document without it would read back as the
    // older layout.
    EXPECT_EQ(to_json_compact(Codec<McpRoot>::write(root)), R"({"servers":{}})");
    root.servers.reset();
    root.opencode.servers["x"] = Json{{"command", "c"}};
    EXPECT_EQ(to_json_compact(Codec<McpRoot>::write(root)), R"({"opencode":{"servers":{"x":{"command":"c"}}}})");
}

TEST(LegacyMcp, UnifiedLayoutIsNotMigrated) {
    // Claude's section still holds an entry, yet the presence of `servers`, even empty, is enough
    // to stop the migration.
    McpRoot root = read_root(R"({"servers":{},"claude":{"servers":{"a":{}}}})");
    const McpRoot before = root;
    EXPECT_FALSE(migrate_legacy_mcp_layout(root));
    EXPECT_EQ(root, before);
}

TEST(LegacyMcp, EmptyOlderLayoutMigratesToEmptyMap) {
    McpRoot root = read_root("{}");
    EXPECT_TRUE(migrate_legacy_mcp_layout(root));
    ASSERT_TRUE(root.servers.has_value());
    EXPECT_TRUE(root.servers->empty());
}

TEST(LegacyMcp, MergesClientsFirstSpecificationWins) {
    // `fs` stands under three clients with its members in different orders and `n` as 1 or 1.0.
    // One entry comes out of them, and each client adds its own flag.
    McpRoot root = read_root(R"({
      "claude": {"servers": {
        "fs": {"server": {"command": "a", "n": 1}, "enabled": true, "name": "Files",
               "tags": ["a", 1, "b"], "description": "d"},
        "raw": {"command": "x", "enabled": false}}},
      "codex": {"servers": {"fs": {"server": {"n": 1.0, "command": "a"}, "enabled": false}}},
      "gemini": {"servers": {"fs": {"server": {"n": 1, "command": "a"}, "enabled": "yes"}}},
      "opencode": {"servers": {"oc": 5}},
      "hermes": {"servers": {"h": {}}}
    })");
    ASSERT_TRUE(migrate_legacy_mcp_layout(root));
    ASSERT_TRUE(root.servers.has_value());
    const auto& servers = *root.servers;
    ASSERT_EQ(servers.size(), 3u);

    const McpServer& fs = servers.at("fs");
    EXPECT_EQ(fs.name, "Files");
    EXPECT_EQ(fs.server, Json::parse(R"({"command":"a","n":1})")); // Claude's, kept
    EXPECT_TRUE(fs.apps.claude);
    EXPECT_FALSE(fs.apps.codex); // its own `enabled`
    EXPECT_TRUE(fs.apps.gemini); // not a boolean: enabled
    EXPECT_EQ(fs.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(fs.description, std::optional<std::string>("d"));

    // Without a `server` member the entry itself becomes the specification, and without a `name`
    // the id is used.
    const McpServer& raw = servers.at("raw");
    EXPECT_EQ(raw.name, "raw");
    EXPECT_EQ(raw.server, Json::parse(R"({"command":"x","enabled":false})")); // the whole entry
    EXPECT_FALSE(raw.apps.claude);

    const McpServer& oc = servers.at("oc");
    // Even an entry that is no object is carried over as it stands, and with no `enabled` to read
    // it counts as enabled.
    EXPECT_EQ(oc.server, Json(5));
    EXPECT_TRUE(oc.apps.opencode);

    EXPECT_TRUE(root.claude.servers.empty());
    EXPECT_TRUE(root.codex.servers.empty());
    EXPECT_TRUE(root.gemini.servers.empty());
    EXPECT_EQ(root.opencode.servers.size(), 1u); // kept and written again
    EXPECT_EQ(root.hermes.servers.size(), 1u);   // never read
    EXPECT_FALSE(servers.contains("h"));
}

// A v1 document has an object `providers` and a text `current` at its top level, and no `apps`.
// Each refused case breaks one condition, the last by not being an object at all.
TEST(LegacyMcp, V1Recognition) {
    struct Case {
        const char* text;
        bool v1;
    };
    for (auto c :
         {Case{R"({"providers":{},"current":"a"})", true}, Case{R"({"providers":{},"current":"a","apps":1})", false},
          Case{R"({"providers":{},"current":1})", false}, Case{R"({"providers":[],"current":"a"})", false},
          Case{"[1]", false}})
        EXPECT_EQ(is_legacy_v1_document(Json::parse(c.text)), c.v1) << c.text;

    AppError e = legacy_v1_error();
    EXPECT_EQ(e.kind(), AppError::Kind::Localized);
    EXPECT_EQ(e.key(), "config.unsupported_v1");
    EXPECT_EQ(e.text().rfind("检测到旧版 v1 配置格式。", 0), 0u);
    EXPECT_EQ(e.text().substr(e.text().size() - 2), "\n\n");
    EXPECT_NE(e.text().find("\n   {\"version\": 2, \"claude\": {...}, \"codex\": {...}, \"mcp\": {...}}\n\n"),
              std::string::npos);
    EXPECT_EQ(e.english().rfind("Detected legacy v1 config.", 0), 0u);
}

} // namespace
} // namespace quvix::services::legacy_config
