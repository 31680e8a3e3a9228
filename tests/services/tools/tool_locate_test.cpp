// The Windows rules of finding a tool, run against a machine of the test's own: known folders,
// variables and a file system given as Windows texts, so the order and the look-alike rules
// are checked on every host.

#include "services/tools/tool_locate.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

// A Windows machine made of texts: files and folders by full path, variables by name.
struct LocateFakeMachine {
    // Paths are matched letter for letter, with case and slash direction counting, unlike a real
    // Windows disk. A test has to register a path in the very spelling the code will ask for, such
    // as `C:\Users\ann\.nvm/versions/node` with its mixed slashes.
    std::set<std::string> files;
    std::set<std::string> dirs;
    // Names are matched exactly too. A variable held here with an empty text is handed on as an
    // empty text, not as a missing one, so both situations can be tested.
    std::map<std::string, std::string> vars;
    // The three known folders may be reset to stand for a machine that cannot name them; the
    // lookup then has nothing to build their subfolders from.
    std::optional<std::string> home = R"(C:\Users\ann)";
    std::optional<std::string> local = R"(C:\Users\ann\AppData\Local)";
    std::optional<std::string> roaming = R"(C:\Users\ann\AppData\Roaming)";
    std::string merged_path;

    // Neither call registers the parents. After file(R"(C:\npm\claude)") alone, `C:\npm` does not
    // exist and its listing is empty, so a test that needs the folder adds it with dir() as well.
    void dir(const std::string& path) { dirs.insert(path); }
    void file(const std::string& path) { files.insert(path); }

    // The texts are copied here, but the functions keep a pointer to this machine. Files, folders
    // and variables added later are therefore seen, a merged_path set later is not, and the
    // machine must outlive each host made from it. open_folder stays unset, so a test that wants
    // folders opened sets it itself.
    WindowsLocateHost host() const {
        WindowsLocateHost h;
        h.home = home;
        h.local_data = local;
        h.roaming_data = roaming;
        h.merged_path = merged_path;
        h.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        h.exists = [this](const std::string& p) { return files.contains(p) || dirs.contains(p); };
        h.is_file = [this](const std::string& p) { return files.contains(p); };
        // Answers bare names of direct children, folders first and then files, each group in text
        // order. `D:\nvm` holding v20.11.1 and settings.txt gives them in that order, which the
        // expected hermes list relies on. An unregistered folder gives an empty list, not a
        // failure.
        h.entries = [this](const std::string& folder) {
            std::vector<std::string> out;
            if (!dirs.contains(folder)) return out;
            const std::string prefix = folder + "\\";
            // A path counts as a child when no further backslash follows the prefix: below
            // `...\node`, `v22.0.0` is listed and `v22.0.0\bin` is not. A forward slash is not
            // taken as a separator here.
            for (const auto* set : {&dirs, &files})
                for (const auto& p : *set)
                    if (p.starts_with(prefix) && p.find('\\', prefix.size()) == std::string::npos)
                        out.push_back(p.substr(prefix.size()));
            return out;
        };
        return h;
    }
};

// The folders every tool gets on a machine with nothing but its three known folders.
std::vector<std::string> common_dirs_of_bare_machine() {
    // The lists are compared as text, so the mixed slashes are part of the expectation. The order
    // matters as well: the first five entries, up to the mise shims, are the block after which the
    // next test inserts a tool's own folder.
    return {
        R"(C:\Users\ann\.local/bin)",
        R"(C:\Users\ann\.npm-global/bin)",
        R"(C:\Users\ann\n/bin)",
        R"(C:\Users\ann\.volta/bin)",
        R"(C:\Users\ann\.local/share/mise\shims)",
        R"(C:\Users\ann\AppData\Roaming\npm)",
        R"(C:\Program Files\nodejs)",
        R"(C:\Users\ann\AppData\Roaming\nvm)",
        R"(C:\Users\ann\scoop\shims)",
        R"(C:\Users\ann\AppData\Local\pnpm)",
        R"(C:\Users\ann\AppData\Local\Volta\bin)",
        R"(C:\Users\ann\AppData\Local\Yarn\bin)",
        R"(C:\ProgramData\scoop\shims)",
    };
}

