// The manager's own files: the writer's backup rotation (a first write makes no backup and
// leaves an earlier one alone), the settings and provenance loads with their fallbacks, and
// the health report.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "config/atomic_write.h"
#include "config/json_value_file.h"
#include "platform/known_folders.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/manager_store.h"
#include "services/desktop_app_manager/manager_store_testing.h"
#include "services/desktop_app_manager/msix_policy_tx.h"
#include "services/desktop_app_manager/self_update_policy.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager {
namespace {

using test::read_text;
using test::write_text;

class ManagerFiles : public test::ManagerDataDir {};

TEST_F(ManagerFiles, WritesKeepOneBackupAndAFirstWriteLeavesAnEarlierOneAlone) {
    const auto file = data / "settings.json";
    const auto bak = data / "settings.json.bak";
    // A first write makes no backup of its own.
    const auto fresh = data / "new" / "deeper" / "provenance.json";
    ASSERT_TRUE(atomic_write_with_backup(fresh, "first"));
    EXPECT_EQ(read_text(fresh), "first");
    EXPECT_FALSE(std::filesystem::exists(data / "new" / "deeper" / "provenance.json.bak"));
    // The copy a crash between the two renames left (the file gone, its backup read instead)
    // is neither removed nor updated by the write that brings the file back.
    write_text(bak, "earlier");
    ASSERT_TRUE(atomic_write_with_backup(file, "one"));
    EXPECT_EQ(read_text(file), "one");
    EXPECT_EQ(read_text(bak), "earlier");
    ASSERT_TRUE(atomic_write_with_backup(file, "two"));
    EXPECT_EQ(read_text(bak), "one");
    ASSERT_TRUE(atomic_write_with_backup(file, "three"));
    EXPECT_EQ(read_text(file), "three");
    EXPECT_EQ(read_text(bak), "two");
    for (const auto& entry : std::filesystem::directory_iterator(data))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    EXPECT_EQ(atomic_write_with_backup("settings.json", "x").error().display(), "atomic path has no parent");
    // A file where the folder should be: the system's own refusal to make the folder.
    write_text(data / "blocked", "kept");
    auto blocked = atomic_write_with_backup(data / "blocked" / "settings.json", "x");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), IoError::from_errno(EEXIST).text());
    EXPECT_EQ(read_text(data / "blocked"), "kept");
    EXPECT_EQ(with_added_extension("/d/lock", "bak"), std::filesystem::path("/d/lock.bak"));
    EXPECT_EQ(with_added_extension("/d/a.json", "bak"), std::filesystem::path("/d/a.json.bak"));
    EXPECT_EQ(with_added_extension("/d/a.", "bak"), std::filesystem::path("/d/a.bak"));
#ifndef _WIN32
    // An extension that is not text is replaced, the rest of the name kept byte for byte.
    EXPECT_EQ(with_added_extension("/d/\xfe.\xff", "bak"), std::filesystem::path("/d/\xfe.bak"));
    EXPECT_EQ(with_added_extension("/d/\xfe.json", "bak"), std::filesystem::path("/d/\xfe.json.bak"));
    // A link that leads nowhere holds no previous version: it is replaced, nothing is backed up.
    const auto dangling = data / "linked" / "provenance.json";
    std::filesystem::create_directories(dangling.parent_path());
    std::filesystem::create_symlink(data / "gone.json", dangling);
    ASSERT_TRUE(atomic_write_with_backup(dangling, "fresh"));
    EXPECT_FALSE(std::filesystem::is_symlink(dangling));
    EXPECT_EQ(read_text(dangling), "fresh");
    std::error_code ec;
    EXPECT_EQ(std::filesystem::symlink_status(data / "linked" / "provenance.json.bak", ec).type(),
              std::filesystem::file_type::not_found);
#endif
}

// A final rename that fails puts the moved previous version back and leaves no temporary file.
TEST_F(ManagerFiles, AFailedReplaceBringsThePreviousVersionBack) {
    const auto file = data / "settings.json";
    ASSERT_TRUE(atomic_write_with_backup(file, "one"));
    ASSERT_TRUE(atomic_write_with_backup(file, "two"));
    // Refused as a briefly held target is: the writer does not try again.
    testing::set_manager_replace_fault(file, EACCES);
    auto written = atomic_write_with_backup(file, "three");
    testing::set_manager_replace_fault(file, std::nullopt);
    ASSERT_FALSE(written);
    // The rename's own system error, as the callers put it behind their words.
    EXPECT_EQ(written.error().text(), IoError::from_errno(EACCES).text());
    EXPECT_EQ(read_text(file), "two");
    for (const auto& entry : std::filesystem::directory_iterator(data))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
    EXPECT_EQ(load_json_with_backup<std::string>(file, [](const std::string& t) { return std::optional(t); }).record,
              "two");
    // A folder standing where the backup goes is not removed: the move aside fails with the
    // system's reason and the file keeps its content.
    const auto folder = data / "settings.json.bak";
    std::filesystem::remove(folder);
    std::filesystem::create_directory(folder);
    auto blocked = atomic_write_with_backup(file, "four");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().text(), IoError::from_errno(EISDIR).text());
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(read_text(file), "two");
    for (const auto& entry : std::filesystem::directory_iterator(data))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

