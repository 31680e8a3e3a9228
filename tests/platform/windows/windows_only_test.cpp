// What only the Windows implementations do: batch-file children, program lookup, the Run
// key and Credential Manager on the real system, UTF-16 environment values, console code
// pages and structured exceptions.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <random>

#include "core/text/unicode.h"
#include "network/system_proxy.h"
#include "platform/autostart.h"
#include "platform/crash.h"
#include "platform/credential_contract.h"
#include "platform/fake/testing.h"
#include "platform/folder_checks.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/idna.h"
#include "platform/known_folders.h"
#include "platform/os_support.h"
#include "platform/process.h"
#include "platform/windows/win_text.h"
#include "services/desktop_app_manager/manager_file_names.h"
#include "support/temp_home.h"

#include <wincred.h>

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

std::string win_unique(std::string_view prefix) { return std::string(prefix) + std::to_string(std::random_device{}()); }

// Runs `body` with the process's current folder set to `dir`.
template <class F> void win_in_current_folder(const fs::path& dir, F&& body) {
    wchar_t saved[MAX_PATH];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(dir.c_str()));
    body();
    ::SetCurrentDirectoryW(std::wstring(saved, n).c_str());
}

class BatchChild : public ::testing::Test {
  protected:
    // A script in a folder with a blank in its name, as under "Program Files".
    fs::path script(const std::string& text, const std::string& extension = ".cmd") {
        auto folder = m_dir.path() / "with blank";
        fs::create_directories(folder);
        auto path = folder / ("tool shim" + extension);
        test::write_text(path, text);
        return path;
    }
    test::TempDir m_dir;
};

// Package managers install their tools as .cmd shims that hand %* on to an executable:
// the arguments must reach that program as they were given.
TEST_F(BatchChild, ArgumentsPassThroughAShimUnchanged) {
    auto printer = test_os::child(test_os::Child::PrintArgs);
    const std::vector<std::string> args = {
        "two words", "C:\\dir with blank\\", "plain", "a,b", "k=v", "x;y", "", "中文", "tab\there"};
    std::string expected;
    for (const auto& a : args) expected += a + std::string(1, '\0');
    for (std::string extension : {".cmd", ".bat", ".CMD"}) {
        SCOPED_TRACE(extension);
        SpawnOptions o;
        o.program = script("@\"" + path_display(printer.program.native()) + "\" --quvix-test-child print-args %*\r\n",
                           extension);
        o.args = args;
        auto out = run_process(o);
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(out->exit_code, 0) << out->stderr_data;
        EXPECT_EQ(out->stdout_data, expected);
    }
}

TEST_F(BatchChild, CharactersCmdWouldReadAreRefusedBeforeAnythingRuns) {
    // The script writes a marker first, so a refused call can be seen to have started nothing.
    auto path = script("@echo ran> \"%~dp0ran.txt\"\r\n", ".bat");
    for (std::string bad : {"100%", "%PATH%", "a^b", "wow!", "a&calc", "a|b", "<in", ">out", "say \"hi\"", "a\r\nb"}) {
        SCOPED_TRACE(bad);
        SpawnOptions o;
        o.program = path;
        o.args = {"fine", bad};
        auto r = run_process(o);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), AppError::Kind::InvalidInput);
        EXPECT_NE(r.error().display().find("argument not allowed for a batch file: "), std::string::npos)
            << r.error().display();
        EXPECT_FALSE(fs::exists(path.parent_path() / "ran.txt"));
    }
    // Harmless arguments do run it.
    SpawnOptions o;
    o.program = path;
    o.args = {"fine"};
    ASSERT_TRUE(run_process(o));
    EXPECT_TRUE(fs::exists(path.parent_path() / "ran.txt"));
    // The same text goes to a program that is not a batch file unchanged.
    auto printer = test_os::child(test_os::Child::PrintArgs);
    printer.args.push_back("100% ^ & | \"x\"");
    auto out = run_process(printer);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->stdout_data, std::string("100% ^ & | \"x\"") + '\0');
}

