// The desktop clients' pure parts: the redaction of the diagnostics report, the reading of the
// detection script's output, the classification of a failed action and the winget steps.

#include <gtest/gtest.h>

#include <map>
#include <variant>

#include "services/desktop_clients/desktop_clients.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace dc = services::desktop_clients;
namespace ps = services::desktop_app_manager::win_engine;

TEST(DesktopClientRedaction, EveryStringPassesAddressSecretAndProfilePasses) {
    const std::filesystem::path profile = "/home/alice";
    struct Case {
        // A credential is replaced together with its key word: `api_key=abcd, rest` leaves only `,
        // rest`. The value ends at a comma, a semicolon or a space, but `Authorization:` also
        // takes the scheme word before the token, so `Basic Zm9v` goes as a whole. `tokens: 5`
        // stays, as the key word must be followed by its separator.
        std::string in, out;
    } cases[] = {
        {"proxy http://user:pw@127.0.0.1:7890/path?q=1", "proxy http://127.0.0.1:7890"},
        {"https://u:p@mirror.example.com:8443/a/b?token=x#f", "https://mirror.example.com:8443"},
        {"https://mirror.example.com:443/x", "https://mirror.example.com"},
        {"SOCKS5H://proxy.example.org:1080", "socks5h://proxy.example.org:1080"},
        {"go http://host:99999/x now", "go <invalid-url> now"},
        {"Bearer abc.def", "[REDACTED]"},
        {"key sk-live_ABC-123 end", "key [REDACTED] end"},
        {"api_key=abcd, rest", "[REDACTED], rest"},
        {"password: hunter2; more", "[REDACTED]; more"},
        {"Authorization: Basic Zm9v", "[REDACTED]"},
        {"authorization: Bearer opaque.tok rest", "[REDACTED] rest"},
        {"refresh-token=r1;x", "[REDACTED];x"},
        {"token=abc,more text", "[REDACTED],more text"},
        {"x-auth-token: t0k", "x-auth-[REDACTED]"},
        {"tokens: 5", "tokens: 5"},
        // A no-break or ideographic space ends an address or a credential: the words after it stay.
        {"连接 https://mirror.example.com/x\u3000失败", "连接 https://mirror.example.com\u3000失败"},
        {"Bearer abc\u00a0rest", "[REDACTED]\u00a0rest"},
        {"password=pw\u3000next", "[REDACTED]\u3000next"},
        {"/home/alice/.quvix/db", "~/.quvix/db"},
        {"/home/alicex stays", "~x stays"},
        {"plain text", "plain text"},
    };
    // The redaction rewrites the value in place and returns nothing to compare, so each case
    // starts from its own Json string. The input is printed on a mismatch, as the output alone
    // would not tell which case failed.
    for (const auto& c : cases) {
        Json value = c.in;
        dc::redact_diagnostics_value(value, profile);
        EXPECT_EQ(value, Json(c.out)) << c.in;
    }
}

// Redaction walks objects and arrays and changes only the strings found as values. Keys stay as
// they are, and a key such as `apiKey` does not cause the values below it to be masked:
// `token=abc` goes because of its own text, while 7, true and null are left alone.
TEST(DesktopClientRedaction, KeysAndOtherTypesStayAndARootProfileIsNoProfile) {
    // The first key holds the same profile path as its value, which shows in one entry that the
    // key survives and the value is shortened.
    Json report{{"/home/alice", "/home/alice/x"},
                {"apiKey", Json::array({"token=abc,d", 7, true, nullptr})},
                {"nested", Json{{"customSource", "https://a.example.com/path"}}}};
    // The profile is given with a trailing separator here. It must still match as `/home/alice`,
    // or the value would come out as `~x` instead of `~/x`.
    dc::redact_diagnostics_value(report, std::filesystem::path("/home/alice/"));
    EXPECT_EQ(report, (Json{{"/home/alice", "~/x"},
                            {"apiKey", Json::array({"[REDACTED],d", 7, true, nullptr})},
                            {"nested", Json{{"customSource", "https://a.example.com"}}}}));
    // A profile that is a disk root would turn every separator into "~".
    Json path = "/etc/hosts";
    // Replacing `/` by text would turn `/etc/hosts` into `~etc~hosts`.
    dc::redact_diagnostics_value(path, std::filesystem::path("/"));
    EXPECT_EQ(path, Json("/etc/hosts"));
    // Nor is the "." that stands in for a profile folder the system would not name.
    Json version = "QuvixHub 1.2.3 at ./data";
    // Taken as a profile, `.` would also match inside the version and give `1~2~3`.
    dc::redact_diagnostics_value(version, std::filesystem::path("."));
    EXPECT_EQ(version, Json("QuvixHub 1.2.3 at ./data"));
}

