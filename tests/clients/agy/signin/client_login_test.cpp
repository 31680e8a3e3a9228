// The Antigravity client's keychain sign-in with the host forced to macOS and a keychain fake:
// status names the account the client uses, the switch writes and verifies, an unknown
// sign-in is stashed first, and off macOS nothing reads the keychain.

#include "clients/agy/signin/client_login.h"

#include <sys/stat.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "clients/agy/stored_login.h"
#include "platform/client_keychain_testing.h"
#include "platform/fake/memory_client_keychain.h"
#include "services/signin/unified.h"
#include "support/base64url.h"
#include "support/temp_home.h"

namespace quvix::clients::agy::signin {
namespace {

namespace fs = std::filesystem;

using test::base64url;

std::string id_token(const Json& payload) { return "eyJhbGciOiJub25lIn0." + base64url(payload.dump()) + ".sig"; }

Json credential(const std::string& refresh, const std::optional<std::string>& sub) {
    Json c{{"token",
            {{"access_token", "at-" + refresh},
             {"token_type", "Bearer"},
             {"refresh_token", refresh},
             {"expiry", "2030-01-01T00:00:00.000000+00:00"},
             {"expires_in", 3599}}},
           {"auth_method", "consumer"}};
    if (sub) c["id_token"] = id_token(Json{{"sub", *sub}, {"email", *sub + "@x.test"}});
    return c;
}

std::string stored(const Json& record) { return *clients::agy::encode_agy_stored_login(record); }

class AgyClientLoginTest : public ::testing::Test {
  protected:
    void SetUp() override { m_home.env().set("QUVIX_TEST_AGY_HOST", "macos"); }

    // Two stored accounts, s2 needing a new sign-in.
    void seed() {
        ASSERT_TRUE(manager().update_store([](StoreFile& store) {
            upsert_agy_account(store, credential("r1", "s1"), IdentityClaims{"s1", "s1@x.test", {}, {}});
            upsert_agy_account(store, credential("r3", "s3"), IdentityClaims{"s3", "s3@x.test", {}, {}});
            upsert_agy_account(store, credential("r2", "s2"), IdentityClaims{"s2", "s2@x.test", {}, {}});
            store.accounts.at("s2").requires_reauth = true;
        }));
    }
    AgyAccountManager& manager() {
        if (!m_manager) m_manager = std::make_unique<AgyAccountManager>(m_home.data_dir());
        return *m_manager;
    }
    void client_holds(const Json& record) {
        m_keychain.put(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount, stored(record));
    }
    std::optional<Json> client_record() const {
        auto text = m_keychain.entry(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount);
        if (!text) return std::nullopt;
        return *clients::agy::decode_agy_stored_login(*text);
    }

    test::TempHome m_home;
    platform::MemoryClientKeychain m_keychain;
    platform::testing::ScopedClientKeychainOverride m_keychain_guard{m_keychain};
    std::unique_ptr<AgyAccountManager> m_manager;
};

TEST_F(AgyClientLoginTest, StatusLandsTheClientsSignInAndNamesItCurrent) {
    seed();
    client_holds(credential("r9", "s9"));
    auto status = agy_account_status(manager());
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->current, "s9");
    EXPECT_EQ(status->accounts.size(), 4u);
    // Saved: a fresh manager over the file sees it.
    EXPECT_EQ(AgyAccountManager(m_home.data_dir()).list_agy_accounts_sorted().size(), 4u);

