// The Codex account store file: its format, the default it resolves, the check against the
// disk, and what start-up does with a file it cannot read (moved aside, never overwritten).

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clients/codex/signin/chatgpt_auth_stub.h"
#include "clients/codex/signin/codex_oauth_manager.h"
#include "core/text/base64.h"
#include "database/database.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/secret_protection.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::signin {
namespace {

namespace fs = std::filesystem;

std::string stored_account(const std::string& id, std::int64_t at, const std::string& extra = "") {
    return "\"" + id + "\": {\"account_id\": \"" + id + "\", \"refresh_token\": \"rt-" + id +
           "\", \"authenticated_at\": " + std::to_string(at) + extra + "}";
}

std::vector<fs::path> broken_copies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("codex_oauth_auth.json.broken-")) out.push_back(e.path());
    return out;
}

class CodexStoreFile : public ::testing::Test {
  protected:
    test::TempHome home;
    fs::path dir = home.data_dir();
    fs::path file = dir / "codex_oauth_auth.json";
    void write_store(const std::string& text) { test::write_text(file, text); }
};

TEST_F(CodexStoreFile, NoFileMeansNoAccountsAndTheFirstSaveCreatesAnOwnerOnlyFile) {
    auto manager = CodexOAuthManager::create(dir);
    const auto empty = manager->store().codex_oauth_status();
    EXPECT_FALSE(empty.authenticated);
    EXPECT_EQ(empty.username, std::nullopt);
    EXPECT_EQ(empty.default_account_id, std::nullopt);
    EXPECT_TRUE(empty.accounts.empty());
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(manager->store().persist());
    EXPECT_EQ(test::read_text(file), "{\n  \"version\": 2,\n  \"accounts\": {}\n}");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CodexStoreFile, DefaultIsTheMostRecentAccountAndAStaleOneIsReplacedOnSave) {
    write_store("{\"accounts\": {" + stored_account("b", 100) + ", " + stored_account("a", 100) + ", " +
                stored_account("c", 50) + "}}");
    test::TargetLogCapture log(kCodexOAuthLogTarget);
    auto manager = CodexOAuthManager::create(dir);
    EXPECT_TRUE(log.has("info [CodexOAuth] 从磁盘加载 3 个账号"));
    // Equal sign-in times: the smaller id wins.
    EXPECT_EQ(manager->store().resolve_codex_default_account_id(), "a");
    std::vector<std::string> order;
    for (const auto& listed : manager->store().codex_oauth_status().accounts) order.push_back(listed.id);
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));

    write_store("{\"version\": 2, \"default_account_id\": \"gone\", \"accounts\": {" + stored_account("c", 50) + "}}");
    manager = CodexOAuthManager::create(dir);
    EXPECT_EQ(manager->store().resolve_codex_default_account_id(), "c");
    ASSERT_TRUE(manager->store().persist());
    auto saved = parse_codex_oauth_store(test::read_text(file));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->default_account_id, "c");
    EXPECT_EQ(saved->version, 2u);
    EXPECT_EQ(saved->accounts.at("c").token_updated_at_ms, 0);
}

// Removing the default hands it to the newest of the others and the file says so; removing
// another account keeps it; a default that names no stored account is refused and changes nothing.
TEST_F(CodexStoreFile, RemovalMovesOnlyARemovedDefaultAndAnUnknownDefaultIsRefused) {
    write_store("{\"version\": 2, \"default_account_id\": \"a\", \"accounts\": {" + stored_account("a", 300) + ", " +
                stored_account("b", 100) + ", " + stored_account("c", 200) + "}}");
    auto db = database::open_main_database(dir);
    ASSERT_TRUE(db) << db.error().display();
    const app::AppState state{*db};
    auto manager = CodexOAuthManager::create(dir);
    const auto saved_default = [&] {
        auto saved = parse_codex_oauth_store(test::read_text(file));
        return saved ? saved->default_account_id : std::optional<std::string>("<unreadable>");
    };

    ASSERT_TRUE(manager->remove_codex_account(state, "a"));
    EXPECT_EQ(manager->store().resolve_codex_default_account_id(), "c");
    EXPECT_EQ(saved_default(), "c");
    ASSERT_TRUE(manager->remove_codex_account(state, "b"));
    EXPECT_EQ(saved_default(), "c");

    const std::string before = test::read_text(file);
    auto refused = manager->set_default_codex_account("b");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "账号不存在: b");
    EXPECT_EQ(manager->store().resolve_codex_default_account_id(), "c");
    EXPECT_EQ(test::read_text(file), before);
    auto gone = manager->remove_codex_account(state, "b");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "账号不存在: b");
}

