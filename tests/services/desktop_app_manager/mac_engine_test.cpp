// The macOS engine's portable half on app bundles made here: Info.plist keys, the Mach-O
// architecture, the candidates in their order, the checks of a picked bundle, adoption, and
// the retry of the provenance and user-data steps.
#include <gtest/gtest.h>

#include <fstream>

#include "services/desktop_app_manager/mac_engine.h"
#include "services/desktop_app_manager/mac_update.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/provenance.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;
namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string plist_of(const std::vector<std::pair<std::string, std::string>>& strings) {
    std::string body = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleDocumentTypes</key>
	<array><dict><key>CFBundleIdentifier</key><string>nested.must.not.count</string></dict></array>
	<key>LSRequiresNativeExecution</key><true/>
)";
    for (const auto& [key, value] : strings) body += "\t<key>" + key + "</key>\n\t<string>" + value + "</string>\n";
    return body + "</dict>\n</plist>\n";
}

// A thin 64-bit Mach-O header of one CPU type, or a universal one of several.
std::string macho(std::uint32_t cpu) {
    std::string h = "\xCF\xFA\xED\xFE";
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((cpu >> (8 * i)) & 0xFF));
    return h + std::string(24, '\0');
}
std::string universal(const std::vector<std::uint32_t>& cpus) {
    auto be = [](std::uint32_t v) {
        std::string s;
        for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return s;
    };
    std::string h = be(0xCAFEBABE) + be(static_cast<std::uint32_t>(cpus.size()));
    for (auto cpu : cpus) h += be(cpu) + be(0) + be(0x4000) + be(0x1000) + be(14);
    return h;
}
constexpr std::uint32_t kX86 = 0x01000007, kArm = 0x0100000C;

class MacEngineBundles : public test::ManagerDataDir {
  protected:
    fs::path system_apps = home.path() / "SystemApplications";
    fs::path user_home = home.path() / "user";
    std::optional<std::string> home_value = user_home.string();
    manager::PortableMacEngine engine{system_apps, [this](std::string_view name) -> std::optional<std::string> {
                                          if (name == "HOME") return home_value;
                                          return std::nullopt;
                                      }};

    fs::path bundle(const fs::path& where, const std::string& id, const std::string& build,
                    const std::string& binary = macho(kArm)) {
        write_bytes(where / "Contents" / "Info.plist", plist_of({{"CFBundleIdentifier", id},
                                                                 {"CFBundleVersion", build},
                                                                 {"CFBundleShortVersionString", " 26.1 \n"},
                                                                 {"CFBundleExecutable", "Codex"}}));
        write_bytes(where / "Contents" / "MacOS" / "Codex", binary);
        return where;
    }
};