#ifndef _WIN32
// A write that fails half-way through its content (a full disk; here the file size limit, set
// in a child process only) leaves the file and its backup as they were and no temporary file.
TEST_F(ManagerFiles, AWriteCutShortLeavesBothVersionsAndNoTemporaryFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto file = data / "settings.json";
    ASSERT_TRUE(atomic_write_with_backup(file, "one"));
    ASSERT_TRUE(atomic_write_with_backup(file, "two"));
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
            limit.rlim_cur = 4096;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
            auto written = atomic_write_with_backup(file, std::string(64 * 1024, 'x'));
            if (written || written.error().text() != IoError::from_errno(EFBIG).text()) std::_Exit(4);
            if (read_text(file) != "two" || read_text(data / "settings.json.bak") != "one") std::_Exit(5);
            for (const auto& entry : std::filesystem::directory_iterator(data))
                if (entry.path().filename().string().find(".tmp-") != std::string::npos) std::_Exit(6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

// A file past the reader's bound is read as damaged: its backup is used, the file is not held.
TEST_F(ManagerFiles, AFilePastTheReadBoundFallsBackToItsBackup) {
    const auto file = data / "provenance.json";
    const auto identity = [](const std::string& t) { return std::optional(t); };
    write_text(file, std::string(kMaxManagerFileBytes, ' '));
    write_text(data / "provenance.json.bak", "backup");
    auto at_bound = load_json_with_backup<std::string>(file, identity);
    EXPECT_EQ(at_bound.source, LoadSource::Primary);
    write_text(file, std::string(kMaxManagerFileBytes + 1, ' '));
    auto past = load_json_with_backup<std::string>(file, identity);
    EXPECT_EQ(past.source, LoadSource::Backup);
    EXPECT_EQ(past.record, "backup");
    EXPECT_FALSE(read_json_file(file));
}

// The free space of a folder yet to be made is the free space of its nearest existing one.
TEST_F(ManagerFiles, FreeSpaceIsReadOnTheNearestExistingFolder) {
    auto nested = available_disk_space(home.path() / "not" / "made" / "yet");
    ASSERT_TRUE(nested) << nested.error().display();
    EXPECT_GT(*nested, 0u);
    // A relative name with no existing folder above it: the query fails with the system's words.
    auto missing = available_disk_space("no-such-folder-for-space");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "读取磁盘剩余空间失败: " + IoError::from_errno(ENOENT).text());
}

TEST_F(ManagerFiles, SettingsLoadFallsBackToTheBackupThenToDefaults) {
    struct Case {
        const char* name;
        std::optional<std::string> main, bak;
        ConfigLoadState state;
        std::optional<std::string> message;
        std::uint64_t interval;
        std::vector<std::string> log = {};
    };
    const std::string recovered = "warning configuration recovered from backup which=settings detail=settings.json";
    const Case cases[] = {
        {"nothing yet", std::nullopt, std::nullopt, ConfigLoadState::Ok, std::nullopt, 900},
        {"empty object", "{}", std::nullopt, ConfigLoadState::Ok, std::nullopt, 900},
        {"main only", R"({"periodicCheckIntervalSeconds":5})", std::nullopt, ConfigLoadState::Ok, std::nullopt, 60},
        {"main missing",
         std::nullopt,
         R"({"periodicCheckIntervalSeconds":120})",
         ConfigLoadState::Recovered,
         "settings.json 已从 .bak 备份恢复",
         120,
         {recovered}},
        {"wrong type",
         R"({"autoCheck":"yes"})",
         R"({"periodicCheckIntervalSeconds":999999999})",
         ConfigLoadState::Recovered,
         "settings.json 已从 .bak 备份恢复",
         604800,
         {recovered}},
        {"backup with an unknown source",
         "{",
         R"({"source":"beta"})",
         ConfigLoadState::Recovered,
         "settings.json 已从 .bak 备份恢复",
         900,
         {recovered, "warning settings contains unknown source unknown_source=beta"}},
        {"both bad",
         "{",
         "[1",
         ConfigLoadState::Corrupt,
         "settings.json 损坏且 .bak 备份不可用，已使用默认配置",
         900,
         {"error configuration corrupt which=settings detail=unrecoverable"}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(data);
        if (c.main) write_text(settings_file(), *c.main);
        if (c.bak) write_text(data / "settings.json.bak", *c.bak);
        test::TargetLogCapture log("codex_manager_core::app::settings_store");
        auto load = load_manager_settings();
        EXPECT_EQ(log.lines(), c.log) << c.name;
        EXPECT_EQ(load.state, c.state) << c.name;
        EXPECT_EQ(load.message, c.message) << c.name;
        EXPECT_EQ(load.settings.periodic_check_interval_seconds, c.interval) << c.name;
        // Loading never writes.
        EXPECT_EQ(std::filesystem::exists(settings_file()), c.main.has_value()) << c.name;
    }
}

TEST_F(ManagerFiles, SettingsNormaliseAsTheStoreDefines) {
    write_text(settings_file(),
               R"({"source":" Beta ","schemaVersion":7,"autoCheck":false,"proxyMode":"socks","customUrl":"   ",
                   "windowsInstallMode":"Portable","installRoot":"relative","skippedCodexUpdate":
                   {"platform":" Windows ","target":"t","version":" 1.2 ","skippedAt":5},"unknownKey":1})");
    test::TargetLogCapture log("codex_manager_core::app::settings_store");
    auto load = load_manager_settings();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning settings contains unknown source unknown_source= Beta "});
    EXPECT_EQ(load.state, ConfigLoadState::Ok);
    EXPECT_EQ(load.warning, "未知更新源 \" Beta \" 已归一为 auto；settings.json schema_version=7 高于当前支持版本 1");
    const auto& s = load.settings;
    EXPECT_EQ(s.source, UpdateSource::Auto);
    EXPECT_EQ(s.proxy_mode, ManagerProxyMode::System);
    EXPECT_FALSE(s.auto_check);
    EXPECT_FALSE(s.check_on_startup);
    EXPECT_FALSE(s.periodic_check);
    EXPECT_EQ(s.windows_install_mode, "msix");
    EXPECT_EQ(s.install_root, default_install_path(detect_platform()));
    ASSERT_TRUE(s.skipped_codex_update);
    EXPECT_EQ(s.skipped_codex_update->platform, "windows");
    EXPECT_EQ(s.skipped_codex_update->version, "1.2");
    ASSERT_TRUE(save_manager_settings(s));
    const auto saved = read_text(settings_file());
    EXPECT_EQ(saved.find("unknownKey"), std::string::npos);
    EXPECT_EQ(saved.substr(0, 23), "{\n  \"schemaVersion\": 1,");
    EXPECT_NE(saved.back(), '\n');
    const Json parsed = *parse_json(saved);
    std::vector<std::string> order;
    for (const auto& item : parsed.items()) order.push_back(item.key());
    EXPECT_EQ(order.size(), 20u);
    EXPECT_EQ(order.front(), "schemaVersion");
    EXPECT_EQ(order.back(), "skinGroups");
}

// What makes settings.json unreadable as a whole, and what each readable value becomes.
TEST_F(ManagerFiles, SettingsFileValuesReadAndNormaliseOneByOne) {
    for (const char* text :
         {R"({"askBefore":null})", R"({"schemaVersion":-1})", R"({"schemaVersion":4294967296})",
          R"({"periodicCheckIntervalSeconds":"900"})", R"({"skinGroups":[{"id":"g"}]})",
          R"({"skippedCodexUpdate":{"platform":"windows","target":"t","version":"v"}})", R"({"installRoot":null})",
          R"({} x)", R"({"proxyMode":"direct","proxyMode":"system"})", R"({"skinGroups":null})",
          R"({"schemaVersion":1.0})", R"({"skinGroups":[{"id":"g","name":"G","skinIds":null}]})", R"({"codexTheme":5})",
          R"([])", "\xEF\xBB\xBF{}",
          R"({"skippedCodexUpdate":{"platform":"windows","target":"t","version":"v","skippedAt":1.5}})",
          R"({"codexTheme":"\ud800"})", R"({"periodicCheckIntervalSeconds":1e400})"})
        EXPECT_FALSE(read_raw_settings_text(text)) << text;

    const auto root = (home.path() / "Codex").string();
    const std::pair<std::string, Json> cases[] = {
        {R"({"autoCheck":false,"periodicCheck":true})",
         {{"autoCheck", true}, {"checkOnStartup", false}, {"periodicCheck", true}}},
        {R"({"periodicCheckIntervalSeconds":null,"autoCheck":null})",
         {{"periodicCheckIntervalSeconds", 900}, {"autoCheck", true}, {"checkOnStartup", true}}},
        {R"({"source":" Official "})", {{"source", "official"}}},
        // Blanks are Unicode white space (an ideographic space around the name).
        {"{\"source\":\"\u3000MIRROR\u3000\"}", {{"source", "mirror"}}},
        {R"({"source":"custom","customUrl":"   "})", {{"source", "auto"}, {"customUrl", ""}}},
        {R"({"proxyMode":"custom","customProxyUrl":""})", {{"proxyMode", "system"}}},
        {R"({"proxyMode":"CUSTOM","customProxyUrl":" socks5://p:1 "})",
         {{"proxyMode", "custom"}, {"customProxyUrl", "socks5://p:1"}}},
        {R"({"installRoot":"  )" + root + R"(  "})", {{"installRoot", root}}},
        {R"({"installRoot":""})", {{"installRoot", default_install_path(detect_platform())}}},
        {R"({"installRoot":" \\\\srv\\share\\Codex "})", {{"installRoot", "\\\\srv\\share\\Codex"}}},
        {R"({"installRoot":"\\\\srv\\\\share"})", {{"installRoot", default_install_path(detect_platform())}}},
        {R"({"skippedCodexUpdate":{"platform":"linux","target":"t","version":"1","skippedAt":1}})",
         {{"skippedCodexUpdate", nullptr}}},
        {R"({"skippedCodexUpdate":{"platform":"macos","target":"t","version":" ","skippedAt":1}})",
         {{"skippedCodexUpdate", nullptr}}},
        {R"({"skippedCodexUpdate":{"platform":" Windows ","target":" t ","version":"v","skippedAt":3,"x":0},"zz":1})",
         {{"skippedCodexUpdate", {{"platform", "windows"}, {"target", "t"}, {"version", "v"}, {"skippedAt", 3}}}}},
        {R"({"windowsInstallMode":"Portable","skinGroups":[{"id":"g","name":"G"}]})",
         {{"windowsInstallMode", "msix"},
          {"skinGroups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"skinIds", Json::array()}}})}}},
        {R"({"windowsInstallMode":" portable"})", {{"windowsInstallMode", "msix"}}},
        // A key nobody reads is passed over whatever it holds, at the top and inside a record.
        {R"({"later":1e400,"note":"\ud800","skinGroups":[{"id":"g","name":"G","x":-1e999}],"askBefore":false})",
         {{"askBefore", false},
          {"skinGroups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"skinIds", Json::array()}}})}}},
        {R"({"codexTheme":"dark","skinGroups":[{"id":"g","name":"G","skinIds":["a"]}],"signedOnly":false})",
         {{"codexTheme", "dark"},
          {"skinGroups", Json::array({Json{{"id", "g"}, {"name", "G"}, {"skinIds", Json::array({"a"})}}})},
          {"signedOnly", true}}},
    };
    for (const auto& [text, expected] : cases) {
        write_text(settings_file(), text);
        auto load = load_manager_settings();
        EXPECT_EQ(load.state, ConfigLoadState::Ok) << text;
        EXPECT_EQ(load.warning, std::nullopt) << text;
        const Json written = settings_to_json(load.settings);
        for (const auto& [key, value] : expected.items()) EXPECT_EQ(written[key], value) << text << " " << key;
    }
}

// A name is matched trimmed and in any case of its ASCII letters; one that names nothing comes
// back exactly as given.
TEST(ManagerSettingsNames, ParseOrGiveTheTextBack) {
    EXPECT_EQ(parse_update_source(" Official\t"), UpdateSource::Official);
    EXPECT_EQ(parse_update_source(" beta "), std::unexpected(std::string(" beta ")));
    EXPECT_EQ(parse_proxy_mode("DIRECT"), ManagerProxyMode::Direct);
    EXPECT_EQ(parse_proxy_mode(" socks"), std::unexpected(std::string(" socks")));
}

// What counts as an absolute Windows path for the portable install root.
TEST(ManagerInstallRootPath, AbsoluteMeansADriveRootAUncShareOrAVerbatimPrefix) {
    const std::pair<const char*, bool> cases[] = {
        {"C:\\Codex", true},        {"c:/Codex", true},          {"C:", false},
        {"C:Codex", false},         {"\\Codex", false},          {"/Codex", false},
        {"\\\\srv\\share", true},   {"//srv/share/x", true},     {"\\\\srv", false},
        {"\\\\srv\\", false},       {"\\\\srv\\\\share", false}, {"\\\\\\share", false},
        {"\\\\?\\C:\\Codex", true}, {"\\\\?\\", false},          {"//?/x", true},
        {"//?//x", false},          {"1:\\Codex", false},        {"relative\\dir", false},
    };
    for (const auto& [path, absolute] : cases) EXPECT_EQ(is_absolute_windows_path(path), absolute) << path;
}

// A value that cannot be written as JSON fails the save and leaves the file as it was.
TEST_F(ManagerFiles, ASettingThatIsNotTextFailsItsSave) {
    ASSERT_TRUE(save_manager_settings(default_manager_settings()));
    const auto before = read_text(settings_file());
    ManagerSettings settings = default_manager_settings();
    settings.install_root = "/apps/\xff";
    auto saved = save_manager_settings(settings);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().display().starts_with("serialize settings: [json.exception.")) << saved.error().display();
    EXPECT_EQ(read_text(settings_file()), before);
    EXPECT_FALSE(std::filesystem::exists(data / "settings.json.bak"));

    ProvenanceStore store;
    add_managed_record(store, "/apps/\xff", 7, "adopted-external");
    auto recorded = save_provenance(store);
    ASSERT_FALSE(recorded);
    // The serialiser's text follows the prefix directly.
    EXPECT_TRUE(recorded.error().display().starts_with("serialize provenance: [json.exception."))
        << recorded.error().display();
    EXPECT_FALSE(std::filesystem::exists(provenance_file()));
}

TEST_F(ManagerFiles, ProvenanceRecordsOnePathAndFallsBack) {
    // No file and no backup yet: an empty store, loaded normally and without a remark.
    const auto first = load_provenance();
    EXPECT_EQ(first.state, ConfigLoadState::Ok);
    EXPECT_FALSE(first.message);
    EXPECT_FALSE(first.backup_exists);
    EXPECT_TRUE(first.store.managed.empty());
    ProvenanceStore store;
    add_managed_record(store, "/opt/Codex", 7, "adopted-external");
    add_managed_record(store, "/opt/Codex", 8, "manager-installed-portable");
    ASSERT_EQ(store.managed.size(), 1u);
    EXPECT_TRUE(is_managed_install(store, "/opt/Codex", 8));
    EXPECT_FALSE(is_managed_install(store, "/opt/Codex", 7));
    ASSERT_TRUE(save_provenance(store));
    ASSERT_TRUE(save_provenance(store));
    write_text(provenance_file(), R"({"managed":[{"path":"/x","build":1,"source":"s"}]})");
    std::optional<test::TargetLogCapture> log(std::in_place, "codex_manager_core::app::provenance");
    auto load = load_provenance();
    EXPECT_EQ(log->lines(), std::vector<std::string>{"warning configuration recovered from backup which=provenance "
                                                     "detail=provenance.json"});
    log.reset();
    EXPECT_EQ(load.state, ConfigLoadState::Recovered);
    EXPECT_EQ(load.message, "provenance.json 已从 .bak 备份恢复");
    EXPECT_TRUE(is_managed_path(load.store, "/opt/Codex"));
    write_text(provenance_file(), R"({"schemaVersion":2,"managed":[]})");
    load = load_provenance();
    EXPECT_EQ(load.message, "provenance.json schema_version=2 高于当前支持版本 1");
    ASSERT_TRUE(save_provenance(load.store));
    EXPECT_EQ(parse_json(read_text(provenance_file()))->at("schemaVersion"), 1);
    // The main file gone, its backup valid: recovered all the same.
    std::filesystem::remove(provenance_file());
    EXPECT_EQ(load_provenance().state, ConfigLoadState::Recovered);
    add_managed_record(store, home.path().string(), 1, "adopted-external");
    prune_missing_provenance(store);
    ASSERT_EQ(store.managed.size(), 1u);
    EXPECT_EQ(store.managed[0].path, home.path().string());
}

TEST(ManagerProvenanceFile, OneMalformedPartMakesTheWholeFileUnusable) {
    const struct {
        const char* text;
        bool usable;
    } cases[] = {
        {"{}", true},
        {R"({"managed":[{"path":"/x","build":1,"source":"s","adoptedAtUnix":2,"extra":0}],"note":1})", true},
        {R"({"managed":[["/x",1,"s",2]]})", true},
        {R"([1,[]])", true},
        // A key the record does not know holds what a newer manager wrote there.
        {R"({"managed":[],"future":1e999,"note":"\udc00"})", true},
        {R"({"managed":[{"path":"/x","build":1,"source":"s","adoptedAtUnix":2,"big":123456789012345678901234567890}]})",
         true},
        {R"({"managed":[],"managed":[]})", false},
        {R"({"managed":[{"path":"/x","path":"/y","build":1,"source":"s","adoptedAtUnix":2}]})", false},
        {R"({"managed":[{"path":"/x","build":-1,"source":"s","adoptedAtUnix":2}]})", false},
        {R"({"managed":[{"path":"/x","build":1.5,"source":"s","adoptedAtUnix":2}]})", false},
        {R"({"schemaVersion":4294967296})", false},
        {R"({"managed":[{"path":"/x","build":1,"source":"s"}]})", false},
        {R"({} trailing)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_provenance_text(c.text).has_value(), c.usable) << c.text;
    ProvenanceStore store;
    add_managed_record(store, "/opt/Codex", 8, "manager-installed-portable");
    const auto written = config::to_pretty_json_unsorted(provenance_to_json(store)).value();
    EXPECT_TRUE(written.starts_with("{\n  \"schemaVersion\": 1,\n  \"managed\": [\n    {\n      \"path\": "))
        << written;
    EXPECT_EQ(read_provenance_text(written), store);
}

TEST_F(ManagerFiles, HealthReportJoinsBothLoads) {
    write_text(settings_file(), "{");
    write_text(data / "settings.json.bak", "{");
    write_text(provenance_file(), "{");
    std::optional<test::TargetLogCapture> log(std::in_place, "codex_manager_core::app::provenance");
    auto report = current_config_health();
    EXPECT_EQ(log->lines(),
              std::vector<std::string>{"error configuration corrupt which=provenance detail=unrecoverable"});
    log.reset();
    EXPECT_EQ(
        to_json_compact(config_health_json(report)),
        R"({"settingsStatus":"corrupt","provenanceStatus":"corrupt","unknownSource":null,"detail":"settings.json 损坏且 .bak 备份不可用，已使用默认配置；provenance.json 损坏且 .bak 备份不可用，已使用空托管记录","settingsBackupAvailable":true,"provenanceBackupAvailable":false})");
    std::filesystem::remove_all(data);
    EXPECT_EQ(
        to_json_compact(config_health_json(current_config_health())),
        R"({"settingsStatus":"ok","provenanceStatus":"ok","unknownSource":null,"detail":null,"settingsBackupAvailable":false,"provenanceBackupAvailable":false})");
}

// The settings load logs before the provenance load, whatever the compiler's order of arguments.
TEST_F(ManagerFiles, HealthReportLoadsSettingsBeforeProvenance) {
    write_text(settings_file(), "{");
    write_text(provenance_file(), "{");
    auto both = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    both->set_pattern("%v");
    std::vector<std::shared_ptr<spdlog::logger>> loggers{
        core::log::log_target("codex_manager_core::app::settings_store"),
        core::log::log_target("codex_manager_core::app::provenance")};
    for (auto& logger : loggers) logger->sinks().push_back(both);
    (void)current_config_health();
    for (auto& logger : loggers) logger->sinks().pop_back();
    const auto lines = both->last_formatted();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("configuration corrupt which=settings", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("configuration corrupt which=provenance", 0), 0u) << lines[1];
}

// A lone message is taken as it is, warnings stay apart from the detail, and a backup left by
// an earlier save counts even when the file itself reads fine.
TEST_F(ManagerFiles, HealthReportKeepsEachLoadsWordsInTheirPlace) {
    write_text(provenance_file(), R"({"schemaVersion":2,"managed":[]})");
    auto report = current_config_health();
    EXPECT_EQ(report.provenance_status, ConfigLoadState::Ok);
    EXPECT_EQ(report.detail, "provenance.json schema_version=2 高于当前支持版本 1");
    EXPECT_EQ(report.unknown_source, std::nullopt);

    std::filesystem::remove(provenance_file());
    write_text(settings_file(), R"({"source":"beta","schemaVersion":7})");
    report = current_config_health();
    EXPECT_EQ(report.settings_status, ConfigLoadState::Ok);
    EXPECT_EQ(report.unknown_source,
              "未知更新源 \"beta\" 已归一为 auto；settings.json schema_version=7 高于当前支持版本 1");
    EXPECT_EQ(report.detail, std::nullopt);

    std::filesystem::remove(settings_file());
    ASSERT_TRUE(save_manager_settings(ManagerSettings{}));
    ASSERT_TRUE(save_manager_settings(ManagerSettings{}));
    report = current_config_health();
    EXPECT_EQ(report.settings_status, ConfigLoadState::Ok);
    EXPECT_TRUE(report.settings_backup_available);
    EXPECT_FALSE(report.provenance_backup_available);
}

TEST(ManagerNoDataDir, EverythingReportsCorruptAndTheLockFallsBackPrivately) {
    testing::reset_manager_setup();
    test::TempDir runtime("quvix-runtime");
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all);
    test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    test::TargetLogCapture log("codex_manager_core::app::settings_store");
    test::TargetLogCapture provenance_log("codex_manager_core::app::provenance");
    auto report = current_config_health();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"error configuration corrupt which=settings detail=missing-data-dir"});
    EXPECT_EQ(provenance_log.lines(),
              std::vector<std::string>{"error configuration corrupt which=provenance detail=missing-data-dir"});
    EXPECT_EQ(report.settings_status, ConfigLoadState::Corrupt);
    EXPECT_EQ(report.detail, "无法定位 settings.json 数据目录；无法定位 provenance.json 数据目录");
    EXPECT_EQ(manager_lock_file_path(), runtime.path() / "didev-uda-zarovid-operation.lock");
    EXPECT_EQ(save_manager_settings(ManagerSettings{}).error().display(), "no data directory");
}

TEST(DownloadCacheNames, HashTheUrlAndKeepAHarmlessName) {
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"", "x.msix"}, "cbf29ce484222325-x.msix"},
        {{"a", "x.msix"}, "af63dc4c8601ec8c-x.msix"},
        {{"", "..."}, "cbf29ce484222325-download.bin"},
        {{"", ""}, "cbf29ce484222325-download.bin"},
        {{"", ".a.b."}, "cbf29ce484222325-a.b"},
        {{"", "a b/c:d"}, "cbf29ce484222325-a_b_c_d"},
        {{"", "\xC3\xA9\xE2\x82\xAC.msix"}, "cbf29ce484222325-__.msix"},
        {{"", "../../x"}, "cbf29ce484222325-_.._x"},
    };
    for (const auto& [in, name] : cases) EXPECT_EQ(download_cache_file_name(in.first, in.second), name) << in.second;
    // One moniker offered by two sources: two files.
    EXPECT_NE(download_cache_file_name("https://a.example.com/latest/win-x64", "P.msix"),
              download_cache_file_name("https://b.example.com/latest/win-x64", "P.msix"));
}

// A cancel with no transfer running waits for the next step that checks it, and is gone once
// the last running download operation has ended.
TEST_F(ManagerFiles, ACancelLastsUntilTheLastDownloadOperationEnds) {
    {
        const DownloadScope install;
        {
            const DownloadScope stage;
            EXPECT_FALSE(cancel_windows_download());
            EXPECT_EQ(check_download_cancelled().error(), ManagerError::engine("download cancelled"));
            EXPECT_EQ(to_manager_command_error(check_download_cancelled().error()).code, "cancelled");
        }
        EXPECT_FALSE(check_download_cancelled()) << "the install still runs";
    }
    EXPECT_TRUE(check_download_cancelled());
    EXPECT_FALSE(pause_windows_download());
    EXPECT_FALSE(download_flags().stop_transfer.load());
}

TEST_F(ManagerFiles, TheDownloadCacheIsMadeOnRequestAndClearedTwice) {
    auto path = download_cache_path("https://a.example.com/x", "P.msix");
    ASSERT_TRUE(path) << path.error().display();
    EXPECT_EQ(path->parent_path(), download_cache_dir());
    EXPECT_TRUE(std::filesystem::is_directory(download_cache_dir()));
    write_text(*path, "bytes");
    EXPECT_FALSE(clear_download_cache());
    EXPECT_FALSE(std::filesystem::exists(download_cache_dir()));
    EXPECT_FALSE(clear_download_cache());
    // A file where the staging folder belongs: the folder cannot be made.
    std::filesystem::remove_all(download_cache_dir().parent_path());
    write_text(download_cache_dir().parent_path(), "not a folder");
    auto refused = download_cache_path("k", "P.msix");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ManagerError::Kind::Internal);
    EXPECT_EQ(refused.error().text(), "创建下载缓存目录失败: Not a directory (os error 20)");
    // The same file stops the discard; the cancel request is gone all the same.
    EXPECT_FALSE(cancel_windows_download());
    auto discarded = discard_windows_download();
    ASSERT_FALSE(discarded);
    EXPECT_EQ(discarded.error(), ManagerError::engine("清理下载缓存失败: Not a directory (os error 20)"));
    EXPECT_TRUE(check_download_cancelled());
}

} // namespace
} // namespace quvix::services::desktop_app_manager

