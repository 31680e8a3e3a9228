// Cloud sync through the dispatcher against real servers started here on free loopback
// ports: `rclone serve webdav` for WebDAV and s3rver (tests/fixtures/s3rver) for S3. One suite
// runs against both: settings saved and tested, a snapshot uploaded, described and downloaded
// into a second device's home, the overwrite check between two devices (an upload never
// replaces a snapshot its device has not seen, except the exact one the user confirmed), cuts
// at every PUT, the publishing step refused, cut or its answer lost, the sweep of the folders
// this device left (and never of another installation's, run as a second quvixhub while this
// device sweeps), another device publishing during an upload, the copies older versions read
// beside the manifest, automatic uploads and hostile snapshots. What only WebDAV has (the legacy
// layout, the address and its credentials) is tested after it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "config/paths.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/dao/skills.h"
#include "database/database.h"
#include "database/schema.h"
#include "database/sql_dump.h"
#include "database/sqlite.h"
#include "database/sync_notify.h"
#include "network/http_client.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "platform/credential_store.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/cloud_sync/auto_sync_workers.h"
#include "services/cloud_sync/download_journal.h"
#include "services/cloud_sync/s3.h"
#include "services/cloud_sync/webdav.h"
#include "services/prompt/prompt_files.h"
#include "services/skill/store.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "shell/child_under_test.h"
#include "shell/recording_event_sink.h"
#include "support/bound_port.h"
#include "support/command_call.h"
#include "support/cutting_relay.h"
#include "support/pattern.h"
#include "support/process_scan.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace cs = services::cloud_sync;

// The dump in a snapshot is stamped with its time to the second: a look a second after a sync
// is the one a user makes, and must not read as a change.
void let_a_wall_clock_second_pass() {
    using namespace std::chrono;
    const auto start = floor<seconds>(system_clock::now());
    while (floor<seconds>(system_clock::now()) == start) std::this_thread::sleep_for(milliseconds(20));
}

// Records the notices each automatic-sync worker would be given (the change hook runs on
// whichever thread writes the database).
struct CloudNoticeSinks {
    std::mutex mutex;
    std::vector<std::string> webdav, s3;
    CloudNoticeSinks() {
        database::webdav_auto_sync_notifier().attach([this](std::string t) { return keep(webdav, std::move(t)); });
        database::s3_auto_sync_notifier().attach([this](std::string t) { return keep(s3, std::move(t)); });
    }
    ~CloudNoticeSinks() {
        database::webdav_auto_sync_notifier().detach();
        database::s3_auto_sync_notifier().detach();
    }
    bool keep(std::vector<std::string>& into, std::string table) {
        std::lock_guard lock(mutex);
        into.push_back(std::move(table));
        return true;
    }
};

// The server a backend's tests run against, and what the tests see differently per backend.
struct CloudServer {
    std::uint16_t port = 0;
    std::unique_ptr<test::TempDir> dir;
    // Beside the served folder, not in it: where the server reports the port it was given.
    std::unique_ptr<test::TempDir> scratch;
    std::unique_ptr<platform::ChildProcess> child;
    bool ready = false;

    bool launch(const platform::SpawnOptions& o) {
        auto spawned = platform::spawn_process(o);
        if (spawned) child = std::move(*spawned);
        return spawned.has_value();
    }
    void stop() {
        if (child) child->kill_tree(std::chrono::milliseconds(2000));
        child.reset();
        ready = false;
        dir.reset();
        scratch.reset();
    }
    // Servers listen on a port the system chooses and report it (support/bound_port.h): a
    // port picked beforehand could be taken by another test's server before ours binds it.
    void take_reported_port(const std::function<std::optional<std::uint16_t>()>& bound_port) {
        if (!child) return;
        if (auto bound = test::wait_for_bound_port(*child, bound_port, std::chrono::seconds(60))) {
            port = *bound;
            ready = true;
        }
    }
};

struct WebDavBackend {
    static inline CloudServer server;
    static constexpr std::string_view kCommandPrefix = "webdav";
    static constexpr std::string_view kConnectionOk = "WebDAV connection ok";
    static constexpr std::string_view kStatusEvent = "webdav-sync-status-updated";
    static constexpr std::string_view kMissing = "rclone serve webdav is not available";

    static std::string base_url(std::uint16_t port = server.port) {
        return "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    static bool have_rclone() {
        platform::SpawnOptions o;
        o.program = "rclone";
        o.args = {"version"};
        o.timeout = std::chrono::seconds(20);
        auto r = platform::run_process(o);
        return r && r->success();
    }
    static void start() {
        if (!have_rclone()) return;
        server.dir = std::make_unique<test::TempDir>("quvix-dav");
        server.scratch = std::make_unique<test::TempDir>("quvix-dav-log");
        const fs::path log = server.scratch->path() / "rclone.log";
        platform::SpawnOptions o;
        o.program = "rclone";
        o.args = {"serve",      "webdav",      server.dir->path().string(),
                  "--addr",     "127.0.0.1:0", "--user",
                  "U",          "--pass",      "P",
                  "--log-file", log.string()};
        o.env_set["RCLONE_CONFIG"] = (server.scratch->path() / "rclone.conf").string();
        if (!server.launch(o)) return;
        server.take_reported_port([&] { return test::port_in_rclone_log(log); });
    }
    static Json settings_json(const std::string& profile, std::uint16_t port = server.port) {
        return Json{{"enabled", true}, {"autoSync", false},          {"baseUrl", base_url(port)}, {"username", "U"},
                    {"password", "P"}, {"remoteRoot", "quvix-sync"}, {"profile", profile}};
    }
    static std::string remote_path(const std::string& profile) { return "/quvix-sync/v2/db-v6/" + profile; }
    static Json downloaded_reply(const std::string& profile) {
        return Json{{"status", "downloaded"}, {"sourceLayout", "current"}, {"sourcePath", remote_path(profile)}};
    }
    static constexpr auto saved = &settings::get_webdav_sync_settings;
    static constexpr auto describe_remote = &cs::describe_webdav_remote;
    static void auto_upload(database::DatabaseHandle& db, app::Application& app) {
        cs::run_webdav_auto_upload(db, app);
    }
    static std::vector<std::string>& own(CloudNoticeSinks& s) { return s.webdav; }
    static std::vector<std::string>& other(CloudNoticeSinks& s) { return s.s3; }
    // The files of a profile's snapshot folder on the server's disk.
    static bool server_holds(const std::string& profile, const std::string& relative) {
        return fs::exists(server.dir->path() / "quvix-sync" / "v2" / "db-v6" / profile / relative);
    }
    static fs::path layout_dir(const std::string& profile) {
        return server.dir->path() / "quvix-sync" / "v2" / "db-v6" / profile;
    }
    static std::optional<std::string> request(const std::string& method, const std::string& path,
                                              std::optional<std::string> body) {
        network::HttpRequest req;
        req.method = method;
        req.url = base_url() + path;
        req.headers = {{"Authorization", "Basic VTpQ"}};
        req.body = std::move(body);
        auto r = network::HttpClient::library_default().send(req);
        if (!r || r->status >= 300) return std::nullopt;
        return r->body;
    }
    static void send(const std::string& method, const std::string& path, std::optional<std::string> body) {
        ASSERT_TRUE(request(method, path, std::move(body))) << method << " " << path;
    }
    // Puts a file into the current layout of `root`/`profile` as another program might; a
    // file name may hold one folder ("folder/file").
    static void put_raw(const std::string& root, const std::string& profile, const std::string& file,
                        const std::string& body) {
        std::string dir;
        for (const std::string& seg : {root, std::string("v2"), std::string("db-v6"), profile}) {
            dir += seg + "/";
            send("MKCOL", dir, std::nullopt);
        }
        if (auto slash = file.find('/'); slash != std::string::npos)
            (void)request("MKCOL", dir + file.substr(0, slash + 1), std::nullopt);
        send("PUT", dir + file, body);
    }
    // A file of the current layout as a reader of it gets it; none when it is not there.
    static std::optional<std::string> get_raw(const std::string& profile, const std::string& file) {
        return request("GET", "quvix-sync/v2/db-v6/" + profile + "/" + file, std::nullopt);
    }
    // The step that publishes a manifest: its MOVE over the manifest's place.
    static bool is_publishing_step(const std::string& head) { return head.starts_with("MOVE "); }
    // The first request of that step: the LOCK of the manifest it is made under, or the MOVE
    // itself where there is none to lock.
    static bool is_publishing_start(const std::string& head) {
        return head.starts_with("LOCK ") || head.starts_with("MOVE ");
    }
    // Whether the remote refuses a publication made over another device's at the same time.
    static constexpr bool kRefusesConcurrentPublication = true;
};

struct S3Backend {
    static inline CloudServer server;
    static constexpr std::string_view kCommandPrefix = "s3";
    static constexpr std::string_view kConnectionOk = "S3 connection ok";
    static constexpr std::string_view kStatusEvent = "s3-sync-status-updated";
    static constexpr std::string_view kMissing = "s3rver is not installed (tests/fixtures/s3rver)";

    static fs::path s3rver_script() {
        auto self = platform::executable_path();
        fs::path base = self ? self->parent_path() : fs::current_path();
        return (base / QUVIX_SOURCE_FROM_TESTS / "tests/fixtures/s3rver/node_modules/s3rver/bin/s3rver.js")
            .lexically_normal();
    }
    static void start() {
        if (!fs::exists(s3rver_script())) return;
        server.dir = std::make_unique<test::TempDir>("quvix-s3");
        server.scratch = std::make_unique<test::TempDir>("quvix-s3-port");
        const fs::path report = server.scratch->path() / "s3rver.port";
        platform::SpawnOptions o;
        o.program = "node";
        o.args = {s3rver_script().string(),
                  "-d",
                  server.dir->path().string(),
                  "-a",
                  "127.0.0.1",
                  "-p",
                  "0",
                  "--silent",
                  "--no-vhost-buckets",
                  "--configure-bucket",
                  "quvix"};
        test::report_node_listen_port(o, report);
        if (!server.launch(o)) return;
        server.take_reported_port([&] { return test::port_in_listen_report(report); });
    }
    static std::string endpoint(std::uint16_t port = server.port) { return "http://127.0.0.1:" + std::to_string(port); }
    static Json settings_json(const std::string& profile, std::uint16_t port = server.port) {
        return Json{{"enabled", true},
                    {"autoSync", false},
                    {"region", "us-east-1"},
                    {"bucket", "quvix"},
                    {"accessKeyId", "S3RVER"},
                    {"secretAccessKey", "S3RVER"},
                    {"endpoint", endpoint(port)},
                    {"remoteRoot", "quvix-sync"},
                    {"profile", profile}};
    }
    static std::string remote_path(const std::string& profile) { return "quvix-sync/v2/db-v6/" + profile; }
    static Json downloaded_reply(const std::string&) { return Json{{"status", "downloaded"}}; }
    static constexpr auto saved = &settings::get_s3_sync_settings;
    static constexpr auto describe_remote = &cs::describe_s3_remote;
    static void auto_upload(database::DatabaseHandle& db, app::Application& app) { cs::run_s3_auto_upload(db, app); }
    static std::vector<std::string>& own(CloudNoticeSinks& s) { return s.s3; }
    static std::vector<std::string>& other(CloudNoticeSinks& s) { return s.webdav; }
    // s3rver keeps each object as files under its key, and no folder once its last object goes.
    static bool server_holds(const std::string& profile, const std::string& relative) {
        const std::string key = "/quvix/quvix-sync/v2/db-v6/" + profile + "/" + relative;
        for (const auto& e : fs::recursive_directory_iterator(server.dir->path()))
            if (e.path().generic_string().find(key) != std::string::npos) return true;
        return false;
    }
    static fs::path layout_dir(const std::string& profile) {
        return server.dir->path() / "quvix" / "quvix-sync" / "v2" / "db-v6" / profile;
    }
    static std::optional<std::string> object_request(const std::string& method, const std::string& key,
                                                     std::optional<std::string> body) {
        const cs::S3ClientConfig cfg{"S3RVER", "S3RVER", "us-east-1", "quvix", endpoint()};
        const std::string url = cs::s3_object_url(cfg, key);
        cs::S3Headers headers;
        cs::sign_s3_request(method, url, headers, cs::sha256_hex(body.value_or("")), cfg,
                            std::chrono::system_clock::now());
        network::HttpRequest req;
        req.method = method;
        req.url = url;
        req.body = std::move(body);
        for (const auto& [k, v] : headers)
            if (k != "host") req.headers.emplace_back(k, v);
        auto r = network::HttpClient::library_default().send(req);
        if (!r || r->status >= 300) return std::nullopt;
        return r->body;
    }
    static void put_raw(const std::string& root, const std::string& profile, const std::string& file,
                        const std::string& body) {
        const std::string key = root + "/v2/db-v6/" + profile + "/" + file;
        ASSERT_TRUE(object_request("PUT", key, body)) << "PUT " << key;
    }
    static std::optional<std::string> get_raw(const std::string& profile, const std::string& file) {
        return object_request("GET", "quvix-sync/v2/db-v6/" + profile + "/" + file, std::nullopt);
    }
    // The step that publishes a manifest: the server-side copy onto the manifest's key.
    static bool is_publishing_step(const std::string& head) {
        return head.starts_with("PUT ") && test::CuttingRelay::has_header(head, "x-amz-copy-source") &&
               test::CuttingRelay::target_of(head).ends_with("/manifest.json");
    }
    static bool is_publishing_start(const std::string& head) { return is_publishing_step(head); }
    // s3rver keeps to no conditional write: If-Match and If-None-Match on the copy are ignored.
    static constexpr bool kRefusesConcurrentPublication = false;
};

