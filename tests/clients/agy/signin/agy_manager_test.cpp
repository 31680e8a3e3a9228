// The Antigravity account store on disk: its file form, the oldest-first list, removal with
// the dismissed lists, a broken file set aside rather than overwritten, and the unified
// commands' Antigravity arms over it.

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "clients/agy/signin/account_manager.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/secret_protection.h"
#include "services/signin/unified.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::agy::signin {
namespace {

namespace fs = std::filesystem;

unsigned agy_mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

const char* const kAgyStore = R"({
  "version": 1,
  "accounts": {
    "b-sub-2": {"sub": "b-sub-2", "name": "Bea", "credential": {"token": {"refresh_token": "r2"}}, "authenticated_at": 200},
    "a-sub-1": {"sub": "a-sub-1", "email": "a@x.test", "credential": {"token": {"refresh_token": "r1"}, "extra": [1]},
                "authenticated_at": 300, "requires_reauth": true},
    "c-sub-3": {"sub": "c-sub-3", "credential": {}, "authenticated_at": 200}
  }
})";

class AgyAccountManagerTest : public ::testing::Test {
  protected:
    fs::path file() const { return m_home.data_dir() / "agy_accounts.json"; }
    test::TempHome m_home;
    platform::MemoryCredentialStore m_keys;
    platform::testing::ScopedCredentialStoreOverride m_keys_guard{m_keys};
};

TEST_F(AgyAccountManagerTest, ListsOldestFirstAndRemovalRemembersTheAccount) {
    test::write_text(file(), kAgyStore);
    AgyAccountManager manager(m_home.data_dir());
    std::vector<std::string> order;
    std::vector<std::string> labels;
    for (const auto& a : manager.list_agy_accounts_sorted()) {
        order.push_back(a.sub);
        labels.push_back(agy_account_label(a));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b-sub-2", "c-sub-3", "a-sub-1"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Bea", "Google (c-sub-)", "a@x.test"}));
    std::vector<bool> reauth;
    for (const auto& a : manager.list_agy_accounts_sorted()) reauth.push_back(a.requires_reauth);
    EXPECT_EQ(reauth, (std::vector<bool>{false, false, true})); // absent reads as false
    // Six characters, not bytes; a shorter id is shown whole.
    for (const auto& [sub, label] : {std::pair<std::string, std::string>{"ünïcödé-id", "Google (ünïcöd)"},
                                     std::pair<std::string, std::string>{"g1", "Google (g1)"}}) {
        AgyAccountSummary bare;
        bare.sub = sub;
        EXPECT_EQ(agy_account_label(bare), label);
    }

    auto missing = manager.dismiss_agy_account("nobody");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "找不到这个 Antigravity 账号: nobody");
    ASSERT_TRUE(manager.dismiss_agy_account("a-sub-1"));
    EXPECT_EQ(agy_mode_of(file()), 0600u);
    const Json saved = Json::parse(test::read_text(file()));
    EXPECT_EQ(saved["dismissed"], Json::array({"a-sub-1"}));
    EXPECT_EQ(saved["dismissed_emails"], (Json{{"a-sub-1", "a@x.test"}}));
    // An id remembered already is not remembered twice; an account without e-mail leaves no e-mail.
    ASSERT_TRUE(manager.update_store([](StoreFile& store) { store.dismissed.push_back("c-sub-3"); }));
    ASSERT_TRUE(manager.dismiss_agy_account("c-sub-3"));
    const Json after = Json::parse(test::read_text(file()));
    EXPECT_EQ(after["dismissed"], Json::array({"a-sub-1", "c-sub-3"}));
    EXPECT_EQ(after["dismissed_emails"], (Json{{"a-sub-1", "a@x.test"}}));
    EXPECT_FALSE(after["accounts"].contains("c-sub-3"));
    // Members the application does not know survive a save.
    test::write_text(file(), kAgyStore);
    AgyAccountManager again(m_home.data_dir());
    ASSERT_TRUE(again.update_store([](StoreFile&) {}));
    EXPECT_EQ(Json::parse(test::read_text(file()))["accounts"]["a-sub-1"]["credential"]["extra"], Json::array({1}));
    EXPECT_FALSE(Json::parse(test::read_text(file())).contains("dismissed"));
}

