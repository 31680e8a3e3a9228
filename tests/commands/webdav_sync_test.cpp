// WebDAV sync through the dispatcher against a real server (`rclone serve webdav` on a free
// loopback port, started here): settings saved and tested, a snapshot uploaded, described
// and downloaded into a second device's home, and the overwrite check between two devices:
// an upload never replaces a snapshot its device has not seen, except the exact one the
// user confirmed.

#include "commands/webdav_sync.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "config/paths.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/schema.h"
#include "database/sql_dump.h"
#include "network/http_client.h"
#include "platform/credential_store.h"
#include "platform/process.h"
#include "services/cloud_sync/auto_sync_workers.h"
#include "services/cloud_sync/webdav.h"
#include "services/skill/store.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/cutting_relay.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace cs = services::cloud_sync;

std::uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The dump in a snapshot is stamped with its time to the second: a look a second after a sync
// is the one a user makes, and must not read as a change.
void let_a_wall_clock_second_pass() {
    using namespace std::chrono;
    const auto start = floor<seconds>(system_clock::now());
    while (floor<seconds>(system_clock::now()) == start) std::this_thread::sleep_for(milliseconds(20));
}

bool have_rclone() {
    platform::SpawnOptions o;
    o.program = "rclone";
    o.args = {"version"};
    o.timeout = std::chrono::seconds(20);
    auto r = platform::run_process(o);
    return r && r->success();
}

// One device: its own home, database and program state.
struct Device {
    std::string name;
    test::TempDir home{"quvix-home"};
    shell::RecordingEventSink events;
    std::unique_ptr<app::Application> app;
    std::shared_ptr<app::AppState> state;
};