// One device: its own home, database and program state.
struct CloudDevice {
    std::string name;
    test::TempDir home{"quvix-home"};
    shell::RecordingEventSink events;
    std::unique_ptr<app::Application> app;
    std::shared_ptr<app::AppState> state;
};

template <class Backend> class CloudSync : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Backend::start(); }
    static void TearDownTestSuite() { Backend::server.stop(); }

    void SetUp() override {
        if (!Backend::server.ready) GTEST_SKIP() << Backend::kMissing;
        // As start-up does: secrets in the file of the data directory of the device in use.
        platform::set_credential_file_folder([] { return config::resolve_app_config_dir(); });
        m_a.name = "Device A";
        m_b.name = "Device B";
        for (CloudDevice* d : {&m_a, &m_b}) {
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

    // Of the device in use.
    static settings::WebDavSyncStatus status() { return Backend::saved()->status; }
    static std::optional<cs::RemoteSnapshotView> describe() {
        auto r = Backend::describe_remote(*Backend::saved());
        EXPECT_TRUE(r) << r.error().display();
        return r ? *r : std::nullopt;
    }

    // "upload" -> "webdav_sync_upload"; "test" -> "s3_test_connection".
    static std::string command(std::string_view op) {
        if (op == "test") return std::string(Backend::kCommandPrefix) + "_test_connection";
        return std::string(Backend::kCommandPrefix) + "_sync_" + std::string(op);
    }
    // Makes `d` the device of the process: its home, its name, its settings.
    void use(CloudDevice& d) {
        m_env.set("QUVIX_TEST_HOME", d.home.path().string());
        m_env.set("QUVIX_DEVICE_NAME", d.name);
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    Json ok(CloudDevice& d, const std::string& name, Json args = Json::object()) {
        use(d);
        auto [success, out] = test::call_command(m_table, *d.app, name, std::move(args));
        EXPECT_TRUE(success) << d.name << " " << name << ": " << out;
        return out;
    }
    std::string fail(CloudDevice& d, const std::string& name, Json args = Json::object()) {
        use(d);
        auto [success, out] = test::call_command(m_table, *d.app, name, std::move(args));
        EXPECT_FALSE(success) << d.name << " " << name << " succeeded: " << out;
        return out.is_string() ? out.get<std::string>() : out.dump();
    }
    Json sync_ok(CloudDevice& d, std::string_view op, Json args = Json::object()) {
        return ok(d, command(op), std::move(args));
    }
    std::string sync_fail(CloudDevice& d, std::string_view op, Json args = Json::object()) {
        return fail(d, command(op), std::move(args));
    }
    void save(CloudDevice& d, const Json& settings) { sync_ok(d, "save_settings", {{"settings", settings}}); }
    void put_setting(CloudDevice& d, const std::string& key, const std::string& value) {
        auto lock = d.state->db->lock();
        ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, value));
    }
    std::optional<std::string> setting(CloudDevice& d, const std::string& key) {
        auto lock = d.state->db->lock();
        auto st = lock->conn().prepare("SELECT value FROM settings WHERE key = ?1");
        EXPECT_TRUE(st && st->bind(1, key));
        auto row = st->step();
        if (!row || !*row) return std::nullopt;
        return st->text_or_empty(0);
    }
    fs::path skills_of(CloudDevice& d) {
        use(d);
        auto root = services::skill::skills_store_root();
        EXPECT_TRUE(root);
        return *root;
    }

    // The folders in a profile's layout on the server's disk.
    static std::set<std::string> server_folders(const std::string& profile) {
        std::set<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Backend::layout_dir(profile), ec))
            if (e.is_directory()) out.insert(e.path().filename().string());
        return out;
    }
    // What a reader of the layout without snapshot folders does: the manifest, then each
    // artifact beside it, checked against the manifest's digest.
    static Result<void> read_as_older_version(const std::string& profile,
                                              std::optional<std::string> manifest_bytes = std::nullopt) {
        if (!manifest_bytes) manifest_bytes = Backend::get_raw(profile, "manifest.json");
        if (!manifest_bytes) return AppError::message("no manifest.json");
        auto manifest = TRY(cs::parse_manifest_json(*manifest_bytes));
        for (std::string_view name : {cs::kDbArtifact, cs::kSkillsArtifact}) {
            auto bytes = Backend::get_raw(profile, std::string(name));
            if (!bytes) return AppError::message("no " + std::string(name) + " beside the manifest");
            TRY_VOID(cs::verify_sync_artifact(*bytes, name, manifest.artifacts.at(std::string(name))));
        }
        return {};
    }

    test::ScopedEnv m_env;
    CloudDevice m_a, m_b;
    app::CommandTable m_table = assembly::build_command_table();
};

struct CloudBackendName {
    template <class T> static std::string GetName(int) { return std::is_same_v<T, WebDavBackend> ? "WebDav" : "S3"; }
};
using CloudBackends = ::testing::Types<WebDavBackend, S3Backend>;
TYPED_TEST_SUITE(CloudSync, CloudBackends, CloudBackendName);

TYPED_TEST(CloudSync, ASnapshotTravelsToASecondDeviceAndNoUploadOverwritesAnUnseenOne) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    const Json settings = B::settings_json("two-devices");
    this->save(a, settings);
    EXPECT_EQ(this->sync_ok(a, "test", {{"settings", settings}}),
              (Json{{"success", true}, {"message", B::kConnectionOk}}));
    EXPECT_EQ(this->sync_ok(a, "fetch_remote_info"), (Json{{"empty", true}}));

    this->put_setting(a, "marker", "from A");
    test::write_text(this->skills_of(a) / "a-skill" / "SKILL.md", "A's skill");
    EXPECT_EQ(this->sync_ok(a, "upload"), (Json{{"status", "uploaded"}}));
    let_a_wall_clock_second_pass();
    Json info = this->sync_ok(a, "fetch_remote_info");
    EXPECT_EQ(info["seenByThisDevice"], true);
    EXPECT_EQ(info["localChanges"], false);
    EXPECT_EQ(info["deviceName"], "Device A");
    EXPECT_EQ(info["layout"], "current");
    EXPECT_EQ(info["compatible"], true);
    EXPECT_EQ(info["remotePath"], B::remote_path("two-devices"));
    EXPECT_EQ(info["artifacts"], (Json{"db.sql", "skills.zip"}));

    // B has never seen A's snapshot: its upload reads the manifest and writes nothing.
    this->save(b, settings);
    this->put_setting(b, "marker", "from B");
    const std::string refused = this->sync_fail(b, "upload");
    EXPECT_NE(refused.find("Device A"), std::string::npos) << refused;
    EXPECT_NE(refused.find(info["createdAt"].template get<std::string>()), std::string::npos) << refused;
    EXPECT_EQ(this->sync_ok(b, "fetch_remote_info")["snapshotId"], info["snapshotId"]);
    this->use(b);
    EXPECT_EQ(this->status().last_error_source, "manual");

    // Download: B's data becomes A's (B's own kept as a safety copy), and B's uploads resume.
    const std::size_t backups_before = this->ok(b, "list_db_backups").size();
    EXPECT_EQ(this->sync_ok(b, "download"), B::downloaded_reply("two-devices"));
    EXPECT_EQ(this->ok(b, "list_db_backups").size(), backups_before + 1);
    EXPECT_EQ(this->setting(b, "marker"), "from A");
    EXPECT_EQ(test::read_text(this->skills_of(b) / "a-skill" / "SKILL.md"), "A's skill");
    // What the page's confirmations are told: B has now seen this snapshot and changed nothing
    // since; a change of its own shows until it is uploaded.
    let_a_wall_clock_second_pass();
    Json b_view = this->sync_ok(b, "fetch_remote_info");
    EXPECT_EQ(b_view["seenByThisDevice"], true);
    EXPECT_EQ(b_view["localChanges"], false);
    this->put_setting(b, "marker", "B after download");
    EXPECT_EQ(this->sync_ok(b, "fetch_remote_info")["localChanges"], true);
    this->sync_ok(b, "upload");

    // Now A is the one behind; by hand it may overwrite exactly the snapshot it confirmed.
    const std::string a_refused = this->sync_fail(a, "upload");
    EXPECT_NE(a_refused.find("Device B"), std::string::npos) << a_refused;
    Json b_info = this->sync_ok(a, "fetch_remote_info");
    EXPECT_EQ(b_info["deviceName"], "Device B");
    EXPECT_EQ(b_info["seenByThisDevice"], false);
    this->sync_fail(a, "upload", {{"confirmedManifestHash", info["manifestHash"]}});
    this->sync_ok(a, "upload", {{"confirmedManifestHash", b_info["manifestHash"]}});
    EXPECT_EQ(this->sync_ok(b, "fetch_remote_info")["deviceName"], "Device A");
}

// A profile named with a space and Chinese letters is a folder like any other: every request
// goes out encoded, and on S3 is signed as it is sent.
TYPED_TEST(CloudSync, AProfileNamedWithASpaceAndChineseLettersTravels) {
    auto& a = this->m_a;
    auto& b = this->m_b;
    const Json settings = TypeParam::settings_json("我的 同步");
    this->save(a, settings);
    this->put_setting(a, "marker", "from A");
    EXPECT_EQ(this->sync_ok(a, "upload"), (Json{{"status", "uploaded"}}));
    this->save(b, settings);
    EXPECT_EQ(this->sync_ok(b, "fetch_remote_info")["deviceName"], "Device A");
    EXPECT_EQ(this->sync_ok(b, "download")["status"], "downloaded");
    EXPECT_EQ(this->setting(b, "marker"), "from A");
}

// A cut at any PUT of an upload (the server gone half-way through the request) leaves the
// snapshot that was there whole: a second device downloads it, and the next whole upload
// removes it and leaves exactly one snapshot's files behind.
TYPED_TEST(CloudSync, AnUploadCutAtAnyPutLeavesThePreviousSnapshotWhole) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    test::CuttingRelay relay(B::server.port);
    const Json settings = B::settings_json("cut", relay.port());
    this->save(a, settings);
    this->save(b, settings);
    auto published_folder = [&] {
        this->use(a);
        auto view = this->describe();
        EXPECT_TRUE(view && view->remote.manifest.artifactFolder);
        return view && view->remote.manifest.artifactFolder ? *view->remote.manifest.artifactFolder : std::string();
    };
    this->put_setting(a, "marker", "whole 0");
    this->sync_ok(a, "upload");
    const std::size_t puts_per_upload = relay.puts().size();
    ASSERT_GE(puts_per_upload, 3u);

    std::string whole = "whole 0";
    std::vector<std::string> replaced;
    for (std::size_t k = 0; k < puts_per_upload; ++k) {
        SCOPED_TRACE("cut at PUT " + std::to_string(k));
        relay.clear_puts();
        this->put_setting(a, "marker", "cut " + std::to_string(k));
        relay.cut_at_put(static_cast<int>(k));
        this->sync_fail(a, "upload");
        relay.bring_up();
        ASSERT_GT(relay.puts().size(), k);

        this->sync_ok(b, "download");
        EXPECT_EQ(this->setting(b, "marker"), whole);

        replaced.push_back(published_folder());
        whole = "whole " + std::to_string(k + 1);
        this->put_setting(a, "marker", whole);
        this->sync_ok(a, "upload");
        this->sync_ok(b, "download");
        EXPECT_EQ(this->setting(b, "marker"), whole);
    }
    // Each replaced snapshot went once its successor was published, and so did what the cut
    // uploads left: their folders hold provider keys no manifest names.
    for (const auto& folder : replaced) EXPECT_FALSE(B::server_holds("cut", folder)) << folder;
    EXPECT_TRUE(B::server_holds("cut", published_folder() + "/db.sql"));
    EXPECT_EQ(this->server_folders("cut"), std::set<std::string>{published_folder()});
}

