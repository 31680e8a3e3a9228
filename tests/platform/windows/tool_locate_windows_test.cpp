// The tool search's Windows half on the real file system under Wine: the folders it looks in
// (the known folders, the variables, PATH), a PATH folder that is missing or is a file holding
// nothing, and the executable where.exe answers for the PATH it is given; and the folders it
// found written into the user's Path in the real registry.
#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "core/winpath/winpath.h"
#include "platform/environment_change.h"
#include "platform/fake/testing.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "services/launch/launch_cwd.h"
#include "services/tools/tool_locate.h"
#include "services/tools/windows_path.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

// A tool the stand-in catalogue does not know: only the general folders are searched.
clients::ToolRow quvix_tool_row() {
    clients::ToolRow row{};
    row.display_name = "Quvix Tool";
    return row;
}

class QuvixTool final : public clients::ToolFacts {
  public:
    QuvixTool() : ToolFacts("quvixtool", quvix_tool_row()) {}
};

std::string path_list(std::initializer_list<fs::path> dirs) {
    std::string out;
    for (const auto& dir : dirs) out += (out.empty() ? "" : ";") + dir.string();
    return out;
}

std::vector<std::string> normal(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& path : paths) out.push_back(path.lexically_normal().string());
    return out;
}

// The launchers a search finds, in order: the route the installation list takes, and the
// route of one cached lookup with the folders opened once.
std::vector<fs::path> found_by_tool_route(const std::string& path_value) {
    std::vector<fs::path> out;
    for (const auto& dir : tool_search_dirs(QuvixTool(), path_value))
        for (const auto& candidate : launcher_candidates(QuvixTool(), dir))
            if (is_runnable_file(candidate)) out.push_back(candidate);
    return out;
}

std::vector<fs::path> found_by_cached_lookup(const std::string& path_value) {
    auto host = with_cached_file_checks(windows_locate_host());
    host.merged_path = path_value;
    std::vector<fs::path> out;
    for (const auto& dir : windows_tool_search_dirs("quvixtool", host))
        for (const auto& candidate : windows_launcher_candidates("quvixtool", dir, host))
            if (host.is_file(candidate)) out.emplace_back(candidate);
    return out;
}

class ToolLocateWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"PNPM_HOME", "VOLTA_HOME", "NVM_SYMLINK", "NVM_HOME", "SCOOP", "SCOOP_GLOBAL"})
            m_env.unset(name);
    }
    fs::path launcher(const fs::path& dir, const std::string& name) {
        fs::create_directories(dir);
        test::write_text(dir / name, "@echo quvixtool\r\n");
        return dir / name;
    }

    test::TempDir m_tmp{"quvix-locate"};
    test::ScopedEnv m_env;
};

TEST_F(ToolLocateWindows, PathFoldersMissingOrFilesHoldNothing) {
    const fs::path gone = m_tmp.path() / "gone";
    const fs::path file_folder = m_tmp.path() / "file-folder";
    test::write_text(file_folder, "");
    // A folder named like the launcher is no launcher.
    const fs::path named = m_tmp.path() / "named";
    fs::create_directories(named / "quvixtool.cmd");
    const fs::path cmd = launcher(m_tmp.path() / "cmd", "quvixtool.cmd");
    // npm's shell script beside its .cmd is never run on Windows.
    launcher(m_tmp.path() / "cmd", "quvixtool");
    const fs::path exe = launcher(m_tmp.path() / "exe", "quvixtool.exe");
    const std::string path_value =
        path_list({gone, file_folder, named, m_tmp.path() / "cmd", m_tmp.path() / "exe", gone / "deeper"});

    const std::vector<std::string> expected = normal({cmd, exe});
    EXPECT_EQ(normal(found_by_tool_route(path_value)), expected);
    EXPECT_EQ(normal(found_by_cached_lookup(path_value)), expected);

    // The machine's folders as the cached lookup opens them: none for a missing folder or a
    // file where it would be, and a folder answering for the names in it.
    const auto host = windows_locate_host();
    ASSERT_TRUE(host.open_folder);
    EXPECT_EQ(host.open_folder(gone.string()), nullptr);
    EXPECT_EQ(host.open_folder((gone / "deeper").string()), nullptr);
    EXPECT_EQ(host.open_folder(file_folder.string()), nullptr);
    const auto opened = host.open_folder(cmd.parent_path().string());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->is_file("quvixtool.cmd", cmd.string()));
    EXPECT_FALSE(opened->is_file("quvixtool.exe", (cmd.parent_path() / "quvixtool.exe").string()));
    const auto named_opened = host.open_folder(named.string());
    ASSERT_NE(named_opened, nullptr);
    EXPECT_FALSE(named_opened->is_file("quvixtool.cmd", (named / "quvixtool.cmd").string()));
}

