// The macOS engine on app bundles made here, its system tools replaced by stand-in scripts on a
// test path (pgrep is the real one where it looks for a running process): the exact arguments
// each tool is given, the answers read from their output, the candidates in their order, the
// checks of a picked bundle, adoption, and the retry of the provenance and user-data steps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "platform/dialogs_testing.h"
#include "platform/process.h"
#include "services/desktop_app_manager/mac_engine.h"
#include "services/desktop_app_manager/mac_update.h"
#include "services/desktop_app_manager/manager_commands.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/provenance.h"
#include "support/command_call.h"
#include "support/log_capture.h"

namespace quvix {
namespace {

namespace manager = services::desktop_app_manager;
namespace fs = std::filesystem;

void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_script(const fs::path& path, const std::string& body) {
    write_bytes(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// The stand-ins' property file: the lines "Key=value" after a header, which the stand-in
// PlistBuddy prints; `binary` starts it as a binary property list does, which only the tool
// reads.
std::string plist_of(const std::vector<std::pair<std::string, std::string>>& strings, bool binary = false) {
    std::string body = binary ? std::string("bplist00\xD1\x01\x02\x00\n", 13) : "# a property list\n";
    for (const auto& [key, value] : strings) body += key + "=" + value + "\n";
    return body;
}

// Keeps a file from being removed while it lives: immutable for root, a read-only folder for
// anyone else. `held` is false where the file system refuses the flag.
struct HeldFile {
    fs::path file;
    bool held = false;
    int refusal = 0;
    explicit HeldFile(fs::path path) : file(std::move(path)) {
        if (::geteuid() != 0) {
            fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            held = true;
            refusal = EACCES;
            return;
        }
        held = set_immutable(true);
        refusal = EPERM;
    }
    ~HeldFile() {
        if (!held) return;
        if (::geteuid() != 0)
            fs::permissions(file.parent_path(), fs::perms::owner_all);
        else
            set_immutable(false);
    }
    bool set_immutable(bool on) const {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }
};

class MacEngineBundles : public test::ManagerDataDir {
  protected:
    fs::path system_apps = home.path() / "SystemApplications";
    fs::path user_home = home.path() / "user";
    fs::path tools_dir = home.path() / "tools";
    fs::path calls = home.path() / "tool-calls.txt";
    std::optional<std::string> home_value = user_home.string();
    manager::MacTools tools{tools_dir / "PlistBuddy", tools_dir / "lipo", tools_dir / "pgrep"};
    manager::PortableMacEngine engine{system_apps,
                                      [this](std::string_view name) -> std::optional<std::string> {
                                          if (name == "HOME") return home_value;
                                          return std::nullopt;
                                      },
                                      tools};

    void SetUp() override {
        test::ManagerDataDir::SetUp();
        write_stand_ins();
    }
    void write_stand_ins() {
        // Each stand-in writes its name and arguments, one a line, then answers as the tool does.
        const std::string log = "printf '%s\\n' \"$(basename \"$0\")\" \"$@\" >> '" + calls.string() + "'\n";
        write_script(tools.plist_buddy, log + "[ \"$1\" = -c ] || exit 2\nkey=${2#Print :}\n"
                                              "line=$(grep -a \"^$key=\" \"$3\" | head -n 1)\n"
                                              "[ -n \"$line\" ] || { echo \"Print: Entry, \\\":$key\\\", Does Not "
                                              "Exist\" >&2; exit 1; }\nprintf '%s\\n' \"${line#*=}\"\n");
        write_script(tools.lipo, log + "[ \"$2\" = -archs ] || exit 2\ncat \"$1\"\n");
        set_translocated_running(false);
    }
    // The stand-in pgrep finds a process, or none.
    void set_translocated_running(bool running) {
        const std::string log = "printf '%s\\n' \"$(basename \"$0\")\" \"$@\" >> '" + calls.string() + "'\n";
        write_script(tools.pgrep, log + (running ? "echo 4242\nexit 0\n" : "exit 1\n"));
    }
    std::vector<std::string> take_calls() {
        std::vector<std::string> out;
        std::istringstream in(read_bytes(calls));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        fs::remove(calls);
        return out;
    }

    // A bundle whose main executable "Codex" is listed by the stand-in lipo with `archs`.
    fs::path bundle(const fs::path& where, const std::string& id, const std::string& build,
                    const std::string& archs = "arm64\n", bool binary = false) {
        write_bytes(where / "Contents" / "Info.plist", plist_of({{"CFBundleIdentifier", id},
                                                                 {"CFBundleVersion", build},
                                                                 {"CFBundleShortVersionString", " 26.1 "},
                                                                 {"CFBundleExecutable", "Codex"}},
                                                                binary));
        write_bytes(where / "Contents" / "MacOS" / "Codex", archs);
        return where;
    }
};

TEST(MacBundleReaders, BuildsAndTranslocationPatterns) {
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

    EXPECT_EQ(manager::translocation_pattern("Codex+Beta.v2.app"),
              "/AppTranslocation/.*/Codex\\+Beta\\.v2\\.app/Contents/MacOS/");
    EXPECT_EQ(manager::translocation_pattern("a$(b)*?[c]^{d|e}\\"),
              "/AppTranslocation/.*/a\\$\\(b\\)\\*\\?\\[c\\]\\^\\{d\\|e\\}\\\\/Contents/MacOS/");
}

TEST_F(MacEngineBundles, EachToolGetsItsExactArgumentsAndOnlyItsOutputCounts) {
    // A binary property list: only the tool reads it.
    const fs::path codex = bundle(system_apps / "Codex.app", "com.openai.codex", "1234", "x86_64 arm64\n", true);
    EXPECT_EQ(manager::read_bundle_identifier(engine, codex), "com.openai.codex");
    const std::string plist = (codex / "Contents" / "Info.plist").string();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"PlistBuddy", "-c", "Print :CFBundleIdentifier", plist}));
    // The value comes trimmed of the tool's line feed and of its own spaces.
    EXPECT_EQ(manager::read_bundle_short_version(engine, codex), "26.1");
    EXPECT_EQ(manager::probe_codex_app(engine, codex), (manager::MacAppCandidate{codex.string(), 1234}));
    take_calls();
    EXPECT_EQ(manager::read_app_architecture(engine, codex), "x86_64");
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"PlistBuddy", "-c", "Print :CFBundleExecutable", plist, "lipo",
                                                      (codex / "Contents" / "MacOS" / "Codex").string(), "-archs"}));
    // A bundle path given with a trailing separator reaches both tools as spelled.
    const std::string spelled = codex.string() + "/";
    EXPECT_EQ(manager::read_app_architecture(engine, spelled), "x86_64");
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"PlistBuddy", "-c", "Print :CFBundleExecutable",
                                                      spelled + "/Contents/Info.plist", "lipo",
                                                      spelled + "/Contents/MacOS/Codex", "-archs"}));
    EXPECT_FALSE(engine.is_translocated_instance_running(codex));
    set_translocated_running(true);
    EXPECT_TRUE(engine.is_translocated_instance_running(system_apps / "Codex+Beta.app"));
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"pgrep", "-f", "/AppTranslocation/.*/Codex\\.app/Contents/MacOS/", "pgrep",
                                        "-f", "/AppTranslocation/.*/Codex\\+Beta\\.app/Contents/MacOS/"}));
    // A trailing "." or separator names the same bundle; a path ending in ".." names none and
    // asks nothing.
    EXPECT_TRUE(engine.is_translocated_instance_running(system_apps.string() + "/Codex.app/."));
    EXPECT_TRUE(engine.is_translocated_instance_running(system_apps.string() + "/Codex.app//"));
    EXPECT_FALSE(engine.is_translocated_instance_running(system_apps.string() + "/Codex.app/.."));
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"pgrep", "-f", "/AppTranslocation/.*/Codex\\.app/Contents/MacOS/", "pgrep",
                                        "-f", "/AppTranslocation/.*/Codex\\.app/Contents/MacOS/"}));

    // lipo: x86_64 wins wherever it is listed, else the first word; no words is no answer.
    const std::pair<const char*, std::optional<std::string>> archs[] = {
        {"arm64 x86_64\n", "x86_64"},
        {"arm64\n", "arm64"},
        {"arm64e arm64", "arm64e"},
        {"\n", std::nullopt},
        // A no-break space or an em space separates words as a plain space does.
        {"arm64\xC2\xA0x86_64\n", "x86_64"},
        {"\xE2\x80\x83"
         "arm64"
         "\xE2\x80\x83",
         "arm64"},
        // A cut three-byte character is one replacement character, not one per byte.
        {"arm64\xE2\x82 x86\n", "arm64\xEF\xBF\xBD"}};
    for (const auto& [listed, arch] : archs) {
        write_bytes(codex / "Contents" / "MacOS" / "Codex", listed);
        EXPECT_EQ(manager::read_app_architecture(engine, codex), arch) << listed;
    }

    // A value with a cut character reads with one replacement character for it.
    write_bytes(codex / "Contents" / "Info.plist",
                plist_of({{"CFBundleIdentifier", "com.openai.codex"}, {"CFBundleShortVersionString", "26.1\xE2\x82"}}));
    EXPECT_EQ(manager::read_bundle_short_version(engine, codex), "26.1\xEF\xBF\xBD");

    // With no property file the identifier and versions are none without asking the tool;
    // the executable's name is still asked for.
    const fs::path empty = system_apps / "Empty.app";
    fs::create_directories(empty);
    take_calls();
    EXPECT_EQ(manager::read_bundle_identifier(engine, empty), std::nullopt);
    EXPECT_EQ(manager::read_bundle_short_version(engine, empty), std::nullopt);
    EXPECT_EQ(manager::probe_codex_app(engine, empty), std::nullopt);
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(manager::read_app_architecture(engine, empty), std::nullopt);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"PlistBuddy", "-c", "Print :CFBundleExecutable",
                                                      (empty / "Contents" / "Info.plist").string()}));

    // The executable's name comes from the bundle: one that climbs out of Contents/MacOS, even
    // to a file lipo would read, gives no architecture and lipo is not asked.
    const fs::path odd = system_apps / "Odd.app";
    write_bytes(system_apps / "outside", "arm64\n");
    write_bytes(odd / "Contents" / "MacOS" / "Codex", "arm64\n");
    for (const char* name : {"../MacOS/Codex", "../../../outside", "..", "."}) {
        write_bytes(odd / "Contents" / "Info.plist", plist_of({{"CFBundleExecutable", name}}));
        take_calls();
        EXPECT_EQ(manager::read_app_architecture(engine, odd), std::nullopt) << name;
        EXPECT_EQ(take_calls(), (std::vector<std::string>{"PlistBuddy", "-c", "Print :CFBundleExecutable",
                                                          (odd / "Contents" / "Info.plist").string()}))
            << name;
    }
}