    // The unified status marks it default; an unreadable keychain only loses the current one.
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app.manage(*create_agy_account_state(m_home.data_dir()));
    services::signin::UnifiedSignInArgs args;
    args.auth_provider = "agy_oauth";
    auto reply = services::signin::auth_get_status(app, args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["default_account_id"], "s9");
    m_keychain.fail_with(AppError::message("locked"));
    reply = services::signin::auth_get_status(app, args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["default_account_id"], nullptr);
    EXPECT_EQ((*reply)["accounts"].size(), 4u);
}

TEST_F(AgyClientLoginTest, SwitchWritesTheAccountsCredentialOnceAndVerifiesIt) {
    seed();
    client_holds(credential("r1", "s1"));
    ASSERT_TRUE(switch_agy_account(manager(), "s3"));
    EXPECT_EQ(m_keychain.writes(), 1u);
    auto written = client_record();
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, credential("r3", "s3"));
    // Already the client's sign-in: nothing is written.
    ASSERT_TRUE(switch_agy_account(manager(), "s3"));
    EXPECT_EQ(m_keychain.writes(), 1u);
    EXPECT_EQ(agy_account_status(manager())->current, "s3");
}

TEST_F(AgyClientLoginTest, SwitchRefusalsAndVerifyFailure) {
    seed();
    client_holds(credential("r1", "s1"));
    auto missing = switch_agy_account(manager(), "nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "找不到这个 Antigravity 账号: nobody");

    // Refused before the keychain is read.
    m_keychain.fail_with(AppError::message("must not be read"));
    auto reauth = switch_agy_account(manager(), "s2");
    ASSERT_FALSE(reauth);
    EXPECT_EQ(reauth.error().key(), "agy.account.requires_reauth");
    m_keychain.fail_with(std::nullopt);

    // The client rewrites its entry right after our write: the read-back does not match.
    m_keychain.after_write([](platform::MemoryClientKeychain& k) {
        k.put(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount, stored(credential("other", "s3")));
    });
    auto unverified = switch_agy_account(manager(), "s3");
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error().key(), "agy.account.write_verify_failed");
    EXPECT_EQ(unverified.error().display().find("at-r3"), std::string::npos);
}

// A keychain whose calls end by throwing: the switch says the keychain operation was
// interrupted, and the status still lists the stored accounts.
TEST_F(AgyClientLoginTest, AKeychainThatThrowsIsToldAsAnInterruptedOperation) {
    struct ThrowingKeychain final : platform::ClientKeychain {
        Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
            throw std::runtime_error("bus gone");
        }
        Result<void> write(std::string_view, std::string_view, std::string_view) override {
            throw std::runtime_error("bus gone");
        }
    } throwing;
    seed();
    platform::testing::ScopedClientKeychainOverride broken(throwing);
    auto switched = switch_agy_account(manager(), "s1");
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().display(), "钥匙串操作中断: bus gone");
    auto status = agy_account_status(manager());
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ(status->current, std::nullopt);
    EXPECT_EQ(status->accounts.size(), 3u);
}