namespace quvix::services::desktop_app_manager {
namespace {

// The environment is written on every apply; the settings only when they differ, and an
// unreadable settings file gives way to the defaults carrying the new flag.
TEST_F(ManagerFiles, APolicyIsWrittenToTheEnvironmentFirstAndSavedOnlyWhenItChanges) {
    std::vector<std::string> commands;
    std::optional<PowerShellRun> answer;
    set_powershell_runner([&](std::string_view command) {
        commands.emplace_back(command);
        return answer.value_or(PowerShellRun{});
    });
    write_text(settings_file(), "{");
    ASSERT_TRUE(apply_codex_self_update_policy(true));
    EXPECT_EQ(commands.back(), "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED','false','User')");
    EXPECT_EQ(platform::env_var_strict("CODEX_SPARKLE_ENABLED"), "false");
    auto load = load_manager_settings();
    EXPECT_EQ(load.state, ConfigLoadState::Ok);
    EXPECT_TRUE(load.settings.disable_codex_self_updates);
    const auto saved = read_text(settings_file());

    ASSERT_TRUE(apply_codex_self_update_policy(true));
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_EQ(read_text(data / "settings.json.bak"), "{") << "no second save";
    EXPECT_EQ(read_text(settings_file()), saved);

    // A refusal leaves the setting, though this process's own variable has already changed.
    for (const auto& [run, text] : std::vector<std::pair<PowerShellRun, std::string>>{
             {{"not found", 0, ""}, "update engine error: spawn powershell: not found"},
             {{std::nullopt, 1, "denied\r\n\n"}, "update engine error: set user environment failed: denied"}}) {
        answer = run;
        auto refused = apply_codex_self_update_policy(false);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().display(), text);
        EXPECT_EQ(commands.back(), "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED',$null,'User')");
        EXPECT_EQ(platform::env_var_os("CODEX_SPARKLE_ENABLED"), std::nullopt);
        EXPECT_TRUE(read_manager_settings().disable_codex_self_updates);
    }
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

// Without WINDIR and with no PowerShell on PATH the bare name cannot be started: the refusal
// carries the system's reason after "spawn powershell: ".
TEST_F(ManagerFiles, APowerShellThatCannotStartIsRefusedWithTheSystemReason) {
    set_powershell_runner(nullptr);
    test::TempDir empty;
    test::ScopedEnv env;
    env.unset("WINDIR");
    env.set("PATH", empty.path().string());
    auto refused = set_codex_self_update_env(true);
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    ASSERT_FALSE(refused);
    const std::string text = refused.error().display();
    EXPECT_TRUE(text.starts_with("update engine error: spawn powershell: ")) << text;
    EXPECT_EQ(text.find("failed to start"), std::string::npos) << text;
#ifndef _WIN32
    EXPECT_EQ(text, "update engine error: spawn powershell: " + IoError::from_errno(ENOENT).text());
#endif
}

// An error in the console's code page is no UTF-8: each broken sequence reads as one
// replacement character, the trailing line breaks trimmed.
TEST_F(ManagerFiles, APowerShellErrorOutsideUtf8IsReadSequenceBySequence) {
    set_powershell_runner(nullptr);
    const auto windir = home.path() / "Windows";
    const auto program = windir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    write_text(program, "#!/bin/sh\nprintf '\\342\\202 denied \\377\\r\\n\\n' >&2\nexit 1\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    home.env().set("WINDIR", windir.string());
    const auto refused = set_codex_self_update_env(true);
    home.env().unset("WINDIR");
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "update engine error: set user environment failed: \uFFFD denied \uFFFD");
}

#ifndef _WIN32
// A PowerShell that never ends is ended at its deadline: the write is refused and the setting
// keeps its value, instead of the caller's operation waiting for it for good.
TEST_F(ManagerFiles, AHungPowerShellIsEndedAndTheSettingKept) {
    set_powershell_runner(nullptr);
    set_powershell_deadline(std::chrono::milliseconds(300));
    const auto windir = home.path() / "Windows";
    const auto program = windir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    write_text(program, "#!/bin/sh\nexec sleep 600\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    home.env().set("WINDIR", windir.string());
    const auto refused = apply_codex_self_update_policy(true);
    home.env().unset("WINDIR");
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "update engine error: set user environment failed: PowerShell did not finish in time");
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}
#endif

// The transaction's file: the trimmed target in its own case, one at a time, and finishing
// applies the chosen value and removes the file (one already gone is no warning).
TEST_F(ManagerFiles, APolicyTransactionFileBlocksTheNextUntilItIsFinished) {
    std::vector<std::string> commands;
    set_powershell_runner([&](std::string_view command) {
        commands.emplace_back(command);
        return PowerShellRun{};
    });
    auto guard = begin_msix_policy_transaction("  OpenAI.Codex_  ", false, true);
    ASSERT_TRUE(guard) << guard.error().display();
    const auto dir = data / "msix-policy-transactions";
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string text = read_text(files[0]);
    EXPECT_NE(text.back(), '\n');
    const Json record = *parse_json(text);
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"schemaVersion", "id", "targetPackageFullName", "transition", "startedUnix"}));
    EXPECT_EQ(record["targetPackageFullName"], "OpenAI.Codex_");
    EXPECT_EQ(record["transition"], (Json{{"previousDisabled", false}, {"requestedDisabled", true}}));
    EXPECT_EQ(files[0].filename().string(), record["id"].get<std::string>() + ".json");
    EXPECT_EQ(record["id"].get<std::string>().size(), 36u);
    write_text(dir / "notes.txt", "x");
    EXPECT_EQ(begin_msix_policy_transaction("OpenAI.Codex_2", false, true).error().display(),
              "仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试");

    EXPECT_TRUE(roll_back_msix_policy_transaction(*guard).empty());
    EXPECT_EQ(commands.back(), "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED',$null,'User')");
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_FALSE(std::filesystem::exists(settings_file())) << "the setting already had that value";

    auto next = begin_msix_policy_transaction("OpenAI.Codex_2", false, true);
    ASSERT_TRUE(next) << next.error().display();
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".json") std::filesystem::remove(entry.path());
    EXPECT_TRUE(commit_msix_policy_transaction(*next).empty());
    EXPECT_TRUE(read_manager_settings().disable_codex_self_updates);
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