// The credentials' tokens are sealed on disk and plain in memory; a plain file of an older run
// reads as it is and is sealed at its next save. One this machine cannot open reads as absent
// with one warning and is written back as it was.
TEST_F(AgyAccountManagerTest, TokensAreSealedOnDiskAndPlainInMemory) {
    const Json credential = {{"auth_method", "consumer"},
                             {"token",
                              {{"access_token", "at-plain"},
                               {"refresh_token", "rt-plain"},
                               {"token_type", "Bearer"},
                               {"expiry", "2030-01-01T00:00:00Z"}}}};
    test::write_text(file(),
                     Json{{"version", 1},
                          {"accounts", {{"s1", {{"sub", "s1"}, {"credential", credential}, {"authenticated_at", 1}}}}}}
                         .dump());
    {
        AgyAccountManager manager(m_home.data_dir());
        ASSERT_TRUE(manager.with_store_locked([&](StoreFile& store, const AgyAccountManager::SaveFn& save) {
            EXPECT_EQ(store.accounts.at("s1").credential, credential);
            return save();
        }));
    }
    const std::string bytes = test::read_text(file());
    EXPECT_EQ(bytes.find("-plain"), std::string::npos);
    const Json token = Json::parse(bytes)["accounts"]["s1"]["credential"]["token"];
    EXPECT_TRUE(platform::is_protected_secret(token["refresh_token"].get<std::string>()));
    EXPECT_EQ(token["token_type"], "Bearer");
    EXPECT_EQ(bytes, agy_store_text(read_agy_store_text(bytes).value()));
    AgyAccountManager again(m_home.data_dir());
    ASSERT_TRUE(again.with_store_locked([&](StoreFile& store, const AgyAccountManager::SaveFn&) -> Result<void> {
        EXPECT_EQ(store.accounts.at("s1").credential, credential);
        return {};
    }));

    platform::MemoryCredentialStore elsewhere;
    std::string foreign;
    {
        platform::testing::ScopedCredentialStoreOverride other(elsewhere);
        foreign = platform::protect_secret("rt-x").value();
    }
    const std::string text =
        Json{
            {"version", 1},
            {"accounts",
             {{"x", {{"sub", "x"}, {"credential", {{"token", {{"refresh_token", foreign}}}}}, {"authenticated_at", 2}}},
              {"p", {{"sub", "p"}, {"credential", credential}, {"authenticated_at", 3}}}}}}
            .dump();
    test::write_text(file(), text);
    {
        test::TargetLogCapture log("quvix_lib::services::agy_account");
        AgyAccountManager manager(m_home.data_dir());
        std::size_t warnings = 0;
        for (const auto& line : log.lines()) warnings += line.starts_with("warning ") ? 1 : 0;
        EXPECT_EQ(warnings, 1u);
        EXPECT_EQ(test::read_text(file()), text);
        ASSERT_TRUE(manager.with_store_locked([&](StoreFile& store, const AgyAccountManager::SaveFn& save) {
            EXPECT_EQ(store.accounts.at("x").credential, (Json{{"token", Json::object()}}));
            EXPECT_EQ(store.accounts.at("p").credential, credential);
            return save();
        }));
    }
    const Json saved = Json::parse(test::read_text(file()));
    EXPECT_EQ(saved["accounts"]["x"]["credential"]["token"]["refresh_token"], foreign);
    EXPECT_EQ(
        platform::unprotect_secret(saved["accounts"]["p"]["credential"]["token"]["access_token"].get<std::string>())
            .value(),
        "at-plain");
}