TEST_F(CodexStoreFile, WritesKeysInTheirOrderAndLeavesOutAbsentOnes) {
    CodexAccountData a{"id1", "ws", std::nullopt, "rt", 7, std::nullopt, 9};
    EXPECT_EQ(render_codex_oauth_store({{"id1", a}}, std::string("id1")),
              "{\n  \"version\": 2,\n  \"accounts\": {\n    \"id1\": {\n      \"account_id\": \"id1\",\n"
              "      \"chatgpt_account_id\": \"ws\",\n      \"refresh_token\": \"rt\",\n"
              "      \"authenticated_at\": 7,\n      \"token_updated_at_ms\": 9\n    }\n  },\n"
              "  \"default_account_id\": \"id1\"\n}");
}

// A store that cannot be read is kept aside, whole, and the manager starts empty; the next
// save writes a new file instead of replacing the user's accounts.
TEST_F(CodexStoreFile, AnUnreadableStoreIsMovedAsideAndNeverOverwritten) {
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        // (An account id given twice is no fault: the later account counts.)
        {"duplicate key in an account",
         "{\"accounts\": {\"a\": {\"account_id\": \"a\", \"account_id\": \"a\", \"refresh_token\": \"r\", "
         "\"authenticated_at\": 1}}}"},
        {"duplicate top-level key", "{\"version\": 2, \"version\": 2, \"accounts\": {}}"},
        {"wrong type", "{\"accounts\": []}"},
        {"missing refresh token", "{\"accounts\": {\"a\": {\"account_id\": \"a\", \"authenticated_at\": 1}}}"},
        {"not JSON", "{\"accounts\": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        write_store(c.text);
        test::TargetLogCapture log(kCodexOAuthLogTarget);
        auto manager = CodexOAuthManager::create(dir);
        EXPECT_FALSE(manager->store().codex_oauth_status().authenticated);
        const auto lines = log.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("warning [CodexOAuth] 加载存储失败: ");
        }));
        const auto copies = broken_copies(dir);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(test::read_text(copies[0]), c.text);
        struct stat st {};
        ASSERT_EQ(::stat(copies[0].c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_TRUE(manager->store().persist());
        EXPECT_EQ(test::read_text(copies[0]), c.text);
    }
}

// The tokens are sealed on disk and plain in memory; a plain file of an older run is read and
// sealed at its next save.
TEST_F(CodexStoreFile, TokensAreSealedOnDiskAndPlainInMemory) {
    platform::MemoryCredentialStore keys;
    platform::testing::ScopedCredentialStoreOverride guard(keys);
    write_store("{\"version\": 2, \"accounts\": {" + stored_account("a", 100, ", \"id_token\": \"idt-a\"") + ", " +
                stored_account("b", 50) + "}}");
    auto manager = CodexOAuthManager::create(dir);
    EXPECT_EQ(manager->store().account("a")->refresh_token, "rt-a");
    EXPECT_EQ(manager->store().account("a")->id_token, "idt-a");
    ASSERT_TRUE(manager->store().persist());

    const std::string bytes = test::read_text(file);
    for (const char* plain : {"rt-a", "rt-b", "idt-a"}) EXPECT_EQ(bytes.find(plain), std::string::npos) << plain;
    auto saved = parse_codex_oauth_store(bytes);
    ASSERT_TRUE(saved);
    const auto& a = saved->accounts.at("a");
    EXPECT_TRUE(platform::is_protected_secret(a.refresh_token));
    EXPECT_TRUE(a.id_token && platform::is_protected_secret(*a.id_token));
    EXPECT_FALSE(saved->accounts.at("b").id_token);
    // The record's form is kept: the same keys in the same order, only the two values differ.
    CodexAccountData plain_a = a;
    plain_a.refresh_token = "rt-a";
    plain_a.id_token = "idt-a";
    EXPECT_EQ(bytes, render_codex_oauth_store(saved->accounts, saved->default_account_id));

    manager = CodexOAuthManager::create(dir);
    EXPECT_EQ(manager->store().account("a"), plain_a);
    EXPECT_EQ(manager->store().account("b")->refresh_token, "rt-b");
}

