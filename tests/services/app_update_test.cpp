#include <gtest/gtest.h>

#include <future>

#include "app/dispatch.h"
#include "commands/app_update.h"
#include "platform/installer.h"
#include "services/app_update.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/minisign_signer.h"
#include "support/update_stub_server.h"

namespace quvix::services::app_update {
namespace {

using Delivery = test::UpdateStubServer::Delivery;

// The real fetcher, except that every request through a proxy fails as an unreachable
// proxy would (when `proxy_down`), and every request is recorded.
struct ProxyAwareFetcher {
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<network::HttpRequest>> seen = std::make_shared<std::vector<network::HttpRequest>>();
    std::shared_ptr<bool> proxy_down = std::make_shared<bool>(true);
    std::shared_ptr<bool> proxy_down_for_packages_only = std::make_shared<bool>(false);

    update::HttpFetcher fetcher() const {
        auto self = *this;
        return [self](const network::HttpRequest& r,
                      const network::StreamHandler& h) -> network::HttpResult<network::HttpResponse> {
            {
                std::lock_guard lock(*self.mutex);
                self.seen->push_back(r);
            }
            const bool package = r.url.ends_with("/pkg.bin");
            const bool proxied = r.proxy && !r.proxy->empty();
            if (proxied && *self.proxy_down && (package || !*self.proxy_down_for_packages_only))
                return std::unexpected(
                    network::TransportError{network::TransportErrorKind::Connect, "Couldn't connect to server"});
            auto direct = r;
            direct.proxy = "";
            return update::default_http_fetcher()(direct, h);
        };
    }
    std::vector<network::HttpRequest> requests() const {
        std::lock_guard lock(*mutex);
        return *seen;
    }
};

class AppUpdateTest : public ::testing::Test {
  protected:
    void offer(const std::string& version, const std::string& package, Delivery delivery = Delivery::WithLength) {
        server.set_package(package, delivery);
        server.offer(version, platform::update_target(), test::base64(signer.sign(package)));
    }
    AppUpdateService& service(UpdateEnvironment env = {}) {
        if (!env.install)
            env.install = [this](const update::UpdateRecord& r, std::string_view bytes) -> Result<void> {
                installed.emplace_back(r.version, std::string(bytes));
                steps.push_back("install");
                if (install_failure) return AppError::message(*install_failure);
                return {};
            };
        update::UpdaterConfig config{
            {server.url("/latest.json")}, signer.public_key_config(), "1.0.55", platform::update_target()};
        m_service = std::make_unique<AppUpdateService>(config, fetcher.fetcher(), sink, std::move(env));
        return *m_service;
    }
    UpdateEnvironment with_exit_steps() {
        UpdateEnvironment env;
        env.save_window_state = [this] { steps.push_back("window"); };
        env.remove_tray_icon = [this] { steps.push_back("tray"); };
        env.release_single_instance = [this] { steps.push_back("single-instance"); };
        return env;
    }
    std::vector<Json> progress() {
        std::vector<Json> out;
        for (auto& [name, payload] : sink.events())
            if (name == kProgressEvent) out.push_back(payload);
        return out;
    }