// The step that publishes the manifest failing (WebDAV's MOVE, S3's copy): refused with a 500,
// or cut before it reaches the server, which then stops answering for a while. The remote
// keeps the previous snapshot whole, this device still counts it as seen, and its next upload
// goes through and leaves one snapshot folder.
TYPED_TEST(CloudSync, APublishingStepThatFailsLeavesThePreviousSnapshotWhole) {
    using B = TypeParam;
    using Fault = test::CuttingRelay::Fault;
    auto& a = this->m_a;
    auto& b = this->m_b;
    test::CuttingRelay relay(B::server.port);
    const Json settings = B::settings_json("refused", relay.port());
    this->save(a, settings);
    this->save(b, settings);
    std::string whole = "whole";
    this->put_setting(a, "marker", whole);
    this->sync_ok(a, "upload");

    int faults = 0;
    for (Fault fault : {Fault::Refuse, Fault::Cut}) {
        SCOPED_TRACE(fault == Fault::Refuse ? "refused" : "cut");
        relay.arm(B::is_publishing_step, fault);
        this->put_setting(a, "marker", "not published");
        this->sync_fail(a, "upload");
        ASSERT_EQ(relay.faults(), ++faults);
        relay.bring_up();

        this->sync_ok(b, "download");
        EXPECT_EQ(this->setting(b, "marker"), whole);
        Json info = this->sync_ok(a, "fetch_remote_info");
        EXPECT_EQ(info["seenByThisDevice"], true);
        EXPECT_EQ(info["localChanges"], true);

        whole = "after " + std::to_string(faults);
        this->put_setting(a, "marker", whole);
        this->sync_ok(a, "upload");
        this->sync_ok(b, "download");
        EXPECT_EQ(this->setting(b, "marker"), whole);
        EXPECT_EQ(this->server_folders("refused").size(), 1u);
    }
}

// The server did publish, but its answer was lost and it stopped answering for a while: once
// back, the device knows the remote snapshot as its own, tells what it changed since, and
// its automatic upload carries on from there.
TYPED_TEST(CloudSync, ALostAnswerToThePublishingStepIsRecognisedAsThisDevicesOwn) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    test::CuttingRelay relay(B::server.port);
    Json settings = B::settings_json("lost-answer", relay.port());
    settings["autoSync"] = true;
    this->save(a, settings);
    this->save(b, settings);
    this->put_setting(a, "marker", "before");
    this->sync_ok(a, "upload");

    relay.arm(B::is_publishing_step, test::CuttingRelay::Fault::LoseAnswer);
    this->put_setting(a, "marker", "published unanswered");
    this->sync_fail(a, "upload");
    ASSERT_EQ(relay.faults(), 1);
    relay.bring_up();

    let_a_wall_clock_second_pass();
    Json info = this->sync_ok(a, "fetch_remote_info");
    EXPECT_EQ(info["deviceName"], "Device A");
    EXPECT_EQ(info["seenByThisDevice"], true);
    EXPECT_EQ(info["localChanges"], false);
    this->put_setting(a, "marker", "edited since");
    info = this->sync_ok(a, "fetch_remote_info");
    EXPECT_EQ(info["seenByThisDevice"], true);
    EXPECT_EQ(info["localChanges"], true);
    // The next upload's publishing step refused: the snapshot of the lost answer stays this
    // device's own.
    relay.arm(B::is_publishing_step, test::CuttingRelay::Fault::Refuse);
    this->sync_fail(a, "upload");
    ASSERT_EQ(relay.faults(), 2);
    info = this->sync_ok(a, "fetch_remote_info");
    EXPECT_EQ(info["seenByThisDevice"], true);
    EXPECT_EQ(info["localChanges"], true);

    this->use(a);
    B::auto_upload(*a.state->db, *a.app);
    ASSERT_FALSE(a.events.records().empty());
    EXPECT_EQ(a.events.records().back().payload["status"], "success") << a.events.records().back().payload;
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "edited since");
    EXPECT_EQ(this->server_folders("lost-answer").size(), 1u);
}

// The answer to the publishing step is lost on a kept-alive connection while the link stays
// up, so a request sent again would reach the server. The step reaches it once: sent again,
// WebDAV's MOVE finds its source gone and the server removes the manifest it had just put in
// place. The remote holds this device's new snapshot, and the upload counts it as its own.
TYPED_TEST(CloudSync, APublishingStepWhoseAnswerIsLostReachesTheServerOnce) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    // As at start-up: one shared client whose pool keeps connections open between requests.
    ASSERT_TRUE(network::init_global_http_client(std::nullopt));
    struct ResetClient {
        ~ResetClient() { network::reset_global_http_client_for_testing(); }
    } reset_client;
    test::CuttingRelay relay(B::server.port);
    const Json settings = B::settings_json("resend", relay.port());
    this->save(a, settings);
    this->save(b, settings);
    this->put_setting(a, "marker", "first");
    this->sync_ok(a, "upload");
    ASSERT_EQ(relay.passed(B::is_publishing_step), 1);

    relay.arm(B::is_publishing_step, test::CuttingRelay::Fault::DropAnswer);
    this->put_setting(a, "marker", "second");
    this->sync_ok(a, "upload");
    ASSERT_EQ(relay.faults(), 1);
    EXPECT_EQ(relay.passed(B::is_publishing_step), 2);

    let_a_wall_clock_second_pass();
    Json info = this->sync_ok(a, "fetch_remote_info");
    EXPECT_EQ(info["deviceName"], "Device A") << info;
    EXPECT_EQ(info["seenByThisDevice"], true);
    EXPECT_EQ(info["localChanges"], false);
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "second");
    EXPECT_EQ(this->server_folders("resend").size(), 1u);
}

// Uploads sweep the snapshot folders this device left (here: by removals the server refused),
// and in them only the snapshot's own files. A folder of that form the user made stays whole,
// whatever it holds: a db.sql beside a file of the user's, a skills.zip alone, nothing; and so
// does one another installation staged, which only that installation may know to be unused.
TYPED_TEST(CloudSync, UploadsSweepUnnamedSnapshotFoldersAndNothingElse) {
    using B = TypeParam;
    auto& a = this->m_a;
    test::CuttingRelay relay(B::server.port);
    this->save(a, B::settings_json("sweep", relay.port()));
    const std::string lookalike = "snapshot-0123456789abcdef01234567";
    const std::string users_zip = "snapshot-89abcdef0123456789abcdef";
    const std::string users_empty = "snapshot-fedcba9876543210fedcba98";
    const std::string other_install = "snapshot-00112233445566778899aabb";
    B::put_raw("quvix-sync", "sweep", "notes.txt", "mine");
    B::put_raw("quvix-sync", "sweep", "snapshot-mine/keep.txt", "mine");
    B::put_raw("quvix-sync", "sweep", "snapshot-0123456789ABCDEF01234567/db.sql", "mine");
    B::put_raw("quvix-sync", "sweep", lookalike + "/db.sql", "mine too");
    B::put_raw("quvix-sync", "sweep", lookalike + "/keep.txt", "mine");
    B::put_raw("quvix-sync", "sweep", users_zip + "/skills.zip", "my archive");
    if constexpr (std::is_same_v<B, WebDavBackend>)
        B::send("MKCOL", "quvix-sync/v2/db-v6/sweep/" + users_empty + "/", std::nullopt);
    {
        this->use(a);
        auto snap = cs::build_sync_snapshot(*a.state->db);
        ASSERT_TRUE(snap) << snap.error().display();
        auto manifest = snap->manifest;
        manifest.artifactFolder = other_install;
        B::put_raw("quvix-sync", "sweep", other_install + "/db.sql", snap->db_sql);
        B::put_raw("quvix-sync", "sweep", other_install + "/manifest.json", cs::write_manifest_json(manifest));
    }
    const std::set<std::string> not_this_devices = [&] {
        std::set<std::string> f{"snapshot-mine", "snapshot-0123456789ABCDEF01234567", lookalike, users_zip,
                                other_install};
        if (std::is_same_v<B, WebDavBackend>) f.insert(users_empty);
        return f;
    }();

    this->sync_ok(a, "upload");
    relay.arm([](const std::string& head) { return head.starts_with("DELETE "); }, test::CuttingRelay::Fault::Refuse, 0,
              -1);
    for (int i = 0; i < 2; ++i) {
        this->put_setting(a, "marker", "refused removal " + std::to_string(i));
        this->sync_ok(a, "upload");
    }
    EXPECT_EQ(this->server_folders("sweep").size(), not_this_devices.size() + 3);
    relay.disarm();
    this->put_setting(a, "marker", "swept");
    this->sync_ok(a, "upload");

    this->use(a);
    const std::string published = *this->describe()->remote.manifest.artifactFolder;
    std::set<std::string> expected = not_this_devices;
    expected.insert(published);
    EXPECT_EQ(this->server_folders("sweep"), expected);
    EXPECT_FALSE(this->status().leftover_folders);
    EXPECT_TRUE(B::get_raw("sweep", other_install + "/db.sql"));
    EXPECT_TRUE(B::get_raw("sweep", other_install + "/manifest.json"));
    EXPECT_EQ(B::get_raw("sweep", "notes.txt"), "mine");
    EXPECT_EQ(B::get_raw("sweep", "snapshot-mine/keep.txt"), "mine");
    EXPECT_EQ(B::get_raw("sweep", "snapshot-0123456789ABCDEF01234567/db.sql"), "mine");
    EXPECT_EQ(B::get_raw("sweep", lookalike + "/keep.txt"), "mine");
    EXPECT_EQ(B::get_raw("sweep", lookalike + "/db.sql"), "mine too");
    EXPECT_EQ(B::get_raw("sweep", users_zip + "/skills.zip"), "my archive");
}