// Tokens this machine cannot open (another machine's file, a lost key, a changed byte) read as
// absent with one warning; the other accounts load, the file is not rewritten for it, and a
// later save keeps the sealed values as they were.
TEST_F(CodexStoreFile, TokensThatCannotBeOpenedReadAsAbsentAndAreKept) {
    platform::MemoryCredentialStore elsewhere;
    std::string foreign_rt, foreign_id;
    {
        platform::testing::ScopedCredentialStoreOverride guard(elsewhere);
        foreign_rt = platform::protect_secret("rt-x").value();
        foreign_id = platform::protect_secret("idt-x").value();
    }
    platform::MemoryCredentialStore keys;
    platform::testing::ScopedCredentialStoreOverride guard(keys);
    std::string tampered = platform::protect_secret("rt-t").value();
    const std::string prefix(platform::kProtectedSecretPrefix);
    auto raw = core::text::decode_canonical_base64(std::string_view(tampered).substr(prefix.size())).value();
    raw[raw.size() / 2] = static_cast<char>(raw[raw.size() / 2] ^ 0x04);
    tampered = prefix + core::text::encode_base64(raw);

    const std::string text = "{\"version\": 2, \"accounts\": {\"x\": {\"account_id\": \"x\", \"refresh_token\": \"" +
                             foreign_rt + "\", \"authenticated_at\": 9, \"id_token\": \"" + foreign_id +
                             "\"}, \"t\": {\"account_id\": \"t\", \"refresh_token\": \"" + tampered +
                             "\", \"authenticated_at\": 8}, " + stored_account("p", 7) + "}}";
    write_store(text);
    std::shared_ptr<CodexOAuthManager> manager;
    {
        test::TargetLogCapture log(kCodexOAuthLogTarget);
        manager = CodexOAuthManager::create(dir);
        std::size_t warnings = 0;
        for (const auto& line : log.lines()) {
            if (!line.starts_with("warning ")) continue;
            ++warnings;
            EXPECT_NE(line.find("3 个令牌无法解密"), std::string::npos) << line;
            EXPECT_EQ(line.find(foreign_rt), std::string::npos);
        }
        EXPECT_EQ(warnings, 1u);
    }
    EXPECT_EQ(manager->store().account("x")->refresh_token, "");
    EXPECT_FALSE(manager->store().account("x")->id_token);
    EXPECT_EQ(manager->store().account("t")->refresh_token, "");
    EXPECT_EQ(manager->store().account("p")->refresh_token, "rt-p");
    EXPECT_EQ(manager->store().codex_oauth_status().accounts.size(), 3u);
    EXPECT_EQ(test::read_text(file), text);
    EXPECT_TRUE(broken_copies(dir).empty());

    ASSERT_TRUE(manager->store().persist());
    auto saved = parse_codex_oauth_store(test::read_text(file)).value();
    EXPECT_EQ(saved.accounts.at("x").refresh_token, foreign_rt);
    EXPECT_EQ(saved.accounts.at("x").id_token, foreign_id);
    EXPECT_EQ(saved.accounts.at("t").refresh_token, tampered);
    // A new sign-in of that account (a refresh token of its own, no identity token yet) does
    // not take the old sign-in's identity token along.
    {
        auto accounts = manager->store().snapshot();
        std::map<std::string, CodexAccountData> map;
        for (auto& a : accounts) map[a.account_id] = a;
        map.at("x").refresh_token = "rt-x-new";
        std::lock_guard held(manager->store().store_lock());
        auto renewed = parse_codex_oauth_store(manager->store().file_text(map, std::nullopt)).value();
        EXPECT_FALSE(renewed.accounts.at("x").id_token);
        EXPECT_NE(renewed.accounts.at("x").refresh_token, foreign_rt);
    }
    platform::testing::ScopedCredentialStoreOverride back(elsewhere);
    EXPECT_EQ(CodexOAuthManager::create(dir)->store().account("x")->refresh_token, "rt-x");
}