// An empty object is a store of version 0 with nothing in it; the next save writes only the
// version and the (empty) accounts.
TEST_F(AgyAccountManagerTest, AnEmptyObjectLoadsEmptyAndSavesTheBareForm) {
    test::write_text(file(), "{}");
    AgyAccountManager manager(m_home.data_dir());
    EXPECT_TRUE(manager.list_agy_accounts_sorted().empty());
    ASSERT_TRUE(manager.update_store([](StoreFile&) {}));
    EXPECT_EQ(test::read_text(file()), "{\n  \"version\": 1,\n  \"accounts\": {}\n}");
}

TEST_F(AgyAccountManagerTest, ABrokenFileIsSetAsideNotOverwritten) {
    const std::vector<std::string> broken = {
        "{not json",
        R"({"accounts":{"a":{"sub":"a","sub":"a","credential":{},"authenticated_at":1}}})",
        R"({"accounts":{"a":{"sub":"a","credential":{},"authenticated_at":"yesterday"}}})",
        R"({"version":1,"version":1})",
        R"({"accounts":{"a":{"sub":"a","authenticated_at":1}}})",
        R"({"accounts":{"a":{"sub":"a","credential":{}}}})",
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        fs::remove_all(m_home.data_dir());
        test::write_text(file(), text);
        test::TargetLogCapture log("quvix_lib::services::agy_account");
        AgyAccountManager manager(m_home.data_dir());
        EXPECT_TRUE(manager.list_agy_accounts_sorted().empty());
        bool warned = false;
        for (const auto& line : log.lines())
            warned = warned || line.starts_with("warning [AgyAccount] 账号文件解析失败，按空表处理: ");
        EXPECT_TRUE(warned);
        ASSERT_TRUE(manager.update_store([](StoreFile& s) { s.dismissed.push_back("x"); }));
        int aside = 0;
        for (const auto& e : fs::directory_iterator(m_home.data_dir())) {
            if (!e.path().filename().string().starts_with("agy_accounts.json.broken-")) continue;
            ++aside;
            EXPECT_EQ(test::read_text(e.path()), text);
        }
        EXPECT_EQ(aside, 1);
    }
    // A store that cannot be read at all (a folder in its place) starts empty with its own warning.
    fs::remove_all(m_home.data_dir());
    fs::create_directories(file());
    test::TargetLogCapture log("quvix_lib::services::agy_account");
    AgyAccountManager manager(m_home.data_dir());
    EXPECT_TRUE(manager.list_agy_accounts_sorted().empty());
    bool warned = false;
    for (const auto& line : log.lines())
        warned = warned || line.starts_with("warning [AgyAccount] 账号文件读取失败，按空表处理: ");
    EXPECT_TRUE(warned);
}

TEST_F(AgyAccountManagerTest, UnifiedArmsListAndRemoveStoredAccounts) {
    test::write_text(file(), kAgyStore);
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app.manage(*create_agy_account_state(m_home.data_dir()));
    services::signin::UnifiedSignInArgs args;
    args.auth_provider = "agy_oauth";
    auto status = services::signin::auth_get_status(app, args);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["authenticated"], true);
    EXPECT_EQ((*status)["default_account_id"], nullptr);
    ASSERT_EQ((*status)["accounts"].size(), 3u);
    const Json& first = (*status)["accounts"][0];
    EXPECT_EQ(first["id"], "b-sub-2");
    EXPECT_EQ(first["login"], "Bea");
    EXPECT_EQ(first["is_default"], false);
    EXPECT_EQ((*status)["accounts"][2]["requires_reauth"], true);
    // No token reaches the page.
    EXPECT_EQ(status->dump().find("r1"), std::string::npos);

    args.account_id = "b-sub-2";
    ASSERT_TRUE(services::signin::auth_remove_account(app, args));
    EXPECT_EQ((*services::signin::auth_list_accounts(app, args)).size(), 2u);
    ASSERT_TRUE(services::signin::auth_logout(app, args));
    EXPECT_EQ((*services::signin::auth_list_accounts(app, args)).size(), 0u);
    EXPECT_FALSE(services::signin::auth_start_login(app, args, false));
}

} // namespace
} // namespace quvix::clients::agy::signin
