// WebDAV failures against an in-process stub on a loopback port: a redirect is never
// followed (the credentials stay with the configured server), a refused second upload
// leaves the remote manifest alone and is recorded as the manual error, MKCOL 409 and 401
// carry their hints (Jianguoyun's own through an address pin to the stub), a body declared
// over the limit is refused before it is read, and a stalled download (WebDAV's, and S3's from
// the same stub as a custom endpoint) ends at 120 s on the injected stall clock.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "config/paths.h"
#include "core/text/base64.h"
#include "network/loopback_servers.h"
#include "platform/credential_store.h"
#include "services/cloud_sync/auto_sync_workers.h"
#include "services/cloud_sync/s3.h"
#include "services/cloud_sync/snapshot.h"
#include "services/cloud_sync/sync_backend.h"
#include "services/cloud_sync/transfer_seams.h"
#include "services/cloud_sync/transfer_seams_testing.h"
#include "services/cloud_sync/webdav.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace cs = services::cloud_sync;

struct StubReply {
    int status = 200;
    std::string headers; // extra header lines, each ending in \r\n
    std::string body;
    bool declare_only = false; // send the head and close: a body announced but never sent
    bool unsized = false;      // send the body with no Content-Length: it ends where the connection does
    // Announce ten gigabytes and send this many bytes of them as fast as the client takes them,
    // then close: a client without a limit on the answer fails on the cut instead of growing.
    std::uint64_t flood = 0;
    // Stall until the stub is released: before any answer (Head), or after the head and the
    // first half of the body (Body). Or send the body a byte per `tick` (Dribble), the rest at
    // once when released.
    enum class Stall { None, Head, Body, Dribble } stall = Stall::None;
};

// Answers every request with the handler's reply and records what it saw.
class DavStub : public testing::LoopbackListener {
  public:
    using Handler = std::function<StubReply(const std::string& method, const std::string& path)>;
    // Also given the request's body: a stub that keeps what was uploaded.
    using BodyHandler =
        std::function<StubReply(const std::string& method, const std::string& path, const std::string& body)>;
    explicit DavStub(Handler h)
        : m_handler(
              [h = std::move(h)](const std::string& m, const std::string& p, const std::string&) { return h(m, p); }) {
        start();
    }
    explicit DavStub(BodyHandler h) : m_handler(std::move(h)) { start(); }
    ~DavStub() override {
        release();
        stop();
    }
    // Waits until an answer has stalled (its first half, if any, sent).
    bool wait_for_stall() {
        std::unique_lock lock(m_mutex);
        return m_release_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_stalls > 0; });
    }
    // Lets every stalled answer go on (it then closes the connection).
    void release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_release_cv.notify_all();
    }
    // Lets a dribbling answer send one more byte.
    void tick() {
        std::lock_guard lock(m_mutex);
        ++m_ticks;
        m_release_cv.notify_all();
    }
    // Waits until `n` bytes have dribbled out, or the dribbling answer has ended.
    bool wait_for_dribbled(int n) {
        std::unique_lock lock(m_mutex);
        return m_release_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_dribbled >= n || m_dribble_over; });
    }
    // Waits until a dribbling answer has sent its head.
    bool wait_for_dribble_start() {
        std::unique_lock lock(m_mutex);
        return m_release_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_dribble_started; });
    }
    int dribbled() const {
        std::lock_guard lock(m_mutex);
        return m_dribbled;
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    // The head of every request, in order.
    std::vector<std::string> heads() const {
        std::lock_guard lock(m_mutex);
        return m_heads;
    }

  protected:
    void handle(int fd) override {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        const auto sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos) return;
        const std::string method = head.substr(0, sp1), path = head.substr(sp1 + 1, sp2 - sp1 - 1);
        std::size_t length = 0;
        if (auto at = head.find("Content-Length: "); at != std::string::npos) length = std::stoul(head.substr(at + 16));
        std::string body(length, '\0');
        if (length) recv_exact(fd, body.data(), length);
        {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(method + " " + path);
            m_heads.push_back(head);
        }
        const StubReply r = m_handler(method, path, body);
        if (r.stall == StubReply::Stall::Dribble) {
            dribble(fd, r.body);
            return;
        }
        if (r.stall != StubReply::Stall::None) {
            if (r.stall == StubReply::Stall::Body) {
                const std::string half = "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(r.body.size()) +
                                         "\r\n\r\n" + r.body.substr(0, r.body.size() / 2);
                send_all(fd, half.data(), half.size());
            }
            std::unique_lock lock(m_mutex);
            ++m_stalls;
            m_release_cv.notify_all();
            m_release_cv.wait(lock, [&] { return m_released; });
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        if (r.flood) {
            const std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n" + r.headers +
                                     "Content-Length: 10737418240\r\nConnection: close\r\n\r\n";
            const std::string chunk(64 * 1024, 'f');
            bool open = send_all(fd, head.data(), head.size());
            for (std::uint64_t sent = 0; open && sent < r.flood; sent += chunk.size())
                open = send_all(fd, chunk.data(), chunk.size());
            ::shutdown(fd, SHUT_RDWR);
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n" + r.headers + "Connection: close\r\n";
        if (!r.declare_only && !r.unsized) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
        out += "\r\n" + (r.declare_only ? std::string() : r.body);
        send_all(fd, out.data(), out.size());
        ::shutdown(fd, SHUT_RDWR);
    }

  private:
    void dribble(int fd, const std::string& body) {
        const std::string head = "HTTP/1.1 200 X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        bool open = send_all(fd, head.data(), head.size());
        {
            std::lock_guard lock(m_mutex);
            m_dribble_started = true;
            m_release_cv.notify_all();
        }
        for (std::size_t i = 0; open && i < body.size(); ++i) {
            std::unique_lock lock(m_mutex);
            m_release_cv.wait(lock, [&] { return m_ticks > static_cast<int>(i) || m_released; });
            if (m_released) {
                lock.unlock();
                send_all(fd, body.data() + i, body.size() - i);
                break;
            }
            lock.unlock();
            open = send_all(fd, body.data() + i, 1);
            lock.lock();
            if (open) ++m_dribbled;
            m_release_cv.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_dribble_over = true;
        m_release_cv.notify_all();
        ::shutdown(fd, SHUT_RDWR);
    }

    BodyHandler m_handler;
    mutable std::mutex m_mutex;
    std::condition_variable m_release_cv;
    bool m_released = false;
    int m_stalls = 0;
    int m_ticks = 0;
    int m_dribbled = 0;
    bool m_dribble_started = false;
    bool m_dribble_over = false;
    std::vector<std::string> m_seen;
    std::vector<std::string> m_heads;
};

class WebDavStubErrors : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::set_credential_file_folder([] { return config::resolve_app_config_dir(); });
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened);
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
    }
    void TearDown() override { platform::set_credential_file_folder({}); }

    Json settings_for(const DavStub& stub) {
        return Json{{"enabled", true},
                    {"autoSync", false},
                    {"baseUrl", "http://127.0.0.1:" + std::to_string(stub.port()) + "/dav/"},
                    {"username", "U"},
                    {"password", "P"},
                    {"remoteRoot", "quvix-sync"},
                    {"profile", "default"}};
    }
    std::string fail(const std::string& name, Json args = Json::object()) {
        auto [success, out] = test::call_command(m_table, m_app, name, args);
        EXPECT_FALSE(success) << name << " succeeded: " << out;
        return out.is_string() ? out.get<std::string>() : out.dump();
    }
    void save(const DavStub& stub) {
        auto [success, out] =
            test::call_command(m_table, m_app, "webdav_sync_save_settings", {{"settings", settings_for(stub)}});
        ASSERT_TRUE(success) << out;
    }
    // A settings row a download replaces with the remote's: whether anything was applied.
    void put_marker(const std::string& value) {
        auto lock = m_state->db->lock();
        ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('marker', ?1)", value));
    }
    std::string marker() {
        auto lock = m_state->db->lock();
        auto st = lock->conn().prepare("SELECT value FROM settings WHERE key = 'marker'");
        auto row = st->step();
        return row && *row ? st->text_or_empty(0) : std::string();
    }
    // The remote's snapshot, taken while the marker reads "remote", and its manifest without
    // skills.zip (a manifest that lacks an artifact).
    void take_remote_snapshot(std::optional<cs::SyncSnapshot>& snap, std::optional<cs::SyncManifest>& only_db) {
        put_marker("remote");
        auto taken = cs::build_sync_snapshot(*m_state->db);
        ASSERT_TRUE(taken) << taken.error().display();
        auto manifest = cs::parse_manifest_json(taken->manifest_json);
        ASSERT_TRUE(manifest);
        manifest->artifacts.erase("skills.zip");
        snap = std::move(*taken);
        only_db = std::move(*manifest);
    }
    // The stub as this installation's WebDAV server, or as its S3 endpoint.
    void save(const DavStub& stub, bool s3) {
        if (!s3) return save(stub);
        const Json settings{{"enabled", true},
                            {"autoSync", false},
                            {"region", "us-east-1"},
                            {"bucket", "quvix"},
                            {"accessKeyId", "K"},
                            {"secretAccessKey", "S"},
                            {"endpoint", "http://127.0.0.1:" + std::to_string(stub.port())},
                            {"remoteRoot", "quvix-sync"},
                            {"profile", "default"}};
        auto [saved, out] = test::call_command(m_table, m_app, "s3_sync_save_settings", {{"settings", settings}});
        ASSERT_TRUE(saved) << out;
    }

    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    std::shared_ptr<app::AppState> m_state;
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(WebDavStubErrors, ARedirectIsNeverFollowed) {
    DavStub stub([&](const std::string&, const std::string& path) {
        if (path.starts_with("/elsewhere")) return StubReply{200, "", "{}"};
        return StubReply{302, "Location: /elsewhere/manifest.json\r\n", ""};
    });
    save(stub);
    const std::string text = fail("webdav_sync_fetch_remote_info");
    EXPECT_NE(text.find("302"), std::string::npos) << text;
    for (const auto& line : stub.seen()) EXPECT_EQ(line.find("/elsewhere"), std::string::npos) << line;
}

