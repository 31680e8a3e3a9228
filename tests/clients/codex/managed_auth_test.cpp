#include "clients/codex/managed_auth.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/base64url.h"

#include "clients/codex/codex_auth.h"
#include "clients/codex/codex_config.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::codex {
namespace {

namespace fs = std::filesystem;

std::string managed_id_token(const std::string& subject) {
    return test::base64url(R"({"alg":"RS256"})") + "." + test::base64url(Json{{"sub", subject}}.dump()) + ".sig";
}

Json managed_login(const std::string& workspace, const std::string& subject, const std::string& refresh) {
    return build_codex_chatgpt_auth_json(workspace, "access-" + refresh, managed_id_token(subject), refresh,
                                         "2026-01-02T03:04:05.000000000Z");
}

std::string managed_read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void managed_put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class CodexManagedAuth : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    // The live file as a provider switch leaves it: auth.json and the marker.
    void sign_in(const std::string& account, const Json& auth) {
        managed_put(get_codex_auth_json_path(), auth.dump());
        ASSERT_TRUE(write_codex_managed_auth_marker(auth, account).has_value());
    }
    fs::path marker() const { return get_codex_managed_auth_marker_path(); }

    test::TempHome m_home;
};

TEST_F(CodexManagedAuth, MarkerTextAndDecisions) {
    const Json auth = managed_login("ws-1", "user-1", "r1");
    auto text = render_codex_managed_auth_marker(auth, "  acct-A ");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::optional<std::string>(
                         "{\n  \"version\": 3,\n  \"account_id\": \"acct-A\",\n"
                         "  \"chatgpt_account_id\": \"ws-1\",\n  \"user_identity\": \"sub:user-1\"\n}"));
    ASSERT_TRUE(write_codex_managed_auth_marker(auth, "acct-A").has_value());
    EXPECT_EQ(managed_read(marker()), "{\n  \"account_id\": \"acct-A\",\n  \"chatgpt_account_id\": \"ws-1\",\n"
                                      "  \"user_identity\": \"sub:user-1\",\n  \"version\": 3\n}");

    // No marker is due: an API key, a blank account.
    EXPECT_EQ(*render_codex_managed_auth_marker(Json{{"OPENAI_API_KEY", "sk"}}, "acct-A"), std::nullopt);
    EXPECT_EQ(*render_codex_managed_auth_marker(auth, " "), std::nullopt);
    Json no_identity = build_codex_chatgpt_auth_json("ws-1", "a", std::nullopt, "r", "t");
    auto refused = render_codex_managed_auth_marker(no_identity, "acct-A");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "Codex 托管 OAuth auth.json 的 id_token 缺少稳定用户身份，无法安全记录账号所有权");

    // Reading: a key given twice or a missing field is unreadable; missing is "文件不存在".
    managed_put(marker(), R"({"version":3,"account_id":"a","account_id":"b"})");
    EXPECT_EQ(read_codex_managed_auth_marker(marker()).error().kind(), AppError::Kind::Json);
    managed_put(marker(), R"({"account_id":"a"})");
    EXPECT_NE(read_codex_managed_auth_marker(marker()).error().display().find("missing field `version`"),
              std::string::npos);
    managed_put(marker(), R"({"version":-1,"account_id":"a"})");
    EXPECT_NE(read_codex_managed_auth_marker(marker()).error().display().find("expected u32"), std::string::npos);
    managed_put(marker(), R"({"version":3,"account_id":"a1","chatgpt_account_id":null,"extra":1})");
    EXPECT_EQ(*read_codex_managed_auth_marker(marker()), (CodexManagedOAuthLiveAuthMarker{3, "a1", {}, {}}));
    // The array form may end before the two optional ids.
    managed_put(marker(), R"([3,"a1"])");
    EXPECT_EQ(*read_codex_managed_auth_marker(marker()), (CodexManagedOAuthLiveAuthMarker{3, "a1", {}, {}}));
    fs::remove(marker());
    auto missing = read_codex_managed_auth_marker(marker());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Config);
    EXPECT_EQ(missing.error().text(), "文件不存在: " + marker().string());
}

