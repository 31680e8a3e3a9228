#include "settings/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "settings/store_testing.h"
#include "support/deep_json.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::settings {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

class SettingsStore : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::set_settings_backup_pending(false);
        ASSERT_TRUE(reload_settings_from_disk().has_value()); // the cache now follows this home
    }
    void TearDown() override { testing::set_settings_backup_pending(false); }

    fs::path file() const { return m_home.data_dir() / "settings.json"; }
    std::vector<fs::path> broken_copies() const {
        std::vector<fs::path> out;
        if (!fs::exists(m_home.data_dir())) return out;
        for (const auto& e : fs::directory_iterator(m_home.data_dir()))
            if (e.path().filename().string().starts_with("settings.json.broken-")) out.push_back(e.path());
        return out;
    }
    // Writes `content` as the settings file and loads it as a fresh process would.
    AppSettings load(const std::string& content) {
        write_text(file(), content);
        EXPECT_TRUE(reload_settings_from_disk().has_value());
        return read_settings_snapshot();
    }

    // The WebDAV password the credential store holds; none when it holds none or fails (a
    // failed expectation then, never a crash that ends the suite).
    std::optional<std::string> stored_webdav_password() {
        auto got = m_secrets.get(kSecretService, kWebDavPasswordAccount);
        EXPECT_TRUE(got.has_value()) << got.error().display();
        return got ? *got : std::nullopt;
    }

    test::TempHome m_home;
    platform::MemoryCredentialStore m_secrets;
    platform::testing::ScopedCredentialStoreOverride m_secrets_override{m_secrets};
};

TEST_F(SettingsStore, MissingFileGivesDefaultsAndFirstWriteCreatesIt) {
    EXPECT_EQ(settings_file_path(), file());
    EXPECT_EQ(read_settings_snapshot(), default_app_settings());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(broken_copies().empty());
    EXPECT_FALSE(settings_backup_pending());

    AppSettings s = default_app_settings();
    s.language = "zh";
    ASSERT_TRUE(update_settings(s).has_value());
    EXPECT_EQ(read_text(file()), write_app_settings_pretty(s));
    EXPECT_EQ(read_settings_snapshot().language, "zh");

    // Saving again without changes gives the same bytes.
    std::string first = read_text(file());
    ASSERT_TRUE(update_settings(read_settings_snapshot()).has_value());
    EXPECT_EQ(read_text(file()), first);
}

TEST_F(SettingsStore, SecretsLiveInTheCredentialStore) {
    AppSettings s;
    s.webdav_sync = WebDavSyncSettings{};
    s.webdav_sync->base_url = "https://dav";
    s.webdav_sync->username = "ann";
    s.webdav_sync->password = "dav-secret";
    s.s3_sync = S3SyncSettings{};
    s.s3_sync->bucket = "b";
    s.s3_sync->secret_access_key = "s3-secret";
    ASSERT_TRUE(update_settings(s).has_value());

    std::string on_disk = read_text(file());
    EXPECT_EQ(on_disk.find("dav-secret"), std::string::npos);
    EXPECT_EQ(on_disk.find("s3-secret"), std::string::npos);
    EXPECT_NE(on_disk.find("\"password\": \"\""), std::string::npos);
    EXPECT_EQ(stored_webdav_password(), "dav-secret");
    ASSERT_TRUE(read_settings_snapshot().webdav_sync.has_value());
    EXPECT_EQ(read_settings_snapshot().webdav_sync->password, "dav-secret"); // the cache keeps it

    ASSERT_TRUE(reload_settings_from_disk().has_value());
    AppSettings back = read_settings_snapshot();
    ASSERT_TRUE(back.webdav_sync.has_value());
    ASSERT_TRUE(back.s3_sync.has_value());
    EXPECT_EQ(back.webdav_sync->password, "dav-secret");
    EXPECT_EQ(back.s3_sync->secret_access_key, "s3-secret");

    // A secret found in an older file is taken, and the next save moves it out of the file.
    write_text(file(), R"({"webdavSync":{"baseUrl":"u","password":"from-file"}})");
    ASSERT_TRUE(reload_settings_from_disk().has_value());
    ASSERT_TRUE(read_settings_snapshot().webdav_sync.has_value());
    EXPECT_EQ(read_settings_snapshot().webdav_sync->password, "from-file");
    ASSERT_TRUE(update_settings(read_settings_snapshot()).has_value());
    EXPECT_EQ(read_text(file()).find("from-file"), std::string::npos);
    EXPECT_EQ(stored_webdav_password(), "from-file");

    // Removing the section deletes its credential.
    AppSettings without = read_settings_snapshot();
    without.webdav_sync.reset();
    ASSERT_TRUE(update_settings(without).has_value());
    auto left = m_secrets.get(kSecretService, kWebDavPasswordAccount);
    ASSERT_TRUE(left) << left.error().display();
    EXPECT_FALSE(left->has_value());
}