// Starts with the keyring locked (the key then lives in the owner-only credential file) and
// open, in turn: a sign-in sealed on any of them is there again on the next start with the
// keyring open, and one a locked start could not open survives that start's new sign-in.
TEST_F(CodexStoreFile, SignInsSurviveStartsWithTheKeyringLockedAndOpenInTurn) {
    platform::set_credential_file_folder([d = dir] { return d; });
    struct FolderReset {
        ~FolderReset() { platform::set_credential_file_folder({}); }
    } reset;
    auto credential_file = platform::make_file_credential_store(dir / platform::kCredentialFileName);
    platform::MemoryCredentialStore keyring;
    auto refresh_token = [&](const std::string& id) {
        auto account = CodexOAuthManager::create(dir)->store().account(id);
        return account ? account->refresh_token : std::string("<no account>");
    };

    write_store("{\"version\": 2, \"accounts\": {" + stored_account("a", 100) + "}}");
    {
        platform::testing::ScopedCredentialStoreOverride locked(*credential_file);
        ASSERT_TRUE(CodexOAuthManager::create(dir)->store().persist());
    }
    {
        platform::testing::ScopedCredentialStoreOverride open(keyring);
        EXPECT_EQ(refresh_token("a"), "rt-a");
    }
    {
        platform::testing::ScopedCredentialStoreOverride locked(*credential_file);
        auto manager = CodexOAuthManager::create(dir);
        EXPECT_EQ(manager->store().account("a")->refresh_token, "");
        {
            std::unique_lock lock(manager->store().accounts_mutex);
            CodexAccountData b = manager->store().accounts.at("a");
            b.account_id = "b";
            b.refresh_token = "rt-b";
            manager->store().accounts["b"] = b;
        }
        ASSERT_TRUE(manager->store().persist());
    }
    platform::testing::ScopedCredentialStoreOverride open(keyring);
    EXPECT_EQ(refresh_token("a"), "rt-a");
    EXPECT_EQ(refresh_token("b"), "rt-b");
}

TEST_F(CodexStoreFile, AFolderFifoOrHugeFileAtThePathDoesNotStopStartUp) {
    fs::create_directories(file);
    auto manager = CodexOAuthManager::create(dir);
    EXPECT_FALSE(manager->store().codex_oauth_status().authenticated);
    EXPECT_EQ(broken_copies(dir).size(), 1u);

    fs::remove_all(dir);
    fs::create_directories(dir);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    manager = CodexOAuthManager::create(dir); // must not block on the FIFO
    EXPECT_FALSE(manager->store().codex_oauth_status().authenticated);

    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        std::ofstream out(file, std::ios::binary);
        out.seekp(100ll * 1024 * 1024);
        out.put('}');
    }
    manager = CodexOAuthManager::create(dir);
    EXPECT_FALSE(manager->store().codex_oauth_status().authenticated);
    const auto copies = broken_copies(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_GT(fs::file_size(copies[0]), 100ull * 1024 * 1024);
}