// Opened once, by whichever thread gets there first; waited on by any other.
class Gate {
  public:
    void open() {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_open; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// Another installation of the program on another computer: quvixhub itself, run headless with
// a home and a device name of its own, driven through its bridge as its page drives it. Its
// sync engine, locks and status are its own, so it uploads while this process is in the middle
// of one.
class OtherInstance {
  public:
    // `home`: a home of the caller's that outlives this run (the next start of a program that
    // was killed), else one of its own; `more_env`: further assignments, already quoted.
    explicit OtherInstance(const std::string& device_name, std::optional<fs::path> home = std::nullopt,
                           const std::string& more_env = "") {
        const fs::path dir = home.value_or(m_home.path());
        // It sees only its own home: no tool of this machine on its PATH, no npm prefix of the
        // machine's, and no session bus, so its secrets go to the file in its data folder
        // rather than to a keyring of the machine.
        const fs::path bin = dir / "bin";
        fs::create_directories(bin);
        const std::string env =
            "env -u DBUS_SESSION_BUS_ADDRESS QUVIX_TEST_HOME=" + test::shell::shell_quote(dir.string()) +
            " PATH=" + test::shell::shell_quote(bin.string()) +
            " NPM_CONFIG_PREFIX=" + test::shell::shell_quote((dir / "npm").string()) +
            " QUVIX_DEVICE_NAME=" + test::shell::shell_quote(device_name) + " " + more_env;
        m_child = std::make_unique<test::shell::ChildUnderTest>(env, test::shell::quvixhub_exe(), "--headless --port 0",
                                                                (dir / "stderr.txt").string());
        auto ready = m_child->wait_for_line("QuvixHub ready: ", std::chrono::seconds(60));
        if (!ready) return;
        const auto m =
            test::Pattern(R"(QuvixHub ready: http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))").match(*ready);
        if (!m) return;
        m_port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
        m_token = (*m)[2];
    }
    ~OtherInstance() {
        m_child->signal("TERM");
        m_child->wait_exit(std::chrono::seconds(30));
    }
    bool ready() const { return m_port != 0; }
    // Its exit status (128 + n for a signal), once it has ended by itself.
    std::optional<int> wait_exit() { return m_child->wait_exit(std::chrono::seconds(60)); }
    // The command's answer, and whether it succeeded. Callable from any thread.
    std::pair<bool, Json> call(const std::string& command, const Json& args = Json::object()) const {
        httplib::Client cli("127.0.0.1", m_port);
        // Only a bound for a wedged test: a sync held by a relay waits here as long as it is held.
        cli.set_read_timeout(std::chrono::seconds(600));
        auto r = cli.Post(("/ipc/" + command).c_str(), {{"Authorization", "Bearer " + m_token}}, args.dump(),
                          "application/json");
        if (!r) return {false, Json("no answer from the other instance")};
        auto body = parse_json(r->body);
        return {r->status == 200, body ? *body : Json(r->body)};
    }

  private:
    test::shell::ScratchDir m_home{"quvix-other-instance"};
    std::unique_ptr<test::shell::ChildUnderTest> m_child;
    std::uint16_t m_port = 0;
    std::string m_token;
};

// Whether the program started on `home` has come through its start-up repairs: the last one
// that writes to the synchronised data, the legacy common-configuration migration, leaves its
// flag in the database. Run in the background, they may still be going when the program says it
// is ready; a snapshot uploaded before them would lack what they write, and an installation
// that downloads it then writes it at its next start, a change of its own.
bool start_up_repairs_done(const fs::path& home) {
    auto db = database::Connection::open(home / ".quvix" / config::kDatabaseFileName, database::OpenMode::ReadOnly);
    if (!db) return false;
    auto found = database::query_optional_text(*db, "SELECT value FROM settings WHERE key = ?1",
                                               "common_config_legacy_migrated_v1");
    return found && *found && **found == "true";
}

// A download killed between its steps (the Skills folder replaced, the database imported, the
// clients' files rewritten), on a second installation run as its own program: its next start
// finishes the download. Claude Code's settings then hold the provider as the other device
// edited it, the downloaded skill is a managed one, and the remote reads as seen with nothing
// changed since, as after a download that was never cut.
TYPED_TEST(CloudSync, ADownloadKilledBetweenItsStepsIsFinishedAtTheNextStart) {
    using B = TypeParam;
    auto& a = this->m_a;
    const std::string prefix(B::kCommandPrefix);
    for (const char* step : {"sync-skills-replaced", "sync-imported", "sync-reapplied"}) {
        SCOPED_TRACE(step);
        const std::string profile = std::string("killed-") + step;
        const std::string relay = std::string("https://") + step + ".example";
        test::shell::ScratchDir home("quvix-killed-download");
        const fs::path claude_settings = home.path() / ".claude" / "settings.json";
        test::write_text(claude_settings, "{}");
        {
            OtherInstance killed("Device B", home.path(), "QUVIX_TEST_KILL_AT_STEP=" + test::shell::shell_quote(step));
            ASSERT_TRUE(killed.ready()) << "quvixhub did not start headless";
            ASSERT_TRUE(test::eventually([&] { return start_up_repairs_done(home.path()); }, std::chrono::seconds(120)))
                << "the start-up repairs did not end";
            auto saved = killed.call(prefix + "_sync_save_settings", {{"settings", B::settings_json(profile)}});
            ASSERT_TRUE(saved.first) << saved.second;
            // B's own start (its Claude settings taken in as its provider "default") goes first,
            // and A takes it in, so that all the next download brings is A's change.
            auto uploaded = killed.call(prefix + "_sync_upload");
            ASSERT_TRUE(uploaded.first) << uploaded.second;
            this->save(a, B::settings_json(profile));
            this->sync_ok(a, "download");
            auto in_use = database::dao::query_provider_by_id(*a.state->db, "default", "claude");
            ASSERT_TRUE(in_use && *in_use) << "B's Claude settings were not taken in";
            Provider edited = **in_use;
            edited.settingsConfig = Json{{"env", {{"ANTHROPIC_BASE_URL", relay}}}};
            ASSERT_TRUE(database::dao::upsert_provider_row(*a.state->db, "claude", edited,
                                                           database::dao::ReplaceEndpoints::No));
            database::dao::InstalledSkill skill;
            skill.id = profile;
            skill.name = profile;
            skill.directory = profile;
            skill.apps.claude = true;
            ASSERT_TRUE(database::dao::upsert_skill_row(*a.state->db, skill));
            test::write_text(this->skills_of(a) / profile / "SKILL.md", "---\nname: " + profile + "\n---\n");
            this->sync_ok(a, "upload");

            auto answer = killed.call(prefix + "_sync_download");
            EXPECT_FALSE(answer.first) << answer.second;
            EXPECT_EQ(killed.wait_exit(), 128 + SIGKILL);
        }
        OtherInstance again("Device B", home.path());
        ASSERT_TRUE(again.ready()) << "quvixhub did not start again";
        EXPECT_NE(test::read_text(claude_settings).find(relay), std::string::npos) << test::read_text(claude_settings);
        auto skills = again.call("get_installed_skills");
        ASSERT_TRUE(skills.first) << skills.second;
        EXPECT_NE(skills.second.dump().find(profile), std::string::npos) << skills.second;
        auto info = again.call(prefix + "_sync_fetch_remote_info");
        ASSERT_TRUE(info.first) << info.second;
        EXPECT_EQ(info.second["seenByThisDevice"], true);
        // What the restarted program did, to tell a change it made at its start from one it reads.
        EXPECT_EQ(info.second["localChanges"], false) << test::read_text(home.path() / "stderr.txt");
        EXPECT_FALSE(fs::exists(home.path() / ".quvix" / cs::kDownloadJournalDirName));
    }
}

// Relay matchers that keep what they saw, shared by the copies the relay makes of them.
// The first request after the step that publishes a manifest (and after the release of the
// WebDAV lock that step was made under): the start of what an upload does once it has
// published (reading the remote back, the copies beside the manifest, the removals, the sweep).
// `published`: that step is the request being held now.
template <class Backend> test::CuttingRelay::Match first_request_after_publishing(bool published_now = false) {
    auto published = std::make_shared<bool>(published_now);
    return [published](const std::string& head) {
        if (*published) return !head.starts_with("UNLOCK ");
        if (Backend::is_publishing_step(head)) *published = true;
        return false;
    };
}
// An upload's second read of the remote manifest: the one after its artifacts were put, right
// before it publishes.
inline test::CuttingRelay::Match manifest_read_after_a_put(const std::string& profile) {
    auto put = std::make_shared<bool>(false);
    return [put, profile](const std::string& head) {
        if (test::CuttingRelay::is_put_with_body(head)) *put = true;
        return *put && head.starts_with("GET ") &&
               test::CuttingRelay::target_of(head).ends_with("/" + profile + "/manifest.json");
    };
}
// The snapshot folder the PUTs a relay saw went to.
inline std::string staged_folder_of(const std::vector<std::string>& put_targets) {
    for (const auto& target : put_targets)
        if (auto at = target.find("/snapshot-"); at != std::string::npos) return target.substr(at + 1, 33);
    return {};
}

// Another device publishes right after this device's publishing step, over it without having
// seen it: its folder (here with its staged manifest, as S3 keeps it and as an upload half-way
// leaves it) is not swept, its snapshot is the one the remote holds, and this device's upload
// says its own was replaced.
TYPED_TEST(CloudSync, TheSweepTakesNothingOnceAnotherDeviceHasPublished) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    test::CuttingRelay relay(B::server.port);
    const Json settings = B::settings_json("overtaken", relay.port());
    this->save(a, settings);
    this->save(b, settings);
    this->put_setting(a, "marker", "A's first");
    this->sync_ok(a, "upload");

    this->use(b);
    this->put_setting(b, "marker", "B's");
    auto theirs = cs::build_sync_snapshot(*b.state->db);
    ASSERT_TRUE(theirs) << theirs.error().display();
    cs::place_in_fresh_folder(*theirs);
    const std::string folder = *theirs->manifest.artifactFolder;
    relay.before(first_request_after_publishing<B>(), [&] {
        B::put_raw("quvix-sync", "overtaken", folder + "/db.sql", theirs->db_sql);
        B::put_raw("quvix-sync", "overtaken", folder + "/skills.zip", theirs->skills_zip);
        B::put_raw("quvix-sync", "overtaken", folder + "/manifest.json", theirs->manifest_json);
        B::put_raw("quvix-sync", "overtaken", "manifest.json", theirs->manifest_json);
    });
    this->put_setting(a, "marker", "A's second");
    const std::string replaced = this->sync_fail(a, "upload");
    EXPECT_NE(replaced.find("Device B"), std::string::npos) << replaced;

    for (const char* file : {"db.sql", "skills.zip", "manifest.json"})
        EXPECT_TRUE(B::server_holds("overtaken", folder + "/" + file)) << file;
    EXPECT_EQ(B::get_raw("overtaken", "manifest.json"), theirs->manifest_json);
    this->sync_ok(a, "download");
    EXPECT_EQ(this->setting(a, "marker"), "B's");
}

// Another installation (a second program, with its own home) downloads this device's fresh
// snapshot and uploads over it while this device is still finishing its own upload: its
// folder, staged or published, is never this device's to sweep. The other upload is held once
// it has staged, and let go either while this device removes what it left (the moment another
// installation's folder would go, were it taken for a leftover) or once this device is done; a
// third device then downloads the other installation's snapshot whole.
TYPED_TEST(CloudSync, AnotherInstallationsUploadIsNeverSweptWhileItStagesOrOnceItPublished) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& third = this->m_b;
    OtherInstance other("Device C");
    ASSERT_TRUE(other.ready()) << "quvixhub did not start headless";
    const std::string prefix(B::kCommandPrefix);
    const Json c_server = {{"id", "from-c"},
                           {"name", "from-c"},
                           {"server", {{"type", "stdio"}, {"command", "run-c"}}},
                           {"apps", {{"claude", false}}}};
    for (const bool let_go_mid_sweep : {true, false}) {
        const std::string profile = let_go_mid_sweep ? "other-mid-sweep" : "other-after-sweep";
        SCOPED_TRACE(profile);
        test::CuttingRelay relay_a(B::server.port), relay_c(B::server.port);
        this->save(a, B::settings_json(profile, relay_a.port()));
        auto saved =
            other.call(prefix + "_sync_save_settings", {{"settings", B::settings_json(profile, relay_c.port())}});
        ASSERT_TRUE(saved.first) << saved.second;

        Gate a_published, c_staged, c_go, c_done;
        std::string c_folder;
        std::pair<bool, Json> c_result;
        // The other installation: once this device has published, it downloads that snapshot,
        // adds a server of its own and uploads over it.
        std::thread c_thread([&] {
            a_published.wait();
            c_result = other.call(prefix + "_sync_download");
            if (c_result.first) c_result = other.call("upsert_mcp_server", {{"server", c_server}});
            if (c_result.first) c_result = other.call(prefix + "_sync_upload");
            c_staged.open();
            c_done.open();
        });
        // Whatever ends this iteration, the other installation is let go and waited for.
        struct LetGo {
            Gate &published, &go;
            std::thread& thread;
            ~LetGo() {
                published.open();
                go.open();
                thread.join();
            }
        } let_go{a_published, c_go, c_thread};
        relay_c.before(manifest_read_after_a_put(profile), [&] {
            c_folder = staged_folder_of(relay_c.puts());
            c_staged.open();
            c_go.wait();
        });
        relay_a.before(first_request_after_publishing<B>(), [&] {
            a_published.open();
            c_staged.wait();
            if (!let_go_mid_sweep) return;
            relay_a.before(
                [&](const std::string& head) {
                    return head.starts_with("DELETE ") &&
                           test::CuttingRelay::target_of(head).find(c_folder) != std::string::npos;
                },
                [&] {
                    c_go.open();
                    c_done.wait();
                });
        });
        this->put_setting(a, "marker", "A's");
        this->sync_ok(a, "upload");
        a_published.open();
        c_go.open();
        c_done.wait();
        EXPECT_TRUE(c_result.first) << c_result.second;
        ASSERT_FALSE(c_folder.empty());
        EXPECT_EQ(this->sync_ok(a, "fetch_remote_info")["deviceName"], "Device C");

        this->save(third, B::settings_json(profile));
        this->sync_ok(third, "download");
        EXPECT_EQ(this->setting(third, "marker"), "A's");
        EXPECT_TRUE(this->ok(third, "get_mcp_servers").contains("from-c"));
        EXPECT_EQ(this->server_folders(profile), std::set<std::string>{c_folder});
    }
}