TEST(DesktopClientRedaction, ReportCarriesClientsOrTheDetectionErrorInTheirPlace) {
    // The detection error is free text that may hold a path, so it passes through the same
    // redaction as the other values: `/home/bob/x` is reported as `~/x`. The report is parsed
    // again to compare its content without depending on its layout.
    auto failed = Json::parse(dc::build_client_diagnostics_report(
        Json{{"product", "QuvixHub"}}, std::unexpected(std::string("detect failed at /home/bob/x")), "/home/bob"));
    EXPECT_EQ(failed, (Json{{"product", "QuvixHub"}, {"clientDetectionError", "detect failed at ~/x"}}));
    // An empty detection result still yields an entry for each client, so this report has a
    // `clients` list. No profile is given, which must not keep the report from being built.
    auto text =
        dc::build_client_diagnostics_report(Json::object(), dc::read_detection_output("[]", false), std::nullopt);
    // The raw text is searched because parsing would hide the layout: the line break and two
    // spaces before the key hold only for indented output.
    EXPECT_NE(text.find("\n  \"clients\": ["), std::string::npos) << text;
    EXPECT_FALSE(Json::parse(text).contains("clientDetectionError"));
}

// The script's output is five elements, of which two survive: the entry with the id in another
// letter case, the foreign id and the bare number are all passed over without failing the whole
// reading. ChatGPT comes first in the result although it is last in the input.
TEST(DesktopClientDetection, OutputGivesBothClientsInFixedOrder) {
    // The second argument does not come from the script; it ends up in each record as
    // `automaticInstallSupported`.
    auto list = dc::read_detection_output(
        R"([{"id":"claude-desktop","version":"0.9.1","path":"C:\\c.exe","launchTarget":"C:\\c.exe"},
            {"id":"Claude-Desktop","version":"x"},{"id":"other","version":"1"},3,
            {"id":"chatgpt-desktop","version":5,"path":"","launchTarget":"OpenAI.ChatGPT_x!App"}])",
        true);
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    // A version that is not a string and an empty path both become null, and the client still
    // counts as installed.
    EXPECT_EQ(dc::desktop_client_info_json((*list)[0]), (Json{{"id", "chatgpt-desktop"},
                                                              {"installed", true},
                                                              {"version", nullptr},
                                                              {"path", nullptr},
                                                              {"launchTarget", "OpenAI.ChatGPT_x!App"},
                                                              {"automaticInstallSupported", true}}));
    // The entry `Claude-Desktop` with version `x` comes later in the input, so 0.9.1 here shows
    // that it did not replace the exact match.
    EXPECT_EQ((*list)[1].version, "0.9.1");
    EXPECT_EQ((*list)[1].path, "C:\\c.exe");

    // Nothing found is a normal outcome and not an error: both clients are listed, each equal to a
    // record in which only the id was set.
    auto none = dc::read_detection_output("[]", false);
    ASSERT_TRUE(none);
    for (const auto& info : *none) EXPECT_EQ(info, (dc::DesktopClientInfo{.id = info.id}));

    // Text that does not parse and valid JSON of the wrong shape are refused alike. `[] []` starts
    // with a complete array, so the reader must also look at what follows the first value.
    for (const char* bad : {"", "{}", "[] []", "not json"}) {
        auto refused = dc::read_detection_output(bad, false);
        ASSERT_FALSE(refused) << bad;
        EXPECT_TRUE(refused.error().starts_with("Client detection returned invalid metadata: ")) << refused.error();
    }
}

// Takes the place of PowerShell: it keeps the script it was handed and returns a prepared answer.
// The kind is checked inside the call, so a detection run under another kind fails the test even
// if its result looks right. The time limit is ignored.
class ScriptedRunner final : public ps::PowerShellScriptRunner {
  public:
    // Returned as a copy on each call, so a test changes the next outcome by assigning a new value
    // between two detections.
    std::expected<std::string, ps::PowerShellError> answer;
    std::string script;
    std::expected<std::string, ps::PowerShellError>
    run_powershell(ps::PowerShellScriptKind kind, const std::string& text, std::chrono::seconds) override {
        EXPECT_EQ(kind, ps::PowerShellScriptKind::Detection);
        script = text;
        return answer;
    }
};