// The download's GET on its own: a body of exactly the limit is taken, a declared length one byte
// over is refused before any body, 404 is "nothing there", a redirect from another host is a
// plain status error without a hint, and an empty user name sends no credentials at all.
TEST_F(WebDavStubErrors, TheGetIsBoundedAndAnswersItsStatusesPlainly) {
    DavStub stub([](const std::string&, const std::string& path) {
        if (path == "/exact") return StubReply{200, "ETag: \"v1\"\r\n", "12345678"};
        if (path == "/over") return StubReply{200, "Content-Length: 9\r\n", "", true};
        if (path == "/cut") return StubReply{200, "Content-Length: 5\r\n", "", true};
        if (path == "/moved") return StubReply{302, "Location: /exact\r\n", ""};
        if (path == "/unsized-exact" || path == "/unsized-over") {
            StubReply r{200, "", path == "/unsized-exact" ? "12345678" : "123456789"};
            r.unsized = true;
            return r;
        }
        return StubReply{404, "", ""};
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(stub.port());
    const auto anonymous = cs::make_webdav_credentials("  ", "P");
    EXPECT_EQ(anonymous, std::nullopt);

    auto exact = cs::webdav_get(base + "/exact", 8, anonymous, std::nullopt);
    ASSERT_TRUE(exact) << exact.error().display();
    ASSERT_TRUE(*exact);
    EXPECT_EQ((*exact)->body, "12345678");
    EXPECT_EQ((*exact)->etag, "\"v1\"");
    EXPECT_EQ(stub.heads().back().find("Authorization"), std::string::npos);

    auto over = cs::webdav_get(base + "/over", 8, anonymous, std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().key(), "webdav.response_too_large");
    // Without a declared length the body is counted as it comes: the byte past the limit ends it.
    auto unsized = cs::webdav_get(base + "/unsized-exact", 8, anonymous, std::nullopt);
    ASSERT_TRUE(unsized && *unsized) << (unsized ? "absent" : unsized.error().display());
    EXPECT_EQ((*unsized)->body, "12345678");
    auto grown = cs::webdav_get(base + "/unsized-over", 8, anonymous, std::nullopt);
    ASSERT_FALSE(grown);
    EXPECT_EQ(grown.error().key(), "webdav.response_too_large");
    // A body that breaks off after its head: the reading failed, in the client's words.
    auto cut = cs::webdav_get(base + "/cut", 8, anonymous, std::nullopt);
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().display().starts_with("读取 WebDAV 响应失败: ")) << cut.error().display();
    EXPECT_NE(cut.error().display().find(" (Failed to read WebDAV response: "), std::string::npos);
    auto missing = cs::webdav_get(base + "/gone", 8, anonymous, std::nullopt);
    ASSERT_TRUE(missing) << missing.error().display();
    EXPECT_FALSE(*missing);
    auto moved = cs::webdav_get(base + "/moved", 8, anonymous, std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().display(),
              "WebDAV GET 失败: 302 Found (" + base + "/moved) (WebDAV GET failed: 302 Found (" + base + "/moved))");

    // The limit is named in whole megabytes.
    const cs::BackendNames names{"WebDAV", "webdav"};
    EXPECT_NE(cs::response_too_large_error(names, "u", 536870912).display().find("(512 MB)"), std::string::npos);
}

// The manifest read: an ETag holding a byte past visible ASCII is no ETag (the manifest still
// comes), and a body that is no manifest is a JSON error naming the file.
TEST_F(WebDavStubErrors, TheManifestReadDropsAnUnprintableETagAndNamesABadBody) {
    const std::string manifest = R"({"format":"quvix-webdav-sync","version":2,"deviceName":"d","createdAt":"t",)"
                                 R"("artifacts":{},"snapshotId":"s"})";
    std::string body = manifest;
    DavStub stub([&](const std::string&, const std::string&) { return StubReply{200, "ETag: \"v\x80\"\r\n", body}; });
    settings::WebDavSyncSettings s;
    s.base_url = "http://127.0.0.1:" + std::to_string(stub.port()) + "/dav/";
    s.remote_root = "quvix-sync";
    s.profile = "default";
    auto read = cs::fetch_webdav_remote_manifest(s, std::nullopt, false);
    ASSERT_TRUE(read && *read) << (read ? "absent" : read.error().display());
    EXPECT_EQ((*read)->bytes, manifest);
    EXPECT_EQ((*read)->etag, std::nullopt);

    body = "{not a manifest";
    auto bad = cs::fetch_webdav_remote_manifest(s, std::nullopt, false);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), AppError::Kind::Json);
    EXPECT_NE(bad.error().display().find("manifest.json"), std::string::npos) << bad.error().display();
}