TEST_F(MacEngineBundles, AToolThatFailsOrIsMissingIsAnEmptyAnswer) {
    const fs::path codex = bundle(system_apps / "Codex.app", "com.openai.codex", "1234", "arm64\n");
    for (const bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "missing tools" : "failing tools");
        for (const fs::path& tool : {tools.plist_buddy, tools.lipo, tools.pgrep}) {
            if (missing)
                fs::remove(tool);
            else
                write_script(tool, "echo 'printed, then failed'\nexit 1\n");
        }
        EXPECT_EQ(manager::read_bundle_identifier(engine, codex), std::nullopt);
        EXPECT_EQ(manager::read_app_architecture(engine, codex), std::nullopt);
        EXPECT_FALSE(engine.is_translocated_instance_running(codex));
        EXPECT_TRUE(manager::list_codex_app_candidates(engine).empty());
        EXPECT_EQ(
            manager::get_mac_install_status(engine),
            (Json{{"installed", nullptr}, {"status", "none"}, {"ambiguousPaths", nullptr}, {"outcome", nullptr}}));
    }
    // The property tool answers, lipo does not: the architecture falls back to x86_64.
    write_stand_ins();
    write_script(tools.lipo, "exit 1\n");
    auto installed = manager::validate_selected_mac_app(engine, codex);
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(installed->arch, "x86_64");
}