// Two devices each change something and publish at once, one of them held by its relay at the
// start of its publishing step until the other has published: this process's device (the
// held one on a remote both had synced, or on an empty one), the other installation, or the
// other installation held while this device, once published, is held before it reads the
// remote back. Neither change vanishes unsaid. A remote that can refuse (WebDAV's lock on the
// manifest, Overwrite: F over nothing) refuses the publication made over a snapshot that is no
// longer there; one that cannot (s3rver ignores If-Match and If-None-Match) lets the later
// one win, and the device whose snapshot it replaced is told: at once when it reads the remote
// back after that, else by its remote info (its changes are not on the remote) and its next
// upload's refusal. Once the loser has downloaded and uploaded again, the remote holds one
// snapshot folder: the orphaned one is swept.
TYPED_TEST(CloudSync, TwoDevicesPublishingAtOnceLoseNeitherChangeUnsaid) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& third = this->m_b;
    OtherInstance other("Device C");
    ASSERT_TRUE(other.ready()) << "quvixhub did not start headless";
    const std::string prefix(B::kCommandPrefix);
    enum class Held { ThisDevice, OtherDevice, BothAroundThisPublication };
    struct Row {
        const char* name;
        bool from_empty;
        Held held;
    };
    const Row rows[] = {
        {"this-held", false, Held::ThisDevice},
        {"other-held", false, Held::OtherDevice},
        {"empty-this-held", true, Held::ThisDevice},
        {"read-back", false, Held::BothAroundThisPublication},
    };
    int round = 0;
    for (const Row& row : rows) {
        ++round;
        const std::string profile = std::string("at-once-") + row.name;
        SCOPED_TRACE(profile);
        test::CuttingRelay relay_a(B::server.port), relay_c(B::server.port);
        this->save(a, B::settings_json(profile, relay_a.port()));
        auto c_call = [&](const std::string& op, const Json& args = Json::object()) {
            return other.call(prefix + "_sync_" + op, args);
        };
        ASSERT_TRUE(c_call("save_settings", {{"settings", B::settings_json(profile, relay_c.port())}}).first);
        if (!row.from_empty) {
            this->put_setting(a, "marker", "both had it " + std::to_string(round));
            this->sync_ok(a, "upload");
            auto downloaded = c_call("download");
            ASSERT_TRUE(downloaded.first) << downloaded.second;
        }
        const std::string a_change = "A's change " + std::to_string(round);
        const std::string c_server = "from-c-" + std::to_string(round);
        this->put_setting(a, "marker", a_change);
        auto upserted = other.call("upsert_mcp_server", {{"server",
                                                          {{"id", c_server},
                                                           {"name", c_server},
                                                           {"server", {{"type", "stdio"}, {"command", "run-c"}}},
                                                           {"apps", {{"claude", false}}}}}});
        ASSERT_TRUE(upserted.first) << upserted.second;

        std::pair<bool, Json> a_result, c_result;
        auto a_upload = [&] {
            this->use(a);
            a_result = test::call_command(this->m_table, *a.app, this->command("upload"), Json::object());
        };
        if (row.held == Held::ThisDevice) {
            relay_a.before(B::is_publishing_start, [&] { c_result = c_call("upload"); });
            a_upload();
        } else if (row.held == Held::OtherDevice) {
            relay_c.before(B::is_publishing_start, [&] { a_upload(); });
            c_result = c_call("upload");
        } else {
            Gate c_at_publishing, c_done, a_published;
            relay_c.before(B::is_publishing_start, [&] {
                c_at_publishing.open();
                a_published.wait();
            });
            // This device publishes once the other is at its publishing step, and is held after
            // that (the release of its lock aside) until the other is done.
            auto start = std::make_shared<std::string>();
            relay_a.before(
                [start](const std::string& head) {
                    if (!B::is_publishing_start(head)) return false;
                    *start = head;
                    return true;
                },
                [&, start] {
                    c_at_publishing.wait();
                    relay_a.before(first_request_after_publishing<B>(B::is_publishing_step(*start)), [&] {
                        a_published.open();
                        c_done.wait();
                    });
                });
            std::thread c_thread([&] {
                c_result = c_call("upload");
                c_at_publishing.open();
                c_done.open();
            });
            struct Join {
                Gate& go;
                std::thread& thread;
                ~Join() {
                    go.open();
                    thread.join();
                }
            } join{a_published, c_thread};
            a_upload();
        }

        // Who won: on a remote that refuses, the one not held; on one that cannot, the one that
        // published last (the held one; the other installation when both are held).
        const bool a_won =
            B::kRefusesConcurrentPublication ? row.held != Held::ThisDevice : row.held == Held::ThisDevice;
        const std::pair<bool, Json>& winner_result = a_won ? a_result : c_result;
        const std::pair<bool, Json>& loser_result = a_won ? c_result : a_result;
        const std::string winner = a_won ? "Device A" : "Device C";
        EXPECT_TRUE(winner_result.first) << winner_result.second;
        // The loser is refused, or told at once by its read-back; otherwise its upload went
        // through before the other one replaced it.
        const bool loser_told_at_upload =
            B::kRefusesConcurrentPublication || (row.held != Held::ThisDevice && row.held != Held::OtherDevice);
        EXPECT_EQ(loser_result.first, !loser_told_at_upload) << loser_result.second;
        if (!loser_result.first) {
            EXPECT_NE(loser_result.second.dump().find(winner), std::string::npos) << loser_result.second;
        }

        auto a_info = this->sync_ok(a, "fetch_remote_info");
        auto c_info = c_call("fetch_remote_info");
        ASSERT_TRUE(c_info.first) << c_info.second;
        const Json& winner_info = a_won ? a_info : c_info.second;
        const Json& loser_info = a_won ? c_info.second : a_info;
        EXPECT_EQ(winner_info["deviceName"], winner);
        EXPECT_EQ(winner_info["seenByThisDevice"], true);
        EXPECT_EQ(winner_info["localChanges"], false);
        EXPECT_EQ(loser_info["seenByThisDevice"], false) << loser_info;
        EXPECT_EQ(loser_info["localChanges"], true) << loser_info;
        if (loser_result.first) {
            EXPECT_EQ(loser_info["lastSyncLeftOut"], true) << loser_info;
        }
        if constexpr (!B::kRefusesConcurrentPublication) {
            // The copy that publishes names the manifest it is made over, for a store that keeps to it.
            if (a_won && row.held == Held::ThisDevice) {
                EXPECT_EQ(relay_a.passed([&](const std::string& head) {
                    return B::is_publishing_step(head) &&
                           test::CuttingRelay::has_header(head, row.from_empty ? "if-none-match" : "if-match");
                }),
                          1);
            }
        }

        // What the remote holds is the winner's; the loser's next upload is refused over it.
        this->save(third, B::settings_json(profile));
        this->sync_ok(third, "download");
        if (a_won) {
            EXPECT_EQ(this->setting(third, "marker"), a_change);
        } else
            EXPECT_TRUE(this->ok(third, "get_mcp_servers").contains(c_server));
        const auto refused = a_won ? c_call("upload") : std::pair{false, Json(this->sync_fail(a, "upload"))};
        EXPECT_FALSE(refused.first);
        EXPECT_NE(refused.second.dump().find(winner), std::string::npos) << refused.second;

        // The loser takes the winner's snapshot (the page asks first: its changes are not on the
        // remote), changes again and uploads: one snapshot folder is left.
        if (a_won) {
            ASSERT_TRUE(c_call("download").first);
            ASSERT_TRUE(other
                            .call("upsert_mcp_server", {{"server",
                                                         {{"id", c_server + "-again"},
                                                          {"name", c_server + "-again"},
                                                          {"server", {{"type", "stdio"}, {"command", "run-c"}}},
                                                          {"apps", {{"claude", false}}}}}})
                            .first);
            auto again = c_call("upload");
            EXPECT_TRUE(again.first) << again.second;
        } else {
            this->sync_ok(a, "download");
            this->put_setting(a, "marker", a_change + " again");
            this->sync_ok(a, "upload");
        }
        EXPECT_EQ(this->server_folders(profile).size(), 1u);
    }
}

// An upload that began on an empty remote while another device published meanwhile (here
// between this upload's artifacts and its second read of the manifest): refused as a snapshot
// this device has not seen, and the other device's snapshot stays whole.
TYPED_TEST(CloudSync, AnUploadStartedOnAnEmptyRemoteIsRefusedOnceAnotherDevicePublished) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    test::CuttingRelay relay(B::server.port);
    this->save(a, B::settings_json("empty-overtaken", relay.port()));
    this->use(b);
    this->put_setting(b, "marker", "B's");
    auto theirs = cs::build_sync_snapshot(*b.state->db);
    ASSERT_TRUE(theirs) << theirs.error().display();
    cs::place_in_fresh_folder(*theirs);
    const std::string folder = *theirs->manifest.artifactFolder;
    relay.before(manifest_read_after_a_put("empty-overtaken"), [&] {
        B::put_raw("quvix-sync", "empty-overtaken", folder + "/db.sql", theirs->db_sql);
        B::put_raw("quvix-sync", "empty-overtaken", folder + "/skills.zip", theirs->skills_zip);
        B::put_raw("quvix-sync", "empty-overtaken", folder + "/manifest.json", theirs->manifest_json);
        B::put_raw("quvix-sync", "empty-overtaken", "manifest.json", theirs->manifest_json);
    });
    this->put_setting(a, "marker", "A's");
    const std::string refused = this->sync_fail(a, "upload");
    EXPECT_NE(refused.find("Device B"), std::string::npos) << refused;
    EXPECT_EQ(relay.passed(B::is_publishing_step), 0);
    EXPECT_EQ(B::get_raw("empty-overtaken", "manifest.json"), theirs->manifest_json);
    EXPECT_EQ(this->server_folders("empty-overtaken"), std::set<std::string>{folder});

    this->save(b, B::settings_json("empty-overtaken"));
    this->put_setting(b, "marker", "changed since");
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "B's");
}

// A manual upload right after a download that changed nothing: the remote holds this device's
// data already, so nothing is published and the answer says so. The remote keeps the other
// device's manifest, and that device's next automatic upload goes through over it.
TYPED_TEST(CloudSync, AManualUploadOfWhatTheRemoteHoldsPublishesNothing) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    Json settings = B::settings_json("echo-by-hand");
    settings["autoSync"] = true;
    this->save(a, settings);
    this->save(b, settings);
    this->put_setting(a, "marker", "A's");
    this->sync_ok(a, "upload");
    this->sync_ok(b, "download");
    const auto manifest = B::get_raw("echo-by-hand", "manifest.json");
    ASSERT_TRUE(manifest);

    EXPECT_EQ(this->sync_ok(b, "upload"), (Json{{"status", "uploaded"}, {"unchanged", true}}));
    EXPECT_EQ(B::get_raw("echo-by-hand", "manifest.json"), manifest);
    this->use(b);
    EXPECT_FALSE(this->status().last_error);

    this->put_setting(a, "marker", "A's second");
    this->use(a);
    B::auto_upload(*a.state->db, *a.app);
    ASSERT_FALSE(a.events.records().empty());
    EXPECT_EQ(a.events.records().back().payload["status"], "success") << a.events.records().back().payload;
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "A's second");
    // A change of its own is published as ever.
    this->put_setting(b, "marker", "B's");
    EXPECT_EQ(this->sync_ok(b, "upload"), (Json{{"status", "uploaded"}}));
}