// A failed request names its kind beside its text, for the page to say in the user's words;
// the text itself stays as it was. A full remote (507 Insufficient Storage) is no server error.
TEST_F(WebDavStubErrors, AFailedRequestNamesItsKind) {
    const struct {
        int status;
        const char* kind;
    } cases[] = {{401, "auth"}, {403, "forbidden"}, {404, "notFound"}, {507, "full"}, {500, "server"}, {418, "status"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        DavStub stub([&](const std::string&, const std::string&) { return StubReply{c.status, "", ""}; });
        auto [success, out] =
            test::call_command(m_table, m_app, "webdav_test_connection", {{"settings", settings_for(stub)}});
        ASSERT_FALSE(success);
        ASSERT_TRUE(out.is_object()) << out;
        EXPECT_EQ(out.value("kind", ""), c.kind);
        EXPECT_NE(out.value("message", "").find(std::to_string(c.status)), std::string::npos) << out;
    }
    // A privileged port nobody listens on: the server is unreachable.
    DavStub any([](const std::string&, const std::string&) { return StubReply{207, "", ""}; });
    Json closed = settings_for(any);
    closed["baseUrl"] = "http://127.0.0.1:1/dav/";
    auto [success, out] = test::call_command(m_table, m_app, "webdav_test_connection", {{"settings", closed}});
    ASSERT_FALSE(success);
    EXPECT_EQ(out.value("kind", ""), "unreachable") << out;
}

TEST_F(WebDavStubErrors, ARefusedSecondUploadLeavesTheManifestAlone) {
    std::atomic<int> puts{0};
    DavStub stub([&](const std::string& method, const std::string&) {
        if (method == "MKCOL") return StubReply{201, "", ""};
        if (method == "GET") return StubReply{404, "", ""};
        if (method == "PUT") return StubReply{++puts == 2 ? 507 : 201, "", ""};
        return StubReply{207, "", ""};
    });
    save(stub);
    const std::string text = fail("webdav_sync_upload");
    EXPECT_NE(text.find("WebDAV PUT failed: 507"), std::string::npos) << text;
    for (const auto& line : stub.seen())
        EXPECT_FALSE(line.starts_with("PUT") && line.ends_with("manifest.json")) << "the manifest goes last: " << line;
    auto status = settings::get_webdav_sync_settings()->status;
    EXPECT_EQ(status.last_error_source, "manual");
    EXPECT_NE(status.last_error->find("507"), std::string::npos);
}

TEST_F(WebDavStubErrors, StatusErrorsCarryTheirHintsAndOversizeBodiesAreRefusedUnread) {
    struct Case {
        const char* name;
        std::function<StubReply(const std::string&, const std::string&)> reply;
        const char* command;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"MKCOL 409",
         [](const std::string& m, const std::string& path) {
             // The folder is not there when looked for after the 409.
             if (m == "PROPFIND" && path != "/dav") return StubReply{404, "", ""};
             return m == "MKCOL" ? StubReply{409, "", ""} : StubReply{207, "", ""};
         },
         "webdav_test_connection", "WebDAV MKCOL failed: 409 Conflict"},
        {"401",
         [](const std::string&, const std::string&) {
             return StubReply{401, "", ""};
         },
         "webdav_test_connection", ". Please check WebDAV username/password and directory permissions."},
        {"oversize manifest",
         [](const std::string& m, const std::string&) {
             return m == "GET" ? StubReply{200, "Content-Length: 2097152\r\n", "", true} : StubReply{207, "", ""};
         },
         "webdav_sync_fetch_remote_info", "WebDAV response body exceeds limit (1 MB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DavStub stub([&](const std::string& method, const std::string& path) { return c.reply(method, path); });
        save(stub);
        const std::string text = std::string(c.command) == "webdav_test_connection"
                                     ? fail(c.command, {{"settings", settings_for(stub)}})
                                     : fail(c.command);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_EQ(text.find(":P@"), std::string::npos);
    }
}

// A server that answers one request of a connection test or an upload with ten gigabytes (the
// probe, a folder's MKCOL or its check, a file's PUT, the manifest's MOVE, LOCK or COPY, S3's
// PUT and server-side copy): the request ends after a short answer's worth, as the server's
// answer too large, in its kind and in both languages. The check's failure is its MKCOL's
// status; the copies beside the manifest are best effort, their failure logged.
TEST_F(WebDavStubErrors, AnAnswerOfTenGigabytesEndsItsRequestAsTooLarge) {
    struct Case {
        const char* name;
        bool s3;
        std::function<bool(const std::string& method, const std::string& path, bool copy)> hostile;
        const char* command;
        bool over_a_manifest = false; // an upload first, so that the next one publishes over it
        const char* expected_kind = "tooLarge";
        const char* logged = nullptr; // the command succeeds; this is logged instead
    };
    auto is = [](const char* method) {
        return [method](const std::string& m, const std::string&, bool copy) { return m == method && !copy; };
    };
    const Case cases[] = {
        {"probe", false, is("PROPFIND"), "webdav_test_connection"},
        {"MKCOL", false, is("MKCOL"), "webdav_test_connection"},
        {"the check after MKCOL", false,
         [](const std::string& m, const std::string& path, bool) { return m == "PROPFIND" && path.ends_with("/"); },
         "webdav_test_connection", false, "status"},
        {"PUT", false, is("PUT"), "webdav_sync_upload"},
        {"MOVE", false, is("MOVE"), "webdav_sync_upload"},
        {"LOCK", false, is("LOCK"), "webdav_sync_upload", true},
        {"COPY", false, is("COPY"), "webdav_sync_upload", false, "tooLarge",
         "Failed to copy db.sql beside the manifest"},
        {"S3 PUT", true, is("PUT"), "s3_sync_upload"},
        {"S3 copy", true, [](const std::string& m, const std::string&, bool copy) { return m == "PUT" && copy; },
         "s3_sync_upload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TargetLogCapture log("quvix_lib::services::webdav_sync");
        std::mutex files_mutex;
        std::map<std::string, std::string> files;
        bool armed = !c.over_a_manifest;
        const DavStub* self = nullptr;
        DavStub stub([&](const std::string& method, const std::string& target, const std::string& body) {
            const std::string head = self->heads().back();
            auto header = [&](std::string_view name) {
                const auto at = head.find("\r\n" + std::string(name) + ": ");
                if (at == std::string::npos) return std::string();
                const auto from = at + name.size() + 4;
                return head.substr(from, head.find("\r\n", from) - from);
            };
            const std::string path = target.substr(0, target.find('?'));
            const std::string copy_source = header("x-amz-copy-source");
            std::lock_guard lock(files_mutex);
            if (armed && c.hostile(method, path, !copy_source.empty())) {
                StubReply r{200, method == "LOCK" ? "Lock-Token: <opaquelocktoken:stub>\r\n" : "", ""};
                r.flood = 64ull << 20;
                return r;
            }
            if (method == "MKCOL") return StubReply{c.expected_kind == std::string("status") ? 405 : 201, "", ""};
            if (method == "LOCK") return StubReply{200, "Lock-Token: <opaquelocktoken:stub>\r\n", ""};
            if (method == "UNLOCK") return StubReply{204, "", ""};
            if (method == "MOVE" || method == "COPY" || !copy_source.empty()) {
                const std::string from = copy_source.empty() ? path : copy_source;
                const auto dest = header("Destination");
                const std::string to = copy_source.empty() ? dest.substr(dest.find("/dav/")) : path;
                if (!files.contains(from)) return StubReply{404, "", ""};
                files[to] = files[from];
                if (method == "MOVE") files.erase(from);
                return StubReply{201, "", ""};
            }
            if (method == "PUT") {
                files[path] = body;
                return StubReply{201, "", ""};
            }
            if (method == "DELETE") {
                std::erase_if(files, [&](const auto& f) { return f.first.starts_with(path); });
                return StubReply{204, "", ""};
            }
            if (c.s3 && method == "GET" && target.find("list-type=2") != std::string::npos)
                return StubReply{200, "", "<ListBucketResult></ListBucketResult>"};
            auto it = files.find(path);
            if (method == "GET" || method == "HEAD") {
                if (it == files.end()) return StubReply{404, "", ""};
                return StubReply{200, "ETag: \"stub\"\r\n", method == "GET" ? it->second : ""};
            }
            return StubReply{207, "", ""};
        });
        self = &stub;
        save(stub, c.s3);
        if (c.over_a_manifest) {
            put_marker("first");
            auto [first, out] = test::call_command(m_table, m_app, c.command, Json::object());
            ASSERT_TRUE(first) << out;
            std::lock_guard lock(files_mutex);
            armed = true;
        }
        put_marker(c.name);
        const Json args = c.command == std::string("webdav_test_connection") ? Json{{"settings", settings_for(stub)}}
                                                                             : Json::object();
        auto [success, out] = test::call_command(m_table, m_app, c.command, args);
        if (c.logged) {
            EXPECT_TRUE(success) << out;
            bool found = false;
            for (const auto& line : log.lines())
                found = found || (line.find(c.logged) != std::string::npos &&
                                  line.find("the server's answer is too large") != std::string::npos);
            EXPECT_TRUE(found) << "no line says why the copy failed";
            continue;
        }
        ASSERT_FALSE(success);
        ASSERT_TRUE(out.is_object()) << out;
        EXPECT_EQ(out.value("kind", ""), c.expected_kind) << out;
        const std::string message = out.value("message", "");
        if (c.expected_kind == std::string("status")) {
            EXPECT_NE(message.find("WebDAV MKCOL failed: 405"), std::string::npos) << message;
        } else {
            EXPECT_NE(message.find("（服务器的响应过大）"), std::string::npos) << message;
            EXPECT_NE(message.find("failed (the server's answer is too large)"), std::string::npos) << message;
        }
    }
}

// The S3 connection test is the bucket check: its failures say so, with the bucket's hints, and
// a bucket name no host may carry is refused before anything is sent.
TEST_F(WebDavStubErrors, TheS3BucketCheckIsTheConnectionTest) {
    struct Case {
        const char* name;
        int status; // 0: nobody listens
        const char* bucket;
        bool custom_endpoint;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"unreachable", 0, "quvix", true, {"S3 连接失败（连接失败）", "S3 connection failed (connection failed)"}},
        {"no such bucket", 404, "quvix", true, {"HEAD bucket", ". Please check the bucket name and region."}},
        {"refused", 403, "quvix", true, {"403 Forbidden", ". Please verify your Access Key ID and Secret Access Key."}},
        {"no host can carry it", 200, "a b", false, {"S3 URL 无效", "Invalid S3 URL"}},
        {"a trailing space typed", 200, "quvix ", false, {"S3 URL 无效", "Invalid S3 URL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DavStub stub([&](const std::string&, const std::string&) { return StubReply{c.status, "", ""}; });
        Json settings{
            {"enabled", true},    {"autoSync", false},      {"region", "us-east-1"},      {"bucket", c.bucket},
            {"accessKeyId", "K"}, {"secretAccessKey", "S"}, {"remoteRoot", "quvix-sync"}, {"profile", "default"}};
        settings["endpoint"] = !c.custom_endpoint ? std::string()
                               : c.status == 0    ? std::string("http://127.0.0.1:1")
                                                  : "http://127.0.0.1:" + std::to_string(stub.port());
        const std::string text = fail("s3_test_connection", {{"settings", settings}});
        for (const auto& want : c.expected) EXPECT_NE(text.find(want), std::string::npos) << text;
        if (c.status == 0 || !c.custom_endpoint) {
            EXPECT_TRUE(stub.seen().empty());
        }
    }
}

// The S3 settings before any data moves: an empty secret typed means the saved one only while
// the page keeps it, saving trims and fills the folder names and keeps the recorded status, and
// the bucket's manifest is described (or found missing, too large, or of another kind).
TEST_F(WebDavStubErrors, S3SettingsKeepTheirSecretAndStatusAndTheManifestIsDescribed) {
    auto snap = cs::build_sync_snapshot(*m_state->db);
    ASSERT_TRUE(snap) << snap.error().display();
    auto manifest_with = [&](auto change) {
        auto m = cs::parse_manifest_json(snap->manifest_json);
        EXPECT_TRUE(m);
        change(*m);
        return cs::write_manifest_json(*m);
    };
    const std::string replies[] = {
        "", // no manifest: 404
        snap->manifest_json,
        manifest_with([](cs::SyncManifest& m) { m.format = "another-format"; }),
        manifest_with([](cs::SyncManifest& m) { m.dbCompatVersion.reset(); }),
        std::string(1'048'577, ' '),
    };
    std::atomic<int> reply{0};
    DavStub stub([&](const std::string& method, const std::string& path) {
        if (method == "HEAD") return StubReply{200, "", ""};
        if (method != "GET" || !path.ends_with("/quvix-sync/v2/db-v6/default/manifest.json"))
            return StubReply{404, "", ""};
        const int i = reply.load();
        return i == 0 ? StubReply{404, "", ""} : StubReply{200, "", replies[i]};
    });
    Json typed{{"enabled", true},
               {"autoSync", false},
               {"region", "us-east-1"},
               {"bucket", " quvix "},
               {"accessKeyId", "K"},
               {"secretAccessKey", ""},
               {"endpoint", "http://127.0.0.1:" + std::to_string(stub.port())},
               {"remoteRoot", "   "},
               {"profile", ""}};
    const std::string secret_required = "S3 Secret Access Key is required.";
    auto test_with = [&](Json settings, Json preserve) {
        Json args{{"settings", std::move(settings)}};
        if (!preserve.is_null()) args["preserveEmptyPassword"] = std::move(preserve);
        return test::call_command(m_table, m_app, "s3_test_connection", args);
    };
    auto save_with = [&](Json settings, bool touched) {
        return test::call_command(m_table, m_app, "s3_sync_save_settings",
                                  {{"settings", std::move(settings)}, {"passwordTouched", touched}});
    };

    // Nothing saved yet: an empty secret is refused whatever the flag.
    for (Json flag : {Json(), Json(true), Json(false)}) {
        auto [success, out] = test_with(typed, flag);
        EXPECT_FALSE(success);
        EXPECT_NE(out.dump().find(secret_required), std::string::npos) << out;
    }

    Json with_secret = typed;
    with_secret["secretAccessKey"] = "S";
    ASSERT_TRUE(save_with(with_secret, true).first);
    auto stored = settings::get_s3_sync_settings();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->bucket, "quvix");
    EXPECT_EQ(stored->remote_root, "quvix-sync");
    EXPECT_EQ(stored->profile, "default");

    // The test uses the values as typed: on AWS the spaces around the bucket end up in its host
    // name, and no request can be made of it.
    const std::size_t requests = stub.seen().size();
    Json on_aws = with_secret;
    on_aws["endpoint"] = "";
    auto [aws_ok, aws_out] = test_with(on_aws, nullptr);
    EXPECT_FALSE(aws_ok);
    EXPECT_NE(aws_out.dump().find("Invalid S3 URL: "), std::string::npos) << aws_out;
    EXPECT_EQ(stub.seen().size(), requests);
    typed["bucket"] = "quvix";

    // A saved secret fills an empty one only while the page keeps it.
    auto [kept, kept_out] = test_with(typed, nullptr);
    EXPECT_TRUE(kept) << kept_out;
    Json disabled = typed;
    disabled["enabled"] = false;
    EXPECT_TRUE(test_with(disabled, true).first) << "the test does not need the sync enabled";
    auto [refused, refused_out] = test_with(typed, false);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused_out.dump().find(secret_required), std::string::npos) << refused_out;
    auto [cleared, cleared_out] = save_with(typed, true);
    EXPECT_FALSE(cleared);
    EXPECT_NE(cleared_out.dump().find(secret_required), std::string::npos) << cleared_out;
    EXPECT_EQ(settings::get_s3_sync_settings()->secret_access_key, "S");

    // The status the page sends is dropped: the recorded one survives an edit.
    settings::WebDavSyncStatus recorded;
    recorded.last_error = "an earlier failure";
    ASSERT_TRUE(settings::update_s3_sync_status(recorded));
    Json edited = typed;
    edited["status"] = Json{{"lastError", "sent by the page"}};
    ASSERT_TRUE(save_with(edited, false).first);
    EXPECT_EQ(settings::get_s3_sync_settings()->status.last_error, "an earlier failure");

    auto fetch = [&](int which) {
        reply = which;
        return test::call_command(m_table, m_app, "s3_sync_fetch_remote_info", Json::object());
    };
    EXPECT_EQ(fetch(0).second, (Json{{"empty", true}}));
    auto [found, info] = fetch(1);
    ASSERT_TRUE(found) << info;
    EXPECT_EQ(info["compatible"], true);
    EXPECT_EQ(info["layout"], "current");
    EXPECT_EQ(info["remotePath"], "quvix-sync/v2/db-v6/default");
    EXPECT_EQ(info["artifacts"], (Json{"db.sql", "skills.zip"}));
    EXPECT_EQ(fetch(2).second["compatible"], false);
    auto [no_db_version, old] = fetch(3);
    ASSERT_TRUE(no_db_version) << old;
    EXPECT_TRUE(old["dbCompatVersion"].is_null());
    EXPECT_EQ(old["compatible"], false);
    auto [too_large, too_large_out] = fetch(4);
    EXPECT_FALSE(too_large);
    EXPECT_NE(too_large_out.dump().find("response body exceeds limit (1 MB)"), std::string::npos) << too_large_out;

    ASSERT_TRUE(save_with(disabled, false).first);
    auto [off, off_out] = fetch(1);
    EXPECT_FALSE(off);
    EXPECT_NE(off_out.dump().find("S3 sync is disabled."), std::string::npos) << off_out;
}

// A length declared over the limit ends an S3 read at its head, as it does a WebDAV one: the
// stub announces a body it never sends, so only a refusal of the head answers "too large".
TEST_F(WebDavStubErrors, AnS3BodyDeclaredOverTheLimitIsRefusedUnread) {
    StubReply declared{200, "Content-Length: 2097152\r\n", "", true};
    // No length declared: the read ends once the running total passes the limit.
    StubReply unsized{200, "", std::string(1'048'577, ' ')};
    unsized.unsized = true;
    for (const StubReply* reply : {&declared, &unsized}) {
        SCOPED_TRACE(reply->unsized ? "unsized" : "declared");
        DavStub stub([&](const std::string& method, const std::string&) {
            return method == "GET" ? *reply : StubReply{204, "", ""};
        });
        save(stub, true);
        const std::string text = fail("s3_sync_fetch_remote_info");
        EXPECT_NE(text.find("S3 response body exceeds limit (1 MB)"), std::string::npos) << text;
    }
}

// A refused S3 request names its own label and status; a refused key adds the access-key hint
// to any request, and only the bucket check reads a 404 as a wrong bucket or region.
TEST_F(WebDavStubErrors, S3StatusErrorsNameTheRequestAndItsHint) {
    const std::string access_hint = ". Please verify your Access Key ID and Secret Access Key.";
    const std::string bucket_hint = ". Please check the bucket name and region.";
    const struct {
        const char* command;
        const char* refused; // the method answered with `status`; GET of the manifest is 404 otherwise
        int status;
        const char* text;
        bool with_access_hint;
    } cases[] = {
        {"s3_sync_fetch_remote_info", "GET", 401, "S3 GET failed: 401 Unauthorized", true},
        {"s3_sync_fetch_remote_info", "GET", 403, "S3 GET failed: 403 Forbidden", true},
        {"s3_sync_upload", "PUT", 403, "S3 PUT failed: 403 Forbidden", true},
        {"s3_sync_upload", "PUT", 404, "S3 PUT failed: 404 Not Found", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.status));
        DavStub stub([&](const std::string& method, const std::string&) {
            if (method == c.refused) return StubReply{c.status, "", ""};
            return StubReply{method == "GET" ? 404 : 204, "", ""};
        });
        save(stub, true);
        const std::string text = fail(c.command);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(text.find(access_hint) != std::string::npos, c.with_access_hint) << text;
        EXPECT_EQ(text.find(bucket_hint), std::string::npos) << text;
    }
}