    test::MinisignSigner signer;
    test::UpdateStubServer server;
    shell::RecordingEventSink sink;
    ProxyAwareFetcher fetcher;
    std::vector<std::pair<std::string, std::string>> installed;
    std::vector<std::string> steps;
    std::optional<std::string> install_failure;
    std::unique_ptr<AppUpdateService> m_service;
};

TEST_F(AppUpdateTest, NoNewerVersion) {
    offer("1.0.55", "pkg");
    auto& s = service();
    EXPECT_EQ(s.lookup_available_update().value(), std::nullopt);
    EXPECT_EQ(s.available_version(), std::nullopt);
    EXPECT_EQ(s.install_update_and_restart().value(), false);
    EXPECT_EQ(server.hits("/pkg.bin"), 0);
}

TEST_F(AppUpdateTest, DownloadedPackageAnswersChecksWithoutTheEndpoint) {
    const std::string package(50000, 'x');
    offer("1.1.0", package);
    auto& s = service();
    EXPECT_EQ(s.lookup_available_update().value(), "1.1.0");
    EXPECT_EQ(s.fetch_update_package("1.1.0").value(), "1.1.0");
    auto events = progress();
    ASSERT_FALSE(events.empty());
    // A known total: the last event completes it, keys in their order.
    EXPECT_EQ(to_json_compact(events.back()), R"({"version":"1.1.0","downloaded":50000,"total":50000})");

    offer("1.2.0", package);
    const int manifest_hits = server.hits("/latest.json");
    EXPECT_EQ(s.lookup_available_update().value(), "1.1.0");
    EXPECT_EQ(server.hits("/latest.json"), manifest_hits);
    // The same version again: nothing downloaded, no event.
    EXPECT_EQ(s.fetch_update_package("1.1.0").value(), "1.1.0");
    EXPECT_EQ(server.hits("/pkg.bin"), 1);
    EXPECT_EQ(progress().size(), events.size());
}

TEST_F(AppUpdateTest, DownloadWithoutCheckLeavesAvailableEmpty) {
    offer("1.1.0", "pkg", Delivery::Chunked);
    auto& s = service();
    EXPECT_EQ(s.fetch_update_package("1.1.0").value(), "1.1.0");
    EXPECT_EQ(s.available_version(), std::nullopt);
    EXPECT_EQ(s.downloaded_version(), "1.1.0");
    // No total and done within the interval: no event at all.
    EXPECT_TRUE(progress().empty());
}

TEST_F(AppUpdateTest, ChangedVersionIsRefused) {
    offer("1.1.0", "pkg");
    auto& s = service();
    ASSERT_EQ(s.lookup_available_update().value(), "1.1.0");
    EXPECT_EQ(s.fetch_update_package("1.2.0").error().display(), "更新版本已变化，请重新检查更新");
    EXPECT_EQ(s.available_version(), "1.1.0");
    server.offer("1.0.0", platform::update_target(), "sig");
    EXPECT_EQ(s.fetch_update_package("1.2.0").error().display(), "更新版本已变化，请重新检查更新");
    EXPECT_EQ(s.downloaded_version(), std::nullopt);
}

TEST_F(AppUpdateTest, SlowDownloadOfUnknownLengthReportsNullTotal) {
    offer("1.1.0", std::string(3000, 'y'), Delivery::Slow);
    auto& s = service();
    ASSERT_TRUE(s.fetch_update_package("1.1.0"));
    auto events = progress();
    ASSERT_FALSE(events.empty());
    for (const auto& e : events) EXPECT_TRUE(e["total"].is_null());
    EXPECT_LE(events.back()["downloaded"].get<std::uint64_t>(), 3000u);
}

TEST_F(AppUpdateTest, FailedDownloadsLeaveTheStateAlone) {
    offer("1.1.0", "pkg");
    server.set_package("pkg-tampered");
    auto& s = service();
    EXPECT_EQ(s.fetch_update_package("1.1.0").error().display(),
              "下载更新失败: signature verification failed: the signature does not match the package");
    EXPECT_EQ(s.downloaded_version(), std::nullopt);
    server.set_package("", Delivery::WithLength, 404);
    EXPECT_EQ(s.fetch_update_package("1.1.0").error().display(),
              "下载更新失败: Download request failed with status: 404 Not Found");
}

TEST_F(AppUpdateTest, CheckFailuresAndProxyFallback) {
    offer("1.1.0", "pkg");
    server.set_manifest_status(500);
    EXPECT_EQ(service().lookup_available_update().error().display(),
              "检查更新失败: update endpoint answered with status: 500 Internal Server Error");

    UpdateEnvironment bad_proxy;
    bad_proxy.global_proxy = [] { return std::optional<std::string>("not a proxy url at all"); };
    const auto before = fetcher.requests().size();
    EXPECT_EQ(service(bad_proxy).lookup_available_update().error().display(),
              "更新代理地址无效（not a proxy url at a...）：relative URL without a base");
    EXPECT_EQ(fetcher.requests().size(), before); // no direct check either
    // The message names the proxy without what was written before its host.
    struct Masked {
        const char* proxy;
        const char* shown;
    };
    for (const auto& c :
         {Masked{"http://user:secret@proxy.local:99999/path", "http://proxy.local:9..."},
          Masked{"http://user:secret@[::1/", "http://[::1/"}, Masked{"这是一个很长的代理地址", "这是一个很长..."}}) {
        UpdateEnvironment env;
        env.global_proxy = [&] { return std::optional<std::string>(c.proxy); };
        auto r = service(env).lookup_available_update();
        ASSERT_FALSE(r) << c.proxy;
        EXPECT_TRUE(r.error().display().starts_with(std::string("更新代理地址无效（") + c.shown + "）："))
            << r.error().display();
        EXPECT_EQ(r.error().display().find("secret"), std::string::npos) << r.error().display();
    }
    EXPECT_EQ(fetcher.requests().size(), before);

    UpdateEnvironment proxy;
    proxy.global_proxy = [] { return std::optional<std::string>("http://user:pw@127.0.0.1:3128"); };
    EXPECT_EQ(
        service(proxy).lookup_available_update().error().display(),
        "检查更新失败：代理连接失败（Couldn't connect to server）；直连也失败（update endpoint answered with status: "
        "500 Internal Server Error）");

    // The proxy fails, the direct check succeeds: its update downloads without a proxy.
    server.set_manifest_status(200);
    auto& s = service(proxy);
    EXPECT_EQ(s.lookup_available_update().value(), "1.1.0");
    ASSERT_TRUE(s.fetch_update_package("1.1.0"));
    auto last = fetcher.requests().back();
    EXPECT_TRUE(last.url.ends_with("/pkg.bin"));
    EXPECT_EQ(last.proxy, std::nullopt); // neither a proxy of its own nor none at all
    EXPECT_EQ(last.timeout, std::chrono::milliseconds(kDownloadTimeout));
}

TEST_F(AppUpdateTest, ProxiedDownloadIsRetriedOnceWithoutAnyProxy) {
    offer("1.1.0", "pkg");
    *fetcher.proxy_down_for_packages_only = true;
    UpdateEnvironment proxy;
    proxy.global_proxy = [] { return std::optional<std::string>("http://127.0.0.1:3128"); };
    auto& s = service(proxy);
    ASSERT_EQ(s.lookup_available_update().value(), "1.1.0");
    ASSERT_TRUE(s.fetch_update_package("1.1.0"));
    std::vector<network::HttpRequest> packages;
    for (auto& r : fetcher.requests())
        if (r.url.ends_with("/pkg.bin")) packages.push_back(r);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].proxy, "http://127.0.0.1:3128");
    EXPECT_EQ(packages[1].proxy, ""); // no proxy at all, not even the system's