// A password typed into the WebDAV address is a secret like the password field: it never
// stays in the settings file, in a file an older version wrote either.
TEST_F(SettingsStore, CredentialsInTheWebDavUrlGoToTheCredentialStore) {
    write_text(file(), R"({"webdavSync":{"baseUrl":" https://bob:old%20secret@dav.example.com/dav/ "}})");
    ASSERT_TRUE(reload_settings_from_disk().has_value());
    ASSERT_TRUE(read_settings_snapshot().webdav_sync.has_value());
    auto loaded = *read_settings_snapshot().webdav_sync;
    EXPECT_EQ(loaded.base_url, "https://dav.example.com/dav/");
    EXPECT_EQ(loaded.username, "bob");
    EXPECT_EQ(loaded.password, "old secret");
    ASSERT_TRUE(update_settings(read_settings_snapshot()).has_value());
    EXPECT_EQ(read_text(file()).find("old"), std::string::npos) << read_text(file());
    EXPECT_EQ(stored_webdav_password(), "old secret");

    // Filled fields stay; the URL's credentials are dropped all the same.
    AppSettings s = read_settings_snapshot();
    ASSERT_TRUE(s.webdav_sync.has_value());
    s.webdav_sync->base_url = "https://eve:url-pass@dav.example.com/dav/";
    s.webdav_sync->password = "field-pass";
    ASSERT_TRUE(update_settings(s).has_value());
    const std::string on_disk = read_text(file());
    EXPECT_EQ(on_disk.find("url-pass"), std::string::npos) << on_disk;
    EXPECT_EQ(on_disk.find("eve"), std::string::npos) << on_disk;
    EXPECT_NE(on_disk.find(R"("baseUrl": "https://dav.example.com/dav/")"), std::string::npos) << on_disk;
    ASSERT_TRUE(read_settings_snapshot().webdav_sync.has_value());
    EXPECT_EQ(read_settings_snapshot().webdav_sync->username, "bob");
    EXPECT_EQ(stored_webdav_password(), "field-pass");
}

TEST_F(SettingsStore, UnreadableCredentialIsNotDeletedBySave) {
    ASSERT_TRUE(m_secrets.set(kSecretService, kWebDavPasswordAccount, "keep me").has_value());
    write_text(file(), R"({"webdavSync":{"baseUrl":"https://dav","username":"ann"}})");
    m_secrets.fail_with(AppError::message("keyring locked"));
    ASSERT_TRUE(reload_settings_from_disk().has_value());
    ASSERT_TRUE(read_settings_snapshot().webdav_sync.has_value());
    EXPECT_EQ(read_settings_snapshot().webdav_sync->password, "");
    m_secrets.fail_with(std::nullopt);
    ASSERT_TRUE(modify_settings([](AppSettings& s) -> Result<void> {
                    s.silent_startup = true;
                    return ok();
                }).has_value());
    EXPECT_EQ(stored_webdav_password(), "keep me");
}

// Every save deletes the secrets of sections that are not configured; a credential store
// that cannot be read must not fail a save that has nothing to do with secrets.
TEST_F(SettingsStore, UnreadableCredentialStoreDoesNotFailASave) {
    AppSettings s = default_app_settings();
    s.language = "zh";
    m_secrets.fail_with(AppError::message("keyring locked"));
    ASSERT_TRUE(update_settings(s).has_value());
    EXPECT_EQ(read_text(file()), write_app_settings_pretty(s));

    // A new secret that cannot be stored still fails the save rather than vanish.
    s.webdav_sync = WebDavSyncSettings{};
    s.webdav_sync->base_url = "https://dav";
    s.webdav_sync->password = "typed-now";
    EXPECT_FALSE(update_settings(s).has_value());
    EXPECT_EQ(read_text(file()).find("dav"), std::string::npos);
    m_secrets.fail_with(std::nullopt);

    // The file fallback with a damaged credentials.json: the save goes through, and the
    // damaged file is kept beside it.
    auto credential_file = m_home.data_dir() / platform::kCredentialFileName;
    write_text(credential_file, "{\"quvix\": {\"webdav\": ");
    auto file_store = platform::make_file_credential_store(credential_file);
    platform::testing::ScopedCredentialStoreOverride use_file(*file_store);
    s.webdav_sync.reset();
    s.language = "en";
    ASSERT_TRUE(update_settings(s).has_value());
    EXPECT_EQ(read_settings_snapshot().language, "en");
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(m_home.data_dir()))
        if (e.path().filename().string().starts_with("credentials.json.broken-")) {
            ++aside;
            EXPECT_EQ(read_text(e.path()), "{\"quvix\": {\"webdav\": ");
        }
    EXPECT_EQ(aside, 1u);
}

TEST_F(SettingsStore, DamagedFilesKeepWhatCanBeReadAndAreCopiedAside) {
    struct Case {
        std::string content;
        bool complete;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"  \n\t", false},
        {"[1,2]", false},
        {"42", false},
        {"{\"language\":\"en\"} trailing", false},
        {"\xEF\xBB\xBF{\"language\":\"en\"}", true},
        {"{\"language\":\"en\",\"whatsNewSeenVersion\":\"1.\xff\"}", false},
    };
    for (const auto& c : cases) {
        for (const auto& old : broken_copies()) fs::remove(old);
        AppSettings s = load(c.content);
        EXPECT_EQ(broken_copies().size(), c.complete ? 0u : 1u) << c.content;
        if (c.content.find("language") != std::string::npos) {
            EXPECT_EQ(s.language, "en") << c.content;
        } else {
            EXPECT_EQ(s, default_app_settings()) << c.content;
        }
        if (!c.complete) {
            EXPECT_EQ(read_text(broken_copies().at(0)), c.content);
        }
    }
    EXPECT_EQ(read_settings_snapshot().whats_new_seen_version, "1.\uFFFD");

    // The warning names the members dropped, as a list; after a whole object it names none.
    const auto dropped_line = [&](const std::string& content) {
        test::TargetLogCapture log("quvix_lib::settings");
        (void)load(content);
        for (const auto& line : log.lines())
            if (line.starts_with("warning 设置文件有无效字段，已丢弃 ")) return line.substr(0, line.find("，其余"));
        return std::string("<none>");
    };
    EXPECT_EQ(dropped_line(R"({"showInTray":"no","language":"en"})"),
              "warning 设置文件有无效字段，已丢弃 [\"showInTray\"]");
    EXPECT_EQ(dropped_line(R"({"language":"en"} trailing)"), "warning 设置文件有无效字段，已丢弃 []");

    AppSettings partly = load(R"({"showInTray":"no","language":"en","silentStartup":true,"nope":1})");
    EXPECT_TRUE(partly.show_in_tray);
    EXPECT_TRUE(partly.silent_startup);
    EXPECT_EQ(partly.language, "en");
    EXPECT_FALSE(settings_backup_pending());

    // The first save drops the unknown key and writes the rebuilt record.
    ASSERT_TRUE(update_settings(read_settings_snapshot()).has_value());
    EXPECT_EQ(read_text(file()), write_app_settings_pretty(partly));
    EXPECT_EQ(read_text(file()).find("nope"), std::string::npos);
}

// A file nested too deep to read is damaged like any other: the load neither fails nor
// crashes, the file is copied aside and the application starts on the defaults.
TEST_F(SettingsStore, DeeplyNestedFileStartsOnDefaults) {
    auto documents = test::deep_json_documents();
    documents.emplace_back("deep member", test::deep_member_document());
    for (const auto& [name, content] : documents) {
        for (const auto& old : broken_copies()) fs::remove(old);
        EXPECT_EQ(load(content), default_app_settings()) << name;
        ASSERT_EQ(broken_copies().size(), 1u) << name;
        EXPECT_TRUE(read_text(broken_copies()[0]) == content) << name;
        EXPECT_FALSE(settings_backup_pending()) << name;
    }
    AppSettings s = default_app_settings();
    s.language = "ko";
    ASSERT_TRUE(update_settings(s).has_value());
    EXPECT_EQ(read_text(file()), write_app_settings_pretty(s));
}

TEST_F(SettingsStore, Normalisation) {
    AppSettings s;
    s.language = " en ";
    s.quota_display = "LEFT";
    s.codex_config_dir = "  ";
    s.claude_config_dir = " ~/claude ";
    s.webdav_sync = WebDavSyncSettings{};
    s.webdav_sync->enabled = true;
    s.webdav_sync->remote_root = "x";
    s.s3_sync = S3SyncSettings{};
    s.s3_sync->endpoint = "https://minio";
    normalize_app_settings(s);
    EXPECT_EQ(s.language, "en");
    EXPECT_FALSE(s.quota_display.has_value());
    EXPECT_FALSE(s.codex_config_dir.has_value());
    EXPECT_EQ(s.claude_config_dir, "~/claude");
    EXPECT_FALSE(s.webdav_sync.has_value());
    EXPECT_FALSE(s.s3_sync.has_value());
    AppSettings again = s;
    normalize_app_settings(again);
    EXPECT_EQ(again, s);

    for (std::string lang : {"EN", "zh-CN", ""}) {
        AppSettings l;
        l.language = lang;
        normalize_app_settings(l);
        EXPECT_FALSE(l.language.has_value()) << lang;
    }
    AppSettings tw;
    tw.language = "zh-TW";
    tw.quota_display = " used";
    normalize_app_settings(tw);
    EXPECT_EQ(tw.language, "zh-TW");
    EXPECT_EQ(tw.quota_display, "used");

    // A password of spaces keeps an otherwise empty WebDAV section alive.
    AppSettings spaces;
    spaces.webdav_sync = WebDavSyncSettings{};
    spaces.webdav_sync->password = "  ";
    normalize_app_settings(spaces);
    ASSERT_TRUE(spaces.webdav_sync.has_value());
    EXPECT_EQ(spaces.webdav_sync->password, "  ");
}

TEST_F(SettingsStore, UnreadableFileRefusesSavesUntilItCanBeCopied) {
    // A directory where the file should be: every read fails (five attempts), and the copy
    // aside fails too.
    fs::create_directories(file() / "inner");
    {
        test::TargetLogCapture log("quvix_lib::settings");
        ASSERT_TRUE(reload_settings_from_disk().has_value());
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
        for (int attempt = 1; attempt <= 4; ++attempt)
            EXPECT_TRUE(lines[attempt - 1].starts_with(
                fmt::format("warning 读取设置文件失败（第 {} 次），稍后重试: {}: ", attempt, file().string())))
                << lines[attempt - 1];
        EXPECT_TRUE(
            lines[4].starts_with("error 读取设置文件失败，本次使用默认设置。路径: " + file().string() + ", 错误: "))
            << lines[4];
        EXPECT_TRUE(lines[5].starts_with("error 设置文件未能完整读取，备份原文件也失败，保存前会再试: ")) << lines[5];
    }
    EXPECT_EQ(read_settings_snapshot(), default_app_settings());
    EXPECT_TRUE(settings_backup_pending());

    auto refused = modify_settings([](AppSettings& s) -> Result<void> {
        s.silent_startup = true;
        return ok();
    });
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().display().starts_with(
        "配置错误: 设置文件之前没能读取，备份原文件也失败，为免覆盖已取消保存 (The settings file could not be read "
        "earlier and backing it up failed; saving was cancelled to avoid overwriting it): " +
        file().string() + ": "));
    EXPECT_FALSE(read_settings_snapshot().silent_startup);
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(settings_backup_pending());

    // Once the file is gone there is nothing left to protect.
    fs::remove_all(file());
    ASSERT_TRUE(modify_settings([](AppSettings& s) -> Result<void> {
                    s.silent_startup = true;
                    return ok();
                }).has_value());
    EXPECT_FALSE(settings_backup_pending());
    EXPECT_TRUE(read_settings_snapshot().silent_startup);
    EXPECT_NE(read_text(file()).find("\"silentStartup\": true"), std::string::npos);
}

TEST_F(SettingsStore, PendingBackupIsMadeBeforeTheFirstSave) {
    write_text(file(), "{broken");
    testing::set_settings_backup_pending(true);
    ASSERT_TRUE(update_settings(default_app_settings()).has_value());
    EXPECT_FALSE(settings_backup_pending());
    ASSERT_EQ(broken_copies().size(), 1u);
    EXPECT_EQ(read_text(broken_copies()[0]), "{broken");
}

TEST_F(SettingsStore, FailedSaveChangesNeitherFileNorCache) {
    AppSettings s;
    s.language = "ja";
    ASSERT_TRUE(update_settings(s).has_value());
    std::string before = read_text(file());

    AppSettings with_secret = s;
    with_secret.s3_sync = S3SyncSettings{};
    with_secret.s3_sync->bucket = "b";
    with_secret.s3_sync->secret_access_key = "k";
    with_secret.language = "ko";
    m_secrets.fail_with(AppError::message("no keyring"));
    EXPECT_FALSE(update_settings(with_secret).has_value());
    m_secrets.fail_with(std::nullopt);
    EXPECT_EQ(read_settings_snapshot().language, "ja");
    EXPECT_EQ(read_text(file()), before);

    auto failing_change = modify_settings([](AppSettings& x) -> Result<void> {
        x.language = "ru";
        return AppError::invalid_input("refused");
    });
    EXPECT_FALSE(failing_change.has_value());
    EXPECT_EQ(read_settings_snapshot().language, "ja");
}

} // namespace
} // namespace quvix::settings