// No folder is registered on this machine and yet the whole list is expected: these fixed folders
// are named without asking whether they exist.
TEST(WindowsToolSearchDirs, BareMachineOrderAndOwnFolders) {
    LocateFakeMachine machine;
    EXPECT_EQ(windows_tool_search_dirs("gemini", machine.host()), common_dirs_of_bare_machine());

    struct Case {
        std::string tool;
        std::vector<std::string> before;   // folders ahead of the common ones
        std::vector<std::string> inserted; // after the mise shims, ahead of roaming npm
    };
    const std::vector<Case> cases = {
        {"kimi", {R"(C:\Users\ann\.kimi-code\bin)"}, {}},
        {"grok", {R"(C:\Users\ann\.grok\bin)"}, {}},
        {"mcode", {R"(C:\Users\ann\.minimax-code)"}, {}},
        {"omp", {R"(C:\Users\ann\.bun\bin)"}, {}},
        {"codex", {}, {R"(C:\Users\ann\AppData\Local\Programs\OpenAI\Codex\bin)"}},
        {"claude", {}, {R"(C:\Users\ann\AppData\Local\Programs\claude)"}},
        {"agy", {}, {R"(C:\Users\ann\AppData\Local\agy\bin)"}},
    };
    // The expected list is put together as before, common entries 0 to 4, inserted, then common
    // from 5 on. For codex that makes its own folder the sixth entry, directly ahead of
    // `C:\Users\ann\AppData\Roaming\npm`; for kimi its folder is the first and the common list
    // follows unbroken.
    for (const auto& c : cases) {
        auto expected = c.before;
        auto common = common_dirs_of_bare_machine();
        expected.insert(expected.end(), common.begin(), common.begin() + 5);
        expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
        expected.insert(expected.end(), common.begin() + 5, common.end());
        EXPECT_EQ(windows_tool_search_dirs(c.tool, machine.host()), expected) << c.tool;
    }
}

TEST(WindowsToolSearchDirs, VariablesScansAndPath) {
    LocateFakeMachine machine;
    // KIMI_INSTALL_DIR is set but empty and must count as unset, so kimi still starts with its
    // folder under the home. In GOPATH the quotes protect a semicolon: the value splits into
    // `D:\go` and `E:\go;x`, not into three parts.
    machine.vars = {{"KIMI_INSTALL_DIR", ""},
                    {"GROK_BIN_DIR", R"(D:\grok)"},
                    {"PNPM_HOME", R"(D:\pnpm)"},
                    {"VOLTA_HOME", R"(D:\volta)"},
                    {"NVM_SYMLINK", R"(C:\nvm4w\nodejs)"},
                    {"SCOOP", R"(D:\scoop)"},
                    {"SCOOP_GLOBAL", R"(E:\scoop)"},
                    {"NVM_HOME", R"(D:\nvm)"},
                    {"ProgramData", R"(D:\Data)"},
                    {"GOPATH", R"(D:\go;"E:\go;x")"}};
    machine.dir(R"(D:\nvm)");
    machine.dir(R"(D:\nvm\v20.11.1)");
    machine.file(R"(D:\nvm\settings.txt)");
    // Unlike the fixed folders, these version folders are found by listing, and their bin folder
    // is listed only when it exists. That is why v22.0.0 gets a registered bin and v18.0.0 does
    // not.
    machine.dir(R"(C:\Users\ann\.nvm/versions/node)");
    machine.dir(R"(C:\Users\ann\.nvm/versions/node\v22.0.0)");
    machine.dir(R"(C:\Users\ann\.nvm/versions/node\v22.0.0\bin)");
    machine.dir(R"(C:\Users\ann\.nvm/versions/node\v18.0.0)"); // no bin: not listed
    machine.dir(R"(C:\Users\ann\AppData\Roaming\Python)");
    machine.dir(R"(C:\Users\ann\AppData\Roaming\Python\Python312)");
    machine.dir(R"(C:\Users\ann\AppData\Roaming\Python\Python312\Scripts)");
    // A folder of step 5 named again by PATH keeps its first place; the alias folder is left
    // out whatever its spelling.
    machine.merged_path =
        R"(C:\Users\ann\.local\bin;c:\users\ann\appdata\local\microsoft\WINDOWSAPPS\\;C:/Users/ann/AppData/Local/Microsoft/WindowsApps;D:\tools)";

    // The assertion has to come first, because front() of an empty vector is undefined behaviour
    // and would take down the whole test program in place of one failing test.
    const auto kimi = windows_tool_search_dirs("kimi", machine.host());
    ASSERT_FALSE(kimi.empty());
    EXPECT_EQ(kimi.front(), R"(C:\Users\ann\.kimi-code\bin)");
    EXPECT_EQ(windows_tool_search_dirs("grok", machine.host())[0], R"(D:\grok)");

    // Folders from variables come in addition to the default ones: `D:\pnpm` stands near the front
    // and `C:\Users\ann\AppData\Local\pnpm` still follows. ProgramData is different, since its
    // value replaces the default root and `C:\ProgramData\scoop\shims` is gone. From PATH only
    // `D:\tools` is new: `.local\bin` equals the first entry once slashes are treated alike.
    const std::vector<std::string> hermes_expected = {
        R"(C:\Users\ann\.local/bin)",
        R"(C:\Users\ann\.npm-global/bin)",
        R"(C:\Users\ann\n/bin)",
        R"(C:\Users\ann\.volta/bin)",
        R"(C:\Users\ann\.local/share/mise\shims)",
        R"(C:\Users\ann\AppData\Roaming\npm)",
        R"(C:\Users\ann\AppData\Roaming\Python\Python312\Scripts)",
        R"(C:\Program Files\nodejs)",
        R"(D:\pnpm)",
        R"(D:\volta\bin)",
        R"(C:\nvm4w\nodejs)",
        R"(D:\scoop\shims)",
        R"(E:\scoop\shims)",
        R"(D:\nvm)",
        R"(D:\nvm\v20.11.1)",
        R"(D:\nvm\settings.txt)",
        R"(C:\Users\ann\AppData\Roaming\nvm)",
        R"(C:\Users\ann\scoop\shims)",
        R"(C:\Users\ann\AppData\Local\pnpm)",
        R"(C:\Users\ann\AppData\Local\Volta\bin)",
        R"(C:\Users\ann\AppData\Local\Yarn\bin)",
        R"(D:\Data\scoop\shims)",
        R"(C:\Users\ann\.nvm/versions/node\v22.0.0\bin)",
        R"(D:\tools)",
    };
    EXPECT_EQ(windows_tool_search_dirs("hermes", machine.host()), hermes_expected);

    const auto opencode = windows_tool_search_dirs("opencode", machine.host());
    // At least seven entries are needed for the iterator arithmetic below, which steps back seven
    // from the end: six folders added for opencode plus the one that PATH contributes last.
    ASSERT_GE(opencode.size(), 7u);
    EXPECT_EQ(opencode.back(), R"(D:\tools)");
    const std::vector<std::string> opencode_tail(opencode.end() - 7, opencode.end() - 1);
    EXPECT_EQ(opencode_tail, (std::vector<std::string>{R"(C:\Users\ann\bin)", R"(C:\Users\ann\.opencode\bin)",
                                                       R"(C:\Users\ann\.bun\bin)", R"(C:\Users\ann\go\bin)",
                                                       R"(D:\go\bin)", R"(E:\go;x\bin)"}));
}

