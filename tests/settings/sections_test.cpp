#include "settings/sections.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quvix::settings {
namespace {

template <class T> T read_ok(const std::string& text) {
    auto r = core::codec::Codec<T>::read(Json::parse(text));
    EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message);
    return r ? *r : T{};
}

template <class T> std::string read_err(const std::string& text) {
    auto r = core::codec::Codec<T>::read(Json::parse(text));
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().message;
}

template <class T> std::string write(const T& r) { return core::codec::Codec<T>::write(r).dump(); }

TEST(SettingsSections, SyncSectionDefaultsAndNullRules) {
    auto w = read_ok<WebDavSyncSettings>("{}");
    EXPECT_EQ(w, WebDavSyncSettings{});
    EXPECT_EQ(w.remote_root, "quvix-sync");
    EXPECT_EQ(w.profile, "default");
    EXPECT_EQ(write(w), R"({"enabled":false,"autoSync":false,"baseUrl":"","username":"","password":"",)"
                        R"("remoteRoot":"quvix-sync","profile":"default","status":{}})");
    EXPECT_EQ(read_ok<WebDavSyncSettings>(R"({"profile":""})").profile, "");
    EXPECT_EQ(read_err<WebDavSyncSettings>(R"({"password":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(read_err<S3SyncSettings>(R"({"secretAccessKey":null})"), "invalid type: null, expected a string");
    EXPECT_EQ(read_err<S3SyncSettings>(R"({"status":null})"), "invalid type: null, expected struct WebDavSyncStatus");

    auto s3 = read_ok<S3SyncSettings>(R"({"status":{"lastSyncAt":-5,"lastError":null,"x":1},"y":2})");
    EXPECT_EQ(s3.status.last_sync_at, -5);
    EXPECT_FALSE(s3.status.last_error.has_value());
    EXPECT_EQ(read_err<WebDavSyncStatus>(R"({"lastSyncAt":"17"})"), "invalid type: string \"17\", expected i64");
    EXPECT_EQ(read_err<WebDavSyncStatus>(R"({"lastSyncAt":1.7e9})"),
              "invalid type: floating point `1700000000.0`, expected i64");
}

TEST(SettingsSections, NormaliseAndValidate) {
    WebDavSyncSettings w;
    w.base_url = "  https://dav.example.com  ";
    w.username = "\tann ";
    w.password = "  ";
    w.remote_root = "   ";
    w.profile = "\u3000";
    normalize_webdav_sync_settings(w);
    EXPECT_EQ(w.base_url, "https://dav.example.com");
    EXPECT_EQ(w.username, "ann");
    EXPECT_EQ(w.password, "  ");
    EXPECT_EQ(w.remote_root, "quvix-sync");
    EXPECT_EQ(w.profile, "default");
    EXPECT_TRUE(validate_webdav_sync_settings(w).has_value());

    struct WebDavCase {
        std::string base_url, username, key;
    };
    for (const auto& c : std::vector<WebDavCase>{{"  ", "u", "webdav.base_url.required"},
                                                 {"https://x", " ", "webdav.username.required"},
                                                 {"", "", "webdav.base_url.required"}}) {
        WebDavSyncSettings bad;
        bad.base_url = c.base_url;
        bad.username = c.username;
        auto r = validate_webdav_sync_settings(bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().key(), c.key);
    }
    WebDavSyncSettings missing_url;
    missing_url.username = "u";
    EXPECT_EQ(validate_webdav_sync_settings(missing_url).error().display(),
              "WebDAV 地址不能为空 (WebDAV URL is required.)");

    S3SyncSettings empty;
    EXPECT_EQ(validate_s3_sync_settings(empty).error().key(), "s3.bucket.required");
    auto s3_with = [](std::string region, std::string bucket, std::string key_id, std::string secret) {
        S3SyncSettings s;
        s.region = std::move(region);
        s.bucket = std::move(bucket);
        s.access_key_id = std::move(key_id);
        s.secret_access_key = std::move(secret);
        return s;
    };
    S3SyncSettings s3 = s3_with("r", "b", "k", "   ");
    normalize_s3_sync_settings(s3);
    EXPECT_EQ(s3.secret_access_key, "   ");
    EXPECT_EQ(validate_s3_sync_settings(s3).error().key(), "s3.secret_access_key.required");
    s3.region = " ";
    EXPECT_EQ(validate_s3_sync_settings(s3).error().key(), "s3.region.required");
    s3 = s3_with("r", "b", " ", "s");
    EXPECT_EQ(validate_s3_sync_settings(s3).error().display(),
              "S3 Access Key ID 不能为空 (S3 Access Key ID is required.)");
}

TEST(SettingsSections, VisibleApps) {
    auto v = read_ok<VisibleApps>("{}");
    EXPECT_FALSE(v.hermes);
    EXPECT_FALSE(v.omp);
    EXPECT_TRUE(v.claude_desktop);
    EXPECT_EQ(write(v), R"({"claude":true,"claude-desktop":true,"codex":true,"gemini":true,"grokbuild":true,)"
                        R"("opencode":true,"openclaw":true,"hermes":false,"pi":true,"omp":false,"mcode":true,)"
                        R"("kimi":true,"dsh":true,"agy":true,"copilot":true})");
    // Claude Desktop's older spellings name the same flag, written back under the canonical key;
    // two spellings in one object are one field given twice.
    VisibleApps hidden_desktop;
    hidden_desktop.claude_desktop = false;
    for (const char* other : {R"({"claudeDesktop":false})", R"({"claude_desktop":false})"}) {
        auto read = read_ok<VisibleApps>(other);
        EXPECT_EQ(read, hidden_desktop) << other;
        EXPECT_EQ(write(read), write(hidden_desktop)) << other;
        EXPECT_NE(write(read).find(R"("claude-desktop":false)"), std::string::npos) << other;
    }
    for (const char* twice :
         {R"({"claude-desktop":true,"claude_desktop":false})", R"({"claudeDesktop":false,"claude_desktop":false})"})
        EXPECT_EQ(read_err<VisibleApps>(twice), "duplicate field `claude-desktop`") << twice;
    // Another letter case is no spelling of it: ignored, the default stays.
    EXPECT_TRUE(read_ok<VisibleApps>(R"({"ClaudeDesktop":false})").claude_desktop);
    EXPECT_EQ(read_err<VisibleApps>(R"({"hermes":null})"), "invalid type: null, expected a boolean");
    // Hiding one app leaves the other defaults as they are: Hermes and Oh My Pi stay hidden.
    auto no_codex = read_ok<VisibleApps>(R"({"codex":false})");
    VisibleApps expected_no_codex;
    expected_no_codex.codex = false;
    EXPECT_EQ(no_codex, expected_no_codex);
    auto arr = read_ok<VisibleApps>("[false,false,false,false,false,false,false]");
    EXPECT_FALSE(arr.openclaw);
    EXPECT_FALSE(arr.hermes);
    EXPECT_TRUE(arr.pi);
}

TEST(SettingsSections, UsageDisplay) {
    EXPECT_EQ(write(read_ok<UsageDisplaySettings>("{}")), "{}");
    auto u = read_ok<UsageDisplaySettings>(
        R"({"exchangeRates":{"USD":1,"CNY":7.2},"sidebarTodayItems":[],"requestLogColumns":{},"currency":null})");
    EXPECT_EQ(write(u), R"({"exchangeRates":{"CNY":7.2,"USD":1.0},"sidebarTodayItems":[]})");
    EXPECT_EQ(read_err<UsageDisplaySettings>(R"({"exchangeRates":null})"), "invalid type: null, expected a map");
    EXPECT_EQ(read_ok<UsageDisplaySettings>(R"({"exchangeRates":{"USD":7}})").exchange_rates.at("USD"), 7.0);
    EXPECT_EQ(read_err<UsageDisplaySettings>(R"({"exchangeRates":{"USD":"7.1"}})"),
              "invalid type: string \"7.1\", expected f64");
    EXPECT_EQ(read_ok<UsageDisplaySettings>(R"({"rateFetchedAt":-1})").rate_fetched_at, -1);
    read_err<UsageDisplaySettings>(R"({"rateFetchedAt":1.5})");
    read_err<UsageDisplaySettings>(R"({"sidebarTodayItems":[1]})");
}

TEST(SettingsSections, LocalMigrationMarkers) {
    EXPECT_EQ(write(read_ok<LocalMigrations>("{}")), "{}");
    auto t = read_ok<LocalMigrations>(R"({"codexProviderTemplateV1":{"completedAt":"2025-01-01T00:00:00Z"}})");
    EXPECT_EQ(write(t), R"({"codexProviderTemplateV1":{"completedAt":"2025-01-01T00:00:00Z"}})");
    EXPECT_EQ(read_err<LocalMigrations>(R"({"codexOfficialHistoryUnifyV1":{"completedAt":"t"}})"),
              "missing field `targetProviderId`");
    read_err<CodexThirdPartyHistoryProviderBucketMigration>(R"({"targetProviderId":"x"})");

    CodexThirdPartyHistoryProviderBucketMigration m;
    m.completed_at = "t";
    m.target_provider_id = "p";
    EXPECT_EQ(write(m), R"({"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":0,)"
                        R"("migratedStateRows":0,"scannedHistoryFiles":false})");
    auto legacy = read_ok<CodexLegacyOfficialHistoryBucketMigration>(R"(["t","p"])");
    EXPECT_EQ(legacy.target_provider_id, "p");
    EXPECT_EQ(legacy.migrated_jsonl_files, 0u);
    EXPECT_FALSE(legacy.codex_config_dir.has_value());
    // A count's messages name the width each marker was stored with; null is no default.
    const std::pair<const char*, const char*> bad_counts[] = {
        {"null", "invalid type: null, expected "},
        {"-1", "invalid value: integer `-1`, expected "},
        {"3.0", "invalid type: floating point `3.0`, expected "},
        {"1.5", "invalid type: floating point `1.5`, expected "},
    };
    for (const auto& [count, pattern] : bad_counts) {
        for (const char* key : {"migratedJsonlFiles", "migratedStateRows"}) {
            const std::string rows =
                std::string(R"({"completedAt":"t","targetProviderId":"p",")") + key + "\":" + count + "}";
            const auto named = [&](const char* width) { return std::string(pattern) + width; };
            EXPECT_EQ(read_err<CodexOfficialHistoryUnifyMigration>(rows), named("u64")) << rows;
            EXPECT_EQ(read_err<CodexLegacyOfficialHistoryBucketMigration>(rows), named("usize")) << rows;
            EXPECT_EQ(read_err<CodexThirdPartyHistoryProviderBucketMigration>(rows), named("usize")) << rows;
        }
    }
    EXPECT_EQ(read_ok<CodexOfficialHistoryUnifyMigration>(
                  R"({"completedAt":"t","targetProviderId":"p","migratedJsonlFiles":18446744073709551615})")
                  .migrated_jsonl_files,
              18446744073709551615u);
}

} // namespace
} // namespace quvix::settings