// A tool that hangs is ended at its time, and one that prints past any value's size gives no
// answer: neither holds the probe up nor hands a cut text on. pgrep answers by its exit status
// alone, however many processes it lists.
TEST_F(MacEngineBundles, AToolThatHangsOrFloodsIsAnEmptyAnswer) {
    const fs::path codex = bundle(system_apps / "Codex.app", "com.openai.codex", "1234");
    auto quick_tools = tools;
    quick_tools.timeout = std::chrono::milliseconds(300);
    manager::PortableMacEngine quick{system_apps, {}, quick_tools};
    // Each prints what would be an answer, then keeps running.
    write_script(tools.plist_buddy, "echo com.openai.codex\nexec sleep 60\n");
    write_script(tools.pgrep, "echo 4242\nexec sleep 60\n");
    EXPECT_EQ(manager::read_bundle_identifier(quick, codex), std::nullopt);
    EXPECT_FALSE(quick.is_translocated_instance_running(codex));

    const auto prints = [&](std::size_t bytes) {
        write_script(tools.plist_buddy, "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\000' a\n");
    };
    prints(64 * 1024 + 1);
    EXPECT_EQ(manager::read_bundle_short_version(engine, codex), std::nullopt);
    prints(64 * 1024);
    EXPECT_EQ(manager::read_bundle_short_version(engine, codex), std::string(64 * 1024, 'a'));

    write_script(tools.pgrep, "head -c 200000 /dev/zero | tr '\\000' '7'\nexit 0\n");
    EXPECT_TRUE(engine.is_translocated_instance_running(codex));
}

