// Where the manager keeps its files: the override start-up sets, the packaged smoke run's
// throw-away folder and its checks, the default install places and the cache's file names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/current_process.h"
#include "platform/fake/testing.h"
#include "services/desktop_app_manager/desktop_app_manager.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/desktop_app_manager/manager_paths.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;
namespace fs = std::filesystem;
using State = manager::PackagedSmokeRun::State;

// No override, a temporary folder of the test's own, and neither smoke variable unless a
// test sets it.
class ManagerPaths : public ::testing::Test {
  protected:
    // The temp member below is initialised from home.path(), and members are initialised in
    // declaration order, so home has to stay declared before it.
    test::TempHome home;
    test::ScopedEnv env;
    fs::path temp = home.path() / "tmp";

    // The temporary folder is created here because fs::canonical, which the expected paths use,
    // throws on a path that does not exist. Both smoke variables are then removed, so a value
    // inherited from the calling shell cannot turn a plain test into a smoke run.
    void SetUp() override {
        manager::testing::reset_manager_setup();
        fs::create_directories(temp);
        env.set("TMPDIR", temp.string());
        env.unset("DAD_PACKAGED_SMOKE_RUN");
        env.unset("DAD_PACKAGED_SMOKE_DATA_DIR");
    }
    // The data folder override is process-wide and the first one set is kept, so one left behind
    // would make a later test's own override be refused and its paths point at the old home.
    void TearDown() override {
        manager::testing::reset_manager_setup();
        platform::testing::clear_overrides();
    }
    // Both variables are written on every call, so in a table of cases nothing of the previous
    // case's run id or folder survives into the next.
    void smoke(const std::string& run, const fs::path& dir) {
        env.set("DAD_PACKAGED_SMOKE_RUN", run);
        env.set("DAD_PACKAGED_SMOKE_DATA_DIR", dir.string());
    }
    // Gives the staging folder expected of an invalid run: for process 4321 it ends in
    // "smoke-invalid-4321/staging". The temp part is canonical because the expected path has its
    // links resolved, which matters on hosts whose temporary folder is reached through a link. It
    // needs temp to exist, so the test with a missing folder builds its path by hand.
    fs::path invalid_staging() const {
        return fs::canonical(temp) /
               ("didev-uda-zarovid-smoke-invalid-" + std::to_string(platform::current_process_id())) / "staging";
    }
};

// The smoke variables describe a run whose folder really exists, so the override is compared with
// a usable rival and not with one that would have been turned down anyway.
TEST_F(ManagerPaths, TheFirstOverrideWinsOverEverySmokeSetting) {
    const fs::path x = home.path() / "x";
    smoke("abc", temp / "didev-uda-zarovid-smoke-abc");
    fs::create_directories(temp / "didev-uda-zarovid-smoke-abc");
    // The return value tells whether the override took effect: nullopt means it was accepted,
    // while a refused call hands back the path it was given. The second call therefore returns "y"
    // and the data folder stays "x".
    EXPECT_EQ(manager::set_manager_data_dir_override(x), std::nullopt);
    EXPECT_EQ(manager::set_manager_data_dir_override(home.path() / "y"), home.path() / "y");
    EXPECT_EQ(manager::manager_data_dir(), x);
    EXPECT_EQ(manager::manager_settings_path(), x / "settings.json");
    EXPECT_EQ(manager::manager_provenance_path(), x / "provenance.json");
    EXPECT_EQ(manager::manager_staging_dir(), x / "staging");
    // The download cache lies inside staging, so moving the data folder moves settings,
    // provenance, staging and cache together.
    EXPECT_EQ(manager::manager_download_cache_dir(), x / "staging" / "downloads");
}

TEST_F(ManagerPaths, AValidSmokeRunRedirectsEverythingAndAnInvalidOneSwitchesDataOff) {
    // Not a smoke run: no data folder here (no Windows known folders), staging in the temp folder.
    EXPECT_EQ(manager::detect_packaged_smoke_run().state, State::NotSmoke);
    EXPECT_EQ(manager::manager_data_dir(), std::nullopt);
    // Outside a smoke run the temporary folder is used as the environment spells it, whereas a
    // valid smoke run below gives canonical paths. The two expectations differ on purpose.
    EXPECT_EQ(manager::manager_staging_dir(), temp / "didev-uda-zarovid" / "staging");

    const fs::path folder = temp / "didev-uda-zarovid-smoke-abc";
    fs::create_directories(folder);
    smoke("abc", folder);
    auto run = manager::detect_packaged_smoke_run();
    EXPECT_EQ(run.state, State::Valid);
    EXPECT_EQ(run.run_id, "abc");
    EXPECT_EQ(manager::manager_data_dir(), fs::canonical(folder));
    EXPECT_EQ(manager::manager_staging_dir(), fs::canonical(folder) / "staging");

    // Only the run id: no data folder, and staging in this process's own invalid folder.
    env.unset("DAD_PACKAGED_SMOKE_DATA_DIR");
    EXPECT_EQ(manager::detect_packaged_smoke_run().state, State::Invalid);
    EXPECT_EQ(manager::manager_data_dir(), std::nullopt);
    // Paths derived from the data folder have no fallback: without that folder they are nullopt,
    // while staging still gets a place. Callers have to handle the empty result.
    EXPECT_EQ(manager::manager_settings_path(), std::nullopt);
    EXPECT_EQ(manager::manager_staging_dir(), invalid_staging());
}

