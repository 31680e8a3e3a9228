/*
 * Covers finding the CLI's files from the environment, reading them as JSON objects or as raw
 * text, and working out the signed-in account. The fixture gives each test its own home directory,
 * and the tests change the environment through it before asking for a path. Both file readers keep
 * three outcomes apart: an error, a success without a value for a missing file, and a success with
 * content.
 */
#include "clients/copilot/copilot_files.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::clients::copilot {
namespace {

class CopilotFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // A value inherited from the surrounding environment would send the lookups outside the
        // temporary home.
        m_home.env().unset("COPILOT_HOME");
        m_home.env().unset("COPILOT_PROVIDERS_CONFIG");
    }
    std::filesystem::path dot() const { return m_home.path() / ".copilot"; }
    test::TempHome m_home;
};

TEST_F(CopilotFiles, HomeAndFilesFollowTheEnvironmentAtEveryCall) {
    EXPECT_EQ(get_copilot_home_dir(), dot());
    EXPECT_EQ(get_copilot_providers_path(), dot() / "providers.json");
    m_home.env().set("COPILOT_HOME", "");
    EXPECT_EQ(get_copilot_home_dir(), dot());
    // The empty string counts as unset, but blanks are taken as a path, untrimmed.
    m_home.env().set("COPILOT_HOME", "  ");
    EXPECT_EQ(get_copilot_home_dir(), std::filesystem::path("  "));

    // COPILOT_PROVIDERS_CONFIG names the file itself, so it moves providers.json alone; the other
    // three paths still follow COPILOT_HOME.
    const auto elsewhere = m_home.path() / "elsewhere" / "byo.json";
    m_home.env().set("COPILOT_HOME", (m_home.path() / "ch").string());
    m_home.env().set("COPILOT_PROVIDERS_CONFIG", elsewhere.string());
    EXPECT_EQ(get_copilot_providers_path(), elsewhere);
    EXPECT_EQ(get_copilot_settings_path(), m_home.path() / "ch" / "settings.json");
    EXPECT_EQ(get_copilot_mcp_config_path(), m_home.path() / "ch" / "mcp-config.json");
    EXPECT_EQ(get_copilot_session_state_dir(), m_home.path() / "ch" / "session-state");
}

TEST_F(CopilotFiles, JsonObjectReaderSaysWhatIsWrongAndWhere) {
    const auto path = dot() / "settings.json";
    const std::string shown = path.string();
    // The dereference unwraps a success, so a missing file is not an error but an empty optional.
    EXPECT_EQ(*read_copilot_json_object(path), std::nullopt);
    struct Case {
        std::string content;
        std::string expected; // display text of the error, or the compact object
    };
    // A blank file counts as an empty object, and key order is kept (b before a). Bytes that are
    // not UTF-8 give an IO error instead of a JSON one, and comments are refused.
    for (const auto& c : std::vector<Case>{
             {"\n", "{}"},
             {R"({"model":"gpt-5","b":1,"a":2})", R"({"model":"gpt-5","b":1,"a":2})"},
             {"[]", "配置错误: Copilot CLI " + shown + " must be a JSON object"},
             {"{", "配置错误: Invalid Copilot CLI JSON " + shown + ": "},
             {"{\"a\":1, // comment\n}", "配置错误: Invalid Copilot CLI JSON " + shown + ": "},
             {"{\"model\":\"\xff\"}", "IO 错误: " + shown + ": "},
         }) {
        SCOPED_TRACE(c.content);
        test::write_text(path, c.content);
        auto read = read_copilot_json_object(path);
        if (read) {
            ASSERT_TRUE(*read);
            EXPECT_EQ(to_json_compact(**read), c.expected);
        } else {
            EXPECT_TRUE(read.error().display().starts_with(c.expected)) << read.error().display();
        }
    }
    // A directory under the file's name exists but cannot be read as a file, which has to be an
    // error and not the missing-file result.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path);
    auto dir = read_copilot_json_object(path);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind(), AppError::Kind::Io);
    auto raw = read_optional_config_file(path);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().text(), shown);
}

TEST_F(CopilotFiles, RawReaderKeepsBytesThatAreNotUtf8) {
    const auto path = dot() / "providers.json";
    EXPECT_EQ(*read_optional_config_file(path), std::nullopt);
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it; the raw reader hands back
    // the same bytes and leaves judging them to its caller.
    test::write_text(path, std::string("{\"a\":\"\xc3\x28\"}"));
    EXPECT_EQ(*read_optional_config_file(path), std::string("{\"a\":\"\xc3\x28\"}"));
}

TEST_F(CopilotFiles, SignedInAccountOfTheCli) {
    const auto config = dot() / "config.json";
    EXPECT_EQ(read_copilot_cli_account(), std::nullopt);
    struct Case {
        std::string content;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    using P = std::pair<std::string, std::string>;
    for (const auto& c : std::vector<Case>{
             {R"({"lastLoggedInUser":{"login":"  octo  "}})", P{"octo", "github.com"}},
             {R"({"lastLoggedInUser":{"login":"octo","host":" ghe.corp.example/ "}})", P{"octo", "ghe.corp.example"}},
             {R"({"lastLoggedInUser":{"login":"octo","host":"https://GHE.Corp.Example:8443/x"}})",
              P{"octo", "ghe.corp.example"}},
             {R"({"lastLoggedInUser":{"login":"octo","host":7}})", P{"octo", "github.com"}},
             {R"({"lastLoggedInUser":{"login":"   "}})", std::nullopt},
             {R"({"lastLoggedInUser":{"login":5}})", std::nullopt},
             {R"({"lastLoggedInUser":"octo"})", std::nullopt},
             {R"({"lastLoggedInUser":)", std::nullopt},
         }) {
        SCOPED_TRACE(c.content);
        test::write_text(config, c.content);
        EXPECT_EQ(read_copilot_cli_account(), c.expected);
    }
}

TEST(CopilotCliAccountMatch, AsciiCaseFoldsAndTheFirstStoredAccountWins) {
    const std::vector<StoredGithubAccount> accounts{
        {"a1", "Other", "github.com"},
        {"a2", "OCTO", "GitHub.com"},
        {"a3", "octo", "github.com"},
        {"a4", "\xc3\x89mile", "github.com"}, // É
    };
    // a1 fails on the login; a2 matches once login and domain are folded, and so wins over the
    // exact match a3. The result keeps the spelling passed in and takes just the id from the
    // store.
    auto matched = match_copilot_cli_account("octo", "github.com", accounts);
    EXPECT_EQ(matched, (CopilotCliAccount{"octo", "github.com", "a2"}));
    EXPECT_EQ(to_json_compact(copilot_cli_account_to_json(matched)),
              R"({"login":"octo","githubDomain":"github.com","accountId":"a2"})");
    // Only A-Z fold: é does not match É.
    auto accented = match_copilot_cli_account("\xc3\xa9mile", "github.com", accounts);
    EXPECT_EQ(accented.accountId, std::nullopt);
    EXPECT_EQ(to_json_compact(copilot_cli_account_to_json(match_copilot_cli_account("octo", "ghe.example", {}))),
              R"({"login":"octo","githubDomain":"ghe.example","accountId":null})");
}

} // namespace
} // namespace quvix::clients::copilot
