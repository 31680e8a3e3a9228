// S3 sync: the signer pinned by the public example of AWS's Signature Version 4 documentation
// (s3rver, the test server, does not check signatures), the URL forms, the secret reused only
// for its own endpoint and key id, and the commands against a real S3-compatible server
// (s3rver on a free loopback port, started here): upload, description, download on a second
// device, and the overwrite check.

#include "commands/s3_sync.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "config/paths.h"
#include "database/sync_notify.h"
#include "network/http_client.h"
#include "platform/credential_store.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/cloud_sync/s3.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/cutting_relay.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace cs = services::cloud_sync;

TEST(S3Signing, MatchesThePublishedGetObjectExample) {
    cs::S3ClientConfig cfg{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", "us-east-1",
                           "examplebucket", ""};
    cs::S3Headers headers{{"range", "bytes=0-9"}};
    std::tm tm{};
    tm.tm_year = 2013 - 1900;
    tm.tm_mon = 4;
    tm.tm_mday = 24;
    const auto when = std::chrono::system_clock::from_time_t(timegm(&tm));
    cs::sign_s3_request("GET", "https://examplebucket.s3.amazonaws.com/test.txt", headers,
                        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", cfg, when);
    EXPECT_EQ(headers["authorization"],
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_EQ(headers["x-amz-date"], "20130524T000000Z");
}

TEST(S3Signing, QueryPairsAreOrderedAsEncodedByNameThenValue) {
    const std::pair<const char*, const char*> cases[] = {
        {"b=2&a=1", "a=1&b=2"},
        {"a=2&a=1", "a=1&a=2"},
        // Decoded, ':' sorts after '0'; encoded, "%3A" sorts before it.
        {"a0=2&a%3A=1", "a%3A=1&a0=2"},
        {"x=-&x=%2F", "x=%2F&x=-"},
        {"list-type=2&prefix=a b&delimiter=/", "delimiter=%2F&list-type=2&prefix=a%20b"},
        {"versioning&&", "versioning="},
        {"", ""},
    };
    for (const auto& [query, canonical] : cases) EXPECT_EQ(cs::s3_canonical_query(query), canonical) << query;
}

TEST(S3Urls, AwsIsVirtualHostedAndCustomEndpointsArePathStyle) {
    cs::S3ClientConfig aws{"k", "s", "eu-west-1", "bkt", ""};
    EXPECT_EQ(cs::s3_object_url(aws, "/quvix-sync/v2/db-v6/default/manifest.json"),
              "https://bkt.s3.eu-west-1.amazonaws.com/quvix-sync/v2/db-v6/default/manifest.json");
    cs::S3ClientConfig custom{"k", "s", "r", "bkt", "http://127.0.0.1:9000/prefix/"};
    EXPECT_EQ(cs::s3_object_url(custom, "a/b"), "http://127.0.0.1:9000/prefix/bkt/a/b");
    custom.endpoint = "minio.local";
    EXPECT_EQ(cs::s3_bucket_url(custom), "https://minio.local/bkt/");
    EXPECT_EQ(cs::aws_uri_encode("a b/é~", true), "a%20b%2F%C3%A9~");
}

TEST(S3Settings, AStoredSecretSignsOnlyForItsOwnEndpointAndKeyId) {
    settings::S3SyncSettings stored;
    stored.endpoint = "http://127.0.0.1:9000";
    stored.access_key_id = "KEY";
    stored.secret_access_key = "secret";
    stored.region = "r";
    stored.bucket = "b";
    struct Case {
        const char* endpoint;
        const char* key;
        bool reused;
    };
    for (const Case& c : {Case{"http://127.0.0.1:9000/", "KEY", true}, Case{"http://127.0.0.1:9001", "KEY", false},
                          Case{"https://127.0.0.1:9000", "KEY", false}, Case{"http://evil.example", "KEY", false},
                          Case{"http://127.0.0.1:9000", "OTHER", false}}) {
        SCOPED_TRACE(c.endpoint);
        settings::S3SyncSettings submitted = stored;
        submitted.endpoint = c.endpoint;
        submitted.access_key_id = c.key;
        submitted.secret_access_key.clear();
        EXPECT_EQ(cs::keep_saved_s3_secret(submitted, stored, true).secret_access_key, c.reused ? "secret" : "");
    }
}

std::uint16_t s3_free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

fs::path s3rver_script() {
    auto self = platform::executable_path();
    fs::path base = self ? self->parent_path() : fs::current_path();
    return (base / QUVIX_SOURCE_FROM_TESTS / "tests/fixtures/s3rver/node_modules/s3rver/bin/s3rver.js")
        .lexically_normal();
}

struct S3Device {
    std::string name;
    test::TempDir home{"quvix-home"};
    shell::RecordingEventSink events;
    std::unique_ptr<app::Application> app;
    std::shared_ptr<app::AppState> state;
};

class S3Sync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!fs::exists(s3rver_script())) return;
        s_port = s3_free_port();
        s_dir = std::make_unique<test::TempDir>("quvix-s3");
        platform::SpawnOptions o;
        o.program = "node";
        o.args = {s3rver_script().string(),
                  "-d",
                  s_dir->path().string(),
                  "-a",
                  "127.0.0.1",
                  "-p",
                  std::to_string(s_port),
                  "--silent",
                  "--no-vhost-buckets",
                  "--configure-bucket",
                  "quvix"};
        auto child = platform::spawn_process(o);
        if (!child) return;
        s_server = std::move(*child);
        auto client = network::HttpClient::library_default();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && !s_ready)
            s_ready = network::loopback_port_accepts(s_port, std::chrono::milliseconds(500));
    }
    static void TearDownTestSuite() {
        if (s_server) s_server->kill_tree(std::chrono::milliseconds(2000));
        s_server.reset();
        s_ready = false;
        s_dir.reset();
    }

    void SetUp() override {
        if (!s_ready) GTEST_SKIP() << "s3rver is not installed (tests/fixtures/s3rver)";
        platform::set_credential_file_folder([] { return config::resolve_app_config_dir(); });
        m_a.name = "Device A";
        m_b.name = "Device B";
        for (S3Device* d : {&m_a, &m_b}) {
            use(*d);
            auto opened = database::open_main_database(d->home.path() / ".quvix");
            ASSERT_TRUE(opened) << opened.error().display();
            d->state = std::make_shared<app::AppState>();
            d->state->db = *opened;
            d->app = std::make_unique<app::Application>(d->events, 2, 2);
            d->app->manage(d->state);
        }
    }
    void TearDown() override { platform::set_credential_file_folder({}); }

    void use(S3Device& d) {
        m_env.set("QUVIX_TEST_HOME", d.home.path().string());
        m_env.set("QUVIX_DEVICE_NAME", d.name);
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    Json ok(S3Device& d, const std::string& name, Json args = Json::object()) {
        use(d);
        auto [success, out] = test::call_command(m_table, *d.app, name, args);
        EXPECT_TRUE(success) << d.name << " " << name << ": " << out;
        return out;
    }
    std::string fail(S3Device& d, const std::string& name, Json args = Json::object()) {
        use(d);
        auto [success, out] = test::call_command(m_table, *d.app, name, args);
        EXPECT_FALSE(success) << d.name << " " << name << " succeeded: " << out;
        return out.is_string() ? out.get<std::string>() : out.dump();
    }
    void put_setting(S3Device& d, const std::string& key, const std::string& value) {
        auto lock = d.state->db->lock();
        ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    }
    std::optional<std::string> setting(S3Device& d, const std::string& key) {
        auto lock = d.state->db->lock();
        auto st = lock->conn().prepare("SELECT value FROM settings WHERE key = ?1");
        EXPECT_TRUE(st && st->bind(1, key));
        auto row = st->step();
        if (!row || !*row) return std::nullopt;
        return st->text_or_empty(0);
    }

    static inline std::uint16_t s_port = 0;
    static inline std::unique_ptr<test::TempDir> s_dir;
    static inline std::unique_ptr<platform::ChildProcess> s_server;
    static inline bool s_ready = false;

    test::ScopedEnv m_env;
    S3Device m_a, m_b;
    app::CommandTable m_table = assembly::build_command_table();
};