// Even kimi's own folder drops out, because it hangs off the unknown home. What remains are the
// two folders that do not depend on a user, and no entry is built from an empty base, such as a
// bare `\.kimi-code\bin`.
TEST(WindowsToolSearchDirs, UnknownFoldersLeaveTheirDirectoriesOut) {
    LocateFakeMachine machine;
    machine.home.reset();
    machine.local.reset();
    machine.roaming.reset();
    EXPECT_EQ(windows_tool_search_dirs("kimi", machine.host()),
              (std::vector<std::string>{R"(C:\Program Files\nodejs)", R"(C:\ProgramData\scoop\shims)"}));
}

// Trimming trailing separators must stop at a drive root, since `D:\` cut down to `D:` would name
// another folder. Of the six PATH entries four survive: the first, second, fifth and sixth.
// `D:tools` is relative to the drive's current folder and so is no duplicate of `D:\tools`.
TEST(WindowsToolSearchDirs, DriveRootAndDriveCurrentFolderStayApart) {
    LocateFakeMachine machine;
    machine.home.reset();
    machine.local.reset();
    machine.roaming.reset();
    // D:\ is the drive's root, D: its current folder; D:/ and D:\\ name the root again.
    machine.merged_path = R"(D:\;D:;D:/;D:\\;D:tools;D:\tools)";
    EXPECT_EQ(windows_tool_search_dirs("codex", machine.host()),
              (std::vector<std::string>{R"(C:\Program Files\nodejs)", R"(C:\ProgramData\scoop\shims)", R"(D:\)",
                                        "D:", "D:tools", R"(D:\tools)"}));
}

// The folder matches when its last two parts are Microsoft and WindowsApps, whatever the case, the
// slashes or the number of trailing separators. The name alone is not enough: `C:\Program
// Files\WindowsApps` has another parent, and a folder below the alias folder does not match
// either.
TEST(WindowsAppsDir, AliasFolderInAnySpelling) {
    for (const char* yes :
         {R"(C:\Users\ann\AppData\Local\Microsoft\WindowsApps)", R"(c:/users/ann/appdata/local/microsoft/windowsapps/)",
          R"(C:\Users\ann\AppData\Local\Microsoft\WINDOWSAPPS\\\)"})
        EXPECT_TRUE(is_windows_apps_dir(yes)) << yes;
    for (const char* no : {R"(C:\Program Files\WindowsApps)", R"(C:\Microsoft\WindowsApps\bin)",
                           R"(C:\Users\ann\MyMicrosoft\WindowsApps2)", ""})
        EXPECT_FALSE(is_windows_apps_dir(no)) << no;
}