TEST_F(CodexManagedAuth, OwnershipNeedsTheExactLoginTheMarkerRecords) {
    const Json auth = managed_login("ws-1", "user-1", "r1");
    sign_in("acct-A", auth);
    EXPECT_TRUE(is_codex_live_auth_owned_by_account(auth, " acct-A "));
    EXPECT_FALSE(is_codex_live_auth_owned_by_account(auth, "acct-B"));
    EXPECT_FALSE(is_codex_live_auth_owned_by_account(auth, "  "));

    Json rewritten_by_codex = auth;
    rewritten_by_codex["personal_access_token"] = "pat";
    EXPECT_FALSE(is_codex_live_auth_owned_by_account(rewritten_by_codex, "acct-A"));
    EXPECT_FALSE(is_codex_live_auth_owned_by_account(managed_login("ws-1", "user-2", "r1"), "acct-A"));
    EXPECT_FALSE(is_codex_live_auth_owned_by_account(managed_login("ws-2", "user-1", "r1"), "acct-A"));

    for (const char* bad_marker :
         {R"({"version":3,"account_id":"acct-A","chatgpt_account_id":"ws-1"})",
          R"({"version":2,"account_id":"acct-A","chatgpt_account_id":"ws-1","user_identity":"sub:user-1"})",
          "not json"}) {
        managed_put(marker(), bad_marker);
        EXPECT_FALSE(is_codex_live_auth_owned_by_account(auth, "acct-A")) << bad_marker;
    }
    // The unreadable one says so in the log.
    {
        test::TargetLogCapture log("quvix_lib::codex_config");
        EXPECT_FALSE(is_codex_live_auth_owned_by_account(auth, "acct-A"));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.lines()[0].starts_with("warning Failed to read Codex managed OAuth auth marker at " +
                                               marker().string() + ": "))
            << log.lines()[0];
    }
    fs::remove(marker());
    EXPECT_FALSE(is_codex_live_auth_owned_by_account(auth, "acct-A"));
}