// The script is only searched for the texts it must contain and is not run. What is tested beyond
// that is the way from the runner's answer to the list of clients, and the wording of the runner's
// errors.
TEST(DesktopClientDetection, ScriptNamesClaudesPlacesAndFailuresKeepTheirText) {
    ScriptedRunner runner;
    // The entry has neither a version nor a launch target, yet Claude, second in the fixed order,
    // has to be reported as installed.
    runner.answer = std::string(R"([{"id":"claude-desktop","path":"C:\\a\\claude.exe"}])");
    auto found = dc::detect_desktop_clients(runner, false);
    ASSERT_TRUE(found);
    EXPECT_TRUE((*found)[1].installed);
    // The last text matters for short results: with `-InputObject @($items)` PowerShell writes an
    // array for one item and for none as well, whereas piping the items would unroll them. The
    // reader refuses anything but an array.
    for (const char* place :
         {"'AnthropicClaude\\claude.exe'", "'Programs\\Claude\\Claude.exe'", "'Claude\\Claude.exe'", "'app-*'",
          "LastWriteTime -Descending", "^OpenAI\\.ChatGPT", "ConvertTo-Json -InputObject @($items) -Compress"})
        EXPECT_NE(runner.script.find(place), std::string::npos) << place;

    // The lead `powershell failed: ` is exchanged for `Client detection failed: ` and the rest of
    // the message is kept. The message set after it starts with `powershell: `, has no such lead
    // and comes back unchanged.
    runner.answer = std::unexpected(ps::PowerShellError{.message = "powershell failed: Get-AppxPackage: denied"});
    EXPECT_EQ(dc::detect_desktop_clients(runner, false).error(), "Client detection failed: Get-AppxPackage: denied");
    runner.answer = std::unexpected(ps::PowerShellError{.message = "powershell: not found"});
    EXPECT_EQ(dc::detect_desktop_clients(runner, false).error(), "powershell: not found");
}

// The desktop rules run in a fixed order before the manager's general ones. `host could not
// resolve; request timed out` shows signs of both kinds and is classed as network, so swapping the
// two rules would change its code. The disk space message matches neither and gets its code from
// the manager.
TEST(DesktopClientErrors, NetworkBeforeTimeoutThenTheManagersCodes) {
    struct Case {
        std::string message, code;
    } cases[] = {
        {"WinHttp error 0x80072EE7", "network"},
        {"host could not resolve; request timed out", "network"},
        {"网络连接失败", "network"},
        {"the download timed out", "timeout"},
        {"下载超时", "timeout"},
        {"install error: claude-desktop uninstall could not be verified", "install"},
        {"Client executable could not be located", "engine_error"},
        {"Write failed: No space left on device", "disk_space"},
    };
    for (const auto& c : cases) {
        // The whole record is compared, so the message must also pass through word for word and
        // not just yield the right code.
        EXPECT_EQ(dc::classify_desktop_client_action_error(c.message),
                  (services::desktop_app_manager::ManagerCommandError{c.code, c.message}))
            << c.message;
    }
}

TEST(DesktopClientIds, OnlyTheExactNamesAndTheFixedOrders) {
    EXPECT_TRUE(dc::is_desktop_client_id("claude-desktop"));
    EXPECT_FALSE(dc::is_desktop_client_id("Claude-Desktop"));
    EXPECT_TRUE(dc::is_desktop_client_action("launch"));
    for (const char* bad : {"Install", "repair", ""}) EXPECT_FALSE(dc::is_desktop_client_action(bad)) << bad;
    // Selection filters a fixed list by the request instead of filtering the request. That drops
    // the unknown `x`, folds the repeated ChatGPT into one entry and puts Claude first whatever
    // the input order. The detection list uses the opposite order.
    EXPECT_EQ(dc::select_desktop_apps({"chatgpt-desktop", "x", "claude-desktop", "chatgpt-desktop"}),
              (std::vector<std::string>{"claude-desktop", "chatgpt-desktop"}));
    // Extensions follow their own fixed order, with the OpenAI one first even when it is asked for
    // last.
    EXPECT_EQ(dc::select_vscode_extensions({"anthropic.claude-code", "openai.chatgpt"}),
              (std::vector<std::string>{"openai.chatgpt", "anthropic.claude-code"}));
    // Extension ids are read trimmed and in any letter case; other texts are dropped.
    EXPECT_EQ(dc::select_vscode_extensions({"Anthropic.Claude-Code ", "x"}),
              (std::vector<std::string>{"anthropic.claude-code"}));
    // An id must match as a whole: neither the beginning of a known id nor a known id with
    // something appended is accepted.
    EXPECT_TRUE(dc::select_vscode_extensions({"openai", "anthropic.claude-code.x", ""}).empty());
}