// A bundle under a folder whose name is not UTF-8 is reported with the bad byte replaced, so
// the status the page reads stays text.
TEST_F(MacEngineBundles, ABundlePathThatIsNotTextIsReportedWithItsBadBytesReplaced) {
    const fs::path odd = bundle(home.path() / std::string("odd\xFF") / "Codex.app", "com.openai.codex", "5");
    auto installed = manager::validate_selected_mac_app(engine, odd);
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(installed->path, (home.path() / "odd\xEF\xBF\xBD" / "Codex.app").string());
    auto adopted = manager::adopt_selected_mac_install(engine, odd);
    ASSERT_TRUE(adopted) << adopted.error().display();
    EXPECT_NO_THROW((void)adopted->dump());
}

// A bundle stamped before 1970, even by less than a second, has no install time.
TEST_F(MacEngineBundles, ABundleWrittenBefore1970HasNoInstallTime) {
    const fs::path codex = bundle(home.path() / "old" / "Codex.app", "com.openai.codex", "5");
    for (const auto stamp : {std::chrono::milliseconds(-500), std::chrono::milliseconds(-86'400'000)}) {
        std::error_code ec;
        fs::last_write_time(
            codex, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(stamp)), ec);
        ASSERT_FALSE(ec) << ec.message();
        auto installed = manager::validate_selected_mac_app(engine, codex);
        ASSERT_TRUE(installed) << installed.error().display();
        EXPECT_EQ(installed->installed_at, std::nullopt) << stamp.count();
    }
}

// The real pgrep looks for a running process whose command line runs from a translocated
// copy of the bundle; the bundle's name matches only itself.
TEST_F(MacEngineBundles, ARunningTranslocatedInstanceIsFoundByItsName) {
    if (!fs::exists("/usr/bin/pgrep") || !fs::exists("/bin/sleep")) GTEST_SKIP() << "no pgrep or sleep here";
    manager::PortableMacEngine real{
        system_apps, {}, manager::MacTools{tools.plist_buddy, tools.lipo, "/usr/bin/pgrep"}};
    // Unique to this run, so another test's processes cannot answer for it.
    const std::string tag = std::to_string(std::random_device{}());
    const std::string running_name = "Codexx" + tag + "Xapp.app";
    const fs::path program =
        home.path() / "private/var/folders/xy/T/AppTranslocation/6F1B/d" / running_name / "Contents/MacOS/Codex";
    fs::create_directories(program.parent_path());
    fs::create_symlink("/bin/sleep", program);
    const fs::path picked = bundle(user_home / "Apps" / running_name, "com.openai.codex", "12");
    EXPECT_FALSE(real.is_translocated_instance_running(picked));
    EXPECT_TRUE(manager::validate_selected_mac_app(real, picked));

    platform::SpawnOptions options;
    options.program = program;
    options.args = {"300"};
    auto child = platform::spawn_process(options);
    ASSERT_TRUE(child) << child.error().display();
    struct Ended {
        platform::ChildProcess& child;
        ~Ended() {
            child.kill_tree(std::chrono::milliseconds(0));
            (void)child.wait(std::chrono::seconds(30));
        }
    } ended{**child};

    EXPECT_TRUE(real.is_translocated_instance_running(picked));
    EXPECT_TRUE(real.is_translocated_instance_running(picked.string() + "/"));
    // "+" and "." are no pattern characters: this name, read as a pattern, would find the
    // running copy.
    EXPECT_FALSE(real.is_translocated_instance_running(system_apps / ("Codex+" + tag + ".app.app")));
    // A picked bundle of that name is refused while the copy runs.
    auto refused = manager::adopt_selected_mac_install(real, picked);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("App Translocation"), std::string::npos) << refused.error().display();
    EXPECT_FALSE(fs::exists(provenance_file()));
}

// The detected installation is not adopted while a translocated copy of it runs.
TEST_F(MacEngineBundles, TheDetectedInstallWaitsForItsTranslocatedCopy) {
    bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    set_translocated_running(true);
    auto refused = manager::adopt_detected_mac_install(engine);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().display().find("App Translocation"), std::string::npos) << refused.error().display();
    EXPECT_FALSE(fs::exists(provenance_file()));
    set_translocated_running(false);
    EXPECT_TRUE(manager::adopt_detected_mac_install(engine));
}