// A MKCOL answer that may mean "there already" counts only once a PROPFIND finds the folder;
// a failure names the MKCOL's own status.
TEST_F(WebDavStubErrors, RemoteFoldersAreMadeOrFoundLevelByLevel) {
    struct Case {
        const char* name;
        int mkcol;
        int check;            // the PROPFIND of the folder after the MKCOL (the probe is of /dav)
        const char* expected; // none: the connection test passes
        std::size_t checks;   // PROPFIND requests besides the probe of the base folder
    };
    const Case cases[] = {
        {"created", 201, 404, nullptr, 0},
        {"405, found", 405, 207, nullptr, 4},
        {"redirect, found", 301, 207, nullptr, 4},
        {"409, found", 409, 207, nullptr, 4},
        // Another device's upload holds its lock in the folder: the folder is there.
        {"423, found", 423, 207, nullptr, 4},
        {"423, not found", 423, 404, "WebDAV MKCOL failed: 423 Locked", 1},
        {"405, not found", 405, 404, "WebDAV MKCOL failed: 405 Method Not Allowed", 1},
        {"409, not found", 409, 404, ". Please ensure the parent directory exists.", 1},
        {"401, never looked for", 401, 207, ". Please check WebDAV username/password and directory permissions.", 0},
        {"403, never looked for", 403, 207, "WebDAV MKCOL failed: 403 Forbidden", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DavStub stub([&](const std::string& method, const std::string& path) {
            if (method == "MKCOL") return StubReply{c.mkcol, "", ""};
            if (method == "PROPFIND" && path != "/dav") return StubReply{c.check, "", ""};
            return StubReply{207, "", ""};
        });
        auto [success, out] =
            test::call_command(m_table, m_app, "webdav_test_connection", {{"settings", settings_for(stub)}});
        if (c.expected) {
            ASSERT_FALSE(success);
            EXPECT_NE(out.dump().find(c.expected), std::string::npos) << out;
        } else {
            EXPECT_TRUE(success) << out;
        }
        std::vector<std::string> mkcols;
        std::size_t checks = 0;
        for (const auto& line : stub.seen()) {
            if (line.starts_with("MKCOL ")) mkcols.push_back(line.substr(6));
            if (line.starts_with("PROPFIND ") && line != "PROPFIND /dav") ++checks;
        }
        EXPECT_EQ(checks, c.checks);
        if (!c.expected) {
            EXPECT_EQ(mkcols,
                      (std::vector<std::string>{"/dav/quvix-sync/", "/dav/quvix-sync/v2/", "/dav/quvix-sync/v2/db-v6/",
                                                "/dav/quvix-sync/v2/db-v6/default/"}));
        }
    }
}

// The Jianguoyun hints: the stub stands in for the service's address through a connect-to pin
// (honoured under the test home only, to loopback only).
TEST_F(WebDavStubErrors, JianguoyunAddressesGetTheirOwnHints) {
    struct Case {
        const char* name;
        int status;
        const char* method; // the request that gets the status; others succeed
        const char* command;
        const char* expected;
    };
    const Case cases[] = {
        {"401", 401, "PROPFIND", "webdav_test_connection",
         ". For Jianguoyun, use an app-specific password and ensure the URL points under /dav/."},
        {"403", 403, "GET", "webdav_sync_fetch_remote_info",
         "。坚果云请使用「第三方应用密码」，并确认地址指向 /dav/ 下的目录。"},
        {"MKCOL 409", 409, "MKCOL", "webdav_sync_upload",
         ". Jianguoyun does not allow creating top-level folders automatically; create it manually first."},
        {"404", 404, "MKCOL", "webdav_sync_upload",
         ". Common Jianguoyun cause: URL is outside a writable /dav/ directory."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DavStub stub([&](const std::string& method, const std::string&) {
            if (method == c.method) return StubReply{c.status, "", ""};
            // After a MKCOL's 409 the folder is looked for, and is not there.
            if (c.status == 409 && method == "PROPFIND") return StubReply{404, "", ""};
            return StubReply{method == "MKCOL" ? 201 : 207, "", ""};
        });
        const std::string host = "dav.jianguoyun.com:" + std::to_string(stub.port());
        services::cloud_sync::set_webdav_address_pins_for_testing({host + ":127.0.0.1:" + std::to_string(stub.port())});
        Json settings = settings_for(stub);
        settings["baseUrl"] = "http://" + host + "/dav/";
        auto [saved, out] = test::call_command(m_table, m_app, "webdav_sync_save_settings", {{"settings", settings}});
        ASSERT_TRUE(saved) << out;
        const std::string text = std::string(c.command) == "webdav_test_connection"
                                     ? fail(c.command, {{"settings", settings}})
                                     : fail(c.command);
        services::cloud_sync::set_webdav_address_pins_for_testing({});
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        EXPECT_NE(text.find("dav.jianguoyun.com"), std::string::npos) << text;
        EXPECT_FALSE(stub.seen().empty()) << "the pin reached the stub";
    }
}

TEST_F(WebDavStubErrors, AddressPinsNeedTheTestHomeAndALoopbackTarget) {
    services::cloud_sync::set_webdav_address_pins_for_testing(
        {"dav.jianguoyun.com:80:127.0.0.1:8080", "dav.jianguoyun.com:443:10.0.0.1:443", "bad"});
    EXPECT_EQ(services::cloud_sync::webdav_address_pins(),
              (std::vector<std::string>{"dav.jianguoyun.com:80:127.0.0.1:8080"}));
    {
        test::ScopedEnv env;
        env.unset("QUVIX_TEST_HOME");
        EXPECT_TRUE(services::cloud_sync::webdav_address_pins().empty());
    }
    services::cloud_sync::set_webdav_address_pins_for_testing({});
}

// A clock the test moves by hand; every reading is counted, so the test knows the stall check
// has looked at the time it set.
class HandClock {
  public:
    std::chrono::steady_clock::time_point now() {
        std::lock_guard lock(m_mutex);
        ++m_reads;
        m_cv.notify_all();
        return m_base + m_offset;
    }
    void set(std::chrono::milliseconds offset) {
        std::lock_guard lock(m_mutex);
        m_offset = offset;
    }
    // Ends every wait for readings: nothing will read the clock any more.
    void wake() {
        std::lock_guard lock(m_mutex);
        m_reads += 1'000'000;
        m_cv.notify_all();
    }
    // Waits for `n` further readings. After a change of the time, two show that the check at
    // that time let the transfer go on.
    bool wait_for_reads(std::uint64_t n) { return wait_for_reads_after(reads(), n); }
    // Waits until `n` readings have come since the count stood at `mark`.
    bool wait_for_reads_after(std::uint64_t mark, std::uint64_t n) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(60), [&] { return m_reads >= mark + n; });
    }
    std::uint64_t reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::chrono::steady_clock::time_point m_base = std::chrono::steady_clock::now();
    std::chrono::milliseconds m_offset{0};
    std::uint64_t m_reads = 0;
};