TEST_F(ToolLocateWindows, KnownFoldersAndVariablesComeBeforePath) {
    const auto host = windows_locate_host();
    for (const auto* folder : {&host.home, &host.local_data, &host.roaming_data}) {
        ASSERT_TRUE(folder->has_value());
        EXPECT_TRUE(fs::is_directory(**folder)) << **folder;
    }

    const fs::path pnpm = launcher(m_tmp.path() / "pnpm", "quvixtool.cmd");
    m_env.set("PNPM_HOME", pnpm.parent_path().string());
    // nvm-windows keeps one folder per Node.js version under NVM_HOME.
    const fs::path nvm_version = launcher(m_tmp.path() / "nvm" / "v20.11.0", "quvixtool.exe");
    m_env.set("NVM_HOME", (m_tmp.path() / "nvm").string());
    const fs::path on_path = launcher(m_tmp.path() / "bin", "quvixtool.cmd");
    const std::string path_value = path_list({on_path.parent_path()});

    EXPECT_EQ(normal(found_by_tool_route(path_value)), normal({pnpm, nvm_version, on_path}));
    EXPECT_EQ(normal(found_by_cached_lookup(path_value)), normal({pnpm, nvm_version, on_path}));

    auto searched = host;
    searched.merged_path = path_value;
    const auto dirs = windows_tool_search_dirs("quvixtool", searched);
    const auto at = [&dirs](const std::string& dir) { return std::find(dirs.begin(), dirs.end(), dir) - dirs.begin(); };
    const auto roaming_npm = at(windows_path_join(*host.roaming_data, "npm"));
    ASSERT_LT(roaming_npm, static_cast<std::ptrdiff_t>(dirs.size()));
    EXPECT_LT(roaming_npm, at(pnpm.parent_path().string()));
    EXPECT_LT(at(windows_path_join(*host.local_data, "pnpm")), at(on_path.parent_path().string()));
}

TEST_F(ToolLocateWindows, WhereAnswersForThePathItIsGiven) {
    const fs::path tool = launcher(m_tmp.path() / "bin", "quvixtool.cmd");
    // An app execution alias stub, ahead of the tool on PATH: never taken for it.
    launcher(m_tmp.path() / "Microsoft" / "WindowsApps", "quvixtool.exe");
    const std::string path_value = path_list({m_tmp.path() / "Microsoft" / "WindowsApps", tool.parent_path()});

    // Wine's own where.exe prints nothing: whatever it answers must not be another file.
    if (auto found = resolve_tool_on_path(QuvixTool(), path_value)) {
        EXPECT_TRUE(fs::equivalent(*found, tool));
    }

    // The stand-in searches the PATH the run gives it, as the system's does.
    m_env.set("SystemRoot", (platform::executable_path().value().parent_path() / "fake-system-root").string());
    const auto found = resolve_tool_on_path(QuvixTool(), path_value);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->filename(), "quvixtool.cmd");
    EXPECT_EQ(found, platform::final_path_of(tool));
    EXPECT_EQ(resolve_tool_on_path(QuvixTool(), path_list({m_tmp.path() / "Microsoft" / "WindowsApps"})), std::nullopt);
    EXPECT_EQ(resolve_tool_on_path(QuvixTool(), path_list({m_tmp.path() / "gone"})), std::nullopt);

    // No where.exe to run: the search says why, and the tool counts as not found.
    m_env.set("SystemRoot", m_tmp.path().string());
    const auto failed = resolve_tool_on_windows_path("quvixtool", std::chrono::seconds(60));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("Failed to locate quvixtool: ")) << failed.error();
    EXPECT_EQ(resolve_tool_on_path(QuvixTool(), path_value), std::nullopt);
}