TEST_F(MacEngineBundles, CandidatesComeInTheirOrderAndOnlyWholeBuildsOfCodexCount) {
    bundle(system_apps / "ChatGPT.app", "com.openai.codex", "2.1"); // not a whole build
    bundle(user_home / "Applications" / "Codex.app", "com.openai.codex", "40", "arm64 x86_64\n");
    bundle(user_home / "Applications" / "ChatGPT.app", "com.openai.chat", "9");
    EXPECT_EQ(
        manager::mac_candidate_paths(engine),
        (std::vector<fs::path>{system_apps / "Codex.app", system_apps / "ChatGPT.app",
                               user_home / "Applications" / "Codex.app", user_home / "Applications" / "ChatGPT.app"}));
    EXPECT_EQ(manager::list_codex_app_candidates(engine),
              (std::vector<manager::MacAppCandidate>{{(user_home / "Applications" / "Codex.app").string(), 40}}));
    bundle(system_apps / "ChatGPT.app", "com.openai.codex", "1234");
    bundle(system_apps / "Codex.app", "com.openai.codex", "50");
    {
        test::TargetLogCapture log("codex_mac_engine::sys");
        EXPECT_EQ(manager::find_default_codex_app(engine)->path, (system_apps / "Codex.app").string());
        EXPECT_EQ(log.lines(), std::vector<std::string>{fmt::format(
                                   "warning multiple Codex-lineage installs detected, preferring canonical path "
                                   "candidates=[\"{}\", \"{}\", \"{}\"]",
                                   (system_apps / "Codex.app").string(), (system_apps / "ChatGPT.app").string(),
                                   (user_home / "Applications" / "Codex.app").string())});
    }
    EXPECT_EQ(manager::list_codex_app_candidates(engine).size(), 3u);
    // x86_64 wins in a universal binary; the short version is trimmed.
    auto installed = manager::validate_selected_mac_app(engine, user_home / "Applications" / "Codex.app");
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(installed->arch, "x86_64");
    EXPECT_EQ(installed->short_version, "26.1");
    EXPECT_EQ(manager::read_app_architecture(engine, system_apps / "Codex.app"), "arm64");
    // HOME is taken as it is spelled: a trailing separator stays in the paths shown.
    home_value = user_home.string() + "/";
    EXPECT_EQ(manager::list_codex_app_candidates(engine).back().path, user_home.string() + "//Applications/Codex.app");
    // Without HOME (or with one that names no absolute folder) only the system folder is looked at.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("user")}) {
        home_value = value;
        EXPECT_EQ(manager::mac_candidate_paths(engine),
                  (std::vector<fs::path>{system_apps / "Codex.app", system_apps / "ChatGPT.app"}))
            << value.value_or("unset");
    }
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
    // The bundle named with a trailing separator is the same bundle.
    auto slashed = manager::validate_selected_mac_app(engine, picked.string() + "/");
    ASSERT_TRUE(slashed) << slashed.error().display();
    EXPECT_EQ(slashed->build, 77u);
    // Updated in place to a new build, it is no longer the managed one.
    bundle(picked, "com.openai.codex", "78");
    EXPECT_EQ(manager::get_mac_install_status(engine)["status"], "none");
}

TEST_F(MacEngineBundles, TheDetectedInstallIsAdoptedOnlyWhenItIsTheOnlyOne) {
    auto nothing = manager::adopt_detected_mac_install(engine);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().display(), "no Codex detected to adopt");
    EXPECT_EQ(manager::get_mac_install_status(engine),
              (Json{{"installed", nullptr}, {"status", "none"}, {"ambiguousPaths", nullptr}, {"outcome", nullptr}}));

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
    EXPECT_EQ(adopted->dump(), (Json{{"installed", (*adopted)["installed"]},
                                     {"status", "managed"},
                                     {"ambiguousPaths", nullptr},
                                     {"outcome", nullptr}}
                                    .dump()));
    std::vector<std::string> installed_keys;
    for (auto it = (*adopted)["installed"].begin(); it != (*adopted)["installed"].end(); ++it)
        installed_keys.push_back(it.key());
    EXPECT_EQ(installed_keys, (std::vector<std::string>{"path", "build", "shortVersion", "arch", "installedAt"}));
    // The managed record wins over the default installation once both exist again.
    bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    EXPECT_EQ(manager::get_mac_install_status(engine)["installed"]["path"], user.string());
    // Updated in place, the managed app no longer matches its record: the default one is
    // reported, as an external install among several.
    bundle(user, "com.openai.codex", "12");
    status = manager::get_mac_install_status(engine);
    EXPECT_EQ(status["status"], "external");
    EXPECT_EQ(status["installed"]["path"], system.string());
    EXPECT_EQ(status["ambiguousPaths"], Json::array({system.string(), user.string()}));
}

