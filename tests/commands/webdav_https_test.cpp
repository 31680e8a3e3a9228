// WebDAV over HTTPS against a real server: `rclone serve webdav` with a certificate of the
// test CA, trusted through SSL_CERT_FILE as the documented CA variable says. Settings are
// tested and saved, a snapshot uploaded and described, all over TLS.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "config/paths.h"
#include "network/http_client.h"
#include "network/loopback_servers.h"
#include "network/shared_client.h"
#include "platform/credential_store.h"
#include "platform/process.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/bound_port.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

class WebDavHttps : public ::testing::Test {
  protected:
    void SetUp() override {
        m_cert = testing::TestCertificate::create(m_store.path().string());
        m_home.env().set("SSL_CERT_FILE", m_cert.cert_path);
        // The shared client reads the CA variables when it is built.
        ASSERT_TRUE(network::update_global_http_client(std::nullopt));
        // On a port the system chooses, read from rclone's log (support/bound_port.h): a port
        // picked beforehand could be taken by another test's server before rclone binds it.
        const auto log = m_store.path() / "rclone.log";
        platform::SpawnOptions o;
        o.program = "rclone";
        o.args = {"serve",
                  "webdav",
                  (m_store.path() / "dav").string(),
                  "--addr",
                  "127.0.0.1:0",
                  "--user",
                  "U",
                  "--pass",
                  "P",
                  "--cert",
                  m_cert.cert_path,
                  "--key",
                  m_cert.key_path,
                  "--log-file",
                  log.string()};
        o.env_set["RCLONE_CONFIG"] = (m_store.path() / "rclone.conf").string();
        std::filesystem::create_directories(m_store.path() / "dav");
        auto child = platform::spawn_process(o);
        if (!child) GTEST_SKIP() << "rclone is not available";
        m_server = std::move(*child);
        std::string why;
        auto port = test::wait_for_bound_port(
            *m_server, [&] { return test::port_in_rclone_log(log); }, std::chrono::seconds(60), &why);
        ASSERT_TRUE(port) << "rclone's HTTPS WebDAV server did not start: " << why;
        m_port = *port;
        network::HttpRequest req;
        req.method = "PROPFIND";
        req.url = base_url();
        req.headers = {{"Depth", "0"}, {"Authorization", "Basic VTpQ"}};
        auto r = network::get_shared_http_client().send(req);
        const bool ready = r && r->status == 207;
        ASSERT_TRUE(ready) << "rclone's HTTPS WebDAV server did not answer";
        platform::set_credential_file_folder([] { return config::resolve_app_config_dir(); });
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
    }
    void TearDown() override {
        platform::set_credential_file_folder({});
        if (m_server) m_server->kill_tree(std::chrono::milliseconds(2000));
        m_home.env().unset("SSL_CERT_FILE");
        (void)network::update_global_http_client(std::nullopt);
    }
    std::string base_url() const { return "https://127.0.0.1:" + std::to_string(m_port) + "/"; }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto [success, out] = test::call_command(m_table, m_app, name, std::move(args));
        EXPECT_TRUE(success) << name << ": " << out;
        return out;
    }

    test::TempDir m_store{"quvix-dav-tls"};
    test::TempHome m_home;
    testing::TestCertificate m_cert;
    std::uint16_t m_port = 0;
    std::unique_ptr<platform::ChildProcess> m_server;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    std::shared_ptr<app::AppState> m_state;
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(WebDavHttps, SettingsAreTestedAndASnapshotTravelsOverTls) {
    const Json settings =
        Json{{"enabled", true}, {"autoSync", false},          {"baseUrl", base_url()}, {"username", "U"},
             {"password", "P"}, {"remoteRoot", "quvix-sync"}, {"profile", "tls"}};
    ok("webdav_test_connection", {{"settings", settings}});
    ok("webdav_sync_save_settings", {{"settings", settings}, {"passwordTouched", true}});
    EXPECT_EQ(ok("webdav_sync_fetch_remote_info"), (Json{{"empty", true}}));
    ok("webdav_sync_upload");
    EXPECT_TRUE(
        std::filesystem::exists(m_store.path() / "dav" / "quvix-sync" / "v2" / "db-v6" / "tls" / "manifest.json"));
    const Json info = ok("webdav_sync_fetch_remote_info");
    EXPECT_EQ(info.value("compatible", false), true) << info;
    EXPECT_EQ(info.value("layout", ""), "current") << info;
}

// A server whose certificate this machine does not trust: the connection could not be made, so
// the text says so, and the kind tells the page it was the certificate.
TEST_F(WebDavHttps, AnUntrustedCertificateIsAFailedConnectionOfTheKindTls) {
    m_home.env().unset("SSL_CERT_FILE");
    ASSERT_TRUE(network::update_global_http_client(std::nullopt));
    const Json settings =
        Json{{"enabled", true}, {"autoSync", false},          {"baseUrl", base_url()}, {"username", "U"},
             {"password", "P"}, {"remoteRoot", "quvix-sync"}, {"profile", "tls"}};
    auto [success, out] = test::call_command(m_table, m_app, "webdav_test_connection", {{"settings", settings}});
    ASSERT_FALSE(success);
    EXPECT_EQ(out.value("kind", ""), "tls") << out;
    EXPECT_EQ(out.value("message", ""), "WebDAV 连接失败（连接失败）: " + base_url() +
                                            " (WebDAV connection failed (connection failed): " + base_url() + ")");
}

} // namespace
} // namespace quvix