// A winget that answers from a table of argument lists and records what it was asked; the
// installer locator's answer is `installer` (none: no installer found).
struct FakeWinget {
    // One entry per run in call order, filled in step with `programs`, so the same index in both
    // gives the program and its arguments.
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> programs;
    std::map<std::string, dc::ProgramRun> answers; // by the first argument
    std::optional<services::tools::LocatedInstaller> installer;
    // Counts the runs of the selector, which lets a test tell one lookup for both clients from one
    // lookup per client.
    int selections = 0;
    void found() { installer = services::tools::LocatedInstaller{services::tools::InstallerKind::Winget, "winget"}; }
    // The function holds a pointer to this object and reads `installer` when it is called. A test
    // can therefore change the installer between calls, and the object must outlive every copy of
    // the function.
    dc::DesktopInstallerSelector selector() {
        return [this] {
            ++selections;
            return installer;
        };
    }
    // Like the selector, this function points back to the object. It reads the first argument, so
    // the argument list must not be empty.
    dc::ProgramRunner runner() {
        return [this](const std::string& program,
                      const std::vector<std::string>& args) -> std::expected<dc::ProgramRun, std::string> {
            // The run is recorded before the answer is looked up, so calls without a prepared
            // answer appear in the log too.
            programs.push_back(program);
            calls.push_back(args);
            auto it = answers.find(args.front());
            // A subcommand without an entry exits with 1. A fresh fake thus behaves like a winget
            // that lists nothing as installed and fails every action; it is no start failure,
            // which would be an unexpected value.
            if (it == answers.end()) return dc::ProgramRun{.exit_code = 1, .output = "no"};
            return it->second;
        };
    }
};

// The product word `update` becomes winget's `upgrade`. The ChatGPT id is looked up in the
// `msstore` source, while Claude's list names no source. An uninstall carries only the source
// agreement, an update the package agreement as well.
TEST(DesktopClientWinget, ArgumentListsPerClientAndAction) {
    EXPECT_EQ(*dc::winget_arguments("chatgpt-desktop", "uninstall"),
              (std::vector<std::string>{"uninstall", "--id", "9NT1R1C2HH7J", "--source", "msstore", "--exact",
                                        "--silent", "--disable-interactivity", "--accept-source-agreements"}));
    EXPECT_EQ(*dc::winget_arguments("claude-desktop", "update"),
              (std::vector<std::string>{"upgrade", "--id", "Anthropic.Claude", "--exact", "--silent",
                                        "--disable-interactivity", "--accept-package-agreements",
                                        "--accept-source-agreements"}));
    EXPECT_EQ(dc::winget_arguments("claude-desktop", "repair").error(), "Unsupported desktop client action");
    EXPECT_EQ(dc::winget_arguments("codex", "install").error(), "Unsupported desktop app: codex");
}

// Each installer kind with a recipe gets its own list; the others are refused by name.
TEST(DesktopClientWinget, ArgumentListsPerInstallerKind) {
    using services::tools::InstallerKind;
    using Args = std::vector<std::string>;
    struct Case {
        InstallerKind kind;
        std::string id;
        std::string action;
        // Holds the argument list when the call must succeed and the error text when it must be
        // refused; the loop picks its checks by which of the two is present.
        std::variant<Args, std::string> expected;
    };
    // The refusals also fix the order of the checks. Apt with the unknown action `repair` is
    // refused for its installer and not for the action, so the kind is judged first. The winget
    // entry is compared with `winget_arguments` itself, as both must give one and the same list.
    const Case cases[] = {
        {InstallerKind::Homebrew, "claude-desktop", "install", Args{"install", "--cask", "claude"}},
        {InstallerKind::Homebrew, "chatgpt-desktop", "update", Args{"upgrade", "--cask", "chatgpt"}},
        {InstallerKind::Homebrew, "claude-desktop", "uninstall", Args{"uninstall", "--cask", "claude"}},
        {InstallerKind::Homebrew, "claude-desktop", "repair", std::string("Unsupported desktop client action")},
        {InstallerKind::Snap, "chatgpt-desktop", "install",
         std::string("Unsupported desktop app installer: chatgpt-desktop")},
        {InstallerKind::Apt, "claude-desktop", "repair",
         std::string("Unsupported desktop app installer: claude-desktop")},
        {InstallerKind::Homebrew, "codex", "install", std::string("Unsupported desktop app: codex")},
        {InstallerKind::Winget, "claude-desktop", "install", *dc::winget_arguments("claude-desktop", "install")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " " + c.action);
        const auto got = dc::desktop_installer_arguments(c.kind, c.id, c.action);
        // `get_if` yields null when the case holds an error text, which sends it to the refusal
        // branch.
        if (const auto* args = std::get_if<Args>(&c.expected)) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, *args);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), std::get<std::string>(c.expected));
        }
    }
}