TEST_F(MacEngineBundles, TheRetryRunsItsStepsInOrderAndPurgesOnlyCodexData) {
    bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    write_bytes(user_home / ".codex" / "auth.json", "{}");
    write_bytes(user_home / "notes.txt", "mine");
    auto both =
        manager::retry_mac_ancillary_steps(engine, {"purge_user_data", "record_provenance"}, std::nullopt, true);
    ASSERT_TRUE(both) << both.error().display();
    EXPECT_EQ((*both)["message"], "托管记录已重新写入；用户数据已清除");
    EXPECT_EQ((*both)["outcome"]["appState"], "present");
    EXPECT_EQ((*both)["outcome"]["installClass"], "managed");
    EXPECT_EQ((*both)["outcome"]["cleanup"]["detail"], "已清除 ~/.codex");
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
    EXPECT_EQ((*absent)["outcome"]["appState"], "absent");
    EXPECT_EQ((*absent)["outcome"]["provenance"]["detail"], "未检测到可记录的 Codex 安装");
    EXPECT_EQ((*absent)["outcome"]["recoveryActions"], Json::array({"record_provenance"}));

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
        EXPECT_EQ((*purged)["outcome"]["cleanup"]["state"], c.purged ? "ok" : "failed") << c.home.value_or("(unset)");
        if (!c.purged) {
            EXPECT_EQ((*purged)["outcome"]["recoveryActions"], Json::array({"purge_user_data"}));
        }
    }
    EXPECT_TRUE(fs::exists(home.path() / "linked-target"));
    EXPECT_TRUE(fs::exists(home.path() / "tmphome" / ".codex" / "x"));

    // A file named ".codex" is not Codex's data folder: the step fails as removing a folder
    // there would, and the file stays.
    write_bytes(home.path() / "filehome" / ".codex", "mine");
    home_value = (home.path() / "filehome").string();
    auto file = manager::retry_mac_ancillary_steps(engine, {"purge_user_data"}, std::nullopt, true);
    ASSERT_TRUE(file);
    const std::string not_a_folder = IoError::from_error_code(std::make_error_code(std::errc::not_a_directory)).text();
    EXPECT_EQ((*file)["outcome"]["cleanup"]["state"], "failed");
    EXPECT_EQ((*file)["message"], "清除用户数据仍失败: " + not_a_folder);
    EXPECT_EQ((*file)["outcome"]["recoveryActions"], Json::array({"purge_user_data"}));
    EXPECT_TRUE(fs::is_regular_file(home.path() / "filehome" / ".codex"));

    // A ".codex" that cannot even be looked up (HOME a link to itself) was not cleared: the
    // step fails with the system's words instead of reporting the data gone.
    fs::create_directory_symlink("loophome", home.path() / "loophome");
    home_value = (home.path() / "loophome").string();
    auto unreadable = manager::retry_mac_ancillary_steps(engine, {"purge_user_data"}, std::nullopt, true);
    ASSERT_TRUE(unreadable);
    const std::string loop = IoError::from_errno(ELOOP).text();
    EXPECT_EQ((*unreadable)["outcome"]["cleanup"], (Json{{"state", "failed"}, {"detail", loop}}));
    EXPECT_EQ((*unreadable)["message"], "清除用户数据仍失败: " + loop);
    EXPECT_EQ((*unreadable)["outcome"]["recoveryActions"], Json::array({"purge_user_data"}));

    // A file that cannot be removed: the step fails with the system's words and asks to be repeated.
    home_value = user_home.string();
    const auto held = user_home / ".codex" / "held.json";
    write_bytes(held, "{}");
    if (HeldFile hold(held); hold.held) {
        auto stuck = manager::retry_mac_ancillary_steps(engine, {"purge_user_data"}, std::nullopt, true);
        ASSERT_TRUE(stuck);
        const std::string why = IoError::from_errno(hold.refusal).text();
        EXPECT_EQ((*stuck)["outcome"]["cleanup"]["detail"], why);
        EXPECT_EQ((*stuck)["message"], "清除用户数据仍失败: " + why);
        EXPECT_EQ((*stuck)["outcome"]["recoveryActions"], Json::array({"purge_user_data"}));
    }
}