// A probe of a shim runs it through `call`, as a console does; other starts stay as they were.
// The command interpreter is this test program, which shows the line it was given.
TEST_F(BatchChild, ACallStartRunsTheScriptThroughCall) {
    const auto path = script("@exit /b 0\r\n");
    const auto interpreter = test_os::child(test_os::Child::PrintArgs).program;
    const std::string quoted = "\"" + path_display(path.native()) + "\"";
    for (bool call : {true, false}) {
        SCOPED_TRACE(call);
        SpawnOptions o;
        o.program = path;
        o.args = {"--version"};
        o.batch_call = call;
        o.env_set = {{"ComSpec", path_display(interpreter.native())}, {"QUVIX_TEST_PRINT_COMMAND_LINE", "1"}};
        auto out = run_process(o);
        ASSERT_TRUE(out) << out.error().display();
        EXPECT_EQ(out->stdout_data, "cmd.exe /d /s /c \"" + std::string(call ? "call " : "") + quoted + " --version\"");
    }
}

TEST(WindowsProcess, ProgramLookupNeverSearchesTheCurrentFolder) {
    test::TempDir dir;
    test::write_text(dir.path() / "quvixcwdtool.cmd", "@echo found\r\n");
    win_in_current_folder(dir.path(), [&] {
        for (std::string name : {"quvixcwdtool", "quvixcwdtool.cmd"}) {
            SCOPED_TRACE(name);
            SpawnOptions o;
            o.program = name;
            auto r = run_process(o);
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().display().ends_with("(os error 2)")) << r.error().display();
            // Nor the child's working folder.
            o.cwd = dir.path();
            EXPECT_FALSE(run_process(o));
        }
        // On PATH, the same file is found (with PATHEXT's extension).
        SpawnOptions o;
        o.program = "quvixcwdtool";
        o.env_set = {{"PATH", win::from_wide_lossy(dir.path().native())}};
        auto found = run_process(o);
        ASSERT_TRUE(found) << found.error().display();
        EXPECT_EQ(found->stdout_data, "found\r\n");
    });
}