// The package identity is checked before anything is written: the prefix alone passes, one byte
// less or a name past 512 bytes does not; only an exact ".json" file blocks a begin; a guard
// finishes once.
TEST_F(ManagerFiles, APolicyTransactionChecksItsTargetAndFinishesOnce) {
    set_powershell_runner([](std::string_view) { return PowerShellRun{}; });
    const auto dir = data / "msix-policy-transactions";
    const std::string refused = "MSIX 策略事务的目标包身份无效";
    for (const std::string& target : {std::string("openai.codex"), std::string("   "), std::string("Other.App_1"),
                                      "OpenAI.Codex_" + std::string(500, 'x')}) {
        SCOPED_TRACE(target.substr(0, 20));
        auto r = begin_msix_policy_transaction(target, false, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), refused);
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
    // A target that is no text fails its serialisation with the JSON writer's own words, and
    // nothing is left to recover.
    auto not_text = begin_msix_policy_transaction("OpenAI.Codex_\xff", false, true);
    ASSERT_FALSE(not_text);
    EXPECT_TRUE(not_text.error().display().starts_with("序列化 MSIX 策略事务失败: [json.exception."))
        << not_text.error().display();
    write_text(dir / "upper.JSON", "{");
    auto guard = begin_msix_policy_transaction("openai.codex_", false, true);
    ASSERT_TRUE(guard) << guard.error().display();
    EXPECT_TRUE(commit_msix_policy_transaction(*guard).empty());
    EXPECT_TRUE(commit_msix_policy_transaction(*guard).empty());
    EXPECT_TRUE(roll_back_msix_policy_transaction(*guard).empty());
    EXPECT_TRUE(read_manager_settings().disable_codex_self_updates) << "the second finish changed nothing";
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"upper.JSON"});
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}