// On a macOS host the commands reach the engine: the status, both adoptions under the adopt
// guard (a running operation refuses them before anything is recorded) and the retry's macOS
// steps, whose purge still asks for the destructive token.
TEST_F(MacEngineBundles, OnAMacHostTheCommandsRunTheMacFlows) {
    using Kind = manager::ManagerError::Kind;
    auto state = manager::build_manager_state();
    ASSERT_FALSE(manager::mac_status(*state));
    EXPECT_EQ(manager::mac_status(*state).error().kind(), Kind::UnsupportedPlatform);
    state->platform = manager::make_platform_info(platform::HostOs::Macos, platform::HostArch::Arm64);
    state->mac_engine = std::shared_ptr<manager::MacEngine>(&engine, [](manager::MacEngine*) {});
    auto status = manager::mac_status(*state);
    ASSERT_TRUE(status) << status.error().display();
    EXPECT_EQ((*status)["status"], "none");

    const auto app = bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    auto running = manager::begin_operation(*state, manager::OperationKind::Install);
    ASSERT_TRUE(running);
    for (auto busy : {manager::mac_adopt(*state), manager::mac_adopt_path(*state, app.string())}) {
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().kind(), Kind::OperationBusy) << busy.error().display();
    }
    EXPECT_FALSE(fs::exists(provenance_file()));
    ASSERT_TRUE(manager::end_operation(*state, *running));

    auto missing = manager::mac_adopt_path(*state, (home.path() / "gone.app").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "所选位置不存在，请选择已安装的 Codex 应用");
    auto adopted = manager::mac_adopt(*state);
    ASSERT_TRUE(adopted) << adopted.error().display();
    EXPECT_EQ((*adopted)["status"], "managed");
    EXPECT_EQ(manager::get_operation_snapshot(*state), Json(nullptr)); // the guard went with the call
    EXPECT_EQ((*manager::mac_adopt_path(*state, app.string()))["status"], "managed");

    const manager::AncillaryRetryRequest metadata{{"cleanup_metadata"}, std::nullopt, false};
    auto nothing = manager::retry_ancillary(*state, metadata, false, std::nullopt);
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().display(),
              "没有可执行的恢复步骤（请传入 record_provenance / clear_provenance / purge_user_data）");
    write_bytes(user_home / ".codex" / "auth.json", "{}");
    const manager::AncillaryRetryRequest purge{{"purge_user_data", "record_provenance"}, std::nullopt, true};
    auto unarmed = manager::retry_ancillary(*state, purge, true, std::nullopt);
    ASSERT_FALSE(unarmed);
    EXPECT_EQ(unarmed.error().display(), "清除用户数据需要破坏性令牌（先 arm_destructive uninstall）");
    EXPECT_TRUE(fs::exists(user_home / ".codex" / "auth.json"));
    auto token = manager::begin_operation(*state, manager::OperationKind::Uninstall);
    ASSERT_TRUE(token);
    auto retried = manager::retry_ancillary(*state, purge, true, *token);
    ASSERT_TRUE(retried) << retried.error().display();
    // The page reads the report under `outcome`, as from the Windows retry.
    EXPECT_EQ(*retried, (Json{{"outcome",
                               {{"primaryOk", true},
                                {"appState", "present"},
                                {"installClass", "managed"},
                                {"path", nullptr},
                                {"provenance", {{"state", "ok"}, {"detail", nullptr}}},
                                {"cleanup", {{"state", "ok"}, {"detail", "已清除 ~/.codex"}}},
                                {"warnings", Json::array()},
                                {"recoveryActions", Json::array()}}},
                              {"message", "托管记录已重新写入；用户数据已清除"}}));
    EXPECT_FALSE(fs::exists(user_home / ".codex"));
}

// The bundle probes of the status and of an adoption run the system's tools: the page's call is
// answered in place while they run on the blocking pool.
struct ThreadNotingEngine : manager::MacEngine {
    manager::MacEngine& inner;
    std::set<std::thread::id> probed_on;
    std::mutex mutex;
    explicit ThreadNotingEngine(manager::MacEngine& e) : inner(e) {}
    std::optional<std::string> read_bundle_property(const fs::path& bundle, std::string_view key) override {
        std::lock_guard lock(mutex);
        probed_on.insert(std::this_thread::get_id());
        return inner.read_bundle_property(bundle, key);
    }
    std::vector<std::string> executable_architectures(const fs::path& executable) override {
        return inner.executable_architectures(executable);
    }
    bool is_translocated_instance_running(const fs::path& bundle) override {
        return inner.is_translocated_instance_running(bundle);
    }
    fs::path system_applications_dir() override { return inner.system_applications_dir(); }
    std::optional<std::string> home() override { return inner.home(); }
};

