/*
 * Checks where each client's folders and files are looked for: defaults under the home,
 * environment variables, overrides from the settings, and the choice among files that exist. The
 * fixture gives each of its tests a temporary home, a separate profile folder and an environment
 * without the client variables, then clears the settings afterwards. Rules that need no such
 * state, such as profile names and the Oh My Pi agent folder, are tested as plain functions of
 * their arguments. The Claude Desktop tests pass their own temporary folder as the root, apart
 * from the last one, which asks the system and is skipped where the client exists.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "clients/agy/paths.h"
#include "clients/claude_desktop/paths.h"
#include "clients/copilot/paths.h"
#include "clients/dsh/paths.h"
#include "clients/hermes/paths.h"
#include "clients/kimi/paths.h"
#include "clients/mcode/paths.h"
#include "clients/omp/paths.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "clients/pi/paths.h"
#include "platform/desktop_clients.h"
#include "platform/fake/testing.h"
#include "platform/platform_error.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

namespace fs = std::filesystem;

// Every variable that moves a client's folder, so the machine's own values cannot leak in.
const char* const kClientVariables[] = {"HERMES_HOME",         "XDG_DATA_HOME",  "LOCALAPPDATA", "MINIMAX_DATA_DIR",
                                        "MAVIS_DATA_DIR",      "KIMI_CODE_HOME", "COPILOT_HOME", "DSH_HOME",
                                        "PI_CODING_AGENT_DIR", "OMP_PROFILE",    "PI_PROFILE",   "PI_CONFIG_DIR",
                                        "OPENCODE_DB"};

// Environment, settings and the profile folder are shared by the whole process, so each test has
// to start from a known state and leave none of its own behind.
class ClientPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : kClientVariables) m_home.env().unset(name);
        // The profile folder differs from the home on purpose. Only then can a test see which of
        // the two `~` stands for.
        platform::testing::set_profile_dir_override(m_home.path() / "profile");
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    }
    void TearDown() override {
        // The file must be removed before the reload, otherwise the reload would read this test's
        // overrides back into memory for the next test.
        fs::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    fs::path home() const { return m_home.path(); }
    void set_env(const std::string& name, const std::string& value) { m_home.env().set(name, value); }
    // On failure it records the error and returns an empty path, so the caller's comparison fails
    // as well and no missing value is read. Being static, it can be called from the captureless
    // lambdas in the case tables.
    static fs::path ok_path(const Result<fs::path>& r) {
        EXPECT_TRUE(r.has_value()) << r.error().display();
        return r ? *r : fs::path();
    }

    // The overrides are declared after the home and so destroyed before it. Both outlive TearDown,
    // which still needs the home.
    test::TempHome m_home;
    platform::testing::ScopedOverrides m_overrides;
};

TEST_F(ClientPaths, DefaultsLieUnderTheHome) {
    // The resolver is stored as a function and called in the loop, after the fixture is ready.
    // Resolvers that can fail are wrapped in `ok_path` to fit the same type.
    struct Case {
        const char* what;
        std::function<fs::path()> resolve;
        fs::path expected;
    };
    // No file exists yet, so the clients with several candidates show their fallback:
    // `opencode.json`, `models.yml` and the `web` profile.
    const Case cases[] = {
        {"opencode", opencode::get_opencode_config_dir, home() / ".config" / "opencode"},
        {"opencode file", [] { return ok_path(opencode::get_opencode_config_path()); },
         home() / ".config" / "opencode" / "opencode.json"},
        {"openclaw", openclaw::get_openclaw_config_path, home() / ".openclaw" / "openclaw.json"},
        {"hermes", hermes::get_hermes_config_yaml_path, home() / ".hermes" / "config.yaml"},
        {"pi", [] { return ok_path(pi::pi_models_json_path()); }, home() / ".pi" / "agent" / "models.json"},
        {"mcode", mcode::get_mcode_config_yaml_path, home() / ".minimax" / "config.yaml"},
        {"kimi", kimi::get_kimi_config_toml_path, home() / ".kimi-code" / "config.toml"},
        {"dsh", dsh::get_dsh_active_patch_path, home() / ".dsh" / "profiles" / "web" / "varivi.patch.yml"},
        {"agy", agy::get_agy_settings_path, home() / ".gemini" / "antigravity-cli" / "settings.json"},
        {"omp", [] { return ok_path(omp::get_omp_models_path()); }, home() / ".omp" / "agent" / "models.yml"},
        {"copilot", copilot::get_copilot_home_dir, home() / ".copilot"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.resolve(), c.expected) << c.what;
}

TEST_F(ClientPaths, SettingsOverridesWinOverTheEnvironment) {
    // These values are all usable on their own, so each result below shows the setting winning and
    // not a rejected variable.
    set_env("HERMES_HOME", "/env/hermes");
    set_env("DSH_HOME", "/env/dsh");
    set_env("PI_CODING_AGENT_DIR", "/env/pi");
    set_env("OMP_PROFILE", "work");
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.opencode_config_dir = "/set/opencode";
                    s.openclaw_config_dir = "/set/openclaw";
                    s.hermes_config_dir = "~/hermes";
                    s.pi_config_dir = "/set/pi";
                    s.omp_config_dir = "/set/omp";
                    s.dsh_config_dir = "/set/dsh";
                    return {};
                }).has_value());
    EXPECT_EQ(opencode::get_opencode_config_dir(), "/set/opencode");
    EXPECT_EQ(openclaw::get_openclaw_config_dir(), "/set/openclaw");
    EXPECT_EQ(hermes::get_hermes_home_dir(), home() / "profile" / "hermes"); // `~` is the profile folder
    EXPECT_EQ(ok_path(pi::resolve_pi_agent_dir()), "/set/pi");
    // The override is the agent folder itself: neither `agent` nor the `work` profile chosen by
    // the environment is added to it.
    EXPECT_EQ(ok_path(omp::get_omp_agent_dir()), "/set/omp");
    EXPECT_EQ(dsh::get_dsh_home_dir(), "/set/dsh");

    // A relative override is refused rather than resolved against wherever the program runs.
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.pi_config_dir = "relative/pi";
                    return {};
                }).has_value());
    // `PI_CODING_AGENT_DIR` still holds the absolute `/env/pi` at this point. The refusal
    // therefore also shows that a bad override does not fall back to the environment.
    auto refused = pi::resolve_pi_agent_dir();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(),
              "无效输入: Pi settings override must resolve to an absolute directory: relative/pi");
    // The file path is built on the folder, so the folder's error must carry through to it.
    EXPECT_FALSE(pi::pi_models_json_path().has_value());
}

TEST_F(ClientPaths, EnvironmentVariablesAndTheirReadingRules) {
    struct Case {
        const char* variable;
        std::string value;
        std::function<fs::path()> resolve;
        fs::path expected;
    };
    // Clients differ in how they read a variable. Kimi and Copilot take even blanks literally,
    // while Hermes and MiniMax trim first. A value that is not valid UTF-8, as in `/bad\xff`,
    // counts as unset. A relative `OPENCODE_DB` is joined to the data folder, so `rel/oc.db` ends
    // up below `.local/share/opencode`, whereas an absolute one replaces the whole path.
    const Case cases[] = {
        // Used unchanged, spaces included; an empty value falls back to the default.
        {"KIMI_CODE_HOME", " /k ", kimi::get_kimi_code_home_dir, " /k "},
        {"KIMI_CODE_HOME", "", kimi::get_kimi_code_home_dir, home() / ".kimi-code"},
        {"COPILOT_HOME", "  ", copilot::get_copilot_home_dir, "  "},
        {"COPILOT_HOME", "", copilot::get_copilot_home_dir, home() / ".copilot"},
        {"DSH_HOME", "/d", dsh::get_dsh_home_dir, "/d"},
        {"DSH_HOME", "", dsh::get_dsh_home_dir, home() / ".dsh"},
        // Trimmed, and skipped when nothing remains.
        {"HERMES_HOME", " /h ", hermes::get_hermes_home_dir, "/h"},
        {"HERMES_HOME", "   ", hermes::get_hermes_home_dir, home() / ".hermes"},
        {"XDG_DATA_HOME", "/data", hermes::get_hermes_home_dir, home() / ".hermes"}, // Hermes reads no data folder here
        {"MINIMAX_DATA_DIR", " /m ", mcode::get_mcode_data_dir, "/m"},
        {"MAVIS_DATA_DIR", "rel/mavis", mcode::get_mcode_data_dir, "rel/mavis"}, // relative stays relative
        {"MINIMAX_DATA_DIR", std::string("/bad\xff"), mcode::get_mcode_data_dir, home() / ".minimax"},
        {"XDG_DATA_HOME", "/data", opencode::get_opencode_data_dir, fs::path("/data") / "opencode"},
        {"XDG_DATA_HOME", "", opencode::get_opencode_data_dir, home() / ".local" / "share" / "opencode"},
        {"OPENCODE_DB", "/db/oc.db", opencode::get_opencode_db_path, "/db/oc.db"},
        {"OPENCODE_DB", "rel/oc.db", opencode::get_opencode_db_path,
         home() / ".local" / "share" / "opencode" / "rel/oc.db"},
        {"OPENCODE_DB", "", opencode::get_opencode_db_path, home() / ".local" / "share" / "opencode" / "opencode.db"},
        {"PI_CODING_AGENT_DIR", "~/pi", [] { return ok_path(pi::resolve_pi_agent_dir()); }, home() / "profile" / "pi"},
        {"PI_CODING_AGENT_DIR", "", [] { return ok_path(pi::resolve_pi_agent_dir()); }, home() / ".pi" / "agent"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that each variable is undone before the next row. The
        // `OPENCODE_DB` rows expect the default data folder and would fail if `XDG_DATA_HOME` from
        // an earlier row were still set.
        test::ScopedEnv env;
        env.set(c.variable, c.value);
        EXPECT_EQ(c.resolve(), c.expected) << c.variable << "=" << c.value;
    }

    set_env("PI_CODING_AGENT_DIR", "agent-here");
    // Relative folders are acceptable for MiniMax in the table above, but not for Pi, and the
    // message names the variable at fault.
    auto relative = pi::resolve_pi_agent_dir();
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().display(),
              "无效输入: PI_CODING_AGENT_DIR must resolve to an absolute directory: agent-here");

    // A home that is no absolute folder makes the default relative, and the default is refused.
    m_home.env().unset("PI_CODING_AGENT_DIR");
    // `PI_CODING_AGENT_DIR` had to be unset first, or its relative value would be refused before
    // the default is tried. Being a local, this change ends before TearDown uses the settings
    // again.
    test::ScopedEnv no_home;
    no_home.set("QUVIX_TEST_HOME", "home-here");
    auto homeless = pi::resolve_pi_agent_dir();
    ASSERT_FALSE(homeless.has_value());
    EXPECT_EQ(homeless.error().display(),
              "无效输入: Pi default must resolve to an absolute directory: home-here/.pi/agent");
}

TEST_F(ClientPaths, FileChoiceAmongAlternatives) {
    // The variable has the same name as the namespace. Before `::` the compiler considers only
    // namespaces and types, so both uses work side by side.
    fs::path opencode = opencode::get_opencode_config_dir();
    test::write_text(opencode / "opencode.json", "{}");
    EXPECT_EQ(ok_path(opencode::get_opencode_config_path()), opencode / "opencode.json");
    // With both files present the `.jsonc` one wins, although `.json` is the name used when
    // neither exists.
    test::write_text(opencode / "opencode.jsonc", "{}");
    EXPECT_EQ(ok_path(opencode::get_opencode_config_path()), opencode / "opencode.jsonc");
    // A check that fails for another reason than absence is reported, not taken as "missing".
    fs::remove(opencode / "opencode.jsonc");
    // The link points at itself, so following it ends in a loop error and not in "not found".
    // `opencode.json` is still there, yet the resolver must report the error instead of quietly
    // choosing that file.
    fs::create_symlink("opencode.jsonc", opencode / "opencode.jsonc");
    auto looped = opencode::get_opencode_config_path();
    ASSERT_FALSE(looped.has_value());
    EXPECT_TRUE(looped.error().display().starts_with("IO 错误: " + (opencode / "opencode.jsonc").string()))
        << looped.error().display();

    fs::path omp = home() / ".omp" / "agent";
    // `models.yaml` is used only while `models.yml` is absent. Adding the second file below turns
    // the choice around.
    test::write_text(omp / "models.yaml", "");
    EXPECT_EQ(ok_path(omp::get_omp_models_path()), omp / "models.yaml");
    test::write_text(omp / "models.yml", "");
    EXPECT_EQ(ok_path(omp::get_omp_models_path()), omp / "models.yml");

    // The active DeepSeek Harness profile is the first of web, desktop, headless, acp present.
    fs::path profiles = home() / ".dsh" / "profiles";
    // The weaker profile is created first, so the second check shows that `desktop` takes over by
    // rank and not by age.
    test::write_text(profiles / "headless" / "varivi.patch.yml", "");
    EXPECT_EQ(dsh::get_dsh_active_patch_path(), profiles / "headless" / "varivi.patch.yml");
    fs::create_directories(profiles / "desktop" / "varivi.patch.yml"); // any entry counts
    EXPECT_EQ(dsh::get_dsh_active_patch_path(), profiles / "desktop" / "varivi.patch.yml");
}

// Covers the three outcomes: a usable name, no profile at all, and a refusal. Blanks around a name
// are trimmed before it is judged, so ` default ` counts as no profile just like an empty name.
TEST(OmpProfileName, NormalisedOrRefused) {
    struct Case {
        std::string name;
        std::optional<std::string> profile; // none: no profile
        bool refused = false;
    };
    // Device names are refused by the part before the first dot: `con.beta` and `com9.x` fail,
    // while `console` and `com10` pass because they only begin like one. The length limit is 64,
    // shown by a pair of 64 and 65 letters. Capitals, inner blanks, a final dot and a leading `-`
    // or `_` are refused too.
    const Case cases[] = {
        {"", std::nullopt},
        {" default ", std::nullopt},
        {" work ", "work"},
        {"com10", "com10"},
        {"console", "console"},
        {"a.b_c-1", "a.b_c-1"},
        {std::string(64, 'a'), std::string(64, 'a')},
        {"Work", {}, true},
        {"con", {}, true},
        {"con.beta", {}, true},
        {"lpt0", {}, true},
        {"com9.x", {}, true},
        {"a.b.", {}, true},
        {std::string(65, 'a'), {}, true},
        {"-a", {}, true},
        {"_a", {}, true},
        {"a b", {}, true},
    };
    for (const auto& c : cases) {
        auto r = omp::normalize_omp_profile_name(c.name);
        if (c.refused) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error().display(), "配置错误: Invalid Oh My Pi profile: " + c.name);
        } else {
            ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().display();
            EXPECT_EQ(*r, c.profile) << c.name;
        }
    }
}

// All inputs are arguments, so the rules can be checked without touching the environment.
// `config_dir` replaces the `.omp` part, `selected` is the profile in force, and `inherited` is
// the profile an explicit directory may merely have been derived from.
TEST(OmpAgentDir, BuiltFromRootProfilesAndAnExplicitDirectory) {
    const fs::path home = "/h";
    using Opt = std::optional<std::string>;
    struct Case {
        const char* what;
        Opt config_dir, selected, inherited;
        std::optional<fs::path> explicit_dir;
        fs::path expected;
    };
    // Empty braces mean a value that was not given and `""` one given but empty; both lead to the
    // default root. The explicit directory counts only when no profile is selected and it differs
    // from the inherited profile's own folder: `/h/.omp/profiles/work/agent` with `work` inherited
    // gives `/h/.omp/agent`, while `/elsewhere` is taken as it is.
    const Case cases[] = {
        {"defaults", {}, {}, {}, {}, "/h/.omp/agent"},
        {"empty root variable", "", {}, {}, {}, "/h/.omp/agent"},
        {"root-relative Windows value stays below the home", "\\.custom", {}, {}, {}, "/h/.custom/agent"},
        {"absolute root replaces the home", "/etc/omp", {}, {}, {}, "/etc/omp/agent"},
        {"selected profile ignores the explicit directory",
         {},
         "work",
         {},
         fs::path("/x"),
         "/h/.omp/profiles/work/agent"},
        {"empty explicit directory", {}, {}, {}, fs::path(""), "/h/.omp/agent"},
        {"explicit directory of the inherited profile",
         {},
         {},
         "work",
         fs::path("/h/.omp/profiles/work/agent"),
         "/h/.omp/agent"},
        {"absolute explicit directory", {}, {}, "work", fs::path("/elsewhere"), "/elsewhere"},
    };
    for (const auto& c : cases) {
        auto dir = omp::build_omp_agent_dir(home, c.config_dir, c.selected, c.inherited, c.explicit_dir);
        ASSERT_TRUE(dir.has_value()) << c.what;
        EXPECT_EQ(*dir, c.expected) << c.what;
    }
    // A relative explicit directory is resolved against the current directory here, unlike Pi's
    // own folder, which refuses one.
    auto relative = omp::build_omp_agent_dir(home, {}, {}, {}, fs::path("agent2"));
    ASSERT_TRUE(relative.has_value());
    EXPECT_EQ(*relative, fs::current_path() / "agent2");
}

TEST_F(ClientPaths, OmpProfileFromTheEnvironment) {
    // An empty OMP_PROFILE selects no profile even when PI_PROFILE names one, and a
    // PI_CODING_AGENT_DIR pointing at that inherited profile falls back to the root's agent.
    set_env("OMP_PROFILE", "");
    set_env("PI_PROFILE", "work");
    set_env("PI_CODING_AGENT_DIR", (home() / ".omp" / "profiles" / "work" / "agent").string());
    EXPECT_EQ(ok_path(omp::get_omp_agent_dir()), home() / ".omp" / "agent");

    // `PI_PROFILE` still names a valid profile, but an invalid `OMP_PROFILE` is an error and not a
    // reason to try the next variable.
    set_env("OMP_PROFILE", "Work");
    auto refused = omp::get_omp_agent_dir();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "配置错误: Invalid Oh My Pi profile: Work");
    EXPECT_FALSE(omp::get_omp_models_path().has_value());

    // Unset differs from empty: now `PI_PROFILE` is consulted and selects `work`, where the empty
    // value above had switched profiles off.
    m_home.env().unset("OMP_PROFILE");
    EXPECT_EQ(ok_path(omp::get_omp_agent_dir()), home() / ".omp" / "profiles" / "work" / "agent");
}

TEST(ClaudeDesktopDirs, NamedDirectoryElseTheFirstMatchingVariant) {
    test::TempDir local;
    // With nothing on disk the plain name is returned, so callers get a path to create and not an
    // error.
    EXPECT_EQ(claude_desktop::resolve_claude_desktop_dir(local.path(), true), local.path() / "Claude-3p");
    EXPECT_EQ(claude_desktop::resolve_claude_desktop_dir(local.path(), false), local.path() / "Claude");

    for (const char* name : {"Claude-3p-beta", "Claude-3p-alpha", "ClaudeNightly", "Claude"})
        fs::create_directories(local.path() / "variants" / name);
    // The plain folder has to go, because it would win over `ClaudeNightly` in the ordinary mode.
    fs::remove(local.path() / "variants" / "Claude");
    // This name sorts before `Claude-3p-alpha`, so it would be picked if files were accepted as
    // variants.
    test::write_text(local.path() / "variants" / "Claude-3p-aaa-file", ""); // not a directory
    EXPECT_EQ(claude_desktop::resolve_claude_desktop_dir(local.path() / "variants", true),
              local.path() / "variants" / "Claude-3p-alpha");
    EXPECT_EQ(claude_desktop::resolve_claude_desktop_dir(local.path() / "variants", false),
              local.path() / "variants" / "ClaudeNightly");
    // A plain name whose metadata cannot be read (a link to nothing) is not there.
    std::error_code link_ec;
    // Some systems do not let an ordinary user create links. The error code keeps that from
    // throwing, and the check is then left out.
    fs::create_directory_symlink(local.path() / "gone", local.path() / "variants" / "Claude", link_ec);
    if (!link_ec) {
        EXPECT_EQ(claude_desktop::resolve_claude_desktop_dir(local.path() / "variants", false),
                  local.path() / "variants" / "ClaudeNightly");
    }
    // Removes the link itself, not its target. Passing the error code means that a link which was
    // never made does no harm here.
    fs::remove(local.path() / "variants" / "Claude", link_ec);

    // The plain name wins whatever kind of entry it is.
    test::write_text(local.path() / "variants" / "Claude-3p", "");
    auto paths = claude_desktop::claude_desktop_config_paths_in(local.path() / "variants");
    // `Claude-3p` is a plain file at this point and still beats `Claude-3p-alpha`: the directory
    // requirement applies to variants only.
    EXPECT_EQ(paths.config_library, local.path() / "variants" / "Claude-3p" / "configLibrary");
    EXPECT_EQ(paths.entry_file.filename(), "00000000-0000-4000-8000-000000157210.json");
}

TEST(ClaudeDesktopDirs, DirectoryNamesByMode) {
    struct Case {
        const char* name;
        bool gateway, ordinary;
    };
    // Matching respects case, and the two modes exclude each other: `Claude-3p` begins with
    // `Claude` but is not an ordinary name. A name with a byte that is not valid UTF-8 fits
    // neither mode.
    const Case cases[] = {{"Claude-3p", true, false},  {"Claude", false, true},  {"ClaudeNightly", false, true},
                          {"claude-3p", false, false}, {"claude", false, false}, {"Claude-3p\xff", false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(claude_desktop::is_claude_desktop_dir_name(c.name, true), c.gateway) << c.name;
        EXPECT_EQ(claude_desktop::is_claude_desktop_dir_name(c.name, false), c.ordinary) << c.name;
    }
}

// Reads the status through explicit paths, so it reports `supported` on every system. The files
// are built up step by step, and each check depends on the ones before.
TEST(ClaudeDesktopStatusRead, ConfiguredByTheLibraryEntryOrTheEntryFile) {
    test::TempDir local;
    auto paths = claude_desktop::claude_desktop_config_paths_in(local.path());
    EXPECT_EQ(claude_desktop::read_claude_desktop_status_at(paths).installed, false);

    // The folder alone is enough to count as installed. The library and entry paths are reported
    // even though neither exists yet.
    fs::create_directories(paths.config_1p.parent_path()); // a 1p install only
    auto status = claude_desktop::read_claude_desktop_status_at(paths);
    EXPECT_TRUE(status.supported);
    EXPECT_TRUE(status.installed);
    EXPECT_FALSE(status.configured);
    EXPECT_EQ(status.config_library_path, paths.config_library.string());
    EXPECT_EQ(status.profile_path, paths.entry_file.string());

    // No entry file exists here, so the metadata alone makes the status configured: the applied id
    // matches an entry in the list, which need not be the first.
    test::write_text(paths.meta_file, R"({"appliedId":"00000000-0000-4000-8000-000000157210",
        "entries":[{"id":"other"},{"id":"00000000-0000-4000-8000-000000157210","name":"QuvixHub"}]})");
    status = claude_desktop::read_claude_desktop_status_at(paths);
    EXPECT_TRUE(status.configured);
    EXPECT_EQ(status.applied_id, std::string(claude_desktop::kClaudeDesktopEntryId));

    // Malformed files count as empty: the entry file alone decides.
    test::write_text(paths.meta_file, "{not json");
    test::write_text(paths.entry_file, R"({"inferenceProvider":"gateway","inferenceGatewayBaseUrl":"https://gw"})");
    status = claude_desktop::read_claude_desktop_status_at(paths);
    EXPECT_TRUE(status.configured);
    EXPECT_EQ(status.applied_id, std::nullopt);
    EXPECT_EQ(status.actual_base_url, "https://gw");
    // Valid JSON, but not an object, so it counts as empty. The metadata is still malformed, which
    // leaves nothing to mark the client as configured.
    test::write_text(paths.entry_file, "[1]");
    EXPECT_FALSE(claude_desktop::read_claude_desktop_status_at(paths).configured);
}

// Unlike the status read, which treats malformed files as empty, this reader reports them. Only a
// missing file and a root of another type become an empty object.
TEST(ClaudeDesktopJsonObject, MissingOrNonObjectIsEmptyMalformedIsAnErrorNamingTheFile) {
    test::TempDir dir;
    const fs::path file = dir.path() / "_meta.json";
    EXPECT_EQ(claude_desktop::read_claude_desktop_json_object(file).value(), Json::object());
    test::write_text(file, "[1, 2]");
    EXPECT_EQ(claude_desktop::read_claude_desktop_json_object(file).value(), Json::object());
    test::write_text(file, R"({"appliedId":"x"})");
    EXPECT_EQ(claude_desktop::read_claude_desktop_json_object(file).value(), Json({{"appliedId", "x"}}));
    test::write_text(file, "{not json");
    auto malformed = claude_desktop::read_claude_desktop_json_object(file);
    ASSERT_FALSE(malformed.has_value());
    EXPECT_NE(malformed.error().display().find("_meta.json"), std::string::npos) << malformed.error().display();
}

// The two calls answer the same situation differently: asking for the paths fails with a "not
// supported" error, while asking for the status succeeds and returns a default-constructed value.
TEST(ClaudeDesktopUnsupported, RefusedPathsAndAnUnsupportedStatus) {
    if (platform::claude_desktop_supported()) GTEST_SKIP() << "Claude Desktop exists on this system";
    auto dir = claude_desktop::get_claude_desktop_paths_result();
    ASSERT_FALSE(dir.has_value());
    EXPECT_TRUE(platform::is_not_supported(dir.error()));
    auto status = claude_desktop::read_claude_desktop_status();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, claude_desktop::ClaudeDesktopStatus{});
}

} // namespace
} // namespace quvix::clients::shared