#ifndef _WIN32
// The system's failures reach the user with the system's own text and number: a folder that
// cannot be made refuses the begin, a file that cannot be removed is a cleanup warning.
TEST_F(ManagerFiles, APolicyTransactionReportsTheSystemsErrorText) {
    set_powershell_runner([](std::string_view) { return PowerShellRun{}; });
    const auto dir = data / "msix-policy-transactions";
    write_text(dir, "not a folder");
    auto blocked = begin_msix_policy_transaction("OpenAI.Codex_1", false, true);
    ASSERT_FALSE(blocked);
    const std::string refused = blocked.error().display();
    EXPECT_TRUE(refused.starts_with("创建 MSIX 策略事务目录失败: ")) << refused;
    EXPECT_TRUE(std::regex_search(refused, std::regex(" \\(os error [0-9]+\\)$"))) << refused;
    std::filesystem::remove(dir);

    auto guard = begin_msix_policy_transaction("OpenAI.Codex_1", false, true);
    ASSERT_TRUE(guard) << guard.error().display();
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) file = entry.path();
    std::filesystem::remove(file);
    // A folder in the record's place, even an empty one, is someone else's: it stays.
    std::filesystem::create_directory(file);
    const auto warnings = commit_msix_policy_transaction(*guard);
    const std::string cleanup =
        "删除 MSIX 策略事务失败（" + file.string() + "）: " + IoError::from_errno(EISDIR).text();
    EXPECT_EQ(warnings, std::vector<std::string>{"自动更新策略已生效，但 MSIX 策略事务日志暂未清理（" + cleanup +
                                                 "）；下次启动会自动清理"});
    EXPECT_TRUE(std::filesystem::is_directory(file));
    std::filesystem::remove_all(file);
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}
#endif