// A restore or an import while an upload is on the wire (its snapshot read, its publishing step
// held): the upload publishes the state it read, this device's remote info says the replaced
// state is not on the remote yet, the automatic upload that follows carries it, and a second
// device downloads it. Nothing of the restore or the import is lost.
TYPED_TEST(CloudSync, ARestoreOrAnImportDuringAnUploadIsCarriedByTheNextOne) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    test::CuttingRelay relay(B::server.port);
    Json settings = B::settings_json("replaced-meanwhile", relay.port());
    settings["autoSync"] = true;
    this->save(a, settings);
    this->save(b, B::settings_json("replaced-meanwhile"));
    this->put_setting(a, "marker", "the restored state");
    const std::string backup = this->ok(a, "create_db_backup").template get<std::string>();
    this->put_setting(a, "marker", "the imported state");
    const std::string exported = (a.home.path() / "exported.sql").string();
    this->ok(a, "export_config_to_file", {{"filePath", exported}});
    auto remote_holds = [&](const std::string& marker) {
        const auto db_sql = B::get_raw("replaced-meanwhile", "db.sql");
        return db_sql && db_sql->find(marker) != std::string::npos;
    };
    struct Case {
        const char* command;
        Json args;
        std::string marker;
    };
    int round = 0;
    for (const Case& c : {Case{"restore_db_backup", {{"filename", backup}}, "the restored state"},
                          Case{"import_config_from_file", {{"filePath", exported}}, "the imported state"}}) {
        SCOPED_TRACE(c.command);
        const std::string uploaded = "uploaded while replaced " + std::to_string(++round);
        this->put_setting(a, "marker", uploaded);
        relay.before(B::is_publishing_start, [&] { this->ok(a, c.command, c.args); });
        this->sync_ok(a, "upload");
        EXPECT_EQ(this->setting(a, "marker"), c.marker);
        EXPECT_TRUE(remote_holds(uploaded));
        Json info = this->sync_ok(a, "fetch_remote_info");
        EXPECT_EQ(info["seenByThisDevice"], true);
        EXPECT_EQ(info["localChanges"], true);

        this->use(a);
        B::auto_upload(*a.state->db, *a.app);
        EXPECT_EQ(a.events.records().back().payload["status"], "success") << a.events.records().back().payload;
        EXPECT_TRUE(remote_holds(c.marker));
        this->sync_ok(b, "download");
        EXPECT_EQ(this->setting(b, "marker"), c.marker);
    }
}

// A reader of the layout without snapshot folders (an older version on the user's other
// machine) finds a whole snapshot beside the manifest, or, reading across an update, a digest
// that does not match; this version still reads the snapshot's own folder.
TYPED_TEST(CloudSync, AnOlderReaderFindsTheArtifactsBesideTheManifest) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    const Json settings = B::settings_json("beside");
    this->save(a, settings);
    this->save(b, settings);
    this->put_setting(a, "marker", "first");
    this->sync_ok(a, "upload");
    auto whole = this->read_as_older_version("beside");
    EXPECT_TRUE(whole) << whole.error().display();

    const auto first_manifest = B::get_raw("beside", "manifest.json");
    ASSERT_TRUE(first_manifest);
    this->put_setting(a, "marker", "second");
    this->sync_ok(a, "upload");
    auto mixed = this->read_as_older_version("beside", first_manifest);
    ASSERT_FALSE(mixed);
    EXPECT_NE(mixed.error().display().find("db.sql"), std::string::npos) << mixed.error().display();
    whole = this->read_as_older_version("beside");
    EXPECT_TRUE(whole) << whole.error().display();

    B::put_raw("quvix-sync", "beside", "db.sql", "not the snapshot");
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "second");

    // An older version uploads its snapshot beside its manifest; this one, confirmed over it,
    // leaves the copies of its own there.
    this->use(b);
    this->put_setting(b, "marker", "older version");
    auto older = cs::build_sync_snapshot(*b.state->db);
    ASSERT_TRUE(older) << older.error().display();
    B::put_raw("quvix-sync", "beside", "db.sql", older->db_sql);
    B::put_raw("quvix-sync", "beside", "skills.zip", older->skills_zip);
    B::put_raw("quvix-sync", "beside", "manifest.json", older->manifest_json);
    this->sync_ok(a, "download");
    EXPECT_EQ(this->setting(a, "marker"), "older version");
    this->put_setting(a, "marker", "over the older version");
    this->sync_ok(a, "upload");
    whole = this->read_as_older_version("beside");
    EXPECT_TRUE(whole) << whole.error().display();
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "over the older version");
}

// What a download brings in is news to the other backend: its worker is told of it, while the
// downloading backend's own hears nothing of the rows it just wrote.
TYPED_TEST(CloudSync, ADownloadReachesTheOtherBackendsAutomaticUploadAndNotItsOwn) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    const Json settings = B::settings_json("both-backends");
    this->save(a, settings);
    this->put_setting(a, "marker", "from A");
    this->sync_ok(a, "upload");
    this->save(b, settings);

    CloudNoticeSinks sinks;
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "from A");
    std::lock_guard lock(sinks.mutex);
    const auto& other = B::other(sinks);
    EXPECT_NE(std::ranges::find(other, "settings"), other.end()) << other.size();
    EXPECT_TRUE(B::own(sinks).empty()) << B::own(sinks).front();
}

TYPED_TEST(CloudSync, AFreshDeviceWithAutoSyncNeverUploadsOverAnExistingRemote) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    const Json settings = B::settings_json("auto");
    this->save(a, settings);
    this->sync_ok(a, "upload");
    const Json before = this->sync_ok(a, "fetch_remote_info");

    Json automatic = settings;
    automatic["autoSync"] = true;
    this->save(b, automatic);
    this->put_setting(b, "marker", "B's change");
    this->use(b);
    B::auto_upload(*b.state->db, *b.app);

    auto status = this->status();
    EXPECT_EQ(status.last_error_source, "auto");
    ASSERT_TRUE(status.last_error);
    EXPECT_NE(status.last_error->find("Device A"), std::string::npos) << *status.last_error;
    // Kept apart from the text, for the page to say in its own language.
    EXPECT_EQ(status.last_conflict_device, "Device A");
    EXPECT_EQ(status.last_conflict_created_at, before["createdAt"].template get<std::string>());
    auto events = b.events.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, B::kStatusEvent);
    EXPECT_EQ(events[0].payload["source"], "auto");
    EXPECT_EQ(events[0].payload["status"], "error");
    EXPECT_TRUE(to_json_compact(events[0].payload).starts_with(R"({"source":"auto","status":"error","error":")"))
        << events[0].payload;
    EXPECT_EQ(this->sync_ok(b, "fetch_remote_info")["snapshotId"], before["snapshotId"]);

    // After the download its automatic uploads go through.
    this->sync_ok(b, "download");
    this->put_setting(b, "marker", "B after download");
    this->use(b);
    B::auto_upload(*b.state->db, *b.app);
    EXPECT_EQ(to_json_compact(b.events.records().back().payload), R"({"source":"auto","status":"success"})");
    // The success replaces the failure recorded before it, and both hashes name one snapshot.
    const auto synced = this->status();
    EXPECT_FALSE(synced.last_error);
    EXPECT_FALSE(synced.last_error_source);
    ASSERT_TRUE(synced.last_local_manifest_hash);
    EXPECT_EQ(synced.last_local_manifest_hash, synced.last_remote_manifest_hash);
    EXPECT_FALSE(this->status().last_conflict_device);
    EXPECT_EQ(this->sync_ok(a, "fetch_remote_info")["deviceName"], "Device B");
}

// A reply that breaks off after its head is a failure to read it, not to reach the server; the
// local state is left as it was.
TYPED_TEST(CloudSync, ADownloadWhoseReplyBreaksOffIsAReadFailure) {
    using B = TypeParam;
    auto& a = this->m_a;
    test::CuttingRelay relay(B::server.port);
    this->save(a, B::settings_json("cut-reply", relay.port()));
    this->put_setting(a, "marker", "uploaded");
    this->sync_ok(a, "upload");
    this->put_setting(a, "marker", "local");
    relay.arm(
        [](const std::string& head) {
            return head.starts_with("GET ") && test::CuttingRelay::target_of(head).ends_with("/db.sql");
        },
        test::CuttingRelay::Fault::CutAnswer);
    const std::string error = this->sync_fail(a, "download");
    EXPECT_NE(error.find("响应失败"), std::string::npos) << error;
    EXPECT_NE(error.find("Failed to read"), std::string::npos) << error;
    EXPECT_EQ(this->setting(a, "marker"), "local");
}

// The page may be gone when an automatic upload ends: its status event then goes nowhere, and
// the upload and the status it recorded stand.
TYPED_TEST(CloudSync, AnAutomaticUploadOutlivesAStatusEventThatCannotBeSent) {
    using B = TypeParam;
    auto& a = this->m_a;
    Json automatic = B::settings_json("gone-page");
    automatic["autoSync"] = true;
    this->save(a, automatic);
    this->put_setting(a, "marker", "A's change");
    struct GoneSink : app::EventSink {
        void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
        void emit_to(std::string_view, std::string_view, const Json&) override {
            throw std::runtime_error("window gone");
        }
    } gone;
    app::Application app(gone, 1, 1);
    app.manage(a.state);
    this->use(a);
    EXPECT_NO_THROW(B::auto_upload(*a.state->db, app));
    EXPECT_TRUE(this->status().last_sync_at);
    EXPECT_FALSE(this->status().last_error) << *this->status().last_error;
}

// A download takes what this device wrote into Claude Code since its upload out of the
// file again, and leaves the user's own server.
TYPED_TEST(CloudSync, ADownloadTakesServersAddedSinceOutOfClaudeCode) {
    using B = TypeParam;
    auto& a = this->m_a;
    this->save(a, B::settings_json("mcp-follow"));
    const fs::path claude_json = a.home.path() / ".claude.json";
    test::write_text(claude_json, R"({"mcpServers": {"mine": {"command": "own"}}})");
    auto server = [](const std::string& id) {
        return Json{{"server",
                     {{"id", id},
                      {"name", id},
                      {"server", {{"type", "stdio"}, {"command", "run-" + id}}},
                      {"apps", {{"claude", true}}}}}};
    };
    this->ok(a, "upsert_mcp_server", server("before"));
    this->sync_ok(a, "upload");
    this->ok(a, "upsert_mcp_server", server("after"));
    ASSERT_TRUE(parse_json(test::read_text(claude_json))->at("mcpServers").contains("after"));

    this->sync_ok(a, "download");
    std::vector<std::string> listed;
    const Json stored = this->ok(a, "get_mcp_servers");
    for (const auto& [id, s] : stored.items()) listed.push_back(id);
    EXPECT_EQ(listed, std::vector<std::string>{"before"});
    std::vector<std::string> in_file;
    const Json file = *parse_json(test::read_text(claude_json));
    for (const auto& [id, s] : file["mcpServers"].items()) in_file.push_back(id);
    std::sort(in_file.begin(), in_file.end());
    EXPECT_EQ(in_file, (std::vector<std::string>{"before", "mine"}));
}