TEST_F(WebDavStubErrors, AStalledDownloadEndsAtTwoMinutesOnTheStallClock) {
    struct Case {
        const char* name;
        StubReply::Stall stall;
        // Readings before the clock may move: the client reads it for each of the three head
        // lines and the half body too, and the last data it took must be at the start time.
        std::uint64_t settle;
        const char* expected;
        bool s3 = false; // the stub plays a custom S3 endpoint instead
    };
    const Case cases[] = {
        {"head", StubReply::Stall::Head, 2, "WebDAV GET 请求失败（120 秒未收到数据）"},
        {"body", StubReply::Stall::Body, 6, "WebDAV response read failed (no data received for 120s)"},
        {"S3 head", StubReply::Stall::Head, 2, "S3 GET request failed (no data received for 120s)", true},
        {"S3 body", StubReply::Stall::Body, 6, "S3 读取响应失败（120 秒未收到数据）", true},
    };
    // The low-speed limit runs on the real clock (a minute below 1 KiB a second): on busy cores
    // it could end the stalled read before the hand clock has moved. Only the stall clock counts.
    cs::ScopedSyncLowSpeed no_low_speed({0, std::chrono::seconds(0)});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandClock clock;
        services::cloud_sync::ScopedSyncStallClock scoped([&] { return clock.now(); });
        DavStub stub([&](const std::string& method, const std::string&) {
            if (method != "GET") return StubReply{207, "", ""};
            StubReply r{200, "", std::string(64, 'x')};
            r.stall = c.stall;
            return r;
        });
        save(stub, c.s3);
        std::atomic<bool> done{false};
        std::string text;
        std::thread run([&] {
            text = fail(c.s3 ? "s3_sync_fetch_remote_info" : "webdav_sync_fetch_remote_info");
            done = true;
            clock.wake();
        });
        // Once the stall has begun (what came before it read by the client), the clock moves.
        ASSERT_TRUE(stub.wait_for_stall());
        ASSERT_TRUE(clock.wait_for_reads(c.settle));
        clock.set(std::chrono::milliseconds(119'900));
        ASSERT_TRUE(clock.wait_for_reads(2));
        EXPECT_FALSE(done) << "still waiting just short of two minutes";
        clock.set(std::chrono::milliseconds(120'100));
        // On busy cores the client may take in the last data after the clock first moved, which
        // starts its stall there: the clock goes on in two-minute steps until the read ends.
        for (int step = 2; !done && step <= 6; ++step) {
            clock.wait_for_reads(2);
            if (!done) clock.set(std::chrono::milliseconds(120'100) * step);
        }
        run.join();
        stub.release();
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    }
}

// A body that dribbles in, a byte every 10 s on the stall clock, never trips the 120 s stall
// limit: the download's deadline (five minutes and a second per 16 KiB of the artifact) cuts
// it, for WebDAV and for S3, and the device keeps its own data. A manifest that claims the
// largest artifact the program takes (512 MiB) gets no more than the longest any transfer lasts
// (1,324 s), not the 9 hours its size would give at a second per 16 KiB. The step is far below the stall
// limit because the client may read the clock before it has taken the last byte sent: on busy
// cores it can lag a byte or two behind the stub, which must not look like a stall.
TEST_F(WebDavStubErrors, ADribblingDownloadIsCutAtItsDeadlineAndChangesNothing) {
    put_marker("remote");
    auto snap = cs::build_sync_snapshot(*m_state->db);
    ASSERT_TRUE(snap) << snap.error().display();
    put_marker("local");
    constexpr long long kStepS = 10;
    auto claimed = cs::parse_manifest_json(snap->manifest_json);
    ASSERT_TRUE(claimed);
    claimed->artifacts["db.sql"].size = cs::kMaxArtifactBytes;
    const std::string claiming_manifest = cs::write_manifest_json(*claimed);

    // The low-speed limit is on the real clock: a slow run of this test must not meet it.
    cs::ScopedSyncLowSpeed no_low_speed({0, std::chrono::seconds(0)});
    for (const auto& [s3, claims_most] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        SCOPED_TRACE(std::string(s3 ? "S3" : "WebDAV") + (claims_most ? ", 512 MiB claimed" : ""));
        const long long deadline_s = claims_most ? 1'324 : 300 + static_cast<long long>(snap->db_sql.size() / 16'384);
        const std::string manifest = claims_most ? claiming_manifest : snap->manifest_json;
        HandClock clock;
        cs::ScopedSyncStallClock scoped([&] { return clock.now(); });
        DavStub stub([&](const std::string& method, const std::string& path) {
            if (method != "GET") return StubReply{207, "", ""};
            if (path.ends_with("/manifest.json")) return StubReply{200, "", manifest};
            if (path.ends_with("/skills.zip")) return StubReply{200, "", snap->skills_zip};
            if (!path.ends_with("/db.sql")) return StubReply{404, "", ""};
            StubReply r{200, "", snap->db_sql};
            r.stall = StubReply::Stall::Dribble;
            return r;
        });
        save(stub, s3);
        std::atomic<bool> done{false};
        std::string text;
        std::thread run([&] {
            text = fail(s3 ? "s3_sync_download" : "webdav_sync_download");
            done = true;
            clock.wake();
        });
        // The download began at 0 s; byte k arrives at 10k s, and the client reads the clock as
        // it takes each chunk. A byte or two may still go out while the cut one is reported.
        ASSERT_TRUE(stub.wait_for_dribble_start());
        // The reading that takes byte k counts: it comes after the tick that sent it.
        for (long long k = 1; !done && k <= deadline_s / kStepS + 20; ++k) {
            const auto mark = clock.reads();
            clock.set(std::chrono::milliseconds(1'000LL * kStepS * k));
            stub.tick();
            ASSERT_TRUE(stub.wait_for_dribbled(static_cast<int>(k)));
            ASSERT_TRUE(clock.wait_for_reads_after(mark, 1));
        }
        stub.release();
        run.join();
        EXPECT_NE(text.find(fmt::format("took longer than its limit of {}s", deadline_s)), std::string::npos) << text;
        EXPECT_GE(static_cast<long long>(stub.dribbled()) * kStepS, deadline_s);
        EXPECT_LE(static_cast<long long>(stub.dribbled()) * kStepS, deadline_s + 12 * kStepS);
        EXPECT_EQ(marker(), "local");
    }
}

// A body that comes slower than the low-speed limit ends as a timeout within the limit's
// window, long before the stall limit or the deadline, for WebDAV and for S3. The stall clock
// never moves here, and the stub sends the head and then nothing until released, which is
// below any limit whatever the machine's speed; the window is a second instead of a minute.
TEST_F(WebDavStubErrors, ADownloadBelowTheLowSpeedLimitEndsAsATimeout) {
    cs::ScopedSyncLowSpeed short_window({1024, std::chrono::seconds(1)});
    for (bool s3 : {false, true}) {
        SCOPED_TRACE(s3 ? "S3" : "WebDAV");
        HandClock clock;
        cs::ScopedSyncStallClock scoped([&] { return clock.now(); });
        DavStub stub([&](const std::string& method, const std::string& path) {
            if (method != "GET") return StubReply{207, "", ""};
            StubReply r{200, "", path.ends_with("/manifest.json") ? std::string(4096, ' ') : std::string()};
            r.stall = StubReply::Stall::Dribble;
            return r;
        });
        save(stub, s3);
        auto outcome = std::async(std::launch::async, [&] {
            return test::call_command(
                m_table, m_app, s3 ? "s3_sync_fetch_remote_info" : "webdav_sync_fetch_remote_info", Json::object());
        });
        ASSERT_TRUE(stub.wait_for_dribble_start());
        // Without the limit the download would wait for the stall clock or its deadline: it
        // is let go after a minute so that the test then fails instead of hanging.
        const bool ended = outcome.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        stub.release();
        auto [success, out] = outcome.get();
        EXPECT_TRUE(ended) << "the trickling download was still running after a minute";
        EXPECT_FALSE(success) << out;
        const std::string text = out.is_string() ? out.get<std::string>() : out.dump();
        // The head came: the trickle ends the reading of the body, told with the client's words.
        EXPECT_NE(text.find(s3 ? "Failed to read S3 response: " : "读取 WebDAV 响应失败: "), std::string::npos) << text;
        EXPECT_NE(text.find("\"kind\":\"timeout\""), std::string::npos) << text;
    }
}

// A download or an upload that hangs on a slow server holds no lock that a restore or an
// import waits for: both finish while the transfer is stalled, and the transfer then fails.
TEST_F(WebDavStubErrors, ARestoreAndAnImportGoOnWhileATransferIsStalled) {
    auto [backed_up, backup] = test::call_command(m_table, m_app, "create_db_backup", Json::object());
    ASSERT_TRUE(backed_up) << backup;
    const std::string exported = (m_home.path() / "exported.sql").string();
    auto [exported_ok, out] = test::call_command(m_table, m_app, "export_config_to_file", {{"filePath", exported}});
    ASSERT_TRUE(exported_ok) << out;
    for (const char* transfer : {"webdav_sync_download", "webdav_sync_upload"}) {
        SCOPED_TRACE(transfer);
        DavStub stub([](const std::string& method, const std::string&) {
            if (method != "GET") return StubReply{201, "", ""};
            StubReply r;
            r.stall = StubReply::Stall::Head;
            return r;
        });
        save(stub);
        std::string failed;
        std::thread run([&] { failed = fail(transfer); });
        ASSERT_TRUE(stub.wait_for_stall());
        // Each is given a minute: far more than either takes, and far less than the transfer's
        // own limits, which a lock held across it would make them wait out.
        for (const auto& [name, args] :
             {std::pair<std::string, Json>{"restore_db_backup", {{"filename", backup}}},
              std::pair<std::string, Json>{"import_config_from_file", {{"filePath", exported}}}}) {
            auto call = std::async(std::launch::async, [&, name = name, args = args] {
                return test::call_command(m_table, m_app, name, args);
            });
            const bool finished = call.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            EXPECT_TRUE(finished) << name << " waited on the stalled transfer";
            if (!finished) stub.release();
            auto [ok, result] = call.get();
            EXPECT_TRUE(ok) << name << ": " << result;
        }
        stub.release();
        run.join();
        EXPECT_FALSE(failed.empty());
    }
}

// An ETag is used only as the server sent it in plain visible text: an odd one is not kept,
// and a weak one never becomes the manifest upload's If-Match, which a strong one does.
// The manifest is put beside its artifacts and moved into place; just before the move the
// remote manifest is read again, so one another device wrote meanwhile is never replaced. The
// ETag recorded is the one HEAD shows, when it is visible ASCII.
TEST_F(WebDavStubErrors, AManifestWrittenMeanwhileIsNeverReplaced) {
    std::mutex files_mutex;
    std::map<std::string, std::string> files;
    std::string etag = "\"caf\xC3\xA9\""; // not visible ASCII
    std::optional<std::string> written_meanwhile;
    int head_status = 0; // 0: HEAD answers like GET
    DavStub stub([&](const std::string& method, const std::string& path, const std::string& body) {
        std::lock_guard lock(files_mutex);
        const std::string root_manifest = "/dav/quvix-sync/v2/db-v6/default/manifest.json";
        if (method == "MKCOL") return StubReply{201, "", ""};
        if (method == "HEAD" && head_status) return StubReply{head_status, "", ""};
        if (method == "PUT") {
            files[path] = body;
            if (path != root_manifest && path.ends_with("/manifest.json") && written_meanwhile)
                files[root_manifest] = *written_meanwhile;
            return StubReply{201, "", ""};
        }
        if (method == "MOVE") {
            if (!files.contains(path)) return StubReply{404, "", ""};
            files[root_manifest] = files[path];
            files.erase(path);
            return StubReply{201, "", ""};
        }
        if (method == "DELETE") {
            std::erase_if(files, [&](const auto& f) { return f.first.starts_with(path); });
            return StubReply{204, "", ""};
        }
        auto it = files.find(path);
        if (method == "GET" || method == "HEAD") {
            if (it == files.end()) return StubReply{404, "", ""};
            return StubReply{200, "ETag: " + etag + "\r\n", method == "GET" ? it->second : ""};
        }
        return StubReply{207, "", ""};
    });
    save(stub);
    // Each upload carries a change of its own: one of the data the remote holds already
    // publishes nothing.
    int changes = 0;
    auto upload = [&] {
        put_marker("change " + std::to_string(++changes));
        return test::call_command(m_table, m_app, "webdav_sync_upload", Json::object());
    };
    auto manifest = [&] {
        std::lock_guard lock(files_mutex);
        return files["/dav/quvix-sync/v2/db-v6/default/manifest.json"];
    };
    EXPECT_TRUE(upload().first);
    EXPECT_NE(manifest().find("\"artifactFolder\""), std::string::npos) << manifest();
    EXPECT_EQ(settings::get_webdav_sync_settings()->status.last_remote_etag, std::nullopt);
    {
        std::lock_guard lock(files_mutex);
        etag = "W/\"weak\"";
    }
    EXPECT_TRUE(upload().first);
    EXPECT_EQ(settings::get_webdav_sync_settings()->status.last_remote_etag, "W/\"weak\"");
    {
        std::lock_guard lock(files_mutex);
        EXPECT_EQ(files.size(), 3u) << "the replaced snapshot's files are gone";
        head_status = 500;
    }
    // A server whose HEAD fails after the upload: the upload counts, with no ETag.
    EXPECT_TRUE(upload().first);
    EXPECT_EQ(settings::get_webdav_sync_settings()->status.last_remote_etag, std::nullopt);
    EXPECT_FALSE(settings::get_webdav_sync_settings()->status.last_error);
    {
        std::lock_guard lock(files_mutex);
        head_status = 0;
    }

    // Another device publishes while this upload runs.
    auto theirs = cs::parse_manifest_json(manifest());
    ASSERT_TRUE(theirs);
    theirs->deviceName = "Device Meanwhile";
    written_meanwhile = cs::write_manifest_json(*theirs);
    auto [success, out] = upload();
    EXPECT_FALSE(success);
    EXPECT_NE(out.dump().find("Device Meanwhile"), std::string::npos) << out;
    EXPECT_EQ(manifest(), *written_meanwhile);
    std::lock_guard lock(files_mutex);
    for (const auto& [path, body] : files) EXPECT_TRUE(path.ends_with("/manifest.json") || !body.empty()) << path;
    EXPECT_EQ(files.size(), 3u) << "the unpublished folder is removed";
}

// A server that takes a publication's condition but never finds it met, though the manifest is
// the one this upload read (a WebDAV server whose lock condition a proxy in front of it breaks;
// an S3 store that judges the ETag in a way of its own): the upload is not refused for ever. It
// publishes without the condition, as over a remote that cannot be asked, and reads it back.
TEST_F(WebDavStubErrors, AConditionTheServerNeverFindsMetStillLetsTheUploadThrough) {
    for (const bool s3 : {false, true}) {
        SCOPED_TRACE(s3 ? "S3" : "WebDAV");
        std::mutex files_mutex;
        std::map<std::string, std::string> files;
        int refused = 0;
        const DavStub* self = nullptr;
        DavStub stub([&](const std::string& method, const std::string& target, const std::string& body) {
            const std::string head = self->heads().back();
            auto header = [&](std::string_view name) {
                const auto at = head.find("\r\n" + std::string(name) + ": ");
                if (at == std::string::npos) return std::string();
                const auto from = at + name.size() + 4;
                return head.substr(from, head.find("\r\n", from) - from);
            };
            const std::string path = target.substr(0, target.find('?'));
            std::lock_guard lock(files_mutex);
            if (method == "MKCOL") return StubReply{201, "", ""};
            if (method == "LOCK") return StubReply{200, "Lock-Token: <opaquelocktoken:stub>\r\n", ""};
            if (method == "UNLOCK") return StubReply{204, "", ""};
            const std::string copy_source = header("x-amz-copy-source");
            if (method == "MOVE" || !copy_source.empty()) {
                const bool conditional = !header("If").empty() || !header("if-match").empty();
                if (conditional) {
                    ++refused;
                    return StubReply{412, "", ""};
                }
                const std::string from = method == "MOVE" ? path : copy_source;
                const auto dest = header("Destination");
                const std::string to = method == "MOVE" ? dest.substr(dest.find("/dav/")) : path;
                if (!files.contains(from)) return StubReply{404, "", ""};
                files[to] = files[from];
                if (method == "MOVE") files.erase(from);
                return StubReply{s3 ? 200 : 201, "", ""};
            }
            if (method == "PUT") {
                files[path] = body;
                return StubReply{s3 ? 200 : 201, "", ""};
            }
            if (method == "DELETE") {
                std::erase_if(files, [&](const auto& f) { return f.first.starts_with(path); });
                return StubReply{204, "", ""};
            }
            if (s3 && method == "GET" && target.find("list-type=2") != std::string::npos)
                return StubReply{200, "", "<ListBucketResult></ListBucketResult>"};
            auto it = files.find(path);
            if (method == "GET" || method == "HEAD") {
                if (it == files.end()) return StubReply{404, "", ""};
                return StubReply{200, "ETag: \"stub\"\r\n", method == "GET" ? it->second : ""};
            }
            return StubReply{207, "", ""};
        });
        self = &stub;
        save(stub, s3);
        const std::string manifest_path =
            std::string(s3 ? "/quvix" : "/dav") + "/quvix-sync/v2/db-v6/default/manifest.json";
        const std::string upload = s3 ? "s3_sync_upload" : "webdav_sync_upload";
        for (const char* marker : {"first", "second"}) {
            put_marker(marker);
            auto [success, out] = test::call_command(m_table, m_app, upload, Json::object());
            EXPECT_TRUE(success) << marker << ": " << out;
        }
        EXPECT_EQ(refused, 1);
        std::lock_guard lock(files_mutex);
        ASSERT_TRUE(files.contains(manifest_path));
        auto published = cs::parse_manifest_json(files[manifest_path]);
        ASSERT_TRUE(published) << published.error().display();
        ASSERT_TRUE(published->previousManifests);
        EXPECT_EQ(published->previousManifests->size(), 1u);
    }
}

// A conditional publishing step that reached the server twice (a proxy sending it again): the
// first put the manifest in place, the second finds the condition unmet and is refused. The
// remote holds this upload's manifest, so the upload counts, and its folder, now the published
// snapshot's, stays.
TEST_F(WebDavStubErrors, AConditionalStepRefusedAfterItsOwnEarlierCopyDidItsWorkCounts) {
    std::mutex files_mutex;
    std::map<std::string, std::string> files;
    const std::string root_manifest = "/dav/quvix-sync/v2/db-v6/default/manifest.json";
    DavStub stub([&](const std::string& method, const std::string& path, const std::string& body) {
        std::lock_guard lock(files_mutex);
        if (method == "MKCOL") return StubReply{201, "", ""};
        if (method == "PUT") {
            files[path] = body;
            return StubReply{201, "", ""};
        }
        if (method == "MOVE") {
            if (!files.contains(path)) return StubReply{404, "", ""};
            files[root_manifest] = files[path];
            files.erase(path);
            return StubReply{412, "", ""};
        }
        if (method == "DELETE") {
            std::erase_if(files, [&](const auto& f) { return f.first.starts_with(path); });
            return StubReply{204, "", ""};
        }
        auto it = files.find(path);
        if (method == "GET") return it == files.end() ? StubReply{404, "", ""} : StubReply{200, "", it->second};
        return StubReply{207, "", ""};
    });
    save(stub);
    auto [success, out] = test::call_command(m_table, m_app, "webdav_sync_upload", Json::object());
    ASSERT_TRUE(success) << out;
    std::lock_guard lock(files_mutex);
    auto published = cs::parse_manifest_json(files[root_manifest]);
    ASSERT_TRUE(published) << published.error().display();
    EXPECT_TRUE(files.contains("/dav/quvix-sync/v2/db-v6/default/" + cs::artifact_location(*published, "db.sql")));
    EXPECT_EQ(settings::get_webdav_sync_settings()->status.published_folder, published->artifactFolder);
}

// An empty password typed into the form means "keep the saved one" unless the page says it was
// cleared on purpose; the test sends exactly the password it then holds. A disabled sync
// refuses the upload and leaves the recorded last error as it was.
TEST_F(WebDavStubErrors, TheSavedPasswordIsKeptOrClearedAsThePageSays) {
    DavStub stub([](const std::string& method, const std::string&) {
        return StubReply{method == "MKCOL" ? 201 : 207, "", ""};
    });
    save(stub);
    auto sent_authorization = [&] {
        const auto heads = stub.heads();
        EXPECT_FALSE(heads.empty());
        if (heads.empty()) return std::string();
        const std::string& last = heads.back();
        const auto at = last.find("Authorization: ");
        return at == std::string::npos ? std::string() : last.substr(at + 15, last.find("\r\n", at) - at - 15);
    };
    Json blank = settings_for(stub);
    blank["password"] = "";
    const struct {
        const char* name;
        Json flag;
        const char* sent;
    } tests[] = {
        {"flag absent", nullptr, "U:P"},
        {"preserve", true, "U:P"},
        {"do not preserve", false, "U:"},
    };
    for (const auto& t : tests) {
        SCOPED_TRACE(t.name);
        Json args{{"settings", blank}};
        if (!t.flag.is_null()) args["preserveEmptyPassword"] = t.flag;
        auto [success, out] = test::call_command(m_table, m_app, "webdav_test_connection", args);
        ASSERT_TRUE(success) << out;
        EXPECT_EQ(sent_authorization(), "Basic " + core::text::encode_base64(t.sent));
    }

    auto [kept, kept_out] = test::call_command(m_table, m_app, "webdav_sync_save_settings", {{"settings", blank}});
    ASSERT_TRUE(kept) << kept_out;
    EXPECT_EQ(settings::get_webdav_sync_settings()->password, "P");
    auto [cleared, cleared_out] = test::call_command(m_table, m_app, "webdav_sync_save_settings",
                                                     {{"settings", blank}, {"passwordTouched", true}});
    ASSERT_TRUE(cleared) << cleared_out;
    EXPECT_EQ(settings::get_webdav_sync_settings()->password, "");

    ASSERT_TRUE(settings::update_webdav_sync_status([] {
        settings::WebDavSyncStatus s;
        s.last_error = "an earlier failure";
        s.last_error_source = "auto";
        return s;
    }()));
    Json disabled = settings_for(stub);
    disabled["enabled"] = false;
    auto [saved, saved_out] = test::call_command(m_table, m_app, "webdav_sync_save_settings", {{"settings", disabled}});
    ASSERT_TRUE(saved) << saved_out;
    EXPECT_NE(fail("webdav_sync_upload").find("WebDAV sync is disabled."), std::string::npos);
    const auto status = settings::get_webdav_sync_settings()->status;
    EXPECT_EQ(status.last_error, "an earlier failure");
    EXPECT_EQ(status.last_error_source, "auto");
}

// The download reads the current folder and only then the older one without db-v6, and fails
// before anything is applied when neither holds a manifest, when the manifest lacks an artifact
// or when the server lacks one; each failure is recorded as the manual one.
TEST_F(WebDavStubErrors, ADownloadReadsTheCurrentFolderFirstAndAppliesNothingWhenAFileIsMissing) {
    std::optional<cs::SyncSnapshot> snap;
    std::optional<cs::SyncManifest> only_db;
    take_remote_snapshot(snap, only_db);
    ASSERT_TRUE(snap && only_db);
    const std::string current = "/dav/quvix-sync/v2/db-v6/default/";
    const std::string legacy = "/dav/quvix-sync/v2/default/";

    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        const char* error; // none: the download succeeds
    };
    const Case cases[] = {
        {"nothing on the server", {}, "No downloadable sync data found on the remote."},
        {"the manifest lacks skills.zip",
         {{current + "manifest.json", cs::write_manifest_json(*only_db)}, {current + "db.sql", snap->db_sql}},
         "Manifest missing artifact: skills.zip"},
        {"skills.zip deleted from the server",
         {{current + "manifest.json", snap->manifest_json}, {current + "db.sql", snap->db_sql}},
         "Remote artifact file missing: skills.zip"},
        {"both folders hold a snapshot",
         {{current + "manifest.json", snap->manifest_json},
          {current + "db.sql", snap->db_sql},
          {current + "skills.zip", snap->skills_zip},
          {legacy + "manifest.json", "not even JSON"}},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_marker("local");
        DavStub stub([&](const std::string& method, const std::string& path) {
            if (method != "GET") return StubReply{207, "", ""};
            auto it = c.files.find(path);
            return it == c.files.end() ? StubReply{404, "", ""} : StubReply{200, "", it->second};
        });
        save(stub);
        if (c.files.empty()) {
            // The remote information finds nothing in either folder, one GET each.
            auto [found, info] = test::call_command(m_table, m_app, "webdav_sync_fetch_remote_info", Json::object());
            ASSERT_TRUE(found) << info;
            EXPECT_EQ(info, (Json{{"empty", true}}));
            EXPECT_EQ(std::ranges::count_if(stub.seen(), [](const std::string& l) { return l.starts_with("GET "); }),
                      2);
        }
        auto [success, out] = test::call_command(m_table, m_app, "webdav_sync_download", Json::object());
        const auto status = settings::get_webdav_sync_settings()->status;
        const auto seen = stub.seen();
        const bool read_legacy = std::ranges::any_of(seen, [&](const std::string& l) { return l.contains(legacy); });
        if (!c.error) {
            ASSERT_TRUE(success) << out;
            EXPECT_EQ(out["sourceLayout"], "current");
            EXPECT_EQ(out["sourcePath"], "/quvix-sync/v2/db-v6/default");
            EXPECT_FALSE(read_legacy) << "the older folder is read only when the current one is empty";
            EXPECT_EQ(marker(), "remote");
            EXPECT_EQ(status.last_error, std::nullopt);
            continue;
        }
        ASSERT_FALSE(success);
        EXPECT_NE(out.dump().find(c.error), std::string::npos) << out;
        EXPECT_EQ(read_legacy, c.files.empty()) << "the older folder is read only when the current one is empty";
        EXPECT_EQ(marker(), "local");
        EXPECT_EQ(status.last_error_source, "manual");
        ASSERT_TRUE(status.last_error);
        EXPECT_NE(status.last_error->find(c.error), std::string::npos);
    }
}

// An automatic cycle reads the settings first: cleared ones, a sync switched off or its
// automatic mode off send no request and no event; with both on the server hears of it.
TEST_F(WebDavStubErrors, AnAutomaticCycleSendsNothingUnlessSyncAndItsAutomaticModeAreOn) {
    DavStub stub([](const std::string& method, const std::string&) {
        return StubReply{method == "GET" ? 404 : method == "MKCOL" ? 201 : 207, "", ""};
    });
    const struct {
        const char* name;
        std::optional<Json> settings;
        bool uploads;
    } cases[] = {
        {"cleared", std::nullopt, false},
        {"automatic mode off", settings_for(stub), false},
        {"sync off",
         [&] {
             Json s = settings_for(stub);
             s["autoSync"] = true;
             s["enabled"] = false;
             return s;
         }(),
         false},
        {"both on",
         [&] {
             Json s = settings_for(stub);
             s["autoSync"] = true;
             return s;
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.settings) {
            auto [saved, out] =
                test::call_command(m_table, m_app, "webdav_sync_save_settings", {{"settings", *c.settings}});
            ASSERT_TRUE(saved) << out;
        } else {
            ASSERT_TRUE(settings::set_webdav_sync_settings(std::nullopt));
        }
        const std::size_t seen = stub.seen().size();
        const std::size_t events = m_events.records().size();
        cs::run_webdav_auto_upload(*m_state->db, m_app);
        EXPECT_EQ(stub.seen().size() > seen, c.uploads);
        EXPECT_EQ(m_events.records().size(), events + (c.uploads ? 1 : 0));
    }
}

// The S3 cycle reads its settings the same way: without S3 settings, or with the automatic
// mode off, nothing is sent and nothing told; a bucket left empty is an automatic failure,
// recorded over the last successful time and told to the page.
TEST_F(WebDavStubErrors, AnAutomaticS3CycleSendsNothingWhenOffAndRecordsABadBucketAsAuto) {
    DavStub stub([](const std::string&, const std::string&) { return StubReply{404, "", ""}; });
    ASSERT_TRUE(settings::set_s3_sync_settings(std::nullopt));
    cs::run_s3_auto_upload(*m_state->db, m_app);
    save(stub, true); // enabled, automatic mode off
    cs::run_s3_auto_upload(*m_state->db, m_app);
    EXPECT_TRUE(stub.seen().empty());
    EXPECT_TRUE(m_events.records().empty());

    auto s = *settings::get_s3_sync_settings();
    s.auto_sync = true;
    s.bucket.clear();
    s.status.last_sync_at = 1'700'000'000;
    ASSERT_TRUE(settings::set_s3_sync_settings(s));
    {
        test::TargetLogCapture log("quvix_lib::services::s3_auto_sync");
        cs::run_s3_auto_upload(*m_state->db, m_app);
        EXPECT_TRUE(log.has("warning [S3][AutoSync] Upload failed: S3 存储桶不能为空 (S3 bucket is required.)"))
            << ::testing::PrintToString(log.lines());
    }
    EXPECT_TRUE(stub.seen().empty());
    const auto events = m_events.records();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "s3-sync-status-updated");
    EXPECT_EQ(events[0].payload,
              (Json{{"source", "auto"}, {"status", "error"}, {"error", "S3 存储桶不能为空 (S3 bucket is required.)"}}));
    const auto status = settings::get_s3_sync_settings()->status;
    EXPECT_EQ(status.last_error, "S3 存储桶不能为空 (S3 bucket is required.)");
    EXPECT_EQ(status.last_error_source, "auto");
    EXPECT_EQ(status.last_sync_at, 1'700'000'000);
}

// A status that cannot be saved never undoes the sync it describes: after a success the
// failure is logged as a warning, after a failure it is dropped without a line.
TEST(SyncStatusBook, AStatusThatCannotBeSavedIsLoggedOnlyAfterASuccess) {
    test::TargetLogCapture log("quvix_lib::services::sync_protocol");
    const cs::StatusBook failing{
        []() -> std::optional<settings::WebDavSyncStatus> { return settings::WebDavSyncStatus{}; },
        [](settings::WebDavSyncStatus) -> Result<void> { return AppError::message("disk full"); }};
    cs::record_sync_success(failing, {}, std::string(64, 'a'), std::nullopt, std::nullopt);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning [Sync] Persist sync status failed, keep operation success: disk full"});
    cs::record_sync_failure(failing, AppError::message("server gone"), "manual");
    EXPECT_EQ(log.lines().size(), 1u);
}

// An automatic S3 failure is recorded as "auto" over the saved status: the last successful
// time stays.
TEST_F(WebDavStubErrors, AnAutomaticS3FailureKeepsTheLastSuccessfulTime) {
    DavStub stub([](const std::string&, const std::string&) { return StubReply{404, "", ""}; });
    save(stub, true);
    settings::WebDavSyncStatus synced;
    synced.last_sync_at = 1'700'000'000;
    synced.last_remote_etag = "\"e1\"";
    synced.last_local_manifest_hash = std::string(64, 'a');
    synced.last_remote_manifest_hash = std::string(64, 'a');
    ASSERT_TRUE(settings::update_s3_sync_status(synced));
    cs::record_s3_sync_failure(AppError::message("S3 PUT failed: 503 Service Unavailable"), "auto");
    const auto status = settings::get_s3_sync_settings()->status;
    EXPECT_EQ(status.last_error, "S3 PUT failed: 503 Service Unavailable");
    EXPECT_EQ(status.last_error_source, "auto");
    EXPECT_EQ(status.last_sync_at, 1'700'000'000);
    EXPECT_EQ(status.last_remote_etag, synced.last_remote_etag);
    EXPECT_EQ(status.last_local_manifest_hash, synced.last_local_manifest_hash);
    EXPECT_EQ(status.last_remote_manifest_hash, synced.last_remote_manifest_hash);
}

// The same download from an S3 bucket: objects under the remote root, /v2/db-v6/ and the
// profile; a missing manifest, a manifest without skills.zip (db.sql already read and verified)
// and a skills.zip gone from the bucket each end it before anything is applied, as a manual failure.
TEST_F(WebDavStubErrors, AnS3DownloadAppliesNothingWhenTheBucketOrItsManifestLacksAFile) {
    std::optional<cs::SyncSnapshot> snap;
    std::optional<cs::SyncManifest> only_db;
    take_remote_snapshot(snap, only_db);
    ASSERT_TRUE(snap && only_db);
    const std::string key = "/quvix/quvix-sync/v2/db-v6/default/"; // path style: the bucket, then the key

    struct Case {
        const char* name;
        std::map<std::string, std::string> objects;
        const char* error;             // none: the download succeeds
        std::vector<std::string> gets; // the objects read, in order
    };
    const Case cases[] = {
        {"an empty bucket", {}, "No downloadable sync data found on the remote.", {"manifest.json"}},
        {"the manifest lacks skills.zip",
         {{key + "manifest.json", cs::write_manifest_json(*only_db)}, {key + "db.sql", snap->db_sql}},
         "Manifest missing artifact: skills.zip",
         {"manifest.json", "db.sql"}},
        {"skills.zip deleted from the bucket",
         {{key + "manifest.json", snap->manifest_json}, {key + "db.sql", snap->db_sql}},
         "Remote artifact file missing: skills.zip",
         {"manifest.json", "db.sql", "skills.zip", "manifest.json"}},
        {"a whole snapshot",
         {{key + "manifest.json", snap->manifest_json},
          {key + "db.sql", snap->db_sql},
          {key + "skills.zip", snap->skills_zip}},
         nullptr,
         {"manifest.json", "db.sql", "skills.zip"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_marker("local");
        DavStub stub([&](const std::string& method, const std::string& path) {
            if (method != "GET") return StubReply{200, "", ""};
            auto it = c.objects.find(path);
            return it == c.objects.end() ? StubReply{404, "", ""} : StubReply{200, "", it->second};
        });
        save(stub, true);
        auto [success, out] = test::call_command(m_table, m_app, "s3_sync_download", Json::object());
        std::vector<std::string> gets;
        for (const std::string& line : stub.seen())
            if (line.starts_with("GET " + key)) gets.push_back(line.substr(4 + key.size()));
        EXPECT_EQ(gets, c.gets);
        const auto status = settings::get_s3_sync_settings()->status;
        if (!c.error) {
            ASSERT_TRUE(success) << out;
            EXPECT_EQ(out["status"], "downloaded");
            EXPECT_EQ(marker(), "remote");
            EXPECT_EQ(status.last_error, std::nullopt);
            EXPECT_EQ(status.last_remote_manifest_hash, cs::sha256_hex(snap->manifest_json));
            continue;
        }
        ASSERT_FALSE(success);
        EXPECT_NE(out.dump().find(c.error), std::string::npos) << out;
        EXPECT_EQ(marker(), "local");
        EXPECT_EQ(status.last_error_source, "manual");
        ASSERT_TRUE(status.last_error);
        EXPECT_NE(status.last_error->find(c.error), std::string::npos);
    }
}

// A MOVE that reaches the server twice (a proxy sending it again after the first answer was
// lost): the second removes the manifest the first put in place and is refused with 403. The
// upload says what the remote now holds, not that the password is wrong.
TEST_F(WebDavStubErrors, ARefusedPublishingStepIsJudgedByWhatTheRemoteHolds) {
    std::mutex files_mutex;
    std::map<std::string, std::string> files;
    bool sent_twice = false;
    DavStub stub([&](const std::string& method, const std::string& path, const std::string& body) {
        std::lock_guard lock(files_mutex);
        const std::string root_manifest = "/dav/quvix-sync/v2/db-v6/default/manifest.json";
        if (method == "MKCOL") return StubReply{201, "", ""};
        if (method == "PUT") {
            files[path] = body;
            return StubReply{201, "", ""};
        }
        if (method == "MOVE") {
            if (!files.contains(path)) return StubReply{404, "", ""};
            files[root_manifest] = files[path];
            files.erase(path);
            if (!sent_twice) return StubReply{201, "", ""};
            files.erase(root_manifest);
            return StubReply{403, "", ""};
        }
        if (method == "DELETE") {
            std::erase_if(files, [&](const auto& f) { return f.first.starts_with(path); });
            return StubReply{204, "", ""};
        }
        auto it = files.find(path);
        if (method == "GET") return it == files.end() ? StubReply{404, "", ""} : StubReply{200, "", it->second};
        return StubReply{207, "", ""};
    });
    save(stub);
    auto [first, first_out] = test::call_command(m_table, m_app, "webdav_sync_upload", Json::object());
    ASSERT_TRUE(first) << first_out;
    {
        std::lock_guard lock(files_mutex);
        sent_twice = true;
    }
    put_marker("changed since");
    const std::string text = fail("webdav_sync_upload");
    EXPECT_NE(text.find("the remote now holds no manifest"), std::string::npos) << text;
    EXPECT_EQ(text.find("username/password"), std::string::npos) << text;
}

} // namespace
} // namespace quvix