    // Both attempts fail: the direct one's text is the answer, each attempt logged.
    server.set_package("", Delivery::WithLength, 404);
    auto& again = service(proxy);
    ASSERT_EQ(again.lookup_available_update().value(), "1.1.0");
    test::TargetLogCapture log("quvix_lib::commands::settings");
    EXPECT_EQ(again.fetch_update_package("1.1.0").error().display(),
              "下载更新失败: Download request failed with status: 404 Not Found");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info 开始下载应用更新: 1.1.0",
                               "warning 更新下载代理失败，改用直连: 下载更新失败: Couldn't connect to server",
                               "info 开始下载应用更新: 1.1.0",
                           }));
    EXPECT_EQ(again.downloaded_version(), std::nullopt);
}

TEST_F(AppUpdateTest, InstallNeedsTheDownloadedVersion) {
    offer("1.1.0", "pkg");
    auto& s = service(with_exit_steps());
    EXPECT_EQ(s.install_downloaded_package("1.1.0").error().display(), "更新尚未下载完成，请先下载后安装");
    ASSERT_TRUE(s.fetch_update_package("1.1.0"));
    EXPECT_EQ(s.install_downloaded_package("1.0.9").error().display(), "更新尚未下载完成，请先下载后安装");
    EXPECT_TRUE(steps.empty()); // no exit was prepared

    install_failure = "boom";
    EXPECT_EQ(s.install_downloaded_package("1.1.0").error().display(),
              "Windows 更新安装失败: boom。请重启应用后再试。");
    EXPECT_EQ(s.downloaded_version(), "1.1.0");
    install_failure.reset();
    steps.clear();
    EXPECT_EQ(s.install_downloaded_package("1.1.0").value(), true);
    EXPECT_EQ(steps, (std::vector<std::string>{"window", "tray", "single-instance", "install"}));
    ASSERT_EQ(installed.back(), std::make_pair(std::string("1.1.0"), std::string("pkg")));
}

