/*
 * Checks the JSON form of the server and skill records by writing them, comparing key order or
 * exact text, and reading some of them back. The recurring question is which members vanish when
 * unset and which are written regardless. A record that is read and written again may differ from
 * its source text, since nulls, empty tags and unknown members are dropped and the flags are
 * filled in.
 */
#include "records/mcp_skill.h"

#include <gtest/gtest.h>

namespace quvix {
namespace {

using core::codec::Codec;

TEST(McpSkillRecords, McpServerMinimalWritesFourMembersInOrder) {
    // The five empty braces leave the flags and the optional members at their defaults. The flags
    // still appear, all thirteen as false, while the optional members are left out.
    McpServer s{"fs", "Files", Json::parse(R"({"command":"npx"})"), {}, {}, {}, {}, {}};
    Json out = Codec<McpServer>::write(s);
    EXPECT_EQ(to_json_compact(out),
              R"({"id":"fs","name":"Files","server":{"command":"npx"},"apps":{"mcode":false,"kimi":false,)"
              R"("dsh":false,"agy":false,"copilot":false,"claude":false,"codex":false,"gemini":false,)"
              R"("grokbuild":false,"opencode":false,"hermes":false,"pi":false,"omp":false}})");
}

TEST(McpSkillRecords, McpServerOptionalMembersNullServerAndRoundTrip) {
    McpServer s;
    s.id = "x";
    s.name = "X";
    // A null server is a value of its own and is written as null, because the member is required
    // on reading.
    s.server = nullptr;
    s.apps.claude = true;
    // An empty description is not an absent one: it is written as "" and survives the round trip.
    s.description = "";
    s.docs = "https://d";
    s.tags = {"a", "b"};
    Json out = Codec<McpServer>::write(s);
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "server", "apps", "description", "docs", "tags"}));
    EXPECT_TRUE(out["server"].is_null());
    EXPECT_EQ(out["description"], "");
    auto back = Codec<McpServer>::read(out);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, s);
}

// Required means present, whatever the value: a null server passes, a left-out one does not. Tags
// may be left out and then read as empty.
TEST(McpSkillRecords, McpServerReadErrors) {
    EXPECT_EQ(Codec<McpServer>::read(Json::parse(R"({"id":"a","name":"b","apps":{}})")).error().message,
              "missing field `server`");
    EXPECT_EQ(Codec<McpServer>::read(Json::parse(R"({"id":"a","name":"b","server":1})")).error().message,
              "missing field `apps`");
    auto tags_absent = Codec<McpServer>::read(Json::parse(R"({"id":"a","name":"b","server":null,"apps":{}})"));
    ASSERT_TRUE(tags_absent.has_value());
    EXPECT_TRUE(tags_absent->tags.empty());
}

TEST(McpSkillRecords, McpServerNullDescriptionEmptyTagsAndEmptyAppsWriteBackBare) {
    auto s = Codec<McpServer>::read(Json::parse(
        R"({"id":"a","name":"b","server":{"command":"x"},"apps":{},"description":null,"tags":[],"extra":1})"));
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->description, std::nullopt);
    EXPECT_EQ(s->apps, McpApps{});
    Json out = Codec<McpServer>::write(*s);
    EXPECT_FALSE(out.contains("description"));
    EXPECT_FALSE(out.contains("tags"));
    EXPECT_FALSE(out.contains("extra"));
    // The input had an empty apps object; writing spells out each of the thirteen flags.
    ASSERT_EQ(out["apps"].size(), 13u);
    for (const auto& [key, flag] : out["apps"].items()) EXPECT_EQ(flag, false) << key;
    // Read from text, because a parsed Json object holds one value per key and the repeated id
    // would be gone before the codec saw it.
    auto twice = core::codec::read_text_as<McpServer>(R"({"id":"a","name":"b","server":1,"apps":{},"id":"b"})");
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().text().starts_with("duplicate field `id`")) << twice.error().text();
}

TEST(McpSkillRecords, InstalledSkillLeavesOutRepositoryWhenAbsent) {
    InstalledSkill s;
    s.id = "id1";
    s.name = "Skill";
    s.directory = "skill";
    s.installed_at = 10;
    // Zero is not taken as unset: updatedAt is still written.
    s.updated_at = 0;
    Json out = Codec<InstalledSkill>::write(s);
    std::vector<std::string> keys;
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "directory", "apps", "installedAt", "updatedAt"}));

    // Each optional member has a fixed place between the others: description goes before
    // directory, and contentHash between the two times.
    s.description = "d";
    s.repo_owner = "o";
    s.repo_name = "n";
    s.repo_branch = "main";
    s.readme_url = "u";
    s.content_hash = "h";
    out = Codec<InstalledSkill>::write(s);
    // Without this the second list of keys would be appended to the first.
    keys.clear();
    for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"id", "name", "description", "directory", "repoOwner", "repoName", "repoBranch",
                                        "readmeUrl", "apps", "installedAt", "contentHash", "updatedAt"}));
    auto back = Codec<InstalledSkill>::read(out);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, s);
}

TEST(McpSkillRecords, UnmanagedSkillAlwaysCarriesFoundIn) {
    // An empty found_in is written as [], unlike a server's empty tags, which are left out.
    UnmanagedSkill s{"dir", "Name", std::nullopt, {}, "/x/dir"};
    EXPECT_EQ(to_json_compact(Codec<UnmanagedSkill>::write(s)),
              R"({"directory":"dir","name":"Name","foundIn":[],"path":"/x/dir"})");
    s.description = "d";
    s.found_in = {"claude", "codex"};
    EXPECT_EQ(to_json_compact(Codec<UnmanagedSkill>::write(s)),
              R"({"directory":"dir","name":"Name","description":"d","foundIn":["claude","codex"],"path":"/x/dir"})");
}

} // namespace
} // namespace quvix