// A temporary folder the environment names but that is missing still places staging under
// it, never in the folder the program runs in.
TEST_F(ManagerPaths, AMissingTemporaryFolderStillPlacesStagingUnderIt) {
    // This folder is never created, so it cannot be made canonical, and the expected paths keep it
    // exactly as the variable names it.
    const fs::path missing = home.path() / "gone";
    env.set("TMPDIR", missing.string());
    EXPECT_EQ(manager::manager_staging_dir(), missing / "didev-uda-zarovid" / "staging");
    // SetUp removed the data folder variable, so a run id alone makes this an invalid run, and its
    // folder name carries the process id.
    env.set("DAD_PACKAGED_SMOKE_RUN", "abc");
    EXPECT_EQ(manager::manager_staging_dir(),
              missing / ("didev-uda-zarovid-smoke-invalid-" + std::to_string(platform::current_process_id())) /
                  "staging");
}

// The folders made first let a refused case fail for the reason in its label. The 65-character,
// dotted and blank ids all have a matching real folder, so what refuses them is the id and not a
// missing folder.
TEST_F(ManagerPaths, ASmokeRunIsValidOnlyForItsOwnRealFolderDirectlyInTheTempFolder) {
    fs::create_directories(temp / "didev-uda-zarovid-smoke-abc");
    fs::create_directories(temp / "deeper" / "didev-uda-zarovid-smoke-abc");
    // The name must match the run id by exact letter case. On a file system that ignores case this
    // is the same folder as the "abc" one, so existence alone would accept it.
    fs::create_directories(temp / "didev-uda-zarovid-smoke-ABC");
    test::write_text(temp / "didev-uda-zarovid-smoke-file", "x");
    fs::create_directories(home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", temp / "didev-uda-zarovid-smoke-link");
    // A link to a folder that is itself directly in the temp folder: only the link check refuses it.
    fs::create_directories(temp / "near");
    fs::create_directory_symlink(temp / "near", temp / "didev-uda-zarovid-smoke-near");
    fs::create_directories(temp / "didev-uda-zarovid-smoke-junction");
    // The folder is an ordinary one marked as a junction through the platform's test hook, so the
    // junction check can be exercised on hosts that have no junctions.
    platform::testing::add_fake_junction(temp / "didev-uda-zarovid-smoke-junction", home.path() / "gone");
    // These two lengths sit on either side of the limit: 64 characters are accepted and 65 are
    // refused.
    const std::string id64(64, 'a');
    const std::string id65(65, 'a');
    fs::create_directories(temp / ("didev-uda-zarovid-smoke-" + id64));
    fs::create_directories(temp / ("didev-uda-zarovid-smoke-" + id65));
    fs::create_directories(temp / "didev-uda-zarovid-smoke-a-_");
    fs::create_directories(temp / "didev-uda-zarovid-smoke-a.b");
    fs::create_directories(temp / "didev-uda-zarovid-smoke-a b");
    const struct {
        const char* name;
        std::string run;
        fs::path dir;
        State state;
    } cases[] = {
        {"its folder", "abc", temp / "didev-uda-zarovid-smoke-abc", State::Valid},
        {"a trailing separator", "abc", (temp / "didev-uda-zarovid-smoke-abc").string() + "/", State::Valid},
        {"a parent step", "abc", temp / "didev-uda-zarovid-smoke-abc" / "..", State::Invalid},
        {"64 characters", id64, temp / ("didev-uda-zarovid-smoke-" + id64), State::Valid},
        {"dashes and underscores", "a-_", temp / "didev-uda-zarovid-smoke-a-_", State::Valid},
        {"65 characters", id65, temp / ("didev-uda-zarovid-smoke-" + id65), State::Invalid},
        {"empty id", "", temp / "didev-uda-zarovid-smoke-", State::Invalid},
        {"a dot", "a.b", temp / "didev-uda-zarovid-smoke-a.b", State::Invalid},
        {"a blank", "a b", temp / "didev-uda-zarovid-smoke-a b", State::Invalid},
        {"not text", "ab\xff", temp / "didev-uda-zarovid-smoke-ab\xff", State::Invalid},
        {"one level deeper", "abc", temp / "deeper" / "didev-uda-zarovid-smoke-abc", State::Invalid},
        {"relative", "abc", "didev-uda-zarovid-smoke-abc", State::Invalid},
        {"other letter case", "abc", temp / "didev-uda-zarovid-smoke-ABC", State::Invalid},
        {"a file", "file", temp / "didev-uda-zarovid-smoke-file", State::Invalid},
        {"a link elsewhere", "link", temp / "didev-uda-zarovid-smoke-link", State::Invalid},
        {"a junction", "junction", temp / "didev-uda-zarovid-smoke-junction", State::Invalid},
        {"a link to a sibling", "near", temp / "didev-uda-zarovid-smoke-near", State::Invalid},
        {"that link with a trailing separator", "near", (temp / "didev-uda-zarovid-smoke-near").string() + "/",
         State::Invalid},
        {"that link with a dot step", "near", temp / "didev-uda-zarovid-smoke-near" / ".", State::Invalid},
    };
    for (const auto& c : cases) {
        // The label is added to a failure's message, since every case reports from the same line
        // of the loop.
        SCOPED_TRACE(c.name);
        smoke(c.run, c.dir);
        EXPECT_EQ(manager::detect_packaged_smoke_run().state, c.state);
    }
    // A run id that is not text is present all the same: alone, it is an invalid run.
    env.unset("DAD_PACKAGED_SMOKE_DATA_DIR");
    // The byte 0xFF cannot occur in UTF-8. If such an id were read as absent, this would count as
    // no smoke run, and staging would move to the ordinary folder in place of the invalid one.
    env.set("DAD_PACKAGED_SMOKE_RUN", "ab\xff");
    EXPECT_EQ(manager::detect_packaged_smoke_run().state, State::Invalid);
    EXPECT_EQ(manager::manager_staging_dir(), invalid_staging());
}

TEST_F(ManagerPaths, DefaultInstallPlacesAndTheirUnexpandedFallbacks) {
    using platform::HostArch;
    using platform::HostOs;
    // The platform is passed in as a value, so one host can check the answers for all systems. Of
    // the three asked here, only the macOS path uses the profile folder; Linux and an unknown
    // system get the bare name "Codex".
    platform::testing::set_profile_dir_override(home.path());
    EXPECT_EQ(manager::default_install_path(manager::make_platform_info(HostOs::Macos, HostArch::Arm64)),
              (home.path() / "Applications" / "Codex.app").string());
    EXPECT_EQ(manager::default_install_path(manager::make_platform_info(HostOs::Linux, HostArch::X64)), "Codex");
    EXPECT_EQ(manager::default_install_path(manager::make_platform_info(HostOs::Unknown, HostArch::Unknown)), "Codex");
#ifndef _WIN32
    // A home whose name is not text gives valid text all the same (the odd byte replaced).
    platform::testing::set_profile_dir_override(fs::path("/home/u\xff"));
    // The bytes EF BF BD are U+FFFD, the replacement character, in UTF-8: the one invalid byte
    // becomes one such character and the rest of the path is kept.
    EXPECT_EQ(manager::default_install_path(manager::make_platform_info(HostOs::Macos, HostArch::Arm64)),
              "/home/u\xEF\xBF\xBD/Applications/Codex.app");
#endif
    // Without a profile folder the answer keeps the "~" or "%LOCALAPPDATA%" placeholder. Such a
    // result is text to show or expand, not a path that can be opened as it stands.
    platform::testing::set_profile_dir_override(std::nullopt);
    EXPECT_EQ(manager::default_install_path(manager::make_platform_info(HostOs::Macos, HostArch::Arm64)),
              "~/Applications/Codex.app");
    EXPECT_EQ(manager::default_install_path(manager::make_platform_info(HostOs::Windows, HostArch::X64)),
              "%LOCALAPPDATA%\\Programs\\Codex");
    EXPECT_EQ(manager::make_platform_info(HostOs::Windows, HostArch::Arm64).label, "Windows / Arm64");
    EXPECT_EQ(manager::make_platform_info(HostOs::Macos, HostArch::Unknown).label, "Macos / Unknown");
}

// Letters, digits, dots, dashes and underscores are the kind of characters a package file name
// needs, and the replacement works on whole characters. The four-byte emoji before "x" gives "_x",
// not "____x", and an empty name stays empty.
TEST(ManagerCacheFileNames, KeepTheSafeCharactersAndReplaceEveryOtherOneByOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0", "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0"},
        {"a b/c:d\\e", "a_b_c_d_e"},
        {"Cödex", "C_dex"}, // one non-ASCII letter, one "_"
        {"包名", "__"},     // each character counts once, whatever its length in bytes
        {"\xf0\x9f\x99\x82x", "_x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(manager::sanitize_file_name(in), out) << in;
}

} // namespace
} // namespace quvix