// One fake is carried through the whole test, so the order of the blocks matters: answers set for
// one step stay in force until they are replaced or erased, and `calls` is cleared wherever the
// next check counts runs.
TEST(DesktopClientWinget, InstallSkipsPresentClientsUpdateToleratesNoUpdateAndFailuresStopTheSetup) {
    FakeWinget winget;
    // Without a winget that answers, nothing is installed.
    EXPECT_EQ(dc::apply_desktop_client_action(winget.runner(), winget.selector(), "chatgpt-desktop", "install").error(),
              "Desktop clients support automatic installation on Windows with winget and macOS with Homebrew");
    // Only the listing was run: the client has to be known as absent before an install is
    // considered, and without an installer nothing follows.
    EXPECT_EQ(winget.calls,
              (std::vector<std::vector<std::string>>{{"list", "--id", "9NT1R1C2HH7J", "--exact",
                                                      "--disable-interactivity", "--accept-source-agreements"}}));
    winget.calls.clear();
    winget.found();
    // The listing spells the id in lower case, unlike the argument lists. It must still count as
    // Claude's, as the comparison ignores letter case.
    winget.answers["list"] = {0, "Name Id\nClaude anthropic.claude 1.0"};
    EXPECT_TRUE(dc::apply_desktop_client_action(winget.runner(), winget.selector(), "claude-desktop", "install"));
    EXPECT_EQ(winget.calls.size(), 1u); // only the list

    // Only the listing's standard output counts: the id on the error stream is no installation.
    const auto chatgpt_listed = [&winget] {
        // Looks the client up by its id and not by position, and answers false if it is not in the
        // list.
        for (const auto& app : dc::list_desktop_clients(winget.runner(), winget.selector()))
            if (app.id == "chatgpt-desktop") return app.installed;
        return false;
    };
    // The second field holds the text of both streams, the third the error stream alone. The id
    // occurs in the combined text only through the warning, so a search of the second field by
    // itself would wrongly find ChatGPT installed.
    winget.answers["list"] = {0, "No installed package found\nwarning: source 9NT1R1C2HH7J unreachable",
                              "warning: source 9NT1R1C2HH7J unreachable"};
    EXPECT_FALSE(chatgpt_listed());
    winget.answers["list"] = {0, "ChatGPT 9nt1r1c2hh7j 1.0\nwarning", "warning"};
    EXPECT_TRUE(chatgpt_listed());
    // Without an installer the clients are still detected; only the automatic install is off.
    {
        // Takes the installer out of the fake and keeps the old value; it is put back at the end
        // of the block because the later steps need it.
        const auto kept = std::exchange(winget.installer, std::nullopt);
        const auto list = dc::list_desktop_clients(winget.runner(), winget.selector());
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1].id, "chatgpt-desktop");
        EXPECT_TRUE(list[1].installed);
        EXPECT_FALSE(list[1].automatic_install_supported);
        EXPECT_EQ(list[1].installer, std::nullopt);
        winget.installer = kept;
    }
    // The installer is looked for once for both clients, and named by its kind's id.
    winget.selections = 0;
    const auto listed = dc::list_desktop_clients(winget.runner(), winget.selector());
    EXPECT_EQ(winget.selections, 1);
    for (const auto& app : listed) {
        EXPECT_TRUE(app.automatic_install_supported);
        EXPECT_EQ(app.installer, std::optional<std::string>("winget"));
    }

    winget.calls.clear();
    // The code does not fit a signed int as written, so it is an unsigned literal cast to the
    // negative value a process run reports. For winget this code is no failure: the update goes on
    // to the listing, which must still show the client.
    winget.answers["upgrade"] = {static_cast<int>(0x8A15002BU), "No applicable update"};
    winget.answers["list"] = {0, "ChatGPT 9NT1R1C2HH7J"};
    EXPECT_TRUE(dc::apply_desktop_client_action(winget.runner(), winget.selector(), "chatgpt-desktop", "update"));

    // The failure detail: the last 8 lines of the error output, else of the output, else the code.
    const struct {
        dc::ProgramRun run;
        std::string detail;
    } failures[] = {
        {{static_cast<int>(0x80070005U), "Access is denied.\r\n", ""}, "Access is denied."},
        {{static_cast<int>(0x80070005U), "progress\nstill here", "1\n2\n3\n4\n5\n6\n7\n8\n9\r\n"},
         "2\n3\n4\n5\n6\n7\n8\n9"},
        {{static_cast<int>(0x80070005U), "  \r\n", ""}, "命令执行失败 (exit code: -2147024891)"},
    };
    for (const auto& f : failures) {
        winget.answers["upgrade"] = f.run;
        // The fixed part of the message shows the same code in hexadecimal as an unsigned value,
        // whatever the detail says.
        EXPECT_EQ(
            dc::apply_desktop_client_action(winget.runner(), winget.selector(), "chatgpt-desktop", "update").error(),
            "install error: chatgpt-desktop update failed (0x80070005): " + f.detail);
    }
    // An installer ended at its deadline is told as such, not by the last words it printed.
    winget.answers["upgrade"] = {.exit_code = -1, .output = "downloading\ntimed out", .timed_out = true};
    // The exit code -1 reads as 0xFFFFFFFF when shown unsigned. The printed `timed out` must not
    // show up as the detail.
    EXPECT_EQ(dc::apply_desktop_client_action(winget.runner(), winget.selector(), "chatgpt-desktop", "update").error(),
              "install error: chatgpt-desktop update failed (0xFFFFFFFF): 命令执行超时，已结束");

    winget.calls.clear();
    // With no answer for `list` every listing exits with 1. Claude is then absent before the
    // install and still absent after it, so the install's exit code of 0 is not enough and the
    // setup reports it as unverified.
    winget.answers.erase("list");
    winget.answers["install"] = {0, "done"};
    EXPECT_EQ(dc::setup_desktop_apps(winget.runner(), winget.selector(), {"claude-desktop", "chatgpt-desktop"}).error(),
              "claude-desktop: installation could not be verified. Open the official download page to finish "
              "installation.");
    // ChatGPT was second in the setup. Its id in no recorded call shows that the setup ended at
    // the first failure without even listing the next client.
    for (const auto& call : winget.calls) EXPECT_EQ(std::find(call.begin(), call.end(), "9NT1R1C2HH7J"), call.end());
}