// A client file that cannot be written again after the download is told as a warning: the
// download itself succeeded, and the status says so.
TYPED_TEST(CloudSync, AFailedReapplicationAfterADownloadIsAWarningAndTheDownloadCounts) {
    using B = TypeParam;
    auto& a = this->m_a;
    this->save(a, B::settings_json("reapply-warning"));
    this->ok(a, "upsert_prompt",
             {{"app", "claude"},
              {"id", "p1"},
              {"prompt", {{"id", "p1"}, {"name", "p1"}, {"content", "hello"}, {"enabled", false}, {"createdAt", 1}}}});
    this->ok(a, "enable_prompt", {{"app", "claude"}, {"id", "p1"}});
    this->sync_ok(a, "upload");
    this->put_setting(a, "marker", "local");
    // The client's prompt file can no longer be written: a folder stands in its place.
    auto prompt_file = services::prompt::get_prompt_file_path(AppType::Claude);
    ASSERT_TRUE(prompt_file);
    fs::remove(*prompt_file);
    fs::create_directories(*prompt_file);

    const Json downloaded = this->sync_ok(a, "download");
    EXPECT_EQ(downloaded["status"], "downloaded");
    ASSERT_TRUE(downloaded.contains("warning")) << downloaded;
    const std::string warning = downloaded["warning"].get<std::string>();
    EXPECT_NE(warning.find("prompts: "), std::string::npos) << warning;
    EXPECT_NE(warning.find("(Post-operation synchronization failed: "), std::string::npos) << warning;
    EXPECT_EQ(this->setting(a, "marker"), std::nullopt);
    const auto status = this->status();
    EXPECT_TRUE(status.last_sync_at);
    EXPECT_FALSE(status.last_error) << *status.last_error;
    EXPECT_TRUE(status.last_remote_manifest_hash);
}

// Every file below `root` that holds one of `needles`, with the needle it holds.
std::vector<std::string> files_holding(const fs::path& root, const std::vector<std::string>& needles) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string bytes = test::read_text(it->path());
        for (const auto& needle : needles)
            if (bytes.find(needle) != std::string::npos) found.push_back(it->path().string() + ": " + needle);
    }
    return found;
}

// A sign-in is its device's: a card's tokens never reach the remote, and a download keeps this
// device's own for the cards it has, brings none of the other device's into its database or
// its safety copy, and still brings the API keys.
TYPED_TEST(CloudSync, SignInTokensStayOnTheirDeviceWhileApiKeysTravel) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    // The Codex card taken over from a signed-in `auth.json`, as the first start makes it.
    auto codex_login = [](const std::string& who) {
        const Json auth = {{"OPENAI_API_KEY", nullptr},
                           {"auth_mode", "chatgpt"},
                           {"last_refresh", who + "-refreshed-at"},
                           {"tokens",
                            {{"id_token", who + "-id-token"},
                             {"access_token", who + "-access-token"},
                             {"refresh_token", who + "-refresh-token"},
                             {"account_id", who + "-account"}}}};
        return Json{{"auth", auth}, {"config", "model = \"gpt-5\"\n"}, {"userFiles", {{"auth.json", auth.dump(2)}}}};
    };
    auto put_card = [](CloudDevice& d, const std::string& app, const std::string& id, Json settings) {
        database::dao::Provider card;
        card.id = id;
        card.name = id;
        card.settingsConfig = std::move(settings);
        ASSERT_TRUE(database::dao::upsert_provider_row(*d.state->db, app, card, database::dao::ReplaceEndpoints::No));
    };
    auto card = [](CloudDevice& d, const std::string& app, const std::string& id) {
        auto found = database::dao::query_provider_by_id(*d.state->db, id, app);
        EXPECT_TRUE(found && *found) << app << "/" << id;
        return found && *found ? (*found)->settingsConfig : Json();
    };
    put_card(a, "codex", "default", codex_login("A"));
    put_card(a, "claude", "subscription",
             {{"env", {{"CLAUDE_CODE_OAUTH_TOKEN", "A-claude-oauth"}, {"ANTHROPIC_MODEL", "opus"}}}});
    put_card(a, "codex", "keyed", {{"auth", {{"OPENAI_API_KEY", "sk-A-api-key"}}}, {"config", ""}});
    put_card(b, "codex", "default", codex_login("B"));
    const Json b_own = card(b, "codex", "default");
    const std::vector<std::string> a_sign_in = {"A-id-token", "A-access-token", "A-refresh-token",
                                                "A-account",  "A-refreshed-at", "A-claude-oauth"};

    const Json settings = B::settings_json("sign-ins");
    this->save(a, settings);
    this->sync_ok(a, "upload");
    const auto db_sql = B::get_raw("sign-ins", "db.sql");
    ASSERT_TRUE(db_sql);
    EXPECT_NE(db_sql->find("sk-A-api-key"), std::string::npos);
    EXPECT_NE(db_sql->find("opus"), std::string::npos);
    EXPECT_EQ(files_holding(B::server.dir->path(), a_sign_in), std::vector<std::string>{});

    this->save(b, settings);
    this->sync_ok(b, "download");
    EXPECT_EQ(card(b, "codex", "default"), b_own);
    EXPECT_EQ(card(b, "claude", "subscription"), (Json{{"env", {{"ANTHROPIC_MODEL", "opus"}}}}));
    EXPECT_EQ(card(b, "codex", "keyed")["auth"]["OPENAI_API_KEY"], "sk-A-api-key");
    // The database, its safety copy and every other file of B's data folder.
    EXPECT_EQ(files_holding(b.home.path() / ".quvix", a_sign_in), std::vector<std::string>{});
    EXPECT_EQ(this->ok(b, "get_providers", {{"app", "codex"}})["default"]["settingsConfig"], b_own);
}

// A download or a restore that leaves a client of this device on another provider (the one it
// used is not in the new data) says which client now uses which provider; one that changes
// nothing says nothing.
TYPED_TEST(CloudSync, ADownloadOrRestoreThatMovesAClientNamesItsNewProvider) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    auto claude_card = [](const std::string& id, const std::string& name) {
        return Json{{"app", "claude"},
                    {"provider",
                     {{"id", id},
                      {"name", name},
                      {"settingsConfig", {{"env", {{"ANTHROPIC_BASE_URL", "https://" + id + ".example"}}}}}}}};
    };
    for (CloudDevice* d : {&a, &b}) test::write_text(d->home.path() / ".claude" / "settings.json", "{}");
    const Json settings = B::settings_json("switched");
    this->save(a, settings);
    this->ok(a, "add_provider", claude_card("shared", "Shared relay"));
    this->ok(a, "switch_provider", {{"app", "claude"}, {"id", "shared"}});
    this->sync_ok(a, "upload");

    this->save(b, settings);
    auto moved_to_shared = [](const Json& previous_id, const Json& previous_name) {
        return Json::array({Json{{"app", "claude"},
                                 {"providerId", "shared"},
                                 {"providerName", "Shared relay"},
                                 {"previousProviderId", previous_id},
                                 {"previousProviderName", previous_name}}});
    };
    EXPECT_EQ(this->sync_ok(b, "download")["currentProviderChanges"], moved_to_shared(nullptr, nullptr));
    const std::string before_mine = this->ok(b, "create_db_backup").template get<std::string>();
    this->ok(b, "add_provider", claude_card("mine", "My own key"));
    this->ok(b, "switch_provider", {{"app", "claude"}, {"id", "mine"}});

    const Json restored = this->ok(b, "restore_db_backup", {{"filename", before_mine}});
    ASSERT_TRUE(restored.is_object()) << restored;
    EXPECT_EQ(restored["currentProviderChanges"], moved_to_shared("mine", "My own key"));
    EXPECT_NE(test::read_text(b.home.path() / ".claude" / "settings.json").find("shared.example"), std::string::npos);

    // The provider B uses is one A never had: after the download B's Claude Code is on A's.
    this->ok(b, "add_provider", claude_card("mine", "My own key"));
    this->ok(b, "switch_provider", {{"app", "claude"}, {"id", "mine"}});
    this->sync_ok(a, "upload");
    EXPECT_EQ(this->sync_ok(b, "download")["currentProviderChanges"], moved_to_shared("mine", "My own key"));
    EXPECT_NE(test::read_text(b.home.path() / ".claude" / "settings.json").find("shared.example"), std::string::npos);
    // Nothing moved: nothing said.
    this->sync_ok(a, "upload");
    EXPECT_FALSE(this->sync_ok(b, "download").contains("currentProviderChanges"));
}

// A download brings the other device's current marks, here two at once, while this device
// keeps using its own provider: that one is then the only one marked, the page shows it, it
// cannot be deleted, and the providers only the downloaded marks named can.
TYPED_TEST(CloudSync, AfterADownloadTheProviderInUseIsTheOnlyCurrentOne) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    auto claude_card = [](const std::string& id) {
        return Json{{"app", "claude"},
                    {"provider",
                     {{"id", id},
                      {"name", id},
                      {"settingsConfig", {{"env", {{"ANTHROPIC_BASE_URL", "https://" + id + ".example"}}}}}}}};
    };
    for (CloudDevice* d : {&a, &b}) test::write_text(d->home.path() / ".claude" / "settings.json", "{}");
    const Json settings = B::settings_json("current-marks");
    this->save(a, settings);
    for (const char* id : {"mine", "theirs", "extra"}) this->ok(a, "add_provider", claude_card(id));
    this->ok(a, "switch_provider", {{"app", "claude"}, {"id", "theirs"}});
    {
        // A second mark, as a database written by another program may hold.
        auto lock = a.state->db->lock();
        ASSERT_TRUE(lock->conn().execute("UPDATE providers SET is_current = 1 WHERE app_type = 'claude' AND id = ?1",
                                         std::string("extra")));
    }
    this->sync_ok(a, "upload");

    this->save(b, settings);
    this->ok(b, "add_provider", claude_card("mine"));
    this->ok(b, "switch_provider", {{"app", "claude"}, {"id", "mine"}});
    const Json downloaded = this->sync_ok(b, "download");
    EXPECT_FALSE(downloaded.contains("currentProviderChanges")) << downloaded;
    EXPECT_EQ(this->ok(b, "get_current_provider", {{"app", "claude"}}), "mine");
    auto marked = database::dao::query_current_provider_ids(*b.state->db, "claude");
    ASSERT_TRUE(marked) << marked.error().display();
    EXPECT_EQ(*marked, std::vector<std::string>{"mine"});

    // A mark moved later by another program's write does not make its provider current.
    {
        auto lock = b.state->db->lock();
        ASSERT_TRUE(lock->conn().execute("UPDATE providers SET is_current = (id = ?1) WHERE app_type = 'claude'",
                                         std::string("theirs")));
    }
    EXPECT_EQ(this->ok(b, "get_current_provider", {{"app", "claude"}}), "mine");
    EXPECT_EQ(this->fail(b, "delete_provider", {{"app", "claude"}, {"id", "mine"}}), "无法删除当前正在使用的供应商");
    this->ok(b, "delete_provider", {{"app", "claude"}, {"id", "theirs"}});
    this->ok(b, "delete_provider", {{"app", "claude"}, {"id", "extra"}});
    std::vector<std::string> left;
    const Json listed = this->ok(b, "get_providers", {{"app", "claude"}});
    for (const auto& [id, p] : listed.items()) left.push_back(id);
    EXPECT_EQ(left, std::vector<std::string>{"mine"});
    EXPECT_NE(test::read_text(b.home.path() / ".claude" / "settings.json").find("mine.example"), std::string::npos);
}

// A restore and an SQL import are the user's changes like any other: both automatic uploads
// hear of them once they are done, and the state they brought reaches the remote.
TYPED_TEST(CloudSync, ARestoreOrAnImportReachesTheRemoteThroughTheAutomaticUpload) {
    using B = TypeParam;
    auto& a = this->m_a;
    Json automatic = B::settings_json("replaced");
    automatic["autoSync"] = true;
    this->save(a, automatic);
    this->put_setting(a, "marker", "the restored state");
    const std::string backup = this->ok(a, "create_db_backup").template get<std::string>();
    this->put_setting(a, "marker", "the imported state");
    const std::string exported = (a.home.path() / "exported.sql").string();
    this->ok(a, "export_config_to_file", {{"filePath", exported}});
    this->put_setting(a, "marker", "the uploaded state");
    this->sync_ok(a, "upload");

    auto remote_holds = [&](const std::string& marker) {
        const auto db_sql = B::get_raw("replaced", "db.sql");
        return db_sql && db_sql->find(marker) != std::string::npos;
    };
    struct Case {
        const char* command;
        Json args;
        std::string marker;
    };
    for (const Case& c : {Case{"restore_db_backup", {{"filename", backup}}, "the restored state"},
                          Case{"import_config_from_file", {{"filePath", exported}}, "the imported state"}}) {
        SCOPED_TRACE(c.command);
        CloudNoticeSinks sinks;
        this->ok(a, c.command, c.args);
        EXPECT_EQ(this->setting(a, "marker"), c.marker);
        {
            std::lock_guard lock(sinks.mutex);
            ASSERT_NE(std::ranges::find(B::own(sinks), "settings"), B::own(sinks).end());
            EXPECT_NE(std::ranges::find(B::other(sinks), "settings"), B::other(sinks).end());
        }
        EXPECT_FALSE(remote_holds(c.marker));
        this->use(a);
        B::auto_upload(*a.state->db, *a.app);
        EXPECT_TRUE(remote_holds(c.marker));
        EXPECT_EQ(a.events.records().back().payload["status"], "success") << a.events.records().back().payload.dump();
    }
}