TEST_F(MacEngineBundles, TheStatusAndAdoptCommandsProbeOffTheCallersThread) {
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    const app::CommandTable table = assembly::build_command_table();
    auto state = manager::build_manager_state();
    app.manage(state);
    ThreadNotingEngine noting(engine);
    state->platform = manager::make_platform_info(platform::HostOs::Macos, platform::HostArch::Arm64);
    state->mac_engine = std::shared_ptr<manager::MacEngine>(&noting, [](manager::MacEngine*) {});
    const auto app_path = bundle(system_apps / "Codex.app", "com.openai.codex", "10");
    struct Call {
        std::string name;
        Json args;
        std::string status;
    };
    for (const auto& [name, args, status] :
         std::vector<Call>{{"mac_status", Json::object(), "external"},
                           {"mac_adopt_path", {{"path", app_path.string()}}, "managed"},
                           {"mac_adopt", Json::object(), "managed"}}) {
        auto [ok, answer] = test::call_command(table, app, name, args);
        ASSERT_TRUE(ok) << name << " " << answer.dump();
        EXPECT_EQ(answer["status"], status) << name;
    }
    EXPECT_FALSE(noting.probed_on.empty());
    EXPECT_FALSE(noting.probed_on.contains(std::this_thread::get_id()));
}

// On a macOS host the bundle picker opens in the system's Applications folder, else the user's,
// else the current one; the picked bundle is checked as adopting it checks, and nothing is recorded.
TEST_F(MacEngineBundles, OnAMacHostThePickedBundleIsCheckedNotRecorded) {
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    const app::CommandTable table = assembly::build_command_table();
    auto state = manager::build_manager_state();
    app.manage(state);
    state->platform = manager::make_platform_info(platform::HostOs::Macos, platform::HostArch::Arm64);
    state->mac_engine = std::shared_ptr<manager::MacEngine>(&engine, [](manager::MacEngine*) {});
    std::optional<platform::ChosenFolder> answer;
    std::vector<std::pair<fs::path, std::string>> shown;
    platform::testing::set_app_bundle_picker_hook([&](const fs::path& start, const std::string& title) {
        shown.emplace_back(start, title);
        return Result<std::optional<platform::ChosenFolder>>(answer);
    });
    const auto pick = [&] { return test::call_command(table, app, "mac_pick_existing_install", Json::object()); };

    // Nothing picked: null. The start folder falls back as the folders go missing.
    fs::create_directories(system_apps);
    fs::create_directories(user_home / "Applications");
    EXPECT_EQ(pick(), std::make_pair(true, Json(nullptr)));
    fs::remove(system_apps);
    pick();
    fs::remove(user_home / "Applications");
    pick();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], std::make_pair(system_apps, std::string("选择 Codex 应用（Codex.app 或 ChatGPT.app）")));
    EXPECT_EQ(shown[1].first, user_home / "Applications");
    EXPECT_EQ(shown[2].first, fs::current_path());

    const auto classic = bundle(home.path() / "picked" / "Codex.app", "com.openai.chat", "10");
    answer = platform::ChosenFolder{classic.string(), false};
    auto [refused, error] = pick();
    EXPECT_FALSE(refused);
    EXPECT_EQ(error,
              (Json{{"code", "internal_error"},
                    {"message", "所选应用是 ChatGPT Classic（com.openai.chat），不是 Codex；本工具只管理 Codex"}}));

    const auto codex = bundle(home.path() / "picked" / "ChatGPT.app", "com.openai.codex", "10");
    answer = platform::ChosenFolder{"file://" + codex.string(), true};
    auto [ok, installed] = pick();
    ASSERT_TRUE(ok) << installed.dump();
    EXPECT_EQ(installed["path"], codex.string());
    EXPECT_EQ(installed["build"], 10);
    EXPECT_FALSE(fs::exists(provenance_file()));

    // Without a picker of the system's (none but macOS has one) the refusal reaches the page.
    platform::testing::set_app_bundle_picker_hook(nullptr);
    auto [unsupported, why] = pick();
    EXPECT_FALSE(unsupported);
    EXPECT_EQ(why["code"], "internal_error") << why.dump();
}

} // namespace
} // namespace quvix