// The three opencode folders cover the order of the checks. A command-line launcher beside the
// program or under resources is answered first, so `C:\res` yields one in spite of its app.asar.
// Only without such a launcher does app.asar cause a rejection, as in `C:\desk\OpenCode`.
TEST(AcceptLocatedExecutable, LookAlikesAndExtensionlessScripts) {
    LocateFakeMachine machine;
    machine.file(R"(C:\desk\OpenCode\opencode.exe)");
    machine.file(R"(C:\desk\OpenCode\resources\app.asar)");
    machine.file(R"(C:\beside\opencode.exe)");
    machine.file(R"(C:\beside\opencode-cli.exe)");
    machine.file(R"(C:\res\opencode.exe)");
    machine.file(R"(C:\res\resources\opencode-cli.exe)");
    machine.file(R"(C:\res\resources\app.asar)");
    machine.file(R"(C:\npm\claude)");
    machine.file(R"(C:\npm\claude.cmd)");
    machine.file(R"(C:\npm\codex)");
    machine.file(R"(C:\npm\codex.exe)");
    const auto host = machine.host();
    struct Case {
        std::string tool;
        std::string path;
        std::optional<std::string> answer;
    };
    // Several paths here are not registered as files and are still answered, so the function
    // judges the name and what lies around it, not whether the path itself exists. `OPENCODE.EXE`
    // is rejected through the app.asar near it, `C:\plain\opencode.exe` passes as it is, and
    // `C:\npm\gemini` stays bare because no .cmd or .exe lies beside it.
    const std::vector<Case> cases = {
        {"opencode", R"(C:\desk\OpenCode\opencode.exe)", std::nullopt},
        {"opencode", R"(C:\desk\OpenCode\OPENCODE.EXE)", std::nullopt},
        {"opencode", R"(C:\beside\opencode.exe)", R"(C:\beside\opencode-cli.exe)"},
        {"opencode", R"(C:\res\opencode.exe)", R"(C:\res\resources\opencode-cli.exe)"},
        {"opencode", R"(C:\plain\opencode.exe)", R"(C:\plain\opencode.exe)"},
        {"copilot", R"(C:\Tools\Copilot-Shim\copilot.exe)", std::nullopt},
        {"copilot", R"(C:\npm\copilot.cmd)", R"(C:\npm\copilot.cmd)"},
        {"pi", R"(C:\Python312\Scripts\pi.exe)", std::nullopt},
        {"pi", "C:/Python312/scripts/PI.EXE", std::nullopt},
        {"pi", R"(C:\npm\pi.cmd)", R"(C:\npm\pi.cmd)"},
        // Another tool's Scripts folder is no Python look-alike of it.
        {"codex", R"(C:\Python312\Scripts\pi.exe)", R"(C:\Python312\Scripts\pi.exe)"},
        {"claude", R"(C:\npm\claude)", R"(C:\npm\claude.cmd)"},
        {"codex", R"(C:\npm\codex)", R"(C:\npm\codex.exe)"},
        {"gemini", R"(C:\npm\gemini)", R"(C:\npm\gemini)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(accept_located_executable(c.tool, c.path, host), c.answer) << c.tool << " " << c.path;

    // Called directly, this step reports "no better name" as nullopt, where
    // accept_located_executable falls back to the path it was given. A name that already has an
    // extension gets no answer, even with claude.cmd in the same folder.
    EXPECT_EQ(resolve_extensionless(R"(C:\npm\claude)", host), R"(C:\npm\claude.cmd)");
    EXPECT_EQ(resolve_extensionless(R"(C:\npm\claude.ps1)", host), std::nullopt);
    EXPECT_EQ(resolve_extensionless(R"(C:\npm\nothing)", host), std::nullopt);
}

// The answer is a list of paths to try, not of files found: codex.exe is listed in `C:\npm`
// without being there. Callers still have to ask is_file about each candidate.
TEST(WindowsLauncherCandidates, ShellScriptBesideALauncherIsNoCandidate) {
    LocateFakeMachine machine;
    machine.file(R"(C:\npm\codex)");
    machine.file(R"(C:\npm\codex.cmd)");
    machine.file(R"(C:\npm\codex.ps1)");
    machine.file(R"(C:\desk\opencode.exe)");
    machine.file(R"(C:\desk\resources\app.asar)");
    machine.file(R"(C:\cli\opencode-cli.exe)");
    const auto host = machine.host();
    EXPECT_EQ(windows_launcher_candidates("codex", R"(C:\npm)", host),
              (std::vector<std::string>{R"(C:\npm\codex.cmd)", R"(C:\npm\codex.exe)"}));
    // With no launcher in the folder, the bare name is offered too, and as the last choice. In
    // `C:\npm` above, codex.cmd exists, so the bare `C:\npm\codex` is left out although that file
    // is there.
    EXPECT_EQ(windows_launcher_candidates("kimi", R"(C:\bin)", host),
              (std::vector<std::string>{R"(C:\bin\kimi.cmd)", R"(C:\bin\kimi.exe)", R"(C:\bin\kimi)"}));
    // The desktop application's launcher is rejected, and its presence still rules out the bare name.
    EXPECT_EQ(windows_launcher_candidates("opencode", R"(C:\desk)", host),
              (std::vector<std::string>{R"(C:\desk\opencode.cmd)"}));
    // The command-line launcher takes the place of opencode.exe in the list. Unlike a .cmd or .exe
    // under the tool's own name, it does not rule out the bare name.
    EXPECT_EQ(windows_launcher_candidates("opencode", R"(C:\cli)", host),
              (std::vector<std::string>{R"(C:\cli\opencode.cmd)", R"(C:\cli\opencode-cli.exe)", R"(C:\cli\opencode)"}));
}

// A folder of the fake machine opened once: its names answered from the machine's files.
class FakeOpenedFolder final : public WindowsLocateHost::Folder {
  public:
    // Keeps references to the machine and to the counters, so both must outlive the folder and
    // whatever lookup still holds it. Only the path is its own.
    FakeOpenedFolder(const LocateFakeMachine& machine, std::string path, std::map<std::string, int>& asked)
        : m_machine(machine), m_path(std::move(path)), m_asked(asked) {}
    // The caller passes the name and also the whole path it stands for; the two must agree, or a
    // cached answer would be filed under the wrong path. The count goes to the shared map under
    // the whole path, so a path asked both here and through the host's is_file would show up as 2.
    bool is_file(std::string_view name, const std::string& asked_as) const override {
        const auto path = m_path + "\\" + std::string(name);
        EXPECT_EQ(path, asked_as);
        ++m_asked[path];
        return m_machine.files.contains(path);
    }

  private:
    const LocateFakeMachine& m_machine;
    std::string m_path;
    std::map<std::string, int>& m_asked;
};

TEST(WindowsLauncherCandidates, OneLookupAsksEachPathOnceAndAnswersAsTheMachine) {
    LocateFakeMachine machine;
    machine.dir(R"(C:\npm)");
    machine.dir(R"(C:\bin)");
    machine.file(R"(C:\npm\codex.cmd)");
    machine.file(R"(C:\gone)"); // a file where a PATH folder is named
    // C:\missing is not there at all; C:\npm is named twice, in two spellings.
    machine.merged_path = R"(C:\npm;C:\bin;C:\missing;C:\gone;C:/npm/)";
    // Without a way to open folders the lookup asks whether each folder exists, then the
    // paths in it; with one, it opens each folder once and asks it about the names.
    for (const bool opens_folders : {false, true}) {
        SCOPED_TRACE(opens_folders ? "folders opened" : "whole paths");
        // A new host and new counters for each mode, so nothing counted or cached in the first
        // pass can hide a repeated question in the second.
        auto host = machine.host();
        std::map<std::string, int> asked, opened, existence;
        // The original function is copied out before the member is replaced. A wrapper that called
        // host.is_file itself would call itself without end.
        const auto is_file = host.is_file;
        host.is_file = [&](const std::string& p) {
            ++asked[p];
            return is_file(p);
        };
        const auto exists = host.exists;
        host.exists = [&](const std::string& p) {
            ++existence[p];
            return exists(p);
        };
        if (opens_folders)
            host.open_folder = [&](const std::string& p) -> std::shared_ptr<const WindowsLocateHost::Folder> {
                // Counted before the folder is looked up, so a failed opening counts as well: a
                // missing folder, too, may be tried only once. A null answer means there is no
                // folder to open, which covers both `C:\missing` and the plain file `C:\gone`.
                ++opened[p];
                if (!machine.dirs.contains(p)) return nullptr;
                return std::make_shared<FakeOpenedFolder>(machine, p, asked);
            };
        // The wrapping comes last, after the counting functions are in place, so that each
        // question that gets past the cache is counted.
        const auto lookup = with_cached_file_checks(host);
        std::vector<std::string> found;
        // Two tools and two rounds share one lookup, so the same folders and candidates come up
        // again and again. is_file stands first in the condition below on purpose: the second
        // round still asks, though only the first one records, and a cache that forgot its answers
        // would push a count to 2.
        for (const char* tool : {"codex", "kimi"})
            for (int round = 0; round < 2; ++round)
                for (const auto& dir : windows_tool_search_dirs(tool, lookup))
                    for (const auto& candidate : windows_launcher_candidates(tool, dir, lookup))
                        if (lookup.is_file(candidate) && round == 0) found.push_back(candidate);
        // One hit, although `C:\npm` is on the PATH twice: `C:/npm/` is recognised as the same
        // folder and not searched again.
        EXPECT_EQ(found, std::vector<std::string>{R"(C:\npm\codex.cmd)"});
        for (const auto& [path, times] : asked) EXPECT_EQ(times, 1) << path;
        for (const auto& [path, times] : opened) EXPECT_EQ(times, 1) << path;
        for (const auto& [path, times] : existence) EXPECT_EQ(times, 1) << path;
        // A name missing from a folder that is there is still asked about.
        EXPECT_TRUE(asked.contains(R"(C:\bin\kimi.exe)"));
        // Nothing is asked about inside a folder that is not there; an opened folder also tells
        // a file from a folder.
        for (const auto& [path, times] : asked) {
            // The trailing backslash in the prefix limits this to paths inside the folder; asking
            // about `C:\missing` itself is allowed and is even required below.
            EXPECT_FALSE(path.starts_with(R"(C:\missing\)")) << path;
            // Checked only when folders are opened. The whole-path mode asks exists(), which is
            // true for the file `C:\gone`, so there the candidates below it may still be asked
            // about.
            EXPECT_FALSE(opens_folders && path.starts_with(R"(C:\gone\)")) << path;
        }
        // Guards the checks above against passing for the wrong reason: the missing folder must
        // really have been considered, by opening it or by asking whether it exists.
        EXPECT_TRUE(opens_folders ? opened.contains(R"(C:\missing)") : existence.contains(R"(C:\missing)"));
    }
}

// A PATH longer than the folders one lookup may hold open: the rest are asked path by path,
// and a tool there is still found.
TEST(WindowsLauncherCandidates, FoldersPastTheOpenLimitAskedByWholePaths) {
    LocateFakeMachine machine;
    // All 200 folders are registered and would open if tried, and the tool lies in the last of
    // them, `C:\p199`. A lookup that gave up at its limit instead of changing over to whole paths
    // would miss it.
    for (int d = 0; d < 200; ++d) {
        const auto dir = "C:\\p" + std::to_string(d);
        machine.dir(dir);
        machine.merged_path += (d ? ";" : "") + dir;
    }
    machine.file(R"(C:\p199\codex.cmd)");
    auto host = machine.host();
    std::map<std::string, int> asked;
    std::size_t opened = 0;
    host.open_folder = [&](const std::string& p) -> std::shared_ptr<const WindowsLocateHost::Folder> {
        ++opened;
        if (!machine.dirs.contains(p)) return nullptr;
        return std::make_shared<FakeOpenedFolder>(machine, p, asked);
    };
    const auto lookup = with_cached_file_checks(host);
    std::vector<std::string> found;
    for (const auto& dir : windows_tool_search_dirs("codex", lookup))
        for (const auto& candidate : windows_launcher_candidates("codex", dir, lookup))
            if (lookup.is_file(candidate)) found.push_back(candidate);
    EXPECT_EQ(found, std::vector<std::string>{R"(C:\p199\codex.cmd)"});
    // Each attempt to open is counted, also the failed ones for the common folders ahead of PATH.
    // Fewer than 200 attempts therefore prove that at least one of the 200 PATH folders was never
    // opened.
    EXPECT_LT(opened, 200u);
}

#if !defined(_WIN32)
// The real machine's opened folders answer as the whole paths do: links followed, a folder
// or a dangling link no file, nothing through a file or a missing folder.
TEST(WindowsLocateHost, OpenedFoldersAnswerAsWholePaths) {
    namespace fs = std::filesystem;
    test::TempDir temp("quvix-locate");
    const fs::path root = temp.path();
    fs::create_directories(root / "bin" / "codex.cmd"); // a folder under a candidate's name
    std::ofstream(root / "bin" / "codex.exe") << "x";
    // A backslash is an ordinary character in a file name here. Splitting a path at it would look
    // for `slash` in a folder `back`, and would wrongly find codex.exe for `bin\codex.exe`, which
    // the table expects to be no file.
    std::ofstream(root / "bin" / "back\\slash") << "x"; // one name on this host
    fs::create_symlink(root / "bin" / "codex.exe", root / "bin" / "codex");
    fs::create_symlink(root / "nowhere", root / "bin" / "kimi.cmd");
    fs::create_directory_symlink(root / "bin", root / "linked");
    std::ofstream(root / "plain") << "x";

    const auto real = windows_locate_host();
    const auto lookup = with_cached_file_checks(real);
    // The last entries cover paths that do not split neatly into folder and name: `bin/` has an
    // empty name and is no file, while `bin/../plain` passes through an existing folder and
    // reaches the file `plain`.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"bin/codex.exe", true},    {"bin/codex", true},          {"bin/codex.cmd", false},   {"bin/kimi.cmd", false},
        {"bin/back\\slash", true},  {"bin\\codex.exe", false},    {"linked/codex.exe", true}, {"bin/", false},
        {"plain/codex.exe", false}, {"missing/codex.exe", false}, {"bin/../plain", true},
    };
    for (const auto& [relative, answer] : cases) {
        const std::string path = (root / relative).string();
        // Both are held to the same written answer, not merely to each other, so a mistake shared
        // by the direct and the cached way would still show.
        EXPECT_EQ(real.is_file(path), answer) << relative;
        EXPECT_EQ(lookup.is_file(path), answer) << relative;
    }
}
#endif

TEST(PickWhereHit, AliasAndLookAlikeLinesSkipped) {
    LocateFakeMachine machine;
    machine.file(R"(C:\desk\opencode.exe)");
    machine.file(R"(C:\desk\resources\app.asar)");
    machine.file(R"(C:\npm\claude)");
    machine.file(R"(C:\npm\claude.cmd)");
    const auto host = machine.host();
    // The first line lies in the alias folder and is skipped. The second loses its surrounding
    // spaces and the carriage return, and then goes from the bare script to the claude.cmd beside
    // it.
    EXPECT_EQ(pick_where_hit("claude",
                             "C:\\Users\\ann\\AppData\\Local\\Microsoft\\WindowsApps\\claude.exe\r\n"
                             "  C:\\npm\\claude  \r\n",
                             host),
              R"(C:\npm\claude.cmd)");
    // The desktop program is rejected, the blank line is passed over and the third line wins. That
    // file is not registered on the machine, so a line is taken without asking whether it exists.
    EXPECT_EQ(pick_where_hit("opencode", "C:\\desk\\opencode.exe\r\n\r\nC:\\npm\\opencode.cmd\r\n", host),
              R"(C:\npm\opencode.cmd)");
    // When the only line is a look-alike, the answer is the same as for empty output: no hit, not
    // the rejected path.
    EXPECT_EQ(pick_where_hit("pi", "C:\\Py\\Scripts\\pi.exe\r\n", host), std::nullopt);
    EXPECT_EQ(pick_where_hit("codex", "", host), std::nullopt);
}

TEST(ChooseDefaultInstallation, PrimaryLinksAndAmbiguity) {
    // Two spellings that lead to one file, one genuinely other file, one that cannot be read.
    const std::map<std::string, std::string> real = {
        {R"(C:\npm\claude.cmd)", R"(\\?\C:\npm\claude.cmd)"},
        {R"(C:\link\claude.cmd)", R"(\\?\C:\npm\claude.cmd)"},
        {R"(C:\other\claude.exe)", R"(\\?\C:\other\claude.exe)"},
    };
    // Stands in for resolving links on a real disk. nullopt means the path cannot be resolved,
    // which removes a candidate from the choice without making the whole choice fail.
    const auto canonical = [&real](const std::string& p) -> std::optional<std::string> {
        auto it = real.find(p);
        if (it == real.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        std::optional<std::string> primary;
        std::vector<std::string> candidates;
        std::expected<std::string, std::string> answer;
    };
    // With a primary, the first candidate leading to the same file is answered in its own
    // spelling, here the link listed ahead of `C:\npm`; if none does, the primary itself is the
    // answer. Without one, the readable candidates must all lead to one file: link and npm do, so
    // the first is taken, while npm and other do not and give the ambiguity error. No readable
    // candidate means not installed.
    const std::vector<Case> cases = {
        {R"(\\?\C:\npm\claude.cmd)",
         {R"(C:\other\claude.exe)", R"(C:\link\claude.cmd)", R"(C:\npm\claude.cmd)"},
         R"(C:\link\claude.cmd)"},
        {R"(\\?\D:\elsewhere\claude.exe)",
         {R"(C:\other\claude.exe)", R"(C:\npm\claude.cmd)"},
         R"(\\?\D:\elsewhere\claude.exe)"},
        {std::nullopt,
         {R"(C:\gone\claude.cmd)", R"(C:\link\claude.cmd)", R"(C:\npm\claude.cmd)"},
         R"(C:\link\claude.cmd)"},
        {std::nullopt,
         {R"(C:\npm\claude.cmd)", R"(C:\other\claude.exe)"},
         std::unexpected(std::string("claude is installed but its default installation is ambiguous"))},
        {std::nullopt, {R"(C:\gone\claude.cmd)"}, std::unexpected(std::string("claude is not installed"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_default_installation("claude", c.primary, c.candidates, canonical), c.answer)
            << c.primary.value_or("no primary");
}

// What the process layer is handed for a located launcher: a batch file through the
// interpreter with a line written for it, anything else as itself.
TEST(BuildToolCommand, BatchLaunchersRunThroughTheInterpreter) {
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string line; // empty: started as itself
    };
    // The path is quoted when it holds a space or an ampersand and left bare otherwise, a percent
    // sign not being enough; arguments are quoted in each case. Each percent sign in the path
    // becomes four. Only the last extension decides, in any case: `codex.cmd.exe` is an
    // executable, and `.cmd` is a name without an extension.
    const std::vector<Case> cases = {
        {R"(C:\Program Files\nodejs\npm.cmd)", {"--version"}, R"(call "C:\Program Files\nodejs\npm.cmd" "--version")"},
        {R"(C:\npm\claude.CMD)", {}, R"(call C:\npm\claude.CMD)"},
        {R"(C:\100%\a&b\codex.bat)", {"mcp", "list"}, R"(call "C:\100%%%%\a&b\codex.bat" "mcp" "list")"},
        {R"(C:\x%y\codex.cmd)", {"a b"}, R"(call C:\x%%%%y\codex.cmd "a b")"},
        // The interpreter cannot start a verbatim path: the prefix goes, a share keeps its "\\".
        {R"(\\?\C:\npm\claude.cmd)", {}, R"(call C:\npm\claude.cmd)"},
        {R"(\\?\UNC\srv\share\claude.cmd)", {}, R"(call \\srv\share\claude.cmd)"},
        {R"(C:\bin\codex.exe)", {"--version"}, ""},
        {R"(C:\bin\codex.cmd.exe)", {}, ""},
        {R"(C:\bin\.cmd)", {}, ""},
    };
    for (const auto& c : cases) {
        const auto built = build_tool_command(std::filesystem::path(c.program), c.args, R"(C:\npm;C:\bin)");
        ASSERT_TRUE(built) << c.program << ": " << built.error();
        EXPECT_EQ(built->env_set.at("PATH"), R"(C:\npm;C:\bin)") << c.program;
        EXPECT_FALSE(built->console_window) << c.program;
        if (c.line.empty()) {
            EXPECT_EQ(built->program, std::filesystem::path(c.program));
            EXPECT_EQ(built->args, c.args) << c.program;
            EXPECT_FALSE(built->verbatim_tail) << c.program;
            continue;
        }
        EXPECT_EQ(built->program, std::filesystem::path("cmd")) << c.program;
        // /D skips the AutoRun commands, /S makes the interpreter treat quotes by its plain rule
        // of stripping just the outer pair, and /C ends it after the line. The line itself is kept
        // out of args, so it can be compared as one finished text.
        EXPECT_EQ(built->args, (std::vector<std::string>{"/D", "/S", "/C"})) << c.program;
        EXPECT_EQ(built->verbatim_tail.value_or(""), c.line) << c.program;
    }
    // An argument the interpreter would read as more than text in quotes never reaches it; the
    // same argument for an executable is handed over as it is.
    for (const std::string arg : {"a\" & calc & \"", "%PATH%", "!x!", "a^b", "one\r\ntwo"}) {
        // Quotes do not neutralise these: a quote ends the quoted text, percent and exclamation
        // marks can expand variables, and a line break ends the command. The whole command is
        // refused, with no attempt at escaping, and the message repeats the argument unchanged.
        const auto refused = build_tool_command(R"(C:\npm\claude.cmd)", {"--x", arg}, "");
        ASSERT_FALSE(refused) << arg;
        EXPECT_EQ(refused.error(), "argument not allowed for a batch launcher: " + arg);
        const auto direct = build_tool_command(R"(C:\bin\claude.exe)", {arg}, "");
        ASSERT_TRUE(direct) << arg;
        EXPECT_EQ(direct->args, std::vector<std::string>{arg});
    }
}

// An empty PATH entry is the working folder on this system: a launcher's folder put first
// never brings one in.
TEST(PathWithDirFirst, NoEmptyEntryOutsideWindows) {
    EXPECT_EQ(path_with_dir_first("/opt/tool/bin", "/usr/bin:/bin"), "/opt/tool/bin:/usr/bin:/bin");
    // With nothing to follow, the separator must go as well: "/opt/tool/bin:" would end in an
    // empty entry.
    EXPECT_EQ(path_with_dir_first("/opt/tool/bin", ""), "/opt/tool/bin");
}

} // namespace
} // namespace quvix::services::tools