#ifndef _WIN32
// Without a runner of its own the policy is written by the Windows PowerShell of the system
// folder, with the fixed command text; its refusal keeps the setting as it was.
TEST_F(ManagerFiles, ThePolicyIsWrittenByTheSystemPowerShell) {
    const auto windir = home.path() / "Windows";
    const auto program = windir / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe";
    const auto log = home.path() / "powershell.args";
    const auto refuse = home.path() / "refuse";
    write_text(program, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + log.string() + "'; done\n[ -f '" +
                            refuse.string() + "' ] && { printf 'denied\\n\\n' >&2; exit 1; }\nexit 0\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    home.env().set("WINDIR", windir.string());
    ASSERT_TRUE(apply_codex_self_update_policy(true));
    EXPECT_EQ(read_text(log), "-NoProfile\n-NonInteractive\n-Command\n"
                              "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED','false','User')\n");
    EXPECT_TRUE(read_manager_settings().disable_codex_self_updates);

    write_text(refuse, "");
    const auto refused = apply_codex_self_update_policy(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "update engine error: set user environment failed: denied");
    EXPECT_TRUE(read_manager_settings().disable_codex_self_updates);

    // No PowerShell in the named system folder, or no such folder named: the bare name, found
    // on the search path.
    const auto bin = home.path() / "bin";
    const auto bare_log = home.path() / "bare.args";
    write_text(bin / "powershell.exe", "#!/bin/sh\necho \"$4\" >> '" + bare_log.string() + "'\n");
    std::filesystem::permissions(bin / "powershell.exe", std::filesystem::perms::owner_all);
    home.env().set("PATH", bin.string() + ":" + platform::env_var_lossy("PATH").value_or(""));
    home.env().set("WINDIR", (home.path() / "NoWindows").string());
    ASSERT_TRUE(apply_codex_self_update_policy(false));
    home.env().unset("WINDIR");
    ASSERT_TRUE(apply_codex_self_update_policy(true));
    // An empty WINDIR is no system folder: a PowerShell under the working folder is not run.
    const auto planted = home.path() / "planted.args";
    write_text(home.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe",
               "#!/bin/sh\necho \"$4\" >> '" + planted.string() + "'\n");
    std::filesystem::permissions(home.path() / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe",
                                 std::filesystem::perms::owner_all);
    home.env().set("WINDIR", "");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    const auto from_empty = apply_codex_self_update_policy(false);
    std::filesystem::current_path(before);
    home.env().unset("WINDIR");
    ASSERT_TRUE(from_empty) << from_empty.error().display();
    EXPECT_FALSE(std::filesystem::exists(planted));
    // Anything at the system folder's place is what runs, a folder too: it fails to start
    // and the PowerShell on the search path is not asked instead.
    const auto odd = home.path() / "OddWindows";
    std::filesystem::create_directories(odd / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe");
    home.env().set("WINDIR", odd.string());
    const auto from_folder = apply_codex_self_update_policy(true);
    home.env().unset("WINDIR");
    ASSERT_FALSE(from_folder);
    EXPECT_TRUE(from_folder.error().display().starts_with("update engine error: spawn powershell: "))
        << from_folder.error().display();
    EXPECT_FALSE(read_manager_settings().disable_codex_self_updates);
    EXPECT_EQ(read_text(bare_log), "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED',$null,'User')\n"
                                   "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED','false','User')\n"
                                   "[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED',$null,'User')\n");
    platform::unset_env_var("CODEX_SPARKLE_ENABLED");
}
#endif

} // namespace
} // namespace quvix::services::desktop_app_manager