TEST_F(CodexStoreFile, TheDiskCheckTellsWhyABoundAccountIsMissing) {
    struct Case {
        const char* name;
        std::optional<std::string> text; // none: no file
        std::string expected;            // empty: the check succeeds
    };
    const std::vector<Case> cases = {
        {"no file", std::nullopt, ""},
        {"account gone everywhere", "{\"version\": 2, \"accounts\": {}}", ""},
        {"still on disk", "{\"version\": 2, \"accounts\": {" + stored_account("x", 1) + "}}",
         "OAuth Token 获取失败: Codex 账号仍在磁盘存储中，请重启应用后重试"},
        {"bad version", "{\"version\": 7, \"accounts\": {}}", "解析错误: Codex 账号存储版本或账号索引无效"},
        {"key differs from id",
         "{\"version\": 2, \"accounts\": {\"y\": {\"account_id\": \"z\", \"refresh_token\": \"r\", "
         "\"authenticated_at\": 1}}}",
         "解析错误: Codex 账号存储版本或账号索引无效"},
        {"accounts as a list", "{\"version\": 2, \"accounts\": []}", "解析错误: Codex 账号存储缺少有效 accounts 字段"},
        {"blank key",
         "{\"version\": 1, \"accounts\": {\" \": {\"account_id\": \" \", \"refresh_token\": \"r\", "
         "\"authenticated_at\": 1}}}",
         "解析错误: Codex 账号存储版本或账号索引无效"},
        // The parsed file is read as the store: the reader's words alone, with no place in the
        // text, and a key written twice is the parser's (its last value), not a reading error.
        {"account without a sign-in time",
         "{\"version\": 2,\n \"accounts\": {\"a\": {\"account_id\": \"a\", \"refresh_token\": \"r\"}}}",
         "解析错误: missing field `authenticated_at`"},
        {"version as text", "{\"version\": \"2\", \"accounts\": {}}",
         "解析错误: invalid type: string \"2\", expected u32"},
        {"version given twice", "{\"version\": 7, \"version\": 2, \"accounts\": {}}", ""},
    };
    auto manager = CodexOAuthManager::create(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        if (c.text) write_store(*c.text);
        auto checked = manager->store().verify_against_disk("x");
        if (c.expected.empty()) {
            EXPECT_TRUE(checked);
        } else
            EXPECT_EQ(checked ? std::string("ok") : checked.error().display(), c.expected);
    }
    // The file gone while accounts remain in memory.
    fs::remove_all(dir);
    write_store("{\"accounts\": {" + stored_account("a", 1) + "}}");
    manager = CodexOAuthManager::create(dir);
    fs::remove(file);
    auto checked = manager->store().verify_against_disk("x");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(), "OAuth Token 获取失败: Codex 账号存储缺失但内存中仍有账号，请重启应用后重试");
}

// A file operation that fails is told in the system's words after "IO 错误: ", once, and
// without the store's path: a save the disk refuses and a sign-out that cannot delete the file.
TEST_F(CodexStoreFile, FailedSavesAndDeletionsSayWhyInTheSystemsWords) {
    write_store("{\"version\": 2, \"accounts\": {" + stored_account("a", 1) + "}}");
    auto db = database::open_main_database(dir);
    ASSERT_TRUE(db) << db.error().display();
    const app::AppState state{*db};
    auto manager = CodexOAuthManager::create(dir);
    // The store's name now holds a folder with something in it: it can be neither replaced
    // nor deleted.
    fs::remove(file);
    fs::create_directories(file / "inside");
    const auto systems_words = [&](const std::string& text, int errnum) {
        EXPECT_EQ(text, "IO 错误: " + IoError::from_errno(errnum).text());
    };
    auto saved = manager->store().persist();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().display().starts_with("IO 错误: ")) << saved.error().display();
    EXPECT_EQ(saved.error().display().find("IO 错误: IO 错误"), std::string::npos) << saved.error().display();
    EXPECT_EQ(saved.error().display().find(file.string()), std::string::npos) << saved.error().display();

    auto cleared = manager->clear_codex_accounts(state);
    ASSERT_FALSE(cleared);
    systems_words(cleared.error().display(), ENOTEMPTY);
    EXPECT_TRUE(fs::is_directory(file / "inside"));
    // The accounts were forgotten before the deletion was tried.
    EXPECT_FALSE(manager->store().codex_oauth_status().authenticated);
}