// A winget that cannot be started is told in the system's words after the action's own "启动 winget 失败".
TEST(DesktopClientWinget, AnInstallerThatCannotStartIsToldInTheSystemsWords) {
    // The parent folder is not created either, and a full path is not searched for in PATH, so the
    // start has to fail.
    const std::string missing =
        (std::filesystem::temp_directory_path() / "quvix-desktop-clients-absent" / "winget").string();
    auto ran = dc::system_program_runner()(missing, {"install"});
    ASSERT_FALSE(ran);
    EXPECT_FALSE(ran.error().empty());
    // The spawner's own wording and the program's path are taken off, leaving just the system's
    // reason.
    EXPECT_EQ(ran.error().find("failed to start"), std::string::npos) << ran.error();
    EXPECT_EQ(ran.error().find(missing), std::string::npos) << ran.error();

    FakeWinget winget;
    winget.found();
    const auto fake = winget.runner();
    // Only the install goes to the real runner with the missing program; the fake answers the
    // rest, so the action gets as far as the start. Comparing with the error from above keeps the
    // test free of the system's exact wording.
    const dc::ProgramRunner runner = [&](const std::string& program, const std::vector<std::string>& args) {
        return args.front() == "install" ? dc::system_program_runner()(missing, args) : fake(program, args);
    };
    EXPECT_EQ(dc::apply_desktop_client_action(runner, winget.selector(), "chatgpt-desktop", "install").error(),
              "启动 winget 失败: " + ran.error());
}

// A client that cannot be started is told in the system's words too, without the spawner's
// "failed to start" and the program's path.
TEST(DesktopClientLaunch, AClientThatCannotStartIsToldInTheSystemsWords) {
    const std::string missing =
        (std::filesystem::temp_directory_path() / "quvix-desktop-clients-absent" / "claude.exe").string();
    // Launching has its own entry point, so the clean-up of the error text is checked here
    // separately from the installer runs.
    const auto launched = dc::launch_client(missing, {});
    ASSERT_FALSE(launched);
    EXPECT_FALSE(launched.error().empty());
    EXPECT_EQ(launched.error().find("failed to start"), std::string::npos) << launched.error();
    EXPECT_EQ(launched.error().find(missing), std::string::npos) << launched.error();
}