// A probe's PATH is the launcher's folder, ";" and the merged PATH, even an empty one.
TEST(ToolLocateWindowsPath, TheLaunchersFolderLeadsThePathWithItsSeparator) {
    EXPECT_EQ(path_with_dir_first(fs::path(LR"(C:\Tools\bin)"), R"(C:\Windows;C:\Node)"),
              R"(C:\Tools\bin;C:\Windows;C:\Node)");
    EXPECT_EQ(path_with_dir_first(fs::path(LR"(C:\Tools\bin)"), ""), R"(C:\Tools\bin;)");
}

// The folder of Node.js in use, listed again on PATH with slashes and a trailing one, is one
// folder for the user's Path: written once, in the spelling that came first.
TEST_F(ToolLocateWindows, AFolderSpelledTwiceIsRequiredOnce) {
    for (const char* name : {"ProgramFiles", "ProgramW6432", "LOCALAPPDATA"}) m_env.unset(name);
    const fs::path dir = launcher(m_tmp.path() / "bin", "quvixtool.cmd").parent_path();
    std::string slashed = dir.string() + "/";
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const QuvixTool tool;
    EXPECT_EQ(required_path_dirs({&tool}, dir, slashed), std::vector<std::string>{dir.string()});
}

// The user's Path in HKCU\Environment for one test, put back as it was afterwards.
class UserEnvironmentPath {
  public:
    UserEnvironmentPath() {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Environment", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        DWORD size = 0;
        if (::RegQueryValueExW(m_key, L"Path", nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
            m_saved.emplace(size);
            ::RegQueryValueExW(m_key, L"Path", nullptr, &m_type, m_saved->data(), &size);
        }
    }
    ~UserEnvironmentPath() {
        if (m_saved)
            ::RegSetValueExW(m_key, L"Path", 0, m_type, m_saved->data(), static_cast<DWORD>(m_saved->size()));
        else
            ::RegDeleteValueW(m_key, L"Path");
        ::RegCloseKey(m_key);
    }
    void set(DWORD type, const std::wstring& text) {
        ASSERT_EQ(::RegSetValueExW(m_key, L"Path", 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // The stored type and text, the text as written (no reference expanded).
    std::pair<DWORD, std::wstring> get() const {
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExW(m_key, L"Path", nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {0, L""};
        std::wstring text(size / sizeof(wchar_t), L'\0');
        ::RegQueryValueExW(m_key, L"Path", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return {type, text};
    }

  private:
    HKEY m_key = nullptr;
    DWORD m_type = 0;
    std::optional<std::vector<BYTE>> m_saved;
};

// The user's Path written in the real registry: a REG_EXPAND_SZ value keeps its type and its
// unexpanded references (rewritten as plain text, %USERPROFILE%\bin would stop working), text
// beyond ASCII survives the round trip, and the running programs are told of the change.
TEST(WindowsUserPathRegistry, TheWriteKeepsTypeReferencesAndTextAndIsBroadcast) {
    UserEnvironmentPath user;
    user.set(REG_EXPAND_SZ, L"%USERPROFILE%\\bin;;C:\\\u00d6z");
    int broadcasts = 0;
    bool answered = false;
    const auto broadcast = [&] {
        ++broadcasts;
        answered = platform::broadcast_environment_change();
    };
    ASSERT_TRUE(write_user_path_entries({"C:\\Program Files\\nodejs", "c:\\\u00f6z\\"}, platform::system_registry(),
                                        broadcast));
    EXPECT_EQ(user.get(), (std::pair<DWORD, std::wstring>{
                              REG_EXPAND_SZ, L"%USERPROFILE%\\bin;C:\\\u00d6z;C:\\Program Files\\nodejs"}));
    EXPECT_EQ(broadcasts, 1);
    EXPECT_TRUE(answered);
    // Nothing missing any more: the value is left as it is and nobody is told.
    ASSERT_TRUE(write_user_path_entries({"C:\\PROGRAM FILES\\NODEJS\\"}, platform::system_registry(), broadcast));
    EXPECT_EQ(broadcasts, 1);
}

// A program asked for by its bare name, as the Node.js version check asks for "node": the
// file on PATH is "node.exe", which only the interpreter's own search finds.
TEST_F(ToolLocateWindows, AProgramByItsBareNameIsFoundAsTheInterpreterWouldRunIt) {
    const fs::path node = launcher(m_tmp.path() / "nodejs", "node.exe");
    const std::string path_value = path_list({m_tmp.path() / "empty", node.parent_path()});
    m_env.set("SystemRoot", (platform::executable_path().value().parent_path() / "fake-system-root").string());
    const auto found = resolve_program_on_path("node", path_value, std::chrono::seconds(60));
    ASSERT_TRUE(found);
    EXPECT_EQ(found, platform::final_path_of(node));
    EXPECT_EQ(resolve_program_on_path("node", path_list({m_tmp.path() / "empty"}), std::chrono::seconds(60)),
              std::nullopt);

    // No where.exe to ask: nothing is found, so the check answers nothing rather than guessing.
    m_env.set("SystemRoot", m_tmp.path().string());
    EXPECT_EQ(resolve_program_on_path("node", path_value, std::chrono::seconds(60)), std::nullopt);
}

TEST_F(ToolLocateWindows, HitsComeInTheFileSystemsOwnNameAndBatchLaunchersRun) {
    // A folder with a space and brackets, as "C:\Program Files (x86)" has: the interpreter's
    // line must keep it one path.
    const fs::path dir = m_tmp.path() / "Tools (x86)" / "bin";
    fs::create_directories(dir);
    const fs::path tool = dir / "quvixtool.cmd";
    test::write_text(tool, "@echo off\r\necho ran %~nx0 [%~1] [%~2]\r\n");

    const auto named = platform::final_path_of(tool);
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->native().starts_with(LR"(\\?\)")) << named->string();
    // The standard library cannot read verbatim names here; the system can, unprefixed too.
    EXPECT_TRUE(fs::equivalent(core::winpath::strip_verbatim_prefix(named->string()), tool)) << named->string();
    const auto folder = platform::final_path_of(dir);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(fs::equivalent(core::winpath::strip_verbatim_prefix(folder->string()), dir)) << folder->string();
    EXPECT_EQ(platform::final_path_of(dir / "gone.cmd"), std::nullopt);

    // The interpreter is found on the PATH the command is given, as the tools' PATH has it.
    const std::string path_value =
        path_list({dir, fs::path(platform::env_var_lossy("SystemRoot").value_or("C:\\windows")) / "system32"});
    // The PATH lookup answers in that same form, which the installations are compared in.
    m_env.set("SystemRoot", (platform::executable_path().value().parent_path() / "fake-system-root").string());
    const auto found = resolve_tool_on_path(QuvixTool(), path_list({dir}));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->native().starts_with(LR"(\\?\)")) << found->string();

    // Started from the verbatim name the lookup gives, through the interpreter, with its
    // arguments whole.
    auto command = build_tool_command(*found, {"--version", "two words"}, path_value);
    ASSERT_TRUE(command) << command.error();
    command->stdin_data = std::string();
    command->timeout = std::chrono::seconds(60);
    const auto run = platform::run_process(*command);
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_TRUE(run->success()) << run->stderr_data;
    EXPECT_NE(run->stdout_data.find("ran quvixtool.cmd [--version] [two words]"), std::string::npos)
        << run->stdout_data << run->stderr_data;

    // An executable starts from its verbatim name as it is (here the where.exe stand-in).
    const auto where = platform::final_path_of(platform::executable_path().value().parent_path() / "fake-system-root" /
                                               "System32" / "where.exe");
    ASSERT_TRUE(where);
    auto direct = build_tool_command(*where, {"$PATH:quvixtool"}, path_list({dir}));
    ASSERT_TRUE(direct) << direct.error();
    EXPECT_FALSE(direct->verbatim_tail);
    direct->stdin_data = std::string();
    direct->timeout = std::chrono::seconds(60);
    const auto where_run = platform::run_process(*direct);
    ASSERT_TRUE(where_run) << where_run.error().display();
    EXPECT_TRUE(where_run->success()) << where_run->stderr_data;
    EXPECT_NE(where_run->stdout_data.find("quvixtool.cmd"), std::string::npos) << where_run->stdout_data;
}

// A file symbolic link made by the system itself: the unprivileged flag first (developer mode),
// then without it. Wine 8 answers success and makes nothing, so the link must be there after.
bool make_file_link(const fs::path& link, const fs::path& target) {
    const bool made =
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        ::CreateSymbolicLinkW(link.c_str(), target.c_str(), 0);
    return made && ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(ToolInstallationsWindows, TheRealPathIsTheSystemsNameAndOnlyLinksToItAreItsLinks) {
    test::TempDir tmp{"quvix-real"};
    const fs::path home = tmp.path() / "Quvix Long Folder Name";
    fs::create_directories(home / "bin");
    const fs::path tool = home / "quvixtool.exe";
    const fs::path other = home / "other.exe";
    test::write_text(tool, "MZ");
    test::write_text(other, "MZ");
    const auto named = platform::final_path_of(tool);
    ASSERT_TRUE(named);

    // The system's own name, verbatim prefix kept; the path itself when nothing is there.
    EXPECT_EQ(installation_real_path(tool), *named);
    EXPECT_TRUE(installation_real_path(tool).native().starts_with(LR"(\\?\)")) << named->string();
    EXPECT_EQ(installation_real_path(home / "gone.exe"), home / "gone.exe");
    // A short name is resolved to the long one.
    std::wstring short_name(MAX_PATH, L'\0');
    const DWORD length = ::GetShortPathNameW(tool.c_str(), short_name.data(), MAX_PATH);
    short_name.resize(length > 0 && length < MAX_PATH ? length : 0);
    if (!short_name.empty() && fs::path(short_name) != tool) {
        EXPECT_EQ(installation_real_path(fs::path(short_name)), *named) << fs::path(short_name).string();
    }

    // A plain file is never a link, whatever its name; a missing candidate neither.
    EXPECT_FALSE(links_to_real_path(tool, *named));
    EXPECT_FALSE(links_to_real_path(home / "bin" / "gone.exe", *named));

    const fs::path link = home / "bin" / "quvixtool.exe";
    const fs::path elsewhere = home / "bin" / "other.exe";
    if (make_file_link(link, tool) && make_file_link(elsewhere, other)) {
        ASSERT_TRUE(platform::is_directory_link(link)) << "a file link is a name-surrogate reparse point";
        EXPECT_EQ(installation_real_path(link), *named);
        EXPECT_TRUE(links_to_real_path(link, *named));
        // A link to another file, and the real path in a form other than the system's.
        EXPECT_FALSE(links_to_real_path(elsewhere, *named));
        EXPECT_FALSE(links_to_real_path(link, tool));
        return;
    }
    // Wine 8 makes none (and reports a link made on the host side with no name-surrogate
    // tag): the platform's stand-in junction, a link the system cannot follow, names no real
    // path but its own.
    platform::testing::ScopedOverrides overrides;
    platform::testing::add_fake_junction(link, tool);
    test::write_text(link, "MZ");
    EXPECT_TRUE(platform::is_directory_link(link));
    EXPECT_FALSE(links_to_real_path(link, *named));
    EXPECT_TRUE(links_to_real_path(link, *platform::final_path_of(link)));
}

} // namespace
} // namespace quvix::services::tools