class WebDavSync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!have_rclone()) return;
        s_port = free_loopback_port();
        s_store = std::make_unique<test::TempDir>("quvix-dav");
        platform::SpawnOptions o;
        o.program = "rclone";
        o.args = {"serve",
                  "webdav",
                  s_store->path().string(),
                  "--addr",
                  "127.0.0.1:" + std::to_string(s_port),
                  "--user",
                  "U",
                  "--pass",
                  "P"};
        o.env_set["RCLONE_CONFIG"] = (s_store->path() / "rclone.conf").string();
        auto child = platform::spawn_process(o);
        if (!child) return;
        s_server = std::move(*child);
        // Ready when PROPFIND answers 207; bounded, as the server may start slowly on a busy machine.
        auto client = network::HttpClient::library_default();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (network::loopback_port_accepts(s_port, std::chrono::milliseconds(500))) {
                network::HttpRequest req;
                req.method = "PROPFIND";
                req.url = base_url();
                req.headers = {{"Depth", "0"}, {"Authorization", "Basic VTpQ"}};
                if (auto r = client.send(req); r && r->status == 207) {
                    s_ready = true;
                    return;
                }
            }
        }
    }
    static void TearDownTestSuite() {
        if (s_server) s_server->kill_tree(std::chrono::milliseconds(2000));
        s_server.reset();
        s_ready = false;
        s_store.reset();
    }
    static std::string base_url() { return "http://127.0.0.1:" + std::to_string(s_port) + "/"; }

    void SetUp() override {
        if (!s_ready) GTEST_SKIP() << "rclone serve webdav is not available";
        // As start-up does: secrets in the file of the data directory of the device in use.
        platform::set_credential_file_folder([] { return config::resolve_app_config_dir(); });
        m_a.name = "Device A";
        m_b.name = "Device B";
        for (Device* d : {&m_a, &m_b}) {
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

    // Makes `d` the device of the process: its home, its name, its settings.
    void use(Device& d) {
        m_env.set("QUVIX_TEST_HOME", d.home.path().string());
        m_env.set("QUVIX_DEVICE_NAME", d.name);
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    std::pair<bool, Json> call(Device& d, const std::string& name, Json args = Json::object()) {
        use(d);
        return test::call_command(m_table, *d.app, name, std::move(args));
    }
    Json ok(Device& d, const std::string& name, Json args = Json::object()) {
        auto [success, out] = call(d, name, args);
        EXPECT_TRUE(success) << d.name << " " << name << ": " << out;
        return out;
    }
    std::string fail(Device& d, const std::string& name, Json args = Json::object()) {
        auto [success, out] = call(d, name, args);
        EXPECT_FALSE(success) << d.name << " " << name << " succeeded: " << out;
        return out.is_string() ? out.get<std::string>() : out.dump();
    }
    Json settings_json(const std::string& profile) {
        return Json{{"enabled", true}, {"autoSync", false},          {"baseUrl", base_url()}, {"username", "U"},
                    {"password", "P"}, {"remoteRoot", "quvix-sync"}, {"profile", profile}};
    }
    void put_setting(Device& d, const std::string& key, const std::string& value) {
        auto lock = d.state->db->lock();
        ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    }
    std::optional<std::string> setting(Device& d, const std::string& key) {
        auto lock = d.state->db->lock();
        auto st = lock->conn().prepare("SELECT value FROM settings WHERE key = ?1");
        EXPECT_TRUE(st && st->bind(1, key));
        auto row = st->step();
        if (!row || !*row) return std::nullopt;
        return st->text_or_empty(0);
    }
    fs::path skills_of(Device& d) {
        use(d);
        auto root = services::skill::skills_store_root();
        EXPECT_TRUE(root);
        return *root;
    }

    static inline std::uint16_t s_port = 0;
    static inline std::unique_ptr<test::TempDir> s_store;
    static inline std::unique_ptr<platform::ChildProcess> s_server;
    static inline bool s_ready = false;

    test::ScopedEnv m_env;
    Device m_a, m_b;
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(WebDavSync, ASnapshotTravelsToASecondDeviceAndNoUploadOverwritesAnUnseenOne) {
    const Json settings = settings_json("two-devices");
    ok(m_a, "webdav_sync_save_settings", {{"settings", settings}});
    EXPECT_EQ(ok(m_a, "webdav_test_connection", {{"settings", settings}}),
              (Json{{"success", true}, {"message", "WebDAV connection ok"}}));
    EXPECT_EQ(ok(m_a, "webdav_sync_fetch_remote_info"), (Json{{"empty", true}}));

    put_setting(m_a, "marker", "from A");
    test::write_text(skills_of(m_a) / "a-skill" / "SKILL.md", "A's skill");
    EXPECT_EQ(ok(m_a, "webdav_sync_upload"), (Json{{"status", "uploaded"}}));
    let_a_wall_clock_second_pass();
    Json info = ok(m_a, "webdav_sync_fetch_remote_info");
    EXPECT_EQ(info["seenByThisDevice"], true);
    EXPECT_EQ(info["localChanges"], false);
    EXPECT_EQ(info["deviceName"], "Device A");
    EXPECT_EQ(info["layout"], "current");
    EXPECT_EQ(info["compatible"], true);
    EXPECT_EQ(info["remotePath"], "/quvix-sync/v2/db-v6/two-devices");
    EXPECT_EQ(info["artifacts"], (Json{"db.sql", "skills.zip"}));

    // B has never seen A's snapshot: its upload reads the manifest and writes nothing.
    ok(m_b, "webdav_sync_save_settings", {{"settings", settings}});
    put_setting(m_b, "marker", "from B");
    const std::string refused = fail(m_b, "webdav_sync_upload");
    EXPECT_NE(refused.find("Device A"), std::string::npos) << refused;
    EXPECT_NE(refused.find(info["createdAt"].get<std::string>()), std::string::npos) << refused;
    EXPECT_EQ(ok(m_b, "webdav_sync_fetch_remote_info")["snapshotId"], info["snapshotId"]);
    use(m_b);
    auto b_status = settings::get_webdav_sync_settings()->status;
    EXPECT_EQ(b_status.last_error_source, "manual");

    // Download: B's data becomes A's (B's own kept as a safety copy), and B's uploads resume.
    const std::size_t backups_before = ok(m_b, "list_db_backups").size();
    Json downloaded = ok(m_b, "webdav_sync_download");
    EXPECT_EQ(ok(m_b, "list_db_backups").size(), backups_before + 1);
    EXPECT_EQ(downloaded, (Json{{"status", "downloaded"},
                                {"sourceLayout", "current"},
                                {"sourcePath", "/quvix-sync/v2/db-v6/two-devices"}}));
    EXPECT_EQ(setting(m_b, "marker"), "from A");
    EXPECT_EQ(test::read_text(skills_of(m_b) / "a-skill" / "SKILL.md"), "A's skill");
    // What the page's confirmations are told: B has now seen this snapshot and changed nothing
    // since; a change of its own shows until it is uploaded.
    let_a_wall_clock_second_pass();
    Json b_view = ok(m_b, "webdav_sync_fetch_remote_info");
    EXPECT_EQ(b_view["seenByThisDevice"], true);
    EXPECT_EQ(b_view["localChanges"], false);
    put_setting(m_b, "marker", "B after download");
    EXPECT_EQ(ok(m_b, "webdav_sync_fetch_remote_info")["localChanges"], true);
    ok(m_b, "webdav_sync_upload");

    // Now A is the one behind; by hand it may overwrite exactly the snapshot it confirmed.
    const std::string a_refused = fail(m_a, "webdav_sync_upload");
    EXPECT_NE(a_refused.find("Device B"), std::string::npos) << a_refused;
    Json b_info = ok(m_a, "webdav_sync_fetch_remote_info");
    EXPECT_EQ(b_info["deviceName"], "Device B");
    EXPECT_EQ(b_info["seenByThisDevice"], false);
    const std::string stale = info["manifestHash"].get<std::string>();
    fail(m_a, "webdav_sync_upload", {{"confirmedManifestHash", stale}});
    ok(m_a, "webdav_sync_upload", {{"confirmedManifestHash", b_info["manifestHash"]}});
    EXPECT_EQ(ok(m_b, "webdav_sync_fetch_remote_info")["deviceName"], "Device A");
}

// A cut at any PUT of an upload (the server gone half-way through the request) leaves the
// snapshot that was there whole: a second device downloads it, and the next whole upload
// removes it and leaves exactly one snapshot's files behind.
TEST_F(WebDavSync, AnUploadCutAtAnyPutLeavesThePreviousSnapshotWhole) {
    test::CuttingRelay relay(s_port);
    Json settings = settings_json("cut");
    settings["baseUrl"] = "http://127.0.0.1:" + std::to_string(relay.port()) + "/";
    ok(m_a, "webdav_sync_save_settings", {{"settings", settings}});
    ok(m_b, "webdav_sync_save_settings", {{"settings", settings}});
    const fs::path dir = s_store->path() / "quvix-sync" / "v2" / "db-v6" / "cut";
    auto published_folder = [&] {
        auto m = cs::parse_manifest_json(test::read_text(dir / "manifest.json"));
        EXPECT_TRUE(m && m->artifactFolder);
        return m && m->artifactFolder ? *m->artifactFolder : std::string();
    };
    put_setting(m_a, "marker", "whole 0");
    ok(m_a, "webdav_sync_upload");
    const std::size_t puts_per_upload = relay.puts().size();
    ASSERT_GE(puts_per_upload, 3u);

    std::string whole = "whole 0";
    std::vector<std::string> replaced;
    for (std::size_t k = 0; k < puts_per_upload; ++k) {
        SCOPED_TRACE("cut at PUT " + std::to_string(k));
        relay.clear_puts();
        put_setting(m_a, "marker", "cut " + std::to_string(k));
        relay.cut_at_put(static_cast<int>(k));
        fail(m_a, "webdav_sync_upload");
        relay.bring_up();
        ASSERT_GT(relay.puts().size(), k);

        ok(m_b, "webdav_sync_download");
        EXPECT_EQ(setting(m_b, "marker"), whole);

        replaced.push_back(published_folder());
        whole = "whole " + std::to_string(k + 1);
        put_setting(m_a, "marker", whole);
        ok(m_a, "webdav_sync_upload");
        ok(m_b, "webdav_sync_download");
        EXPECT_EQ(setting(m_b, "marker"), whole);
    }
    // Each replaced snapshot went once its successor was published.
    for (const auto& folder : replaced) EXPECT_FALSE(fs::exists(dir / folder)) << folder;
    EXPECT_TRUE(fs::exists(dir / published_folder() / "db.sql"));
}

TEST_F(WebDavSync, AFreshDeviceWithAutoSyncNeverUploadsOverAnExistingRemote) {
    const Json settings = settings_json("auto");
    ok(m_a, "webdav_sync_save_settings", {{"settings", settings}});
    ok(m_a, "webdav_sync_upload");
    const Json before = ok(m_a, "webdav_sync_fetch_remote_info");

    Json automatic = settings;
    automatic["autoSync"] = true;
    ok(m_b, "webdav_sync_save_settings", {{"settings", automatic}});
    put_setting(m_b, "marker", "B's change");
    use(m_b);
    cs::run_webdav_auto_upload(*m_b.state->db, *m_b.app);

    auto status = settings::get_webdav_sync_settings()->status;
    EXPECT_EQ(status.last_error_source, "auto");
    ASSERT_TRUE(status.last_error);
    EXPECT_NE(status.last_error->find("Device A"), std::string::npos) << *status.last_error;
    auto events = m_b.events.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "webdav-sync-status-updated");
    EXPECT_EQ(events[0].payload["source"], "auto");
    EXPECT_EQ(events[0].payload["status"], "error");
    EXPECT_EQ(ok(m_b, "webdav_sync_fetch_remote_info")["snapshotId"], before["snapshotId"]);

    // After the download its automatic uploads go through.
    ok(m_b, "webdav_sync_download");
    put_setting(m_b, "marker", "B after download");
    use(m_b);
    cs::run_webdav_auto_upload(*m_b.state->db, *m_b.app);
    EXPECT_EQ(m_b.events.records().back().payload["status"], "success");
    EXPECT_EQ(ok(m_a, "webdav_sync_fetch_remote_info")["deviceName"], "Device B");
}

TEST_F(WebDavSync, ALegacyLayoutSnapshotIsDescribedAndDownloaded) {
    // An older program's snapshot: no db-v6 folder and no dbCompatVersion, put on the server
    // as that program would.
    put_setting(m_a, "marker", "legacy data");
    use(m_a);
    auto snap = cs::build_sync_snapshot(*m_a.state->db);
    ASSERT_TRUE(snap) << snap.error().display();
    auto manifest = snap->manifest;
    manifest.dbCompatVersion.reset();
    auto client = network::HttpClient::library_default();
    auto send = [&](const std::string& method, const std::string& path, std::optional<std::string> body) {
        network::HttpRequest req;
        req.method = method;
        req.url = base_url() + path;
        req.headers = {{"Authorization", "Basic VTpQ"}};
        req.body = std::move(body);
        auto r = client.send(req);
        ASSERT_TRUE(r && r->status < 300) << method << " " << path;
    };
    for (const char* dir : {"legacy-root/", "legacy-root/v2/", "legacy-root/v2/legacy/"})
        send("MKCOL", dir, std::nullopt);
    send("PUT", "legacy-root/v2/legacy/db.sql", snap->db_sql);
    send("PUT", "legacy-root/v2/legacy/skills.zip", snap->skills_zip);
    send("PUT", "legacy-root/v2/legacy/manifest.json", cs::write_manifest_json(manifest));

    Json legacy = settings_json("legacy");
    legacy["remoteRoot"] = "legacy-root";
    ok(m_b, "webdav_sync_save_settings", {{"settings", legacy}});
    Json info = ok(m_b, "webdav_sync_fetch_remote_info");
    EXPECT_EQ(info["layout"], "legacy");
    EXPECT_EQ(info["dbCompatVersion"], 5);
    EXPECT_EQ(info["compatible"], true);
    EXPECT_EQ(info["remotePath"], "/legacy-root/v2/legacy");
    Json downloaded = ok(m_b, "webdav_sync_download");
    EXPECT_EQ(downloaded["sourceLayout"], "legacy");
    EXPECT_EQ(setting(m_b, "marker"), "legacy data");
}

// A download takes what this device wrote into Claude Code since its upload out of the
// file again, and leaves the user's own server.
TEST_F(WebDavSync, ADownloadTakesServersAddedSinceOutOfClaudeCode) {
    ok(m_a, "webdav_sync_save_settings", {{"settings", settings_json("mcp-follow")}});
    const fs::path claude_json = m_a.home.path() / ".claude.json";
    test::write_text(claude_json, R"({"mcpServers": {"mine": {"command": "own"}}})");
    auto server = [](const std::string& id) {
        return Json{{"server",
                     {{"id", id},
                      {"name", id},
                      {"server", {{"type", "stdio"}, {"command", "run-" + id}}},
                      {"apps", {{"claude", true}}}}}};
    };
    ok(m_a, "upsert_mcp_server", server("before"));
    ok(m_a, "webdav_sync_upload");
    ok(m_a, "upsert_mcp_server", server("after"));
    ASSERT_TRUE(parse_json(test::read_text(claude_json))->at("mcpServers").contains("after"));

    ok(m_a, "webdav_sync_download");
    std::vector<std::string> listed;
    const Json stored = ok(m_a, "get_mcp_servers");
    for (const auto& [id, s] : stored.items()) listed.push_back(id);
    EXPECT_EQ(listed, std::vector<std::string>{"before"});
    std::vector<std::string> in_file;
    const Json file = *parse_json(test::read_text(claude_json));
    for (const auto& [id, s] : file["mcpServers"].items()) in_file.push_back(id);
    std::sort(in_file.begin(), in_file.end());
    EXPECT_EQ(in_file, (std::vector<std::string>{"before", "mine"}));
}

// A snapshot whose db.sql would break the receiver's own tables or rows, or run for ever, is
// refused by the download: the receiver keeps its data and its tables keep working.
TEST_F(WebDavSync, ASnapshotThatBreaksOrStallsTheReceiverIsRefused) {
    const Json settings = settings_json("hostile");
    ok(m_a, "webdav_sync_save_settings", {{"settings", settings}});
    ok(m_b, "webdav_sync_save_settings", {{"settings", settings}});
    put_setting(m_b, "marker", "B's own");
    auto b_still_works = [&](const std::string& what) {
        EXPECT_EQ(setting(m_b, "marker"), "B's own") << what;
        auto servers = database::dao::query_all_mcp_servers(*m_b.state->db);
        EXPECT_TRUE(servers) << what << ": " << (servers ? "" : servers.error().display());
        auto providers = database::dao::query_providers_of_app(*m_b.state->db, "claude");
        EXPECT_TRUE(providers) << what << ": " << (providers ? "" : providers.error().display());
    };
    auto on_a = [&](const std::string& sql) {
        auto lock = m_a.state->db->lock();
        ASSERT_TRUE(lock->conn().exec(sql));
    };

    // Device A's own database was broken; its upload carries the broken table along.
    on_a("DROP TABLE mcp_servers; CREATE TABLE mcp_servers(id TEXT PRIMARY KEY CHECK(0), name TEXT, "
         "server_config TEXT);");
    ok(m_a, "webdav_sync_upload");
    std::string refused = fail(m_b, "webdav_sync_download");
    EXPECT_NE(refused.find("table mcp_servers does not have the columns of this version"), std::string::npos)
        << refused;
    b_still_works("other columns");

    {
        auto lock = m_a.state->db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TABLE mcp_servers;"));
        ASSERT_TRUE(database::create_tables(lock->conn()));
        ASSERT_TRUE(database::run_schema_migrations(lock->conn()));
    }
    on_a("INSERT INTO providers (id, app_type, name, settings_config, created_at) VALUES ('p', 'claude', 'P', '{}', "
         "'2024-01-01 10:00:00');");
    ok(m_a, "webdav_sync_upload");
    refused = fail(m_b, "webdav_sync_download");
    EXPECT_NE(refused.find("the rows of table providers cannot be read by this version"), std::string::npos)
        << refused;
    b_still_works("text for a number");

    // A db.sql no export writes, put on the server with a manifest that matches it.
    on_a("DELETE FROM providers;");
    use(m_a);
    auto snap = cs::build_sync_snapshot(*m_a.state->db);
    ASSERT_TRUE(snap) << snap.error().display();
    auto put_with = [&](const std::string& root, const std::string& statement) {
        std::string db_sql = snap->db_sql;
        db_sql.erase(db_sql.find(database::kDumpDigestPrefix),
                     db_sql.find('\n', db_sql.find(database::kDumpDigestPrefix)) + 1 -
                         db_sql.find(database::kDumpDigestPrefix));
        db_sql.insert(db_sql.find(database::kDumpClosing), statement + "\n");
        auto manifest = snap->manifest;
        manifest.dbCompatVersion.reset();
        manifest.artifacts[std::string(cs::kDbArtifact)] = {cs::sha256_hex(db_sql), db_sql.size()};
        manifest.snapshotId = cs::snapshot_id_of(manifest.artifacts);
        auto client = network::HttpClient::library_default();
        auto send = [&](const std::string& method, const std::string& path, std::optional<std::string> body) {
            network::HttpRequest req;
            req.method = method;
            req.url = base_url() + path;
            req.headers = {{"Authorization", "Basic VTpQ"}};
            req.body = std::move(body);
            auto r = client.send(req);
            ASSERT_TRUE(r && r->status < 300) << method << " " << path;
        };
        for (const std::string& dir : {root + "/", root + "/v2/", root + "/v2/stall/"}) send("MKCOL", dir, std::nullopt);
        send("PUT", root + "/v2/stall/db.sql", db_sql);
        send("PUT", root + "/v2/stall/skills.zip", snap->skills_zip);
        send("PUT", root + "/v2/stall/manifest.json", cs::write_manifest_json(manifest));
        Json stalled = settings_json("stall");
        stalled["remoteRoot"] = root;
        ok(m_b, "webdav_sync_save_settings", {{"settings", stalled}});
    };
    put_with("endless", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c;");
    refused = fail(m_b, "webdav_sync_download");
    EXPECT_NE(refused.find("not authorized"), std::string::npos) << refused;
    b_still_works("endless query");

    std::string joins = "CREATE TEMP TABLE n (x); INSERT INTO n VALUES (0)";
    for (int i = 1; i < 1000; ++i) joins += ",(" + std::to_string(i) + ")";
    joins += "; INSERT INTO settings SELECT 'k', count(*) FROM n a, n b, n c, n d, n e, n f, n g, n h, n i, n j;";
    put_with("joins", joins);
    database::set_sql_import_time_budget({std::chrono::milliseconds(100), std::chrono::milliseconds(0)});
    refused = fail(m_b, "webdav_sync_download");
    database::set_sql_import_time_budget({});
    EXPECT_NE(refused.find("the time allowed for a file of this size"), std::string::npos) << refused;
    b_still_works("endless joins");
}

TEST_F(WebDavSync, BadSettingsAreRefusedAndNothingIsSaved) {
    EXPECT_NE(fail(m_a, "webdav_sync_upload").find("WebDAV sync is not configured."), std::string::npos);
    Json ftp = settings_json("bad");
    ftp["baseUrl"] = "ftp://127.0.0.1/";
    EXPECT_NE(fail(m_a, "webdav_sync_save_settings", {{"settings", ftp}}).find("WebDAV URL must use http or https."),
              std::string::npos);
    Json empty = settings_json("bad");
    empty["baseUrl"] = "   ";
    EXPECT_NE(fail(m_a, "webdav_sync_save_settings", {{"settings", empty}}).find("WebDAV URL is required."),
              std::string::npos);
    use(m_a);
    EXPECT_FALSE(settings::get_webdav_sync_settings());

    // Wrong password: a status error with the credentials hint, the password never shown.
    Json wrong = settings_json("bad");
    wrong["password"] = "not-the-password";
    wrong["baseUrl"] = "http://someone:inline-secret@127.0.0.1:" + std::to_string(s_port) + "/";
    const std::string text = fail(m_a, "webdav_test_connection", {{"settings", wrong}});
    EXPECT_NE(text.find("401"), std::string::npos) << text;
    EXPECT_NE(text.find("Please check WebDAV username/password"), std::string::npos) << text;
    EXPECT_EQ(text.find("inline-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
}

// "http://U:P@host/" typed as the address: the credentials are used as if typed into their
// fields, the password goes to the credential store, and the saved address holds neither.
TEST_F(WebDavSync, CredentialsTypedIntoTheUrlAreTakenOutOfIt) {
    const std::string with_credentials = "http://U:P@127.0.0.1:" + std::to_string(s_port) + "/";
    Json typed = settings_json("url-credentials");
    typed["baseUrl"] = with_credentials;
    typed["username"] = "";
    typed["password"] = "";
    EXPECT_EQ(ok(m_a, "webdav_test_connection", {{"settings", typed}, {"preserveEmptyPassword", false}}),
              (Json{{"success", true}, {"message", "WebDAV connection ok"}}));

    typed["username"] = "U";
    ok(m_a, "webdav_sync_save_settings", {{"settings", typed}, {"passwordTouched", true}});
    use(m_a);
    const std::string on_disk = test::read_text(settings::settings_file_path());
    EXPECT_EQ(on_disk.find("U:P@"), std::string::npos) << on_disk;
    EXPECT_NE(on_disk.find("\"baseUrl\": \"" + base_url() + "\""), std::string::npos) << on_disk;
    EXPECT_NE(on_disk.find("\"password\": \"\""), std::string::npos) << on_disk;
    auto secret = platform::credential_store().get(settings::kSecretService, settings::kWebDavPasswordAccount);
    ASSERT_TRUE(secret && *secret);
    EXPECT_EQ(**secret, "P");
    EXPECT_EQ(ok(m_a, "webdav_sync_upload"), (Json{{"status", "uploaded"}}));
}

TEST(WebDavSettings, AStoredPasswordIsReusedOnlyForTheSameEndpointAndUser) {
    settings::WebDavSyncSettings stored;
    stored.base_url = "https://dav.example.com/dav/";
    stored.username = "me";
    stored.password = "secret";
    struct Case {
        const char* url;
        const char* user;
        bool reused;
    };
    for (const Case& c :
         {Case{"https://dav.example.com/other/", "me", true}, Case{"https://dav.example.com:443/dav/", " me ", true},
          Case{"http://dav.example.com/dav/", "me", false}, Case{"https://evil.example.net/dav/", "me", false},
          Case{"https://dav.example.com:8443/dav/", "me", false}, Case{"https://dav.example.com/dav/", "you", false}}) {
        SCOPED_TRACE(c.url + std::string(" ") + c.user);
        settings::WebDavSyncSettings submitted;
        submitted.base_url = c.url;
        submitted.username = c.user;
        auto kept = cs::keep_saved_webdav_password(submitted, stored, true);
        EXPECT_EQ(kept.password, c.reused ? "secret" : "");
    }
}

TEST(WebDavUrls, SegmentsAreEncodedOneByOneUnderTheBasePath) {
    const std::vector<std::string> segs = {"quvix-sync", "v2", "db-v6", "default", "manifest.json"};
    EXPECT_EQ(cs::build_webdav_url("https://h/dav", segs), "https://h/dav/quvix-sync/v2/db-v6/default/manifest.json");
    EXPECT_EQ(cs::build_webdav_url("https://h/dav/", segs), "https://h/dav/quvix-sync/v2/db-v6/default/manifest.json");
    EXPECT_EQ(cs::build_webdav_url("HTTPS://h/", {"a b/c", "..", "%"}), "https://h/a%20b%2Fc/%25");
    EXPECT_FALSE(cs::build_webdav_url("ftp://h/", {}));
}

} // namespace
} // namespace quvix