// The installer is the winget the locator finds, also in the user's apps folder off PATH, and
// only one whose version run prints a version; the action runs that program and names its
// kind when it cannot start.
TEST(DesktopClientWinget, TheLocatedWingetCarriesOutTheAction) {
    test::TempHome home;
    const auto apps = home.path() / "local" / "Microsoft" / "WindowsApps";
    const auto winget = apps / "winget.exe";
    const auto log = home.path() / "winget.log";
    // The apps folder is derived from this variable, which makes the script written below the only
    // winget that can be found. `ProgramFiles` is unset and PATH leads to an empty folder so that
    // the host's own programs play no part.
    home.env().set("LOCALAPPDATA", (home.path() / "local").string());
    home.env().unset("ProgramFiles");
    const auto empty_path = home.path() / "empty-bin";
    std::filesystem::create_directories(empty_path);
    home.env().set("PATH", empty_path.string());
    const std::string none =
        "Desktop clients support automatic installation on Windows with winget and macOS with Homebrew";
    // Both scripts end with exit code 0 on `--version`; one prints nothing, the other prints a
    // version on the error stream only. Neither may be selected, so the exit code alone is not
    // enough and only the standard output counts.
    for (const char* silent : {"", "echo v1.9.25200 >&2"}) {
        SCOPED_TRACE(silent);
        // `true` stands after `&&` when there is nothing to print. Without a command there, the
        // shell would take `exit 0` on the next line as the guarded one, and other calls would not
        // end with 0.
        test::write_text(winget, std::string("#!/bin/sh\n[ \"$1\" = --version ] && ") + (*silent ? silent : "true") +
                                     "\nexit 0\n");
        // A newly written file is not executable, so without this step the script would be passed
        // over for the wrong reason.
        std::filesystem::permissions(winget, std::filesystem::perms::owner_all);
        EXPECT_EQ(dc::select_desktop_client_installer(), std::nullopt);
        EXPECT_EQ(dc::apply_desktop_client_action(dc::system_program_runner(), dc::select_desktop_client_installer,
                                                  "chatgpt-desktop", "install")
                      .error(),
                  none);
    }
    // The script first appends its arguments to the log and then answers by the first one. `list`
    // prints the ChatGPT id, which the check after the update needs; `upgrade` prints nothing and
    // succeeds. It uses only what the shell itself provides, as PATH has no programs to offer.
    test::write_text(winget,
                     "#!/bin/sh\necho \"$@\" >> '" + log.string() +
                         "'\ncase \"$1\" in\n--version) echo v1.9.25200;;\nlist) echo 'ChatGPT 9NT1R1C2HH7J';;\n"
                         "esac\nexit 0\n");
    std::filesystem::permissions(winget, std::filesystem::perms::owner_all);
    const auto located = dc::select_desktop_client_installer();
    ASSERT_TRUE(located);
    EXPECT_EQ(located->kind, services::tools::InstallerKind::Winget);
    EXPECT_EQ(located->program, winget);
    EXPECT_TRUE(dc::apply_desktop_client_action(dc::system_program_runner(), dc::select_desktop_client_installer,
                                                "chatgpt-desktop", "update"));
    const std::string calls = test::read_text(log);
    // Both the upgrade and the listing are in the log of this one script, so the located program
    // carried out the action and its verification.
    EXPECT_NE(calls.find("upgrade --id 9NT1R1C2HH7J --source msstore --exact"), std::string::npos) << calls;
    EXPECT_NE(calls.find("list --id 9NT1R1C2HH7J --exact"), std::string::npos) << calls;
}

// Another installer kind that the locator gives is run with its own recipe, its own start
// failure and without winget's "no applicable update" code; a kind without a recipe runs nothing.
TEST(DesktopClientWinget, TheSelectedInstallerKindDecidesTheRecipe) {
    using services::tools::InstallerKind;
    FakeWinget brew;
    brew.installer = services::tools::LocatedInstaller{InstallerKind::Homebrew, "/opt/homebrew/bin/brew"};
    // The fake answers by first argument whatever the program is, so this listing serves as the
    // proof that Claude is installed.
    brew.answers["list"] = {0, "Claude anthropic.claude"};
    EXPECT_EQ(dc::list_desktop_clients(brew.runner(), brew.selector())[0].installer,
              std::optional<std::string>("homebrew"));
    brew.calls.clear();
    brew.programs.clear();
    brew.answers["upgrade"] = {0, "done"};
    EXPECT_TRUE(dc::apply_desktop_client_action(brew.runner(), brew.selector(), "claude-desktop", "update"));
    // The upgrade comes first and one further run follows it. The size is asserted because the
    // next checks read the first entry.
    ASSERT_EQ(brew.calls.size(), 2u);
    EXPECT_EQ(brew.programs[0], "/opt/homebrew/bin/brew");
    EXPECT_EQ(brew.calls[0], (std::vector<std::string>{"upgrade", "--cask", "claude"}));
    // The same exit code that counts as success for winget must be a failure here, with the error
    // stream as its detail.
    brew.answers["upgrade"] = {static_cast<int>(0x8A15002BU), "", "Error: no cask"};
    EXPECT_EQ(dc::apply_desktop_client_action(brew.runner(), brew.selector(), "claude-desktop", "update").error(),
              "install error: claude-desktop update failed (0x8A15002B): Error: no cask");
    // The listing runs and reports nothing installed, so the action reaches the installer; every
    // other start fails. The message names the kind, `homebrew`, and not the path of the program.
    const dc::ProgramRunner cannot_start =
        [](const std::string&, const std::vector<std::string>& args) -> std::expected<dc::ProgramRun, std::string> {
        if (args.front() == "list") return dc::ProgramRun{.exit_code = 1};
        return std::unexpected(std::string("No such file or directory"));
    };
    EXPECT_EQ(dc::apply_desktop_client_action(cannot_start, brew.selector(), "chatgpt-desktop", "install").error(),
              "启动 homebrew 失败: No such file or directory");

    FakeWinget snap;
    snap.installer = services::tools::LocatedInstaller{InstallerKind::Snap, "/usr/bin/snap"};
    EXPECT_EQ(dc::apply_desktop_client_action(snap.runner(), snap.selector(), "chatgpt-desktop", "install").error(),
              "Unsupported desktop app installer: chatgpt-desktop");
    // At most the check for an installed client has run; no install was tried with a guessed
    // recipe.
    for (const auto& call : snap.calls) EXPECT_EQ(call.front(), "list");
}

