/*
 * Runs the functions that read, summarise and prune the MCP servers in `.claude.json` against real
 * files in a throwaway home, then the general JSON file reader and writer in temporary
 * directories. The fixture supplies the home and an in-memory credential store and reloads the
 * settings before each test body, because the functions under test take no path and find the file
 * themselves. Tests typically write a file, call a function and read the file back, so both the
 * result and the bytes left behind are checked.
 */
#include "clients/claude/claude_user_config.h"

#include <gtest/gtest.h>

#include "config/json_value_file.h"
#include "config/paths.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "settings/store.h"
#include "support/deep_json.h"
#include "support/temp_home.h"

namespace quvix::clients::claude {
namespace {

namespace fs = std::filesystem;

class ClaudeUserConfig : public ::testing::Test {
  protected:
    // m_home is already constructed here, so the reload replaces settings cached by an earlier
    // test with those of the new home.
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    fs::path file() const { return m_home.path() / ".claude.json"; }

    test::TempHome m_home;
    // Declared before the override that refers to it, so it is destroyed only after the override
    // has ended.
    platform::MemoryCredentialStore m_secrets;
    platform::testing::ScopedCredentialStoreOverride m_secrets_override{m_secrets};
};

TEST_F(ClaudeUserConfig, MissingFileIsNeverAnError) {
    auto text = read_claude_mcp_json();
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->has_value());
    auto status = read_claude_mcp_status();
    ASSERT_TRUE(status.has_value());
    // The status names the path where the file would be, even though nothing exists there.
    EXPECT_EQ(*status, (ClaudeMcpStatus{core::text::path_to_text(file()), false, 0}));
    auto removed = remove_claude_mcp_server("a");
    ASSERT_TRUE(removed.has_value());
    EXPECT_FALSE(*removed);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ClaudeUserConfig, StatusCountsServers) {
    struct Case {
        const char* text;
        bool ok;
        std::uint64_t count;
    };
    // Valid JSON of the wrong shape, such as an array at the root or under `mcpServers`, counts as
    // zero servers. Only the text that does not parse is an error.
    for (auto c : {Case{R"({"mcpServers":{"a":{},"b":{}}})", true, 2}, Case{"[1,2]", true, 0},
                   Case{R"({"mcpServers":[1]})", true, 0}, Case{"{}", true, 0}, Case{"{bad", false, 0}}) {
        test::write_text(file(), c.text);
        auto status = read_claude_mcp_status();
        ASSERT_EQ(status.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(status.error().kind(), AppError::Kind::Json);
            continue;
        }
        EXPECT_TRUE(status->user_config_exists);
        EXPECT_EQ(status->server_count, c.count) << c.text;
    }
    EXPECT_EQ(to_json_compact(core::codec::Codec<ClaudeMcpStatus>::write(ClaudeMcpStatus{"/p", true, 3})),
              R"({"userConfigPath":"/p","userConfigExists":true,"serverCount":3})");
    test::write_text(file(), "raw text, not parsed");
    EXPECT_EQ(read_claude_mcp_json()->value(), "raw text, not parsed");
}

TEST_F(ClaudeUserConfig, RemovalMovesLastMemberIntoTheGap) {
    // The top-level `a` shares its key with a server, so a removal at the wrong level would show
    // in the checks below.
    const std::string original =
        R"({"z":1,"mcpServers":{"a":{"x":1},"b":{},"c":{},"d":{"y":[1,2]}},"numStartups":7,"a":{"k":"v"}})";
    struct Case {
        const char* id;
        std::vector<std::string> order;
    };
    // Removing `b` from a, b, c, d puts the last member `d` into slot 1 and gives a, d, c.
    // Removing `d` itself leaves no gap, so nothing moves.
    for (auto c : {Case{"b", {"a", "d", "c"}}, Case{"d", {"a", "b", "c"}}, Case{"a", {"d", "b", "c"}}}) {
        test::write_text(file(), original);
        auto removed = remove_claude_mcp_server(c.id);
        ASSERT_TRUE(removed.has_value());
        EXPECT_TRUE(*removed);
        const std::string text = test::read_text(file());
        Json after = Json::parse(text);
        std::vector<std::string> keys;
        for (auto it = after["mcpServers"].begin(); it != after["mcpServers"].end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, c.order) << c.id;
        std::vector<std::string> top;
        for (auto it = after.begin(); it != after.end(); ++it) top.push_back(it.key());
        EXPECT_EQ(top, (std::vector<std::string>{"z", "mcpServers", "numStartups", "a"}));
        EXPECT_EQ(after["a"], Json::parse(R"({"k":"v"})"));
        EXPECT_NE(text.find("\n  \"z\": 1"), std::string::npos); // two-space pretty form
    }
}

TEST_F(ClaudeUserConfig, RemovalRefusalsAndNoOps) {
    // The last blank holds U+3000, the ideographic space, so the check has to cover Unicode
    // whitespace as well as ASCII.
    for (const char* blank : {"", "   ", "\t\u3000"}) {
        auto r = remove_claude_mcp_server(blank);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(), "无效输入: MCP 服务器 ID 不能为空");
    }
    const std::string body = R"({"mcpServers":{"a":{}}})";
    test::write_text(file(), body);
    EXPECT_FALSE(*remove_claude_mcp_server("a ")); // not trimmed
    EXPECT_FALSE(*remove_claude_mcp_server("zz"));
    // A rewrite would have turned this compact body into the indented form, so equal bytes show
    // that a miss does not save the file again.
    EXPECT_EQ(test::read_text(file()), body); // untouched
    test::write_text(file(), "[1]");
    EXPECT_FALSE(*remove_claude_mcp_server("a"));
    test::write_text(file(), "{oops");
    auto bad = remove_claude_mcp_server("a");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(test::read_text(file()), "{oops");
}