TEST_F(AppUpdateTest, InstallDuringDownloadIsRefusedAtOnce) {
    offer("1.1.0", "pkg", Delivery::Held);
    auto& s = service(with_exit_steps());
    auto download = std::async(std::launch::async, [&] { return s.fetch_update_package("1.1.0"); });
    server.wait_for_package_request();
    EXPECT_EQ(s.install_downloaded_package("1.1.0").error().display(), "更新任务正在进行");
    server.release();
    EXPECT_EQ(download.get().value(), "1.1.0");
    EXPECT_TRUE(steps.empty());
}

TEST_F(AppUpdateTest, LinuxInstallIsNotSupportedAndPreparesNoExit) {
    offer("1.1.0", "pkg");
    UpdateEnvironment env = with_exit_steps();
    env.install = nullptr; // the platform's own installer
    AppUpdateService s({{server.url("/latest.json")}, signer.public_key_config(), "1.0.55", platform::update_target()},
                       fetcher.fetcher(), sink, env);
    ASSERT_TRUE(s.fetch_update_package("1.1.0"));
    auto r = s.install_downloaded_package("1.1.0");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().display().starts_with("Windows 更新安装失败: ")) << r.error().display();
    EXPECT_NE(r.error().display().find("is not supported on this platform"), std::string::npos);
    EXPECT_TRUE(steps.empty());
}

TEST_F(AppUpdateTest, PortableInstallationsOnlyCheck) {
    offer("1.1.0", "pkg");
    UpdateEnvironment env;
    env.portable_mode = [] { return true; };
    auto& s = service(env);
    EXPECT_EQ(s.lookup_available_update().value(), "1.1.0");
    EXPECT_EQ(s.fetch_update_package("1.1.0").error().display(), "便携版请下载压缩包更新");
    EXPECT_EQ(s.install_downloaded_package("1.1.0").error().display(), "便携版请下载压缩包更新");
    EXPECT_EQ(s.install_update_and_restart().error().display(), "便携版请下载压缩包更新");
}

TEST_F(AppUpdateTest, CommandsAnswerThroughTheTable) {
    app::CommandTable table;
    commands::register_app_update_commands(table);
    for (auto name : {"check_app_update_available", "download_app_update", "install_downloaded_update",
                      "install_update_and_restart"}) {
        ASSERT_NE(table.find(name), nullptr) << name;
        EXPECT_EQ(table.find(name)->kind, app::CommandKind::Task);
    }
    offer("1.1.0", "pkg");
    app::Application app{sink, 1, 1};
    update::UpdaterConfig config{
        {server.url("/latest.json")}, signer.public_key_config(), "1.0.55", platform::update_target()};
    app.manage(std::make_shared<AppUpdateService>(config, update::default_http_fetcher(), app.events()));
    EXPECT_EQ(test::call_command(table, app, "check_app_update_available", Json::object()),
              std::make_pair(true, Json("1.1.0")));
    EXPECT_EQ(test::call_command(table, app, "download_app_update", Json{{"version", "1.1.0"}}),
              std::make_pair(true, Json("1.1.0")));
    // A build given no update address has no channel to offer a version: null, like a check
    // that found nothing newer, and nothing is asked.
    app::Application bare{sink, 1, 1};
    update::UpdaterConfig none{{}, signer.public_key_config(), "1.0.55", platform::update_target()};
    bare.manage(std::make_shared<AppUpdateService>(none, update::default_http_fetcher(), bare.events()));
    EXPECT_EQ(test::call_command(table, bare, "check_app_update_available", Json::object()),
              std::make_pair(true, Json(nullptr)));
    offer("1.0.55", "pkg"); // the running version: nothing newer
    app::Application newest{sink, 1, 1};
    newest.manage(std::make_shared<AppUpdateService>(config, update::default_http_fetcher(), newest.events()));
    EXPECT_EQ(test::call_command(table, newest, "check_app_update_available", Json::object()),
              std::make_pair(true, Json(nullptr)));
    auto missing = test::call_command(table, app, "install_downloaded_update", Json::object());
    EXPECT_EQ(missing.second, Json("invalid args `version` for command `install_downloaded_update`: command "
                                   "install_downloaded_update missing required key version"));
}

} // namespace
} // namespace quvix::services::app_update