TEST(MacBundleReaders, PlistKeysBuildsAndArchitectures) {
    const auto doc = plist_of({{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleName", "Codex &amp; &#x263A;"}});
    EXPECT_EQ(manager::xml_plist_string(doc, "CFBundleIdentifier"), "com.openai.codex");
    EXPECT_EQ(manager::xml_plist_string(doc, "CFBundleName"), "Codex & \u263A");
    // A key of a nested dictionary and a value that is not a string are no answer.
    EXPECT_EQ(manager::xml_plist_string(plist_of({}), "CFBundleIdentifier"), std::nullopt);
    EXPECT_EQ(manager::xml_plist_string(doc, "LSRequiresNativeExecution"), std::nullopt);
    EXPECT_EQ(manager::xml_plist_string("bplist00\x01\x02", "CFBundleIdentifier"), std::nullopt);
    EXPECT_EQ(manager::xml_plist_string("<plist><dict><key>CFBundleIdentifier</key><string>x", "CFBundleIdentifier"),
              std::nullopt);

    const std::pair<const char*, std::optional<std::uint64_t>> builds[] = {
        {"1234", 1234},
        {"+7", 7},
        {"2.1", std::nullopt},
        {"+", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {" 12", std::nullopt}};
    for (const auto& [text, build] : builds) EXPECT_EQ(manager::parse_bundle_build(text), build) << text;

    EXPECT_EQ(manager::macho_architectures(macho(kArm)), std::vector<std::string>{"arm64"});
    EXPECT_EQ(manager::macho_architectures(universal({kArm, kX86})), (std::vector<std::string>{"arm64", "x86_64"}));
    EXPECT_TRUE(manager::macho_architectures("#!/bin/sh\necho").empty());
    // A Java class file shares the universal magic; its "count" is a version number.
    EXPECT_TRUE(manager::macho_architectures(std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8)).empty());

    EXPECT_EQ(manager::translocation_pattern("Codex+Beta.v2.app"),
              "/AppTranslocation/.*/Codex\\+Beta\\.v2\\.app/Contents/MacOS/");
    EXPECT_EQ(manager::translocation_pattern("a$(b)*?[c]^{d|e}\\"),
              "/AppTranslocation/.*/a\\$\\(b\\)\\*\\?\\[c\\]\\^\\{d\\|e\\}\\\\/Contents/MacOS/");
}

TEST_F(MacEngineBundles, CandidatesComeInTheirOrderAndOnlyWholeBuildsOfCodexCount) {
    bundle(system_apps / "ChatGPT.app", "com.openai.codex", "2.1"); // not a whole build
    bundle(user_home / "Applications" / "Codex.app", "com.openai.codex", "40", universal({kArm, kX86}));
    bundle(user_home / "Applications" / "ChatGPT.app", "com.openai.chat", "9");
    EXPECT_EQ(
        manager::mac_candidate_paths(engine),
        (std::vector<fs::path>{system_apps / "Codex.app", system_apps / "ChatGPT.app",
                               user_home / "Applications" / "Codex.app", user_home / "Applications" / "ChatGPT.app"}));
    EXPECT_EQ(manager::list_codex_app_candidates(engine),
              (std::vector<manager::MacAppCandidate>{{(user_home / "Applications" / "Codex.app").string(), 40}}));
    bundle(system_apps / "ChatGPT.app", "com.openai.codex", "1234");
    bundle(system_apps / "Codex.app", "com.openai.codex", "50");
    EXPECT_EQ(manager::find_default_codex_app(engine)->path, (system_apps / "Codex.app").string());
    EXPECT_EQ(manager::list_codex_app_candidates(engine).size(), 3u);
    // x86_64 wins in a universal binary; the short version is trimmed.
    auto installed = manager::validate_selected_mac_app(engine, user_home / "Applications" / "Codex.app");
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(installed->arch, "x86_64");
    EXPECT_EQ(installed->short_version, "26.1");
    EXPECT_EQ(manager::read_app_architecture(engine, system_apps / "Codex.app"), "arm64");
    // Without HOME only the system folder is looked at.
    home_value.reset();
    EXPECT_EQ(manager::mac_candidate_paths(engine),
              (std::vector<fs::path>{system_apps / "Codex.app", system_apps / "ChatGPT.app"}));
}

TEST_F(MacEngineBundles, APickedBundleIsCheckedBeforeAnythingIsRecorded) {
    write_bytes(home.path() / "file" / "Codex.app", "not a folder");
    bundle(home.path() / "classic" / "Codex.app", "com.openai.chat", "1");
    bundle(home.path() / "other" / "Codex.app", "com.example.editor", "1");
    bundle(home.path() / "nobuild" / "Codex.app", "com.openai.codex", "2.1");
    fs::create_directories(home.path() / "noplist" / "Codex.app");
    const std::pair<fs::path, const char*> refused[] = {
        {home.path() / "missing.app", "所选位置不存在，请选择已安装的 Codex 应用"},
        {home.path() / "file" / "Codex.app", "所选位置必须是应用包（.app）"},
        {system_apps, "请选择 Codex 应用本体（.app），而不是它的上级文件夹"},
        {home.path() / "noplist" / "Codex.app", "无法读取所选应用的 CFBundleIdentifier，请选择已安装的 Codex 应用"},
        {home.path() / "classic" / "Codex.app",
         "所选应用是 ChatGPT Classic（com.openai.chat），不是 Codex；本工具只管理 Codex"},
        {home.path() / "other" / "Codex.app",
         "所选应用不是 Codex（CFBundleIdentifier 为 com.example.editor，期望 com.openai.codex）"},
        {home.path() / "nobuild" / "Codex.app", "无法读取所选 Codex 应用的版本信息"},
    };
    fs::create_directories(system_apps);
    for (const auto& [path, message] : refused) {
        auto adopted = manager::adopt_selected_mac_install(engine, path);
        ASSERT_FALSE(adopted) << path;
        EXPECT_EQ(adopted.error().display(), message) << path;
        EXPECT_EQ(adopted.error().kind(), manager::ManagerError::Kind::Internal);
    }
    EXPECT_FALSE(fs::exists(provenance_file()));

    const auto picked = bundle(home.path() / "elsewhere" / "Codex.app", "com.openai.codex", "77");
    auto status = manager::adopt_selected_mac_install(engine, picked);
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ((*status)["status"], "managed");
    EXPECT_EQ((*status)["installed"]["path"], picked.string());
    EXPECT_EQ((*status)["installed"]["build"], 77);
    EXPECT_TRUE((*status)["installed"]["installedAt"].is_number());
    // Updated in place to a new build, it is no longer the managed one.
    bundle(picked, "com.openai.codex", "78");
    EXPECT_EQ(manager::get_mac_install_status(engine)["status"], "none");
}

TEST_F(MacEngineBundles, TheDetectedInstallIsAdoptedOnlyWhenItIsTheOnlyOne) {
    auto nothing = manager::adopt_detected_mac_install(engine);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().display(), "no Codex detected to adopt");
    EXPECT_EQ(manager::get_mac_install_status(engine), (Json{{"installed", nullptr}, {"status", "none"}}));

    const auto system = bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    const auto user = bundle(user_home / "Applications" / "Codex.app", "com.openai.codex", "11");
    auto status = manager::get_mac_install_status(engine);
    EXPECT_EQ(status["status"], "external");
    EXPECT_EQ(status["installed"]["path"], system.string());
    EXPECT_EQ(status["ambiguousPaths"], Json::array({system.string(), user.string()}));
    auto several = manager::adopt_detected_mac_install(engine);
    ASSERT_FALSE(several);
    EXPECT_EQ(several.error().display(), "检测到多个 Codex 安装（" + system.string() + "、" + user.string() +
                                             "）。请使用「选择已安装的 Codex」手动指定要管理的那一个");
    EXPECT_FALSE(fs::exists(provenance_file()));

    fs::remove_all(system);
    auto adopted = manager::adopt_detected_mac_install(engine);
    ASSERT_TRUE(adopted) << adopted.error().display();
    EXPECT_EQ((*adopted)["status"], "managed");
    EXPECT_FALSE(adopted->contains("ambiguousPaths"));
    // The managed record wins over the default installation once both exist again.
    bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    EXPECT_EQ(manager::get_mac_install_status(engine)["installed"]["path"], user.string());
}

TEST_F(MacEngineBundles, TheRetryRunsItsStepsInOrderAndPurgesOnlyCodexData) {
    bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    write_bytes(user_home / ".codex" / "auth.json", "{}");
    write_bytes(user_home / "notes.txt", "mine");
    auto both =
        manager::retry_mac_ancillary_steps(engine, {"purge_user_data", "record_provenance"}, std::nullopt, true);
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ((*both)["message"], "托管记录已重新写入；用户数据已清除");
    EXPECT_EQ((*both)["appState"], "present");
    EXPECT_EQ((*both)["installClass"], "managed");
    EXPECT_EQ((*both)["cleanup"]["detail"], "已清除 ~/.codex");
    EXPECT_FALSE(fs::exists(user_home / ".codex"));
    EXPECT_TRUE(fs::exists(user_home / "notes.txt"));
    EXPECT_EQ(manager::get_mac_install_status(engine)["status"], "managed");

    // Clearing with a path forgets that path's records; without, those whose app is gone.
    auto cleared =
        manager::retry_mac_ancillary_steps(engine, {"clear_provenance"}, (system_apps / "Codex.app").string(), false);
    ASSERT_TRUE(cleared);
    EXPECT_EQ((*cleared)["message"], "陈旧托管记录已清除");
    EXPECT_TRUE(manager::load_provenance_store().managed.empty());

    for (const std::vector<std::string>& steps : {std::vector<std::string>{}, {"purge_user_data"}, {"unknown"}}) {
        auto none = manager::retry_mac_ancillary_steps(engine, steps, std::nullopt, false);
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().display(),
                  "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / purge_user_data）");
    }

    // Nothing detected: the record step fails and asks to be repeated.
    fs::remove_all(system_apps);
    auto absent = manager::retry_mac_ancillary_steps(engine, {"record_provenance"}, std::nullopt, false);
    ASSERT_TRUE(absent);
    EXPECT_EQ((*absent)["appState"], "absent");
    EXPECT_EQ((*absent)["provenance"]["detail"], "未检测到可记录的 Codex 安装");
    EXPECT_EQ((*absent)["recoveryActions"], Json::array({"record_provenance"}));

    // A HOME whose ".codex" would take more than Codex's data is refused; an unset HOME has
    // nothing to clear.
    struct Case {
        std::optional<std::string> home;
        bool purged;
    };
    fs::create_directories(home.path() / "linked-target");
    fs::create_directories(home.path() / "linkhome");
    fs::create_directory_symlink(home.path() / "linked-target", home.path() / "linkhome" / ".codex");
    // A known folder: here the temporary folder is that home's ".codex".
    write_bytes(home.path() / "tmphome" / ".codex" / "x", "x");
    home.env().set("TEMP", (home.path() / "tmphome" / ".codex").string());
    const Case cases[] = {{std::nullopt, true},
                          {(home.path() / "tmphome").string(), false},
                          {(home.path() / "linkhome").string(), false}};
    for (const auto& c : cases) {
        home_value = c.home;
        auto purged = manager::retry_mac_ancillary_steps(engine, {"purge_user_data"}, std::nullopt, true);
        ASSERT_TRUE(purged);
        EXPECT_EQ((*purged)["cleanup"]["state"], c.purged ? "ok" : "fail") << c.home.value_or("(unset)");
        if (!c.purged) {
            EXPECT_EQ((*purged)["recoveryActions"], Json::array({"purge_user_data"}));
        }
    }
    EXPECT_TRUE(fs::exists(home.path() / "linked-target"));
    EXPECT_TRUE(fs::exists(home.path() / "tmphome" / ".codex" / "x"));
}

} // namespace
} // namespace quvix