TEST(JsonValueFile, ReadAndWriteKeepMemberOrder) {
    test::TempDir dir("quvix-jsonfile");
    auto missing = config::read_json_file_value(dir.path() / "none.json");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, Json::object());

    // Neither level is in alphabetical order, so a parser or writer that sorted its keys would
    // fail the comparisons below.
    Json value = Json::parse(R"({"b":1,"a":{"d":2,"c":"é"}})");
    const fs::path nested = dir.path() / "x" / "y" / "f.json";
    // The directories x and y do not exist yet, and the writer has to create them.
    ASSERT_TRUE(config::write_json_file_pretty(nested, value).has_value());
    EXPECT_EQ(test::read_text(nested), "{\n  \"b\": 1,\n  \"a\": {\n    \"d\": 2,\n    \"c\": \"é\"\n  }\n}");
    auto back = config::read_json_file_value(nested);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->dump(), value.dump());

    // Both failures name the file.
    for (const auto& [name, text, kind] : {std::tuple{"bad.json", "{\"a\":", AppError::Kind::Json},
                                           std::tuple{"latin1.json", "\"\xff\"", AppError::Kind::Io}}) {
        // The byte 0xFF never occurs in UTF-8, so latin1.json is reported as Io, while the
        // truncated bad.json is a Json error.
        test::write_text(dir.path() / name, text);
        auto read = config::read_json_file_value(dir.path() / name);
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_EQ(read.error().kind(), kind) << name;
        EXPECT_NE(read.error().display().find((dir.path() / name).string()), std::string::npos)
            << read.error().display();
    }

    // A parent that is a file cannot be created: Io naming that parent.
    test::write_text(dir.path() / "file", "");
    auto blocked = config::write_json_file_pretty(dir.path() / "file" / "sub" / "f.json", value);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().kind(), AppError::Kind::Io);
    EXPECT_NE(blocked.error().display().find((dir.path() / "file" / "sub").string()), std::string::npos)
        << blocked.error().display();
}

TEST(JsonValueFile, DeepDocumentsAreParseErrors) {
    test::TempDir dir("quvix-jsonfile");
    // Too much nesting has to come back as an ordinary error value that callers can handle like
    // other malformed JSON.
    for (const auto& [name, text] : test::deep_json_documents()) {
        test::write_text(dir.path() / "deep.json", text);
        auto read = config::read_json_file_value(dir.path() / "deep.json");
        ASSERT_FALSE(read.has_value()) << name;
        EXPECT_EQ(read.error().kind(), AppError::Kind::Json) << name;
        EXPECT_NE(read.error().display().find("recursion limit exceeded"), std::string::npos) << name;
    }
}

} // namespace
} // namespace quvix::clients::claude