TEST_F(AgyClientLoginTest, UnidentifiedSignInIsStashedOwnerOnlyBeforeItIsReplaced) {
    seed();
    m_keychain.put(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount, "not a login");
    ASSERT_TRUE(switch_agy_account(manager(), "s1"));
    const auto stash_path = m_home.data_dir() / "agy-login-stash.json";
    auto stash = Json::parse(test::read_text(stash_path));
    EXPECT_EQ(stash["raw"], "not a login");
    EXPECT_TRUE(stash["saved_at"].is_number_integer());
    EXPECT_EQ(stash.begin().key(), "raw");
    EXPECT_EQ(stash.size(), 2u);
    struct stat st {};
    ASSERT_EQ(::stat(stash_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(*client_record(), credential("r1", "s1"));
}

TEST_F(AgyClientLoginTest, OffMacosTheKeychainIsNeverRead) {
    seed();
    m_home.env().unset("QUVIX_TEST_AGY_HOST");
    m_keychain.fail_with(AppError::message("must not be read"));
    auto status = agy_account_status(manager());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->current);
    auto refused = switch_agy_account(manager(), "s1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().key(), "agy.account.unsupported_platform");
}

TEST_F(AgyClientLoginTest, SignInStartNeedsTheClientSecretSetting) {
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app.manage(*create_agy_account_state(m_home.data_dir()));
    services::signin::UnifiedSignInArgs args;
    args.auth_provider = "agy_oauth";
    {
        ScopedAgyGoogleSettings settings(AgyGoogleSettings{"id.apps.example", std::nullopt});
        auto start = services::signin::auth_start_login(app, args, false);
        ASSERT_FALSE(start);
        EXPECT_NE(start.error().find("agyGoogleClientSecret"), std::string::npos) << start.error();
    }
    {
        // Secret present: the sign-in starts, and the address the browser gets never carries it.
        ScopedAgyGoogleSettings settings(AgyGoogleSettings{"id.apps.example", "s3cr3t-value"});
        auto start = services::signin::auth_start_login(app, args, false);
        ASSERT_TRUE(start) << start.error();
        const std::string url = (*start)["verification_uri"].get<std::string>();
        EXPECT_NE(url.find("client_id=id.apps.example"), std::string::npos) << url;
        EXPECT_EQ(url.find("s3cr3t"), std::string::npos) << url;
        EXPECT_TRUE(*services::signin::auth_cancel_login(app, [&] {
            auto cancel = args;
            cancel.device_code = (*start)["device_code"].get<std::string>();
            return cancel;
        }()));
    }
    m_home.env().unset("QUVIX_TEST_AGY_HOST");
    auto start = services::signin::auth_start_login(app, args, false);
    ASSERT_FALSE(start);
    EXPECT_NE(start.error().find("只支持 macOS"), std::string::npos) << start.error();
    // Only the start is refused: a poll finds no sign-in and says it has ended.
    auto poll = args;
    poll.device_code = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(services::signin::auth_poll_for_account(app, poll).error(),
              "这次登录已结束，请重新添加账号 (This sign-in has ended. Add the account again.)");
}

TEST(AgyClientIdentity, IdTokenClaimsAndAccountMatching) {
    EXPECT_EQ(decode_agy_id_token_claims(id_token(Json{{"sub", "s1"}, {"name", "Ann"}}))->name, "Ann");
    for (const std::string& bad :
         {id_token(Json{{"email", "a@x"}}), id_token(Json{{"sub", ""}}), std::string("abc"), std::string("a.!!!.c"),
          "a." + base64url("[1]") + ".c", "a." + base64url(R"({"sub":"s1","email":5})") + ".c",
          "a." + base64url(R"({"sub":"s1","sub":"s2"})") + ".c", "a." + base64url(R"(["s1"])") + ".c"})
        EXPECT_FALSE(decode_agy_id_token_claims(bad)) << bad;
    // The claims' array form holds all four; unknown claims are passed over.
    EXPECT_EQ(decode_agy_id_token_claims("a." + base64url(R"(["s1",null,"Ann",null])") + ".c")->name, "Ann");
    EXPECT_EQ(decode_agy_id_token_claims("a." + base64url(R"({"sub":"s1","x":true})") + ".c")->sub, "s1");

    StoreFile store;
    upsert_agy_account(store, credential("r1", std::nullopt), IdentityClaims{"s1", "Ann@X.test", {}, {}});
    store.dismissed_emails["gone"] = "Old@X.test";
    auto by_refresh = match_agy_credential_to_account(store, credential("r1", std::nullopt));
    ASSERT_TRUE(by_refresh);
    EXPECT_EQ(by_refresh->sub, "s1");
    EXPECT_EQ(by_refresh->email, "Ann@X.test");
    auto hinted = credential("r-unknown", std::nullopt);
    hinted["id_token_email"] = "old@x.TEST";
    auto removed = match_agy_credential_to_account(store, hinted);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->sub, "gone");
    hinted["id_token_email"] = "ann@x.test";
    EXPECT_EQ(match_agy_credential_to_account(store, hinted)->sub, "s1");
    EXPECT_FALSE(match_agy_credential_to_account(store, credential("r-unknown", std::nullopt)));
}

} // namespace
} // namespace quvix::clients::agy::signin