TEST_F(CodexManagedAuth, ReadingTheAccountsTokensUpgradesALegacyMarkerOnlyWithProof) {
    // Older markers named the ChatGPT account itself.
    const Json auth = managed_login("ws-1", "user-1", " r1 ");
    managed_put(get_codex_auth_json_path(), auth.dump());
    const std::string legacy = R"({"version":2,"account_id":"ws-1"})";
    managed_put(marker(), legacy);

    auto refused = read_codex_live_auth_for_account("ws-1", managed_id_token("someone-else"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "旧版 Codex OAuth 账号 ws-1 无法通过稳定用户身份确认磁盘凭据所有权；为避免覆盖或串用 auth.json，"
              "本次操作已取消，请在认证中心重新登录该账号");
    EXPECT_EQ(managed_read(marker()), legacy);
    EXPECT_FALSE(upgrade_codex_live_auth_marker_for_account("ws-1", std::nullopt).has_value());

    auto tokens = read_codex_live_auth_for_account("ws-1", managed_id_token("user-1"));
    ASSERT_TRUE(tokens.has_value()) << tokens.error().display();
    ASSERT_TRUE(*tokens);
    EXPECT_EQ((*tokens)->refresh_token, "r1");
    EXPECT_EQ((*tokens)->id_token, managed_id_token("user-1"));
    EXPECT_EQ((*tokens)->last_refresh_ms, 1767323045000);
    EXPECT_EQ((*tokens)->chatgpt_account_id, "ws-1");
    EXPECT_EQ(read_codex_managed_auth_marker(marker())->version, 3u);

    // A marker for another account is left alone and owns nothing for this one.
    EXPECT_EQ(*read_codex_live_auth_for_account("acct-B", std::nullopt), std::nullopt);
    fs::remove(get_codex_auth_json_path());
    EXPECT_EQ(*read_codex_live_auth_for_account("ws-1", std::nullopt), std::nullopt);
}

TEST_F(CodexManagedAuth, RefreshRewritesOnlyTheAccountsUnrotatedLogin) {
    sign_in("acct-A", managed_login("ws-1", "user-1", "r1"));
    const std::string before = managed_read(get_codex_auth_json_path());
    const Json refreshed = managed_login("ws-1", "user-1b", "r2");

    struct Case {
        const char* account;
        const char* previous;
    };
    for (const Case& c : {Case{"acct-A", "r0"}, Case{"acct-B", "r1"}, Case{" ", "r1"}, Case{"acct-A", "  "}}) {
        auto result = update_codex_live_auth_after_refresh(c.account, c.previous, refreshed);
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(*result) << c.account << " " << c.previous;
        EXPECT_EQ(managed_read(get_codex_auth_json_path()), before);
    }

    auto result = update_codex_live_auth_after_refresh("acct-A", " r1 ", refreshed);
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_TRUE(*result);
    auto live = parse_json(managed_read(get_codex_auth_json_path()));
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(*live, sorted_json_keys(refreshed));
    EXPECT_EQ(live->begin().key(), "OPENAI_API_KEY"); // the sorted form of the writer
    EXPECT_EQ(fs::status(get_codex_auth_json_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The marker follows the new identity, so the account still owns the file.
    EXPECT_TRUE(is_codex_live_auth_owned_by_account(refreshed, "acct-A"));
}

TEST_F(CodexManagedAuth, SignOutDeletesOnlyWhatIsTheAccounts) {
    const Json b_login = managed_login("ws-2", "user-2", "r");
    sign_in("acct-B", b_login);
    ASSERT_TRUE(remove_codex_live_auth_for_account("acct-A").has_value());
    EXPECT_TRUE(fs::exists(get_codex_auth_json_path()));
    EXPECT_TRUE(fs::exists(marker()));

    // The marker names A but the user signed in with Codex since: only the marker goes.
    ASSERT_TRUE(write_codex_managed_auth_marker(managed_login("ws-1", "user-1", "r"), "acct-A").has_value());
    ASSERT_TRUE(remove_codex_live_auth_for_account(" ").has_value());
    EXPECT_TRUE(fs::exists(marker()));
    ASSERT_TRUE(remove_codex_live_auth_for_account("acct-A").has_value());
    EXPECT_TRUE(fs::exists(get_codex_auth_json_path()));
    EXPECT_FALSE(fs::exists(marker()));

    // An unreadable marker is cleaned up.
    managed_put(marker(), "{");
    {
        test::TargetLogCapture log("quvix_lib::codex_config");
        ASSERT_TRUE(remove_codex_live_auth_for_account("acct-A").has_value());
        EXPECT_FALSE(fs::exists(marker()));
        ASSERT_FALSE(log.lines().empty());
        EXPECT_TRUE(log.lines().back().starts_with("warning Failed to read Codex managed OAuth auth marker at " +
                                                   marker().string() + " while cleaning account acct-A: "))
            << log.lines().back();
    }

    // The account's own login goes with its marker.
    sign_in("acct-B", b_login);
    ASSERT_TRUE(remove_codex_live_auth_for_account("acct-B").has_value());
    EXPECT_FALSE(fs::exists(get_codex_auth_json_path()));
    EXPECT_FALSE(fs::exists(marker()));

    // A live file that is not JSON is reported, and nothing is deleted.
    managed_put(get_codex_auth_json_path(), "{oops");
    ASSERT_TRUE(write_codex_managed_auth_marker(b_login, "acct-B").has_value());
    EXPECT_FALSE(remove_codex_live_auth_for_account("acct-B").has_value());
    EXPECT_TRUE(fs::exists(marker()));
}

} // namespace
} // namespace quvix::clients::codex