TEST(CodexTokenClaims, IdentityComesFromTheIdTokenFirstAndTheAccessTokenAfter) {
    using test::base64url;
    auto jwt = [](const Json& payload) { return base64url("{}") + "." + base64url(payload.dump()) + ".s"; };
    OAuthTokenResponse both{
        jwt({{"email", "a@x"}}), std::nullopt,
        jwt({{"chatgpt_account_id", "top"}, {"https://api.openai.com/auth", {{"chatgpt_account_id", "nested"}}}}),
        std::nullopt};
    // The id token's workspace ends the search: the access token's e-mail is not taken either.
    EXPECT_EQ(extract_codex_account_identity(both),
              std::make_pair(std::optional<std::string>("top"), std::optional<std::string>()));
    // An id token with an e-mail but no workspace: the workspace from the access token, the
    // e-mail still from the id token.
    OAuthTokenResponse split{jwt({{"chatgpt_account_id", "ws"}, {"email", "other@x"}}), std::nullopt,
                             jwt({{"email", "id@x"}}), std::nullopt};
    EXPECT_EQ(extract_codex_account_identity(split),
              std::make_pair(std::optional<std::string>("ws"), std::optional<std::string>("id@x")));
    // An id token that is no JWT: both values from the access token.
    OAuthTokenResponse unreadable{jwt({{"chatgpt_account_id", "ws"}, {"email", "at@x"}}), std::nullopt,
                                  std::optional<std::string>("not-a-jwt"), std::nullopt};
    EXPECT_EQ(extract_codex_account_identity(unreadable),
              std::make_pair(std::optional<std::string>("ws"), std::optional<std::string>("at@x")));
    // Not a three-part token, or padded: nothing.
    for (const std::string& bad :
         std::vector<std::string>{"a.b", "a.b.c.d", base64url("{}") + "." + base64url("{\"a\":1}") + "=.s"})
        EXPECT_FALSE(decode_jwt_claims(bad)) << bad;
}

TEST(CodexTokenClaims, ThePayloadIsReadWholeOrNotAtAll) {
    using test::base64url;
    using Text = std::optional<std::string>;
    struct Case {
        std::string payload;
        bool read;
        Text top, email, nested;
    };
    const std::string auth = R"("https://api.openai.com/auth")";
    const std::vector<Case> cases = {
        {"{}", true, {}, {}, {}},
        {"[]", true, {}, {}, {}},
        {R"({"chatgpt_account_id":"ws","email":null,"sub":"x"})", true, "ws", {}, {}},
        {"{" + auth + R"(:{"chatgpt_account_id":"n","plan":"plus"},"email":"e"})", true, {}, "e", "n"},
        {"{" + auth + ":null}", true, {}, {}, {}},
        // A claim of the wrong type, or one given twice, leaves no claim at all.
        {R"({"chatgpt_account_id":"ws","email":5})", false, {}, {}, {}},
        {"{" + auth + R"(:{"chatgpt_account_id":7},"chatgpt_account_id":"ws"})", false, {}, {}, {}},
        {"{" + auth + R"(:"ws"})", false, {}, {}, {}},
        {R"({"email":"a","email":"b","chatgpt_account_id":"ws"})", false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        auto read = decode_jwt_claims(base64url("{}") + "." + base64url(c.payload) + ".s");
        ASSERT_EQ(read.has_value(), c.read);
        if (!read) continue;
        EXPECT_EQ(read->chatgpt_account_id, c.top);
        EXPECT_EQ(read->email, c.email);
        EXPECT_EQ(read->auth_chatgpt_account_id, c.nested);
    }
}

TEST(CodexTokenClaims, AReplyUpdatesTheWorkspaceAndARealRotatedRefreshTokenOnly) {
    CodexAccountData account{"id", "ws", std::nullopt, "old", 1, std::nullopt, 0};
    OAuthTokenResponse blank{"not-a-jwt", std::string("   "), std::nullopt, std::nullopt};
    EXPECT_FALSE(apply_token_reply_to_account(account, blank));
    EXPECT_EQ(account.refresh_token, "old");
    OAuthTokenResponse rotated{"not-a-jwt", std::string("new"), test::make_codex_id_token("u", "ws2"), std::nullopt};
    EXPECT_TRUE(apply_token_reply_to_account(account, rotated));
    EXPECT_EQ(account.refresh_token, "new");
    EXPECT_EQ(account.chatgpt_account_id, "ws2");
}

} // namespace
} // namespace quvix::clients::codex::signin