// Two devices with automatic sync on one remote. B's start-up writes have opened its batch
// when it downloads A's snapshot at once: the download adds nothing to the batch, and once the
// batch closes B hands nothing back, since what those writes did is replaced. Were A's snapshot
// published again under B's name, A's next automatic upload would be refused.
TYPED_TEST(CloudSync, ADownloadIsNeverEchoedBackByTheAutomaticUpload) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    Json automatic = B::settings_json("echo");
    automatic["autoSync"] = true;
    this->save(a, automatic);
    this->put_setting(a, "marker", "from A");
    this->sync_ok(a, "upload");
    const Json published = this->sync_ok(a, "fetch_remote_info");

    CloudNoticeSinks sinks;
    auto noticed = [&] {
        std::lock_guard lock(sinks.mutex);
        return B::own(sinks).size();
    };
    this->put_setting(b, "marker", "B at start-up");
    this->save(b, automatic);
    const std::size_t opened = noticed();
    ASSERT_GT(opened, 0u);
    this->sync_ok(b, "download");
    EXPECT_EQ(noticed(), opened);
    EXPECT_EQ(this->setting(b, "marker"), "from A");
    // What the page reads once the download has answered.
    for (const char* app : {"claude", "codex", "gemini", "opencode"}) {
        this->ok(b, "get_providers", {{"app", app}});
        this->ok(b, "get_current_provider", {{"app", app}});
    }
    // B's batch closes.
    this->use(b);
    B::auto_upload(*b.state->db, *b.app);
    for (const auto& e : b.events.records()) EXPECT_NE(e.event, B::kStatusEvent) << e.payload.dump();
    const Json remote = this->sync_ok(b, "fetch_remote_info");
    EXPECT_EQ(remote["deviceName"], "Device A");
    EXPECT_EQ(remote["manifestHash"], published["manifestHash"]);

    this->put_setting(a, "marker", "A's next change");
    this->use(a);
    B::auto_upload(*a.state->db, *a.app);
    ASSERT_FALSE(a.events.records().empty());
    EXPECT_EQ(a.events.records().back().payload["status"], "success") << a.events.records().back().payload.dump();
    this->sync_ok(b, "download");
    EXPECT_EQ(this->setting(b, "marker"), "A's next change");
}

// A snapshot whose db.sql would break the receiver's own tables or rows, or run for ever, is
// refused by the download: the receiver keeps its data and its tables keep working.
TYPED_TEST(CloudSync, ASnapshotThatBreaksOrStallsTheReceiverIsRefused) {
    using B = TypeParam;
    auto& a = this->m_a;
    auto& b = this->m_b;
    const Json settings = B::settings_json("hostile");
    this->save(a, settings);
    this->save(b, settings);
    this->put_setting(b, "marker", "B's own");
    auto b_still_works = [&](const std::string& what) {
        EXPECT_EQ(this->setting(b, "marker"), "B's own") << what;
        auto servers = database::dao::query_all_mcp_servers(*b.state->db);
        EXPECT_TRUE(servers) << what << ": " << (servers ? "" : servers.error().display());
        auto providers = database::dao::query_providers_of_app(*b.state->db, "claude");
        EXPECT_TRUE(providers) << what << ": " << (providers ? "" : providers.error().display());
    };
    auto on_a = [&](const std::string& sql) {
        auto lock = a.state->db->lock();
        ASSERT_TRUE(lock->conn().exec(sql));
    };

    // Device A's own database was broken; its upload carries the broken table along.
    on_a("DROP TABLE mcp_servers; CREATE TABLE mcp_servers(id TEXT PRIMARY KEY CHECK(0), name TEXT, "
         "server_config TEXT);");
    this->sync_ok(a, "upload");
    std::string refused = this->sync_fail(b, "download");
    EXPECT_NE(refused.find("table mcp_servers does not have the columns of this version"), std::string::npos)
        << refused;
    b_still_works("other columns");

    {
        auto lock = a.state->db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TABLE mcp_servers;"));
        ASSERT_TRUE(database::create_tables(lock->conn()));
        ASSERT_TRUE(database::run_schema_migrations(lock->conn()));
    }
    on_a("INSERT INTO providers (id, app_type, name, settings_config, created_at) VALUES ('p', 'claude', 'P', '{}', "
         "'2024-01-01 10:00:00');");
    this->sync_ok(a, "upload");
    refused = this->sync_fail(b, "download");
    EXPECT_NE(refused.find("the rows of table providers cannot be read by this version"), std::string::npos) << refused;
    b_still_works("text for a number");

    // A db.sql no export writes, put on the server with a manifest that matches it.
    on_a("DELETE FROM providers;");
    this->use(a);
    auto snap = cs::build_sync_snapshot(*a.state->db);
    ASSERT_TRUE(snap) << snap.error().display();
    auto put_with = [&](const std::string& root, const std::string& statement) {
        std::string db_sql = snap->db_sql;
        db_sql.erase(db_sql.find(database::kDumpDigestPrefix),
                     db_sql.find('\n', db_sql.find(database::kDumpDigestPrefix)) + 1 -
                         db_sql.find(database::kDumpDigestPrefix));
        db_sql.insert(db_sql.find(database::kDumpClosing), statement + "\n");
        auto manifest = snap->manifest;
        manifest.artifacts[std::string(cs::kDbArtifact)] = {cs::sha256_hex(db_sql), db_sql.size()};
        manifest.snapshotId = cs::snapshot_id_of(manifest.artifacts);
        B::put_raw(root, "stall", "db.sql", db_sql);
        B::put_raw(root, "stall", "skills.zip", snap->skills_zip);
        B::put_raw(root, "stall", "manifest.json", cs::write_manifest_json(manifest));
        Json stalled = B::settings_json("stall");
        stalled["remoteRoot"] = root;
        this->save(b, stalled);
    };
    put_with("endless", "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c;");
    refused = this->sync_fail(b, "download");
    EXPECT_NE(refused.find("not authorized"), std::string::npos) << refused;
    b_still_works("endless query");

    // A db.sql of 28 KB that would grow to gigabytes.
    put_with("zeroblob", "INSERT INTO settings VALUES('big0', zeroblob(500000000));");
    refused = this->sync_fail(b, "download");
    EXPECT_NE(refused.find("not authorized to use function: zeroblob"), std::string::npos) << refused;
    b_still_works("zeroblob");

    std::string joins = "INSERT INTO settings SELECT 'k', 1 FROM (WITH n(x) AS (VALUES (0)";
    for (int i = 1; i < 1000; ++i) joins += ",(" + std::to_string(i) + ")";
    joins += ") SELECT a.x FROM n a, n b, n c, n d, n e, n f, n g, n h, n i, n j WHERE a.x + b.x + c.x + d.x + e.x + "
             "f.x + g.x + h.x + i.x + j.x < 0);";
    put_with("joins", joins);
    database::set_sql_import_time_budget({std::chrono::milliseconds(100), std::chrono::milliseconds(0)});
    refused = this->sync_fail(b, "download");
    database::set_sql_import_time_budget({});
    EXPECT_NE(refused.find("the time allowed for a file of this size"), std::string::npos) << refused;
    b_still_works("endless joins");
}

// What only WebDAV has: the layout of older programs, and an address that is a URL.
class WebDavSync : public CloudSync<WebDavBackend> {};

TEST_F(WebDavSync, ALegacyLayoutSnapshotIsDescribedAndDownloaded) {
    // An older program's snapshot: no db-v6 folder and no dbCompatVersion, put on the server
    // as that program would.
    put_setting(m_a, "marker", "legacy data");
    use(m_a);
    auto snap = cs::build_sync_snapshot(*m_a.state->db);
    ASSERT_TRUE(snap) << snap.error().display();
    auto manifest = snap->manifest;
    manifest.dbCompatVersion.reset();
    for (const char* dir : {"legacy-root/", "legacy-root/v2/", "legacy-root/v2/legacy/"})
        WebDavBackend::send("MKCOL", dir, std::nullopt);
    WebDavBackend::send("PUT", "legacy-root/v2/legacy/db.sql", snap->db_sql);
    WebDavBackend::send("PUT", "legacy-root/v2/legacy/skills.zip", snap->skills_zip);
    WebDavBackend::send("PUT", "legacy-root/v2/legacy/manifest.json", cs::write_manifest_json(manifest));

    Json legacy = WebDavBackend::settings_json("legacy");
    legacy["remoteRoot"] = "legacy-root";
    save(m_b, legacy);
    Json info = sync_ok(m_b, "fetch_remote_info");
    EXPECT_EQ(info["layout"], "legacy");
    EXPECT_EQ(info["dbCompatVersion"], 5);
    EXPECT_EQ(info["compatible"], true);
    EXPECT_EQ(info["remotePath"], "/legacy-root/v2/legacy");
    Json downloaded = sync_ok(m_b, "download");
    EXPECT_EQ(downloaded["sourceLayout"], "legacy");
    EXPECT_EQ(downloaded["sourcePath"], "/legacy-root/v2/legacy");
    EXPECT_EQ(setting(m_b, "marker"), "legacy data");
}

TEST_F(WebDavSync, BadSettingsAreRefusedAndNothingIsSaved) {
    EXPECT_NE(fail(m_a, "webdav_sync_upload").find("WebDAV sync is not configured."), std::string::npos);
    Json ftp = WebDavBackend::settings_json("bad");
    ftp["baseUrl"] = "ftp://127.0.0.1/";
    EXPECT_NE(fail(m_a, "webdav_sync_save_settings", {{"settings", ftp}}).find("WebDAV URL must use http or https."),
              std::string::npos);
    Json empty = WebDavBackend::settings_json("bad");
    empty["baseUrl"] = "   ";
    EXPECT_NE(fail(m_a, "webdav_sync_save_settings", {{"settings", empty}}).find("WebDAV URL is required."),
              std::string::npos);
    use(m_a);
    EXPECT_FALSE(settings::get_webdav_sync_settings());

    // Wrong password: a status error with the credentials hint, the password never shown.
    Json wrong = WebDavBackend::settings_json("bad");
    wrong["password"] = "not-the-password";
    wrong["baseUrl"] = "http://someone:inline-secret@127.0.0.1:" + std::to_string(WebDavBackend::server.port) + "/";
    const std::string text = fail(m_a, "webdav_test_connection", {{"settings", wrong}});
    EXPECT_NE(text.find("401"), std::string::npos) << text;
    EXPECT_NE(text.find("Please check WebDAV username/password"), std::string::npos) << text;
    EXPECT_EQ(text.find("inline-secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("not-the-password"), std::string::npos) << text;
}

// "http://U:P@host/" typed as the address: the credentials are used as if typed into their
// fields, the password goes to the credential store, and the saved address holds neither.
TEST_F(WebDavSync, CredentialsTypedIntoTheUrlAreTakenOutOfIt) {
    const std::string with_credentials = "http://U:P@127.0.0.1:" + std::to_string(WebDavBackend::server.port) + "/";
    Json typed = WebDavBackend::settings_json("url-credentials");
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
    EXPECT_NE(on_disk.find("\"baseUrl\": \"" + WebDavBackend::base_url() + "\""), std::string::npos) << on_disk;
    EXPECT_NE(on_disk.find("\"password\": \"\""), std::string::npos) << on_disk;
    auto secret = platform::credential_store().get(settings::kSecretService, settings::kWebDavPasswordAccount);
    ASSERT_TRUE(secret && *secret);
    EXPECT_EQ(**secret, "P");
    EXPECT_EQ(ok(m_a, "webdav_sync_upload"), (Json{{"status", "uploaded"}}));
}

} // namespace
} // namespace quvix