Json s3_settings_json(int port, const std::string& profile) {
    return Json{{"enabled", true},
                {"autoSync", false},
                {"region", "us-east-1"},
                {"bucket", "quvix"},
                {"accessKeyId", "S3RVER"},
                {"secretAccessKey", "S3RVER"},
                {"endpoint", "http://127.0.0.1:" + std::to_string(port)},
                {"remoteRoot", "quvix-sync"},
                {"profile", profile}};
}

// A cut at any PUT of an upload leaves the snapshot that was there whole for a second device;
// the next whole upload goes through and is the one downloaded.
TEST_F(S3Sync, AnUploadCutAtAnyPutLeavesThePreviousSnapshotWhole) {
    test::CuttingRelay relay(s_port);
    const Json settings = s3_settings_json(relay.port(), "cut");
    ok(m_a, "s3_sync_save_settings", {{"settings", settings}});
    ok(m_b, "s3_sync_save_settings", {{"settings", settings}});
    put_setting(m_a, "marker", "whole 0");
    ok(m_a, "s3_sync_upload");
    use(m_a);
    auto first = cs::fetch_s3_remote_manifest(*settings::get_s3_sync_settings());
    ASSERT_TRUE(first && *first && (*first)->manifest.artifactFolder);
    const std::string first_folder = *(*first)->manifest.artifactFolder;
    const std::size_t puts_per_upload = relay.puts().size();
    ASSERT_GE(puts_per_upload, 3u);

    std::string whole = "whole 0";
    for (std::size_t k = 0; k < puts_per_upload; ++k) {
        SCOPED_TRACE("cut at PUT " + std::to_string(k));
        relay.clear_puts();
        put_setting(m_a, "marker", "cut " + std::to_string(k));
        relay.cut_at_put(static_cast<int>(k));
        fail(m_a, "s3_sync_upload");
        relay.bring_up();
        ASSERT_GT(relay.puts().size(), k);

        ok(m_b, "s3_sync_download");
        EXPECT_EQ(setting(m_b, "marker"), whole);

        whole = "whole " + std::to_string(k + 1);
        put_setting(m_a, "marker", whole);
        ok(m_a, "s3_sync_upload");
        ok(m_b, "s3_sync_download");
        EXPECT_EQ(setting(m_b, "marker"), whole);
    }
    // The first snapshot went once its successor was published (s3rver keeps objects as files
    // under their key).
    int first_snapshot_files = 0;
    for (const auto& e : fs::recursive_directory_iterator(s_dir->path()))
        if (e.path().generic_string().find(first_folder) != std::string::npos) ++first_snapshot_files;
    EXPECT_EQ(first_snapshot_files, 0);
}

