// The manager's Windows road through the dispatcher on the system engine, with host Windows
// set on the state, a PowerShell that answers by script kind, the real curl against a
// loopback HTTPS mirror trusted through the test certificate, and real files: plan, stage,
// perform (MSIX, and each way to the portable copy), launch, uninstall and adopt.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>

#include "app/application.h"
#include "assembly/command_registry.h"
#include "network/loopback_servers.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "services/desktop_app_manager/provenance.h"
#include "services/desktop_app_manager/win_engine/fake_powershell.h"
#include "services/desktop_app_manager/win_engine/msix_fixture.h"
#include "services/desktop_app_manager/win_engine/package_digest.h"
#include "services/desktop_app_manager/win_engine/system_engine.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"

namespace quvix {
namespace {
namespace fs = std::filesystem;
namespace manager = services::desktop_app_manager;
namespace engine = services::desktop_app_manager::win_engine;
using Kind = engine::PowerShellScriptKind;
using PsAnswer = std::optional<std::expected<std::string, engine::PowerShellError>>;

constexpr const char* kMoniker = "OpenAI.Codex_2.0.0.0_x64__2p2nqsd0c76g0";
const engine::AuthenticodeExpectation kRoadSigner{"cn=12345678-90ab-cdef-1234-567890abcdef",
                                                  "cn=microsoft marketplace ca", "o=microsoft corporation"};

std::string codex_package_bytes(const fs::path& scratch) {
    test::ZipBuilder zip;
    zip.deflated("AppxManifest.xml", test::appx_manifest("OpenAI.Codex", "2.0.0.0", "x64", "app\\Codex.exe"))
        .file("AppxSignature.p7x", "sig")
        .deflated("app/Codex.exe", "MZ codex")
        .file("app/resources/app.asar", test::asar_archive(test::codex_package_json("26.1.0")));
    zip.write(scratch);
    std::ifstream in(scratch, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class WindowsEngineRoad : public test::ManagerDataDir {
  protected:
    shell::RecordingEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
    std::shared_ptr<manager::ManagerState> state;
    std::shared_ptr<test::FakePowerShell> ps = std::make_shared<test::FakePowerShell>();
    fs::path root = home.path() / "apps" / "Codex";
    fs::path store = home.path() / "WindowsApps" / kMoniker;
    test::ScopedEnv env;
    std::unique_ptr<quvix::testing::TestCertificate> cert;
    std::unique_ptr<quvix::testing::StubServer> mirror;
    std::string package;
    std::string served; // what /latest/win-x64 answers; the package unless a test spoils it
    std::atomic<int> package_gets{0};
    // The manifest offers only its default package, which names "x64" as its architecture.
    bool default_package_only = false;
    bool registered = false;
    std::vector<std::string> spawned;

    void SetUp() override {
        ManagerDataDir::SetUp();
        package = codex_package_bytes(home.path() / "package.msix");
        served = package;
        cert = std::make_unique<quvix::testing::TestCertificate>(
            quvix::testing::TestCertificate::create(home.path().string()));
        env.set("CURL_CA_BUNDLE", cert->cert_path);
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy", "PROCESSOR_ARCHITEW6432", "PROCESSOR_ARCHITECTURE"})
            env.unset(name);
        const std::string digest = *engine::compute_file_sha256(home.path() / "package.msix");
        mirror = std::make_unique<quvix::testing::StubServer>(
            [this, digest](httplib::Server& s) {
                s.Get("/latest/manifest", [this](const httplib::Request&, httplib::Response& r) {
                    Json manifest = {{"schemaVersion", 2},
                                     {"publishedAt", "2026-12-01T08:00:00Z"},
                                     {"sources",
                                      {{"windows",
                                        {{"version", "2.0.0.0"},
                                         {"appVersion", "26.1.0"},
                                         {"packageMoniker", kMoniker},
                                         {"productId", "9PLM9XGG6VKS"},
                                         {"architectures",
                                          {{"x64",
                                            {{"packageMoniker", kMoniker},
                                             {"contentLength", package.size()},
                                             {"etag", "\"road-1\""}}}}}}}}}};
                    if (default_package_only) {
                        auto& windows = manifest["sources"]["windows"];
                        windows.erase("architectures");
                        windows["architecture"] = "x64";
                    }
                    r.set_content(manifest.dump(), "application/json");
                });
                s.Get("/latest/checksums", [digest](const httplib::Request&, httplib::Response& r) {
                    r.set_content(digest + "  " + kMoniker + ".msix\n" + std::string(64, 'a') + "  Other.msix\n",
                                  "text/plain");
                });
                s.Get("/latest/win-x64", [this](const httplib::Request&, httplib::Response& r) {
                    ++package_gets;
                    r.set_content(served, "application/octet-stream");
                });
            },
            cert.get());

        engine::SystemEngineConfig config;
        config.powershell = ps;
        config.curl_text.program = "curl";
        config.curl_download.program = "curl";
        config.signer = kRoadSigner;
        config.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        // The test application is never started: the portable health check and the launch
        // see it running.
        config.spawn_and_wait =
            [this](platform::SpawnOptions options,
                   std::chrono::milliseconds) -> std::expected<engine::BoundedWaitOutcome, engine::ChildRunError> {
            spawned.push_back(options.program.string());
            return engine::BoundedWaitOutcome{true, std::nullopt, nullptr};
        };
        state = manager::build_manager_state();
        state->platform = manager::make_platform_info(platform::HostOs::Windows, platform::HostArch::X64);
        state->default_mirror_base = "https://127.0.0.1:" + std::to_string(mirror->port());
        state->engine = std::make_shared<engine::SystemWindowsEngine>(std::move(config));
        app.manage(state);
        auto settings = manager::read_manager_settings();
        settings.install_root = root.string();
        ASSERT_TRUE(manager::save_manager_settings(settings));
        manager::set_powershell_runner([](std::string_view) { return manager::PowerShellRun{}; });

        test::write_text(store / "resources" / "app.asar", test::asar_archive(test::codex_package_json("26.1.0")));
        healthy_machine();
    }
    void TearDown() override {
        mirror.reset();
        ManagerDataDir::TearDown();
    }

    // A machine where everything works: the answers each script kind gives.
    void healthy_machine() {
        ps->answer(Kind::CapabilityProbe,
                   Json{{"languageMode", "FullLanguage"},
                        {"addAppxPackage", true},
                        {"appxSvcExists", true},
                        {"appxSvcStatus", "Running"},
                        {"appxSvcStartType", "Manual"},
                        {"allowAllTrustedApps", 1},
                        {"allowAllTrustedAppsSource", "HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"},
                        {"meteredKnown", true},
                        {"metered", false},
                        {"networkCostType", "Unrestricted"},
                        {"msixDeploymentKnown", true},
                        {"msixDeploymentOk", true}}
                       .dump());
        ps->answer(Kind::Authenticode,
                   Json{{"status", "Valid"},
                        {"statusMessage", "Signature verified."},
                        {"subject", "CN=12345678-90AB-CDEF-1234-567890ABCDEF"},
                        {"issuer", "CN=Microsoft Marketplace CA G 021, O=Microsoft Corporation, L=Redmond"},
                        {"thumbprint", "AB12"}}
                       .dump());
        ps->answer(Kind::FrameworkPrecheck, R"({"missing":""})");
        ps->answer(Kind::ConflictProbe, R"({"active":false,"activityId":null,"fileId":null,"message":"No )"
                                        R"(conflicting SYSTEM Windows Update deployment"})");
        ps->answer(Kind::Sideload, sideload_success());
        ps->answer(Kind::HealthCheck,
                   R"({"packageRegistered":true,"statusOk":true,"status":"Ok","aumidResolved":true,)"
                   R"("missingDependencies":"","activationOk":true,"failureKind":"","activationDetail":""})");
        ps->answer(Kind::Removal,
                   R"({"success":true,"message":"Remove-AppxPackage succeeded","rawError":null,"notes":[]})");
        ps->answer(Kind::Launch, "");
        ps->answer(Kind::PortableShell, "removed");
        ps->respond = [this](Kind kind, const std::string&) -> PsAnswer {
            switch (kind) {
            case Kind::Detection:
                return std::expected<std::string, engine::PowerShellError>(registered ? installed_json() : "");
            case Kind::RegisteredFullName:
                return std::expected<std::string, engine::PowerShellError>(registered ? Json(kMoniker).dump()
                                                                                      : std::string("null"));
            case Kind::InstallLocation:
                return std::expected<std::string, engine::PowerShellError>(registered ? store.string() : "no-package");
            case Kind::Sideload: {
                auto answer = ps->answers.at(Kind::Sideload);
                registered = registered || (answer && answer->find("\"success\":true") != std::string::npos);
                return answer;
            }
            case Kind::Removal:
                registered = false;
                return std::nullopt;
            case Kind::HealthCheck:
                // An unhealthy package is gone again when the fallback runs.
                if (ps->answers.at(Kind::HealthCheck)->find("\"activationOk\":false") != std::string::npos)
                    registered = false;
                return std::nullopt;
            default:
                return std::nullopt;
            }
        };
    }
    std::string installed_json() const {
        return Json{{"path", store.string()},
                    {"version", "2.0.0.0"},
                    {"arch", nullptr},
                    {"source", "msix"},
                    {"packageFamilyName", "OpenAI.Codex_2p2nqsd0c76g0"}}
            .dump();
    }
    std::string sideload_success() const {
        return R"({"success":true,"message":"Add-AppxPackage succeeded","fallbackRecommended":false,"rawError":null,"installed":)" +
               installed_json() + "}";
    }

    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(table, app, name, std::move(args));
    }
    std::string begin(const char* kind) { return call("begin_operation", {{"kind", kind}}).second.get<std::string>(); }
    Json expectation() {
        auto [ok, plan] = call("win_plan_update");
        EXPECT_TRUE(ok) << plan.dump();
        const auto& p = plan["plan"];
        return {{"currentVersion", p["currentVersion"]},
                {"latestVersion", p["latestVersion"]},
                {"packageMoniker", p["packageMoniker"]},
                {"route", p["route"]}};
    }
    std::pair<bool, Json> perform() {
        const auto expected = expectation();
        return call("win_perform_update", {{"confirm", true},
                                           {"token", begin("install")},
                                           {"installRoot", nullptr},
                                           {"expected", expected},
                                           {"resumeKind", "perform"}});
    }
    std::pair<bool, Json> uninstall() {
        return call("win_uninstall", {{"confirm", true}, {"token", begin("uninstall")}, {"purgeUserData", false}});
    }
};

TEST_F(WindowsEngineRoad, PlanStagePerformLaunchAndUninstallTheSideloadedPackage) {
    auto [planned, plan] = call("win_plan_update");
    ASSERT_TRUE(planned) << plan.dump();
    EXPECT_EQ(plan["plan"]["route"], "msix-sideload");
    EXPECT_EQ(plan["plan"]["latestVersion"], "26.1.0");
    EXPECT_EQ(plan["plan"]["currentVersion"], Json(nullptr));
    EXPECT_EQ(plan["capabilities"]["sideloadPolicy"]["state"], "available");
    EXPECT_EQ(plan["capabilities"]["meteredNetwork"]["detail"], "current connection is not metered (Unrestricted)");

    auto [staged, stage] = call("win_stage_update");
    ASSERT_TRUE(staged) << stage.dump();
    EXPECT_EQ(stage["authenticode"]["publisherIsOpenai"], true);
    EXPECT_EQ(stage["identity"]["version"], "2.0.0.0");
    EXPECT_EQ(stage["identityVerified"], true);
    EXPECT_EQ(package_gets.load(), 1);

    auto [ok, report] = perform();
    ASSERT_TRUE(ok) << report.dump();
    EXPECT_EQ(report["action"], "msix-sideload");
    EXPECT_EQ(report["installed"]["version"], "26.1.0") << "the application's own version";
    EXPECT_EQ(package_gets.load(), 1) << "the staged package is used again";
    EXPECT_EQ(ps->count(Kind::Authenticode), 2u) << "and verified again before use";
    EXPECT_EQ(ps->count(Kind::Sideload), 1u);
    auto [seen, status] = call("win_status");
    EXPECT_EQ(status["status"], "managed") << status.dump();
    EXPECT_EQ(status["installed"]["source"], "msix");

    auto [launched, launch] = call("win_launch_codex");
    ASSERT_TRUE(launched) << launch.dump();
    EXPECT_EQ(ps->count(Kind::Launch), 1u);

    auto [removed, result] = uninstall();
    ASSERT_TRUE(removed) << result.dump();
    EXPECT_EQ(result["action"], "remove-msix");
    EXPECT_EQ(result["msix"]["message"], "Remove-AppxPackage succeeded");
    EXPECT_EQ(call("win_status").second["status"], "none");
}

// The page is shown the manifest's release as read, every key present and in its place.
TEST_F(WindowsEngineRoad, ThePlanCarriesTheChosenReleaseWhole) {
    auto [planned, plan] = call("win_plan_update");
    ASSERT_TRUE(planned) << plan.dump();
    EXPECT_EQ(plan["release"].dump(), Json({{"version", "26.1.0"},
                                            {"packageVersion", "2.0.0.0"},
                                            {"releasedAt", "2026-12-01T08:00:00Z"},
                                            {"packageMoniker", kMoniker},
                                            {"architecture", "x64"},
                                            {"contentLength", package.size()},
                                            {"etag", "\"road-1\""},
                                            {"storeProductId", "9PLM9XGG6VKS"},
                                            {"packageIdentity", nullptr}})
                                          .dump());
    EXPECT_EQ(plan["plan"]["downloadSize"], package.size());
    EXPECT_TRUE(plan["plan"]["packageUrl"].get<std::string>().ends_with("/latest/win-x64")) << plan.dump();

    // The default package lives at the source's own package address, whatever architecture
    // it names: only a chosen architecture entry has an address of its own.
    default_package_only = true;
    auto [fallback, default_plan] = call("win_plan_update");
    ASSERT_TRUE(fallback) << default_plan.dump();
    EXPECT_EQ(default_plan["release"]["architecture"], "x64");
    EXPECT_TRUE(default_plan["plan"]["packageUrl"].get<std::string>().ends_with("/latest/win")) << default_plan.dump();
}

TEST_F(WindowsEngineRoad, ACachedPackageThatNoLongerMatchesIsFetchedAgain) {
    auto [first, stage] = call("win_stage_update");
    ASSERT_TRUE(first) << stage.dump();
    ASSERT_EQ(package_gets.load(), 1);
    std::vector<fs::path> cached;
    for (const auto& entry : fs::directory_iterator(manager::download_cache_dir()))
        if (entry.path().extension() == ".msix") cached.push_back(entry.path());
    ASSERT_EQ(cached.size(), 1u);

    // A byte changed in place (same size, another digest), the file cut short, and grown.
    std::string changed = package;
    changed[changed.size() / 2] ^= 0x5a;
    const std::vector<std::pair<const char*, std::string>> spoiled = {
        {"same size, another digest", changed},
        {"cut short", package.substr(0, package.size() / 2)},
        {"grown", package + "tail"},
    };
    int gets = package_gets.load();
    for (const auto& [what, bytes] : spoiled) {
        test::write_text(cached[0], bytes);
        auto [ok, again] = call("win_stage_update");
        ASSERT_TRUE(ok) << what << ": " << again.dump();
        EXPECT_EQ(again["identityVerified"], true) << what;
        EXPECT_EQ(package_gets.load(), ++gets) << what << ": downloaded again";
        EXPECT_EQ(test::read_text(cached[0]), package) << what;
    }
    // Left as it was, it is used again without a download.
    auto [ok, reused] = call("win_stage_update");
    ASSERT_TRUE(ok) << reused.dump();
    EXPECT_EQ(package_gets.load(), gets);
}

TEST_F(WindowsEngineRoad, SideloadFailureUnhealthyPackageOrMissingFrameworksInstallThePortableCopy) {
    struct Case {
        const char* action;
        Kind kind;
        std::string answer;
    };
    const Case cases[] = {
        {"portable-fallback-after-msix-failure", Kind::Sideload,
         R"({"success":false,"message":"Deployment failed with HRESULT: 0x80073CF3","fallbackRecommended":true,"rawError":"record","installed":null})"},
        {"portable-fallback-after-msix-unhealthy", Kind::HealthCheck,
         R"({"packageRegistered":true,"statusOk":true,"status":"Ok","aumidResolved":true,"missingDependencies":"","activationOk":false,"failureKind":"immediate-exit","activationDetail":"gone"})"},
        {"portable-fallback", Kind::FrameworkPrecheck,
         R"({"missing":"Microsoft.VCLibs.140.00.UWPDesktop not installed"})"},
    };
    for (const auto& c : cases) {
        healthy_machine();
        ps->answer(c.kind, c.answer);
        auto [ok, report] = perform();
        ASSERT_TRUE(ok) << c.action << " " << report.dump();
        EXPECT_EQ(report["action"], c.action);
        EXPECT_TRUE(fs::exists(root / "Codex.exe")) << c.action;
        EXPECT_TRUE(fs::exists(root / "AppxManifest.xml")) << c.action;
        auto [seen, status] = call("win_status");
        EXPECT_EQ(status["status"], "managed") << c.action << status.dump();
        EXPECT_EQ(status["installed"]["source"], "portable") << c.action;
        EXPECT_EQ(status["installed"]["version"], "26.1.0") << c.action;
        EXPECT_EQ(status["installed"]["arch"], "x64") << c.action;
        ASSERT_FALSE(spawned.empty()) << "the portable health check started the application";
        EXPECT_EQ(spawned.back(), (root / "Codex.exe").string());

        spawned.clear();
        ASSERT_TRUE(call("win_launch_codex").first) << c.action;
        EXPECT_EQ(spawned, std::vector<std::string>{(root / "Codex.exe").string()});

        auto [removed, result] = uninstall();
        ASSERT_TRUE(removed) << result.dump();
        EXPECT_EQ(result["action"], "remove-portable") << c.action;
        EXPECT_FALSE(fs::exists(root)) << c.action;
        EXPECT_FALSE(fs::exists(root.parent_path() / ".didev-uda-zarovid-staging" / "x")) << c.action;
    }
}

TEST_F(WindowsEngineRoad, AnExistingPortableInstallIsAdoptedAndAWrongPackageIsNeverInstalled) {
    test::write_text(root / "Codex.exe", "MZ");
    test::write_text(root / "resources" / "app.asar", test::asar_archive(test::codex_package_json("25.9.0")));
    EXPECT_EQ(call("win_status").second["status"], "external");
    auto [adopted, status] = call("win_adopt");
    ASSERT_TRUE(adopted) << status.dump();
    EXPECT_EQ(status["status"], "managed");
    EXPECT_EQ(status["installed"]["version"], "25.9.0");
    EXPECT_EQ(call("win_plan_update").second["plan"]["upToDate"], false);
    // Versions compare by number: 26.1.10 is newer than the offered 26.1.0, so no update.
    test::write_text(root / "resources" / "app.asar", test::asar_archive(test::codex_package_json("26.1.10")));
    EXPECT_EQ(call("win_plan_update").second["plan"]["upToDate"], true);
    test::write_text(root / "resources" / "app.asar", test::asar_archive(test::codex_package_json("25.9.0")));

    // Bytes that do not match the checksum are refused and nothing is touched; they stay in the
    // cache until the next stage's digest check replaces them.
    served = package.substr(0, package.size() - 1) + "x";
    auto [spoiled, error] = perform();
    EXPECT_FALSE(spoiled);
    EXPECT_NE(error["message"].get<std::string>().find("MSIX sha256 mismatch: "), std::string::npos) << error.dump();
    EXPECT_TRUE(fs::exists(manager::download_cache_dir() /
                           manager::download_cache_file_name(state->default_mirror_base + "/latest/win-x64",
                                                             std::string(kMoniker) + ".msix")));
    // A valid signature by somebody else is refused before any install step.
    served = package;
    ps->answer(Kind::Authenticode,
               Json{{"status", "Valid"}, {"subject", "CN=Someone Else"}, {"issuer", "CN=CA"}}.dump());
    auto [refused, why] = perform();
    EXPECT_FALSE(refused);
    EXPECT_EQ(why["message"],
              "update engine error: MSIX Authenticode verification failed: status=Valid, subject=CN=Someone Else")
        << why.dump();
    EXPECT_EQ(ps->count(Kind::Sideload), 0u);
    EXPECT_EQ(test::read_text(root / "Codex.exe"), "MZ");
}

TEST_F(WindowsEngineRoad, TheCapabilityReportIsWholeAndAMeteredConnectionHoldsThePreDownload) {
    ps->answer(Kind::CapabilityProbe, Json{{"languageMode", "FullLanguage"},
                                           {"addAppxPackage", true},
                                           {"appxSvcExists", true},
                                           {"appxSvcStartType", "Disabled"},
                                           {"meteredKnown", true},
                                           {"metered", true},
                                           {"networkCostType", "Fixed"}}
                                          .dump());
    auto [ok, caps] = call("get_client_capabilities");
    ASSERT_TRUE(ok) << caps.dump();
    EXPECT_EQ(caps["appxService"], (Json{{"state", "unavailable"}, {"detail", "AppXSvc service is disabled"}}));
    EXPECT_EQ(caps["meteredNetwork"]["state"], "unavailable");
    EXPECT_EQ(caps["msixDeployment"]["state"], "unknown");
    EXPECT_EQ(caps["recommendation"], "portable-fallback");
    EXPECT_EQ(caps["notes"].back(), "MSIX sideloading appears blocked; use the portable fallback when available.");

    auto [ran, auto_stage] = call("win_auto_stage_update", {{"enabled", true}, {"allowMetered", false}});
    ASSERT_TRUE(ran) << auto_stage.dump();
    EXPECT_EQ(auto_stage["reason"], "metered-network");
    EXPECT_EQ(package_gets.load(), 0);
}

TEST_F(WindowsEngineRoad, AnUninstallThatPurgesSetsTheCodexHomeAsideThroughTheEngine) {
    const fs::path codex_home = home.path() / ".codex";
    manager::set_codex_home_resolver([codex_home] { return codex_home; });
    test::write_text(codex_home / "auth.json", "{}");
    ASSERT_TRUE(perform().first);
    auto [ok, result] =
        call("win_uninstall", {{"confirm", true}, {"token", begin("uninstall")}, {"purgeUserData", true}});
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_FALSE(fs::exists(codex_home));
    bool kept_aside = false;
    for (const auto& entry : fs::directory_iterator(home.path()))
        kept_aside = kept_aside || (entry.path().filename().string().starts_with(".codex.removed-") &&
                                    fs::exists(entry.path() / "auth.json"));
    EXPECT_TRUE(kept_aside) << result.dump();
}

} // namespace
} // namespace quvix