// The user's application is started outside the kill-on-close job every other child runs
// in, so closing our handles (or this program ending) leaves it running; an end request
// still ends it.
TEST(WindowsProcess, TheUsersApplicationRunsOutsideTheJobAndOutlivesItsOwner) {
    struct Case {
        const char* name;
        bool outlives;
        bool end_request; // kill_tree before the owner lets go
        bool in_job;
        bool running_after_release;
    };
    const Case cases[] = {
        {"a task of ours", false, false, true, false},
        {"the user's application", true, false, false, true},
        {"the user's application ended on request", true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = test_os::child(test_os::Child::ReadyThenLoop);
        options.outlives_program = c.outlives;
        auto child = spawn_piped_process(options);
        ASSERT_TRUE(child) << child.error().display();
        win::Handle process(::OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                          static_cast<DWORD>((*child)->pid())));
        ASSERT_TRUE(process);
        BOOL in_job = FALSE;
        ASSERT_TRUE(::IsProcessInJob(process.get(), nullptr, &in_job)) << ::GetLastError();
        EXPECT_EQ(in_job != FALSE, c.in_job);
        if (c.end_request) {
            (*child)->kill_tree();
            EXPECT_EQ(::WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
        }
        child->reset();
        if (c.running_after_release) {
            EXPECT_EQ(::WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
            ::TerminateProcess(process.get(), 1);
        }
        // Ended with its owner, or by us here: either way it ends.
        EXPECT_EQ(::WaitForSingleObject(process.get(), 60'000), WAIT_OBJECT_0);
    }
}

// A child whose output is taken only a little ahead of its reader: every byte still arrives,
// through either way of reading, and a child nobody read is let go without waiting on it.
TEST(WindowsProcess, ABoundedReadAheadLosesNothingAndNeverHoldsTheRelease) {
    enum class Reading { Output, Either, None };
    for (const Reading reading : {Reading::Output, Reading::Either, Reading::None}) {
        SCOPED_TRACE(static_cast<int>(reading));
        auto options = test_os::child(test_os::Child::Zeros100000);
        options.read_ahead_limit = 1;
        auto child = spawn_piped_process(options);
        ASSERT_TRUE(child) << child.error().display();
        std::string got;
        if (reading == Reading::Output)
            while (auto chunk = (*child)->read_output(std::chrono::seconds(60))) got += *chunk;
        if (reading == Reading::Either) {
            while (auto chunk = (*child)->read_either(std::chrono::seconds(60))) {
                if (!chunk->is_error) got += chunk->bytes;
            }
        }
        if (reading != Reading::None) {
            EXPECT_EQ(got, std::string(100000, '\0'));
        }
        child->reset(); // returns: a reader held back for room stops
    }
}

// A read of a piped child's output that fails is told as that failure, not as the output's end.
TEST(WindowsProcess, AFailedReadOfAPipedOutputIsItsError) {
    testing::ScopedOverrides overrides;
    auto options = test_os::child(test_os::Child::ExitZero);
    testing::fail_process_reads(options.program, ERROR_ACCESS_DENIED);
    auto child = spawn_piped_process(options);
    ASSERT_TRUE(child) << child.error().display();
    auto got = (*child)->try_read_output(std::chrono::seconds(60));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display().starts_with("read the output of child process")) << got.error().display();
}

TEST(WindowsProcess, ConsoleBytesThatAreNotUtf8UseTheOemCodePage) {
    const UINT oem = ::GetOEMCP();
    if (oem != 437 && oem != 850) GTEST_SKIP() << "OEM code page " << oem;
    EXPECT_EQ(decode_process_output("caf\x82"), "caf\xC3\xA9");
    EXPECT_EQ(decode_process_output("caf\xC3\xA9"), "caf\xC3\xA9"); // valid UTF-8 stays
}

// A Chinese console writes GBK; code page 0 names no code page at all.
TEST(WindowsProcess, CodePageBytesDecodeToTheirText) {
    EXPECT_EQ(win::decode_with_code_page("\xD6\xD0\xCE\xC4 ok", 936), "\xE4\xB8\xAD\xE6\x96\x87 ok");
    EXPECT_EQ(win::decode_with_code_page("caf\x82", 437), "caf\xC3\xA9");
    EXPECT_EQ(win::decode_with_code_page("abc", 0), std::nullopt);
    EXPECT_EQ(win::decode_with_code_page("", 437), std::nullopt);
}

// The Run key exists on every Windows installation; a fresh Wine prefix may lack it.
void win_ensure_run_key() {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, win::to_wide(run_key::kRunKey).c_str(), 0, nullptr, 0, KEY_READ,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

std::optional<std::wstring> win_run_value(const std::string& name) {
    wchar_t data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, win::to_wide(run_key::kRunKey).c_str(), win::to_wide(name).c_str(),
                       RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    return std::wstring(data);
}

TEST(WindowsAutostart, RunKeyLaunchAtLogIn) {
    win_ensure_run_key();
    AutostartEntry entry{win_unique("QuvixHubTest"), "C:\\Program Files\\QuvixHub\\quvixhub.exe", {"--autostart"}};
    EXPECT_FALSE(*autostart_enabled(entry));
    ASSERT_TRUE(enable_autostart(entry));
    EXPECT_EQ(win_run_value(entry.name), L"\"C:\\Program Files\\QuvixHub\\quvixhub.exe\" --autostart");
    EXPECT_TRUE(*autostart_enabled(entry));

    // Switched off in the startup manager, then on again by a new enable.
    HKEY approved = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, win::to_wide(run_key::kApprovedKey).c_str(), 0, nullptr, 0,
                                KEY_SET_VALUE, nullptr, &approved, nullptr),
              ERROR_SUCCESS);
    const BYTE off[12] = {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(::RegSetValueExW(approved, win::to_wide(entry.name).c_str(), 0, REG_BINARY, off, sizeof off),
              ERROR_SUCCESS);
    EXPECT_FALSE(*autostart_enabled(entry));
    ASSERT_TRUE(enable_autostart(entry));
    EXPECT_TRUE(*autostart_enabled(entry));

    ASSERT_TRUE(disable_autostart(entry));
    EXPECT_EQ(win_run_value(entry.name), std::nullopt);
    EXPECT_FALSE(*autostart_enabled(entry));
    EXPECT_EQ(disable_autostart(entry).error().code, 2);
    ::RegDeleteValueW(approved, win::to_wide(entry.name).c_str());
    ::RegCloseKey(approved);
}

// Sets Internet Settings values for one test and puts back what was there.
class WinInternetSettings {
  public:
    WinInternetSettings() {
        ::RegCreateKeyExW(HKEY_CURRENT_USER, win::to_wide(network::kInternetSettingsKey).c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS, nullptr, &m_key, nullptr);
        for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"}) {
            DWORD type = 0, size = 0;
            if (::RegQueryValueExW(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
                m_saved.push_back({name, std::nullopt});
                continue;
            }
            Saved saved{name, std::vector<BYTE>(size), type};
            ::RegQueryValueExW(m_key, name, nullptr, &type, saved.bytes->data(), &size);
            m_saved.push_back(std::move(saved));
        }
    }
    ~WinInternetSettings() {
        for (const auto& s : m_saved) {
            if (s.bytes)
                ::RegSetValueExW(m_key, s.name.c_str(), 0, s.type, s.bytes->data(),
                                 static_cast<DWORD>(s.bytes->size()));
            else
                ::RegDeleteValueW(m_key, s.name.c_str());
        }
        ::RegCloseKey(m_key);
    }
    void set_dword(const wchar_t* name, DWORD value) {
        ASSERT_EQ(::RegSetValueExW(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    }
    void set_text(const wchar_t* name, const std::wstring& value) {
        ASSERT_EQ(::RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

  private:
    struct Saved {
        std::wstring name;
        std::optional<std::vector<BYTE>> bytes;
        DWORD type = 0;
    };
    HKEY m_key = nullptr;
    std::vector<Saved> m_saved;
};

TEST(WindowsSystemProxy, InternetSettingsAreReadFromTheRegistry) {
    WinInternetSettings settings;
    settings.set_dword(L"ProxyEnable", 1);
    settings.set_text(L"ProxyServer", L"http=127.0.0.1:7890;https=127.0.0.1:7891");
    settings.set_text(L"ProxyOverride", L"*.lan;<local>");
    auto read = network::read_internet_settings_proxy();
    ASSERT_TRUE(read) << read.error().display();
    EXPECT_EQ(read->proxy_enable, 1u);
    EXPECT_EQ(read->proxy_server, "http=127.0.0.1:7890;https=127.0.0.1:7891");
    EXPECT_EQ(read->proxy_override, "*.lan;<local>");
    auto config = network::SystemProxyConfig::from_internet_settings(*read);
    EXPECT_EQ(config.proxy_for(*network::parse_url("https://api.example/")), "http://127.0.0.1:7891");
    EXPECT_EQ(config.proxy_for(*network::parse_url("https://nas.lan/")), std::nullopt);

    // Switched off, or stored with another type: no proxy from the system.
    settings.set_dword(L"ProxyEnable", 0);
    EXPECT_TRUE(network::SystemProxyConfig::from_internet_settings(*network::read_internet_settings_proxy()).empty());
    settings.set_text(L"ProxyEnable", L"1");
    EXPECT_EQ(network::read_internet_settings_proxy()->proxy_enable, std::nullopt);
}

// International host names through the system's IDNA: the ASCII form, and no name for bytes
// that are no UTF-8.
TEST(WindowsIdna, InternationalNamesTakeTheirAsciiForm) {
    EXPECT_EQ(platform::idna_domain_to_ascii("B\xC3\xBC"
                                             "cher.example"),
              "xn--bcher-kva.example");
    EXPECT_EQ(network::parse_url("https://\xC3\x9C"
                                 "BER.example/")
                  ->host,
              "xn--ber-goa.example");
    EXPECT_EQ(platform::idna_domain_to_ascii("\xFF.example"), std::nullopt);
}

TEST(WindowsCredentialStore, CredentialManagerKeepsTheContract) {
    const std::string service = win_unique("QuvixHubTest");
    test_os::exercise_credential_store(credential_store(), service);
    // One generic credential per pair, named "<service>/<account>", holding the bytes as given.
    ASSERT_TRUE(credential_store().set(service, "acct", std::string("a\0b", 3)));
    PCREDENTIALW cred = nullptr;
    ASSERT_TRUE(::CredReadW(win::to_wide(service + "/acct").c_str(), CRED_TYPE_GENERIC, 0, &cred));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize),
              std::string("a\0b", 3));
    ::CredFree(cred);
    EXPECT_EQ(**credential_store().get(service, "acct"), std::string("a\0b", 3));
    ASSERT_TRUE(credential_store().remove(service, "acct"));
}

TEST(WindowsKnownFolders, Utf16ValuesThatAreNotTextReadStrictlyAsNone) {
    test::ScopedEnv guard;
    guard.set("QUVIX_PLATFORM_TEST_VAR", "x"); // remembered, so it is removed again
    const std::wstring value = std::wstring(L"a") + wchar_t(0xD800) + L"b";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUVIX_PLATFORM_TEST_VAR", value.c_str()));
    EXPECT_EQ(env_var_strict("QUVIX_PLATFORM_TEST_VAR"), std::nullopt);
    EXPECT_EQ(env_var_lossy("QUVIX_PLATFORM_TEST_VAR"), "a\xEF\xBF\xBD"
                                                        "b");
    EXPECT_EQ(env_var_os("QUVIX_PLATFORM_TEST_VAR")->native(), value);
    EXPECT_EQ(local_app_data_variable(), "LOCALAPPDATA");
    EXPECT_EQ(local_app_data_in_home("C:\\Users\\u"), fs::path("C:\\Users\\u\\AppData\\Local"));
}

// A path handed back by the system's dialogs: a character beyond the Basic Multilingual Plane
// (a surrogate pair) is kept, an unpaired surrogate becomes U+FFFD.
TEST(WindowsText, PairedSurrogatesSurviveAndLoneOnesAreReplaced) {
    const std::wstring paired = std::wstring(L"C:\\") + wchar_t(0xD834) + wchar_t(0xDD1E);
    EXPECT_EQ(win::from_wide_lossy(paired), "C:\\\xF0\x9D\x84\x9E");
    EXPECT_EQ(win::from_wide_lossy(std::wstring(L"C:\\") + wchar_t(0xDD1E)), "C:\\\xEF\xBF\xBD");
}

// Text and paths meet in UTF-8 whatever the C runtime's code page, and a name the system hands
// back with an unpaired surrogate becomes text instead of an exception.
TEST(WindowsText, PathsAndUtf8TextKeepEveryCharacter) {
    const std::string root = "C:\\Users\\张三\\AppData\\Local\\Programs\\Codex 𝄞";
    const fs::path path = core::text::path_from_text(root);
    EXPECT_EQ(path.native(), L"C:\\Users\\\u5F20\u4E09\\AppData\\Local\\Programs\\Codex \xD834\xDD1E");
    EXPECT_EQ(core::text::path_to_text(path), root);
    EXPECT_EQ(core::text::path_to_text(fs::path(std::wstring(L"C:\\x") + wchar_t(0xDD1E))), "C:\\x\xEF\xBF\xBD");
    // A name that is not text is none where it would become a record's own name.
    EXPECT_EQ(core::text::path_to_exact_text(fs::path(std::wstring(L"x") + wchar_t(0xDD1E))), std::nullopt);
    EXPECT_EQ(core::text::path_to_exact_text(path), root);
}

// The manager's backup and temporary names extend the file's own name, an unpaired surrogate
// and all: spelled through UTF-8 it would come back as U+FFFD and name another file.
TEST(WindowsText, TheManagersFileNamesKeepTheNameAsTheSystemSpellsIt) {
    const std::wstring odd = std::wstring(L"C:\\d\\a") + wchar_t(0xD800) + L"b";
    EXPECT_EQ(services::desktop_app_manager::backup_path_of(fs::path(odd + L".json")).native(), odd + L".json.bak");
    EXPECT_EQ(services::desktop_app_manager::with_added_extension(fs::path(odd + L".json"), "tmp-7-0").native(),
              odd + L".json.tmp-7-0");
    EXPECT_EQ(services::desktop_app_manager::backup_path_of(fs::path(odd)).native(), odd + L".bak");
    // An extension that is not text is replaced; the name before it stays as it is.
    EXPECT_EQ(services::desktop_app_manager::backup_path_of(fs::path(odd + L"." + wchar_t(0xDC00))).native(),
              odd + L".bak");
}

// A session source is checked against its root by these names: the system's own (every
// ".." and link resolved), in the form the standard library's calls still take.
TEST(WindowsText, AFileUrlNamesADrivePathOrNone) {
    EXPECT_EQ(local_path_of_url_segments({"c%3A", "Users", "me x"}), "c:\\Users\\me x");
    EXPECT_EQ(local_path_of_url_segments({"C:", "a%20b"}), "C:\\a b");
    EXPECT_FALSE(local_path_of_url_segments({"home", "me"}));
    // A URL naming another host names its share.
    EXPECT_EQ(share_path_of_url_segments("server", {"share", "a%20b"}), "\\\\server\\share\\a b");
    EXPECT_FALSE(share_path_of_url_segments("server", {"share", "caf%E9"}));
}

// The machine is named by the emulation query, which an emulated build cannot be misled by;
// the host here is x64, so both read X64.
// The emulation query answers, and the host's architecture agrees with it. An x64 build on an
// ARM64 machine, where the two queries part, cannot be made here: this machine is x64.
TEST(WindowsHost, TheEmulationQueryAnswersAndTheHostAgreesOnAnX64Machine) {
    const auto native = native_machine_arch();
    ASSERT_TRUE(native.has_value());
    EXPECT_EQ(*native, HostArch::X64);
    EXPECT_EQ(host_arch(), *native);
}

TEST(WindowsFs, CanonicalPathsComeWithoutTheVerbatimPrefix) {
    test::TempDir tmp{"quvix-canonical"};
    const fs::path dir = tmp.path() / "proj";
    fs::create_directories(dir);
    std::ofstream(dir / "s.jsonl", std::ios::binary) << "{}\n";
    const auto named = canonical_path(tmp.path() / "proj" / ".." / "proj" / "s.jsonl");
    ASSERT_TRUE(named) << named.error().text();
    EXPECT_FALSE(named->native().starts_with(LR"(\\?\)")) << named->string();
    EXPECT_EQ(named->filename(), fs::path("s.jsonl"));
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(*named, dir / "s.jsonl", ec)) << named->string();
    EXPECT_TRUE(fs::is_regular_file(*named, ec)) << named->string();
    const auto missing = canonical_path(dir / "gone.jsonl");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

// A link or junction inside a session root that leads out of it is named by where it leads,
// so the root check sees the file outside (the library's own canonical form follows no link).
TEST(WindowsFs, CanonicalPathsNameWhatALinkLeadsTo) {
    test::TempDir tmp{"quvix-canonical-link"};
    const fs::path outside = tmp.path() / "outside";
    fs::path root = tmp.path() / "root";
    fs::create_directories(outside);
    fs::create_directories(root);
    std::ofstream(outside / "s.jsonl", std::ios::binary) << "{}\n";
    fs::path linked = root / "linked" / "s.jsonl";
    fs::path target = outside / "s.jsonl";
    auto junction = create_directory_junction(outside, root / "linked");
    if (!(junction && junction->has_value() && is_directory_link(root / "linked"))) {
        auto link = create_directory_link(outside, root / "linked");
        if (!link || !is_directory_link(root / "linked")) {
            // Wine 8 makes neither; scripts/test-windows.sh leaves a link made on the host side.
            const auto fixture = env_var_os("QUVIX_WINE_LINK_FIXTURE");
            if (!fixture || !fs::exists(*fixture / "tree" / "app" / "linked" / "keep.txt"))
                GTEST_SKIP() << "this system makes neither a junction nor a directory link (Wine 8)";
            root = *fixture / "tree";
            linked = root / "app" / "linked" / "keep.txt";
            target = *fixture / "target" / "keep.txt";
        }
    }
    const auto named = canonical_path(linked);
    const auto named_root = canonical_path(root);
    ASSERT_TRUE(named && named_root);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(*named, target, ec)) << named->string();
    EXPECT_FALSE(named->native().starts_with(named_root->native())) << named->string();
}

// A program on PATH below a user folder with a Chinese name (npm's global folder under
// C:\Users\张三\AppData\Roaming) is found by the UTF-8 text of its path.
TEST(WindowsText, APathSearchFindsProgramsBelowANonAsciiFolder) {
    test::TempDir tmp{"quvix-text"};
    const std::string folder = core::text::path_to_text(tmp.path()) + "\\张三\\npm";
    fs::create_directories(core::text::path_from_text(folder));
    std::ofstream(core::text::path_from_text(folder + "\\claude.cmd"), std::ios::binary) << "@echo off\r\n";
    const auto checks = open_folder_for_checks(folder);
    ASSERT_TRUE(checks);
    EXPECT_TRUE(checks->is_file("claude.cmd", folder + "\\claude.cmd"));
    EXPECT_FALSE(checks->is_file("codex.cmd", folder + "\\codex.cmd"));
}

TEST(WindowsCrash, AnAccessViolationReachesTheHook) {
    SpawnOptions o;
    o.program = executable_path().value();
    o.args = {"--quvix-test-child", "crash"};
    o.timeout = std::chrono::seconds(60);
    auto out = run_process(o);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_FALSE(out->timed_out);
    EXPECT_NE(out->stderr_data.find("0xC0000005 access violation"), std::string::npos) << out->stderr_data;
    EXPECT_EQ(static_cast<DWORD>(out->exit_code.value_or(0)), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

} // namespace
} // namespace quvix::platform