// Claude Desktop found in one of its install folders is there: installing it asks winget nothing.
TEST(DesktopClientWinget, AClaudeDesktopOnDiskIsInstalledWithoutAskingWinget) {
    test::TempHome home;
    // This is one of the places the detection script names too, below the folder that
    // `LOCALAPPDATA` points to.
    test::write_text(home.path() / "local" / "AnthropicClaude" / "claude.exe", "MZ");
    home.env().set("LOCALAPPDATA", (home.path() / "local").string());
    // The fake has neither an installer nor an answer, so the install can only succeed through the
    // file on disk.
    FakeWinget winget;
    EXPECT_TRUE(dc::apply_desktop_client_action(winget.runner(), winget.selector(), "claude-desktop", "install"));
    EXPECT_TRUE(winget.calls.empty());
    // The ChatGPT application has no such folder: winget is asked.
    EXPECT_FALSE(dc::apply_desktop_client_action(winget.runner(), winget.selector(), "chatgpt-desktop", "install"));
    EXPECT_FALSE(winget.calls.empty());
    // A folder variable set to nothing names no folder: a claude.exe under the working folder
    // is not taken for an installed Claude Desktop.
    home.env().set("LOCALAPPDATA", "");
    home.env().unset("ProgramFiles");
    // The working folder belongs to the whole process. It is put back right after the call and
    // before the checks, so later tests do not run from a temporary folder.
    const auto before = std::filesystem::current_path();
    // From here the relative path `AnthropicClaude/claude.exe` exists. If the empty variable were
    // joined to it as a base folder, Claude would be found and winget would not be asked.
    std::filesystem::current_path(home.path() / "local");
    FakeWinget asked;
    const auto from_empty =
        dc::apply_desktop_client_action(asked.runner(), asked.selector(), "claude-desktop", "install");
    std::filesystem::current_path(before);
    EXPECT_FALSE(from_empty);
    EXPECT_FALSE(asked.calls.empty());
}

// The winget that installs a client also verifies it: a winget found only in the apps folder
// (off PATH) runs the list as well as the install, so a client it installed is not reported
// unverified. Other names start the program as named.
TEST(DesktopClientWinget, TheLocatedWingetRunsTheListAndTheActionAlike) {
    test::TempHome home;
    const auto apps = home.path() / "local" / "Microsoft" / "WindowsApps";
    const auto winget = apps / "winget.exe";
    test::write_text(winget, "#!/bin/sh\necho v1.9.25200\n");
    std::filesystem::permissions(winget, std::filesystem::perms::owner_all);
    home.env().set("LOCALAPPDATA", (home.path() / "local").string());
    const auto empty_path = (home.path() / "empty-bin").string();
    std::filesystem::create_directories(empty_path);
    // The search path is passed in and leads to an empty folder, so the result can only come from
    // the apps folder.
    EXPECT_EQ(dc::desktop_client_program("winget", empty_path), winget);
    EXPECT_EQ(dc::desktop_client_program("brew", empty_path), std::filesystem::path("brew"));
    // No winget anywhere: the bare name, whose start then fails as the list's "not installed".
    std::filesystem::remove(winget);
    EXPECT_EQ(dc::desktop_client_program("winget", empty_path), std::filesystem::path("winget"));
}

} // namespace
} // namespace quvix