TEST_F(S3Sync, ASnapshotTravelsBetweenDevicesAndNoUploadOverwritesAnUnseenOne) {
    const Json settings{{"enabled", true},
                        {"autoSync", false},
                        {"region", "us-east-1"},
                        {"bucket", "quvix"},
                        {"accessKeyId", "S3RVER"},
                        {"secretAccessKey", "S3RVER"},
                        {"endpoint", "http://127.0.0.1:" + std::to_string(s_port)},
                        {"remoteRoot", "quvix-sync"},
                        {"profile", "two-devices"}};
    ok(m_a, "s3_sync_save_settings", {{"settings", settings}});
    EXPECT_EQ(ok(m_a, "s3_test_connection", {{"settings", settings}}),
              (Json{{"success", true}, {"message", "S3 connection ok"}}));
    EXPECT_EQ(ok(m_a, "s3_sync_fetch_remote_info"), (Json{{"empty", true}}));
    put_setting(m_a, "marker", "from A");
    EXPECT_EQ(ok(m_a, "s3_sync_upload"), (Json{{"status", "uploaded"}}));
    Json info = ok(m_a, "s3_sync_fetch_remote_info");
    EXPECT_EQ(info["deviceName"], "Device A");
    EXPECT_EQ(info["compatible"], true);
    EXPECT_EQ(info["remotePath"], "quvix-sync/v2/db-v6/two-devices");

    ok(m_b, "s3_sync_save_settings", {{"settings", settings}});
    const std::string refused = fail(m_b, "s3_sync_upload");
    EXPECT_NE(refused.find("Device A"), std::string::npos) << refused;
    EXPECT_EQ(ok(m_b, "s3_sync_download"), (Json{{"status", "downloaded"}}));
    EXPECT_EQ(setting(m_b, "marker"), "from A");
    ok(m_b, "s3_sync_upload");
    EXPECT_EQ(ok(m_a, "s3_sync_fetch_remote_info")["deviceName"], "Device B");
    fail(m_a, "s3_sync_upload", {{"confirmedManifestHash", info["manifestHash"]}});
    ok(m_a, "s3_sync_upload", {{"confirmedManifestHash", ok(m_a, "s3_sync_fetch_remote_info")["manifestHash"]}});
}

// Records the notices each automatic-sync worker would be given (the change hook runs on
// whichever thread writes the database).
struct S3TestNoticeSinks {
    std::mutex mutex;
    std::vector<std::string> webdav, s3;
    S3TestNoticeSinks() {
        database::webdav_auto_sync_notifier().attach([this](std::string t) { return keep(webdav, std::move(t)); });
        database::s3_auto_sync_notifier().attach([this](std::string t) { return keep(s3, std::move(t)); });
    }
    ~S3TestNoticeSinks() {
        database::webdav_auto_sync_notifier().detach();
        database::s3_auto_sync_notifier().detach();
    }
    bool keep(std::vector<std::string>& into, std::string table) {
        std::lock_guard lock(mutex);
        into.push_back(std::move(table));
        return true;
    }
};

// What an S3 download brings in is news to WebDAV: its worker is told of it, while S3's own
// hears nothing of the rows it just wrote.
TEST_F(S3Sync, ADownloadReachesWebDavsAutomaticUploadAndNotItsOwn) {
    const Json settings = s3_settings_json(s_port, "both-backends");
    ok(m_a, "s3_sync_save_settings", {{"settings", settings}});
    put_setting(m_a, "marker", "from A over S3");
    ok(m_a, "s3_sync_upload");
    ok(m_b, "s3_sync_save_settings", {{"settings", settings}});

    S3TestNoticeSinks sinks;
    ok(m_b, "s3_sync_download");
    EXPECT_EQ(setting(m_b, "marker"), "from A over S3");
    std::lock_guard lock(sinks.mutex);
    EXPECT_NE(std::ranges::find(sinks.webdav, "settings"), sinks.webdav.end()) << sinks.webdav.size();
    EXPECT_TRUE(sinks.s3.empty()) << sinks.s3.front();
}

} // namespace
} // namespace quvix
