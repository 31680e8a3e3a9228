// Claude Code's update steps: the source its first command downloads from (checked against
// loopback stubs answering, refusing, failing with a status or with HTML), and the promotion
// of the newest downloaded build to the launcher on PATH, retargeting a link (never writing
// through it) or replacing a file with its mode kept, restored exactly when the check fails.

#include "services/tools/update_source.h"

#include <cerrno>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/error.h"
#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "services/tools/tool_catalogue.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

// Gives the tests a reference to the catalogue entry. The lookup returns a pointer that is
// dereferenced here, so the catalogue must hold an entry named "claude".
const clients::ToolFacts& claude_tool() { return *find_tool("claude"); }

// Runs in three stages that depend on order: the built-in addresses first, then a replaced
// endpoint table, then the same table without a release address. The last argument is a registry
// override, and an empty one leaves the choice to the table.
TEST(ClaudeUpdateSource, TheFirstCommandChoosesTheSource) {
    // The client's own updater goes first by default: its release file is checked, not skipped.
    const auto own = update_source_target(claude_tool(), "claude update || npm i -g @anthropic-ai/claude-code", "");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->kind, UpdateSourceKind::ReleaseFile);
    EXPECT_EQ(own->url, "https://downloads.claude.ai/claude-code-releases/latest");
    // A copy of the current table, so addresses not set below keep their values. The expectation
    // on the real download address has to come before the override, which lasts until the end of
    // the test.
    auto endpoints = network::vendor_endpoints();
    endpoints.npm_registry = "https://registry.example";
    endpoints.homebrew_formulae_api = "https://brew.example";
    endpoints.claude_release_origin = "https://bucket.example";
    network::ScopedVendorEndpoints scoped(endpoints);
    struct Case {
        const char* command;
        UpdateSourceKind kind;
        std::string url;
    };
    // Only the command before "||" counts, so the npm fallback in the first case does not turn it
    // into a registry check. Matching ignores case, yet the URL is still built with the lower-case
    // package name. Homebrew's cask address needs "--cask": the plain "brew reinstall" line ends
    // at the release file.
    const Case cases[] = {
        {"claude update || 'npm' 'i' '-g' '@anthropic-ai/claude-code@latest'", UpdateSourceKind::ReleaseFile,
         "https://bucket.example/claude-code-releases/latest"},
        {"NPM I -G @ANTHROPIC-AI/CLAUDE-CODE@LATEST", UpdateSourceKind::NpmRegistry,
         "https://registry.example/@anthropic-ai/claude-code/latest"},
        {"brew upgrade --cask claude-code", UpdateSourceKind::HomebrewCask,
         "https://brew.example/api/cask/claude-code.json"},
        {"brew reinstall claude-code", UpdateSourceKind::ReleaseFile,
         "https://bucket.example/claude-code-releases/latest"},
    };
    for (const auto& c : cases) {
        const auto target = update_source_target(claude_tool(), c.command, "");
        ASSERT_TRUE(target) << c.command;
        EXPECT_EQ(target->kind, c.kind) << c.command;
        EXPECT_EQ(target->url, c.url) << c.command;
    }
    // The chosen registry replaces the table's; a tool without the check has none.
    EXPECT_EQ(update_source_target(claude_tool(), "npm i -g @anthropic-ai/claude-code", "https://mirror.example")->url,
              "https://mirror.example/@anthropic-ai/claude-code/latest");
    EXPECT_FALSE(update_source_target(*find_tool("codex"), "npm i -g @openai/codex", ""));
    // No address known for the release bucket: nothing to check.
    endpoints.claude_release_origin.clear();
    // Nested inside the first override and destroyed before it, so the tables are put back in
    // reverse order.
    network::ScopedVendorEndpoints unknown(endpoints);
    EXPECT_FALSE(update_source_target(claude_tool(), "claude update", ""));
}

// One loopback server with a path prefix for each kind of answer. The tail
// "/claude-code-releases/latest" matches what the source lookup appends to the release origin, so
// a test selects a behaviour by using base() plus a prefix such as "/down" as the origin.
class ClaudeUpdateStubs : public ::testing::Test {
  protected:
    // Handlers are registered before the server listens. The final wait matters at both ends: a
    // test must not ask, and TearDown must not stop, before the server is running.
    void SetUp() override {
        m_server.Get("/claude-code-releases/latest",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("2.1.3\n", "text/plain"); });
        m_server.Get("/html/claude-code-releases/latest", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>sign in</body></html>", "text/html");
        });
        m_server.Get("/down/claude-code-releases/latest",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
        // The head says 200 and eight bytes, then the connection ends after four.
        m_server.Get("/cut/claude-code-releases/latest", [](const httplib::Request&, httplib::Response& res) {
            // Returning false aborts the body, leaving the client with fewer bytes than the
            // declared length, although the status line already said 200.
            res.set_content_provider(8, "text/plain", [](std::size_t, std::size_t, httplib::DataSink& sink) {
                sink.write("2.1.", 4);
                return false;
            });
        });
        // Well-formed JSON with a good status, but the version is a number and not a string, so
        // only the reading of the body can reject it.
        m_server.Get("/@anthropic-ai/claude-code/latest", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"version":2})", "application/json");
        });
        // The system picks a free port, which is known as soon as binding returns and before the
        // listening thread starts.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        // Listening blocks until the server is stopped, hence a thread of its own.
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Stopping has to come first, because it is what lets the listening call return; a join before
    // it would never end.
    void TearDown() override {
        m_server.stop();
        m_thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

TEST_F(ClaudeUpdateStubs, NetworkReasonsCarryTheirStructuredText) {
    // Direct mode keeps a proxy configured on the host from getting between the client and the
    // loopback stubs.
    auto client = network::HttpClient::build(network::ClientOptions{.proxy_mode = network::ProxyMode::Direct});
    ASSERT_TRUE(client);
    // Nothing listens on this port, so the connection itself fails and no HTTP answer exists.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
    struct Case {
        UpdateSourceKind kind;
        std::string url;
        std::optional<std::string> error;
    };
    // Builds the expected error: a fixed prefix followed by JSON. The status goes in without
    // quotes, so "null" and "503" become a JSON null and a number. The URL is not escaped, which
    // is enough for these plain loopback addresses.
    const auto failure = [](const std::string& url, const char* reason, const char* status) {
        return std::optional<std::string>("CLAUDE_UPDATE_NETWORK:{\"target\":\"" + url + "\",\"reason\":\"" + reason +
                                          "\",\"status\":" + status + "}");
    };
    const std::string ok = base() + "/claude-code-releases/latest";
    const std::string html = base() + "/html/claude-code-releases/latest";
    const std::string down = base() + "/down/claude-code-releases/latest";
    const std::string number = base() + "/@anthropic-ai/claude-code/latest";
    const std::string gone = refused + "/claude-code-releases/latest";
    const std::string cut = base() + "/cut/claude-code-releases/latest";
    // Only a failing HTTP status is reported with its number. HTML, a wrongly typed version and a
    // cut body all arrive under status 200, yet give reason "response" with a null status; a
    // refused connection gives "connect".
    const Case cases[] = {
        {UpdateSourceKind::ReleaseFile, ok, std::nullopt},
        {UpdateSourceKind::ReleaseFile, html, failure(html, "response", "null")},
        {UpdateSourceKind::ReleaseFile, down, failure(down, "http", "503")},
        {UpdateSourceKind::NpmRegistry, number, failure(number, "response", "null")},
        {UpdateSourceKind::ReleaseFile, gone, failure(gone, "connect", "null")},
        {UpdateSourceKind::ReleaseFile, cut, failure(cut, "response", "null")},
    };
    for (const auto& c : cases) {
        const auto reached = check_update_source(claude_tool(), UpdateSourceTarget{c.kind, c.url}, *client);
        if (c.error) {
            ASSERT_FALSE(reached) << c.url;
            EXPECT_EQ(reached.error(), *c.error);
        } else {
            EXPECT_TRUE(reached) << reached.error();
        }
    }
    // The body check alone, without a request: a string version passes even with a pre-release
    // tag, unlike the number served by the stub.
    EXPECT_TRUE(validate_claude_latest_response(claude_tool(), {UpdateSourceKind::NpmRegistry, "u"},
                                                R"({"version":"2.1.4-beta.1"})"));
}

// The check as the update runs it: the line picks the source, the route says whether and how it
// is asked, and the progress is told only when something is asked.
TEST_F(ClaudeUpdateStubs, TheUpdateLineIsCheckedOnlyWhereItCanBeAsked) {
    test::TempHome home;
    auto client = network::HttpClient::build(network::ClientOptions{.proxy_mode = network::ProxyMode::Direct});
    ASSERT_TRUE(client);
    auto endpoints = network::vendor_endpoints();
    // Changes the shared table and returns the guard that installs it. The caller has to keep the
    // guard in a named variable, or the override would end at once.
    const auto with_release_origin = [&](std::string origin) {
        endpoints.claude_release_origin = std::move(origin);
        return network::ScopedVendorEndpoints(endpoints);
    };
    // The route holds the client by address, so the client must outlive every case that uses it.
    const UpdateNetworkRoute native{"", &*client, std::nullopt, std::nullopt};
    const std::string down = base() + "/down/claude-code-releases/latest";
    struct Case {
        const char* name;
        const clients::ToolFacts* tool;
        std::string origin;
        UpdateNetworkRoute route;
        bool asked;
        std::optional<std::string> error;
    };
    // The "no client" and codex cases point at the stub that answers 503. Their success therefore
    // shows that no request was made, not that a request went well.
    const Case cases[] = {
        {"answering source", &claude_tool(), base(), native, true, std::nullopt},
        {"failing source", &claude_tool(), base() + "/down", native, true,
         "CLAUDE_UPDATE_NETWORK:{\"target\":\"" + down + "\",\"reason\":\"http\",\"status\":503}"},
        {"no client", &claude_tool(), base() + "/down", UpdateNetworkRoute{}, false, std::nullopt},
        {"past loopback on a test home", &claude_tool(), "https://downloads.example", native, false, std::nullopt},
        {"a tool that checks nothing", find_tool("codex"), base() + "/down", native, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Lives for one pass of the loop, so each case starts without the previous origin.
        const auto scoped = with_release_origin(c.origin);
        bool asked = false;
        const auto reached = check_claude_update_network(*c.tool, "claude update || npm i -g @anthropic-ai/claude-code",
                                                         c.route, [&] { asked = true; });
        EXPECT_EQ(asked, c.asked) << c.name;
        if (c.error)
            EXPECT_EQ(reached, std::unexpected(*c.error)) << c.name;
        else
            EXPECT_TRUE(reached) << c.name << ": " << reached.error();
    }
}

// Stands in for a build or launcher: a shell script that prints a version and exits with the given
// code. Setting owner_all replaces the mode with 0700, which makes the script executable.
void write_version_script(const fs::path& file, const std::string& prints, int code = 0) {
    test::write_text(file, "#!/bin/sh\necho " + prints + "\nexit " + std::to_string(code) + "\n");
    fs::permissions(file, fs::perms::owner_all);
}

// A temporary home laid out like a native install, with builds named by their version. The
// directory "2.2.0" sorts above each real build and "notes" is no version; the tests still expect
// 2.1.3, so both must be passed over.
class ClaudePromotion : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"2.1.0", "2.1.1", "2.1.2", "2.1.3"}) write_version_script(versions() / v, v);
        fs::create_directories(versions() / "2.2.0");
        test::write_text(versions() / "notes", "not a build");
        // Only the folder is made. Each test puts its own kind of launcher there: a link, a plain
        // file or none.
        fs::create_directories(launcher().parent_path());
    }
    fs::path versions() const { return m_home.path() / ".local/share/claude/versions"; }
    fs::path launcher() const { return m_home.path() / ".local/bin/claude"; }
    // The launcher's folder comes first, so "claude" resolves there before the machine's command
    // folder is searched.
    std::string path_value() const {
        return launcher().parent_path().string() + ":" + quvix::test::machine_commands_dir().string();
    }
    // Three outcomes: an error text, an empty optional when nothing had to change, or the version
    // that was promoted.
    std::expected<std::optional<std::string>, std::string> promote() {
        return promote_claude_native_launcher(claude_tool(), path_value(), std::chrono::seconds(15));
    }
    test::TempHome m_home;
};

TEST_F(ClaudePromotion, ALinkIsRetargetedToTheNewestBuildNeverWrittenThrough) {
    fs::create_symlink(versions() / "2.1.1", launcher());
    // Newer by its pre-release part, but its name is not text: no build of the installer.
    write_version_script(versions() / fs::path(std::string("2.9.9-\xff")), "2.9.9");
    // Read before the promotion. Had the new build been copied onto the launcher path, the bytes
    // would have gone through the link into 2.1.1, and the later comparison would differ.
    const std::string old_build = test::read_text(versions() / "2.1.1");
    const auto promoted = promote();
    ASSERT_TRUE(promoted) << promoted.error();
    EXPECT_EQ(*promoted, "2.1.3");
    EXPECT_EQ(fs::read_symlink(launcher()), versions() / "2.1.3");
    EXPECT_EQ(test::read_text(versions() / "2.1.1"), old_build);
    // Already the newest: nothing to do.
    const auto again = promote();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, std::nullopt);
}

TEST_F(ClaudePromotion, AFailedCheckRestoresTheLauncherExactly) {
    // The newest build answers with the old version, then not at all.
    fs::create_symlink(versions() / "2.1.1", launcher());
    // The expected version comes from the file name and the actual one from running it. A file
    // named 2.1.3 that prints 2.1.1 is thus chosen as newest, then fails the check after
    // promotion.
    write_version_script(versions() / "2.1.3", "2.1.1");
    auto promoted = promote();
    ASSERT_FALSE(promoted);
    EXPECT_EQ(promoted.error(), "Claude 启动器提升后版本校验失败（期望 2.1.3，实际 2.1.1）");
    EXPECT_EQ(fs::read_symlink(launcher()), versions() / "2.1.1");

    // A plain file launcher keeps its bytes and its mode.
    fs::remove(launcher());
    // The old link is removed first, since writing to the launcher path would otherwise follow it
    // and overwrite the 2.1.1 build.
    write_version_script(launcher(), "2.1.1");
    // Mode 0550 differs from the 0700 of the builds, so a mode carried over from a build would
    // show. It also lacks the owner's write bit, so replacement has to cope with a read-only
    // launcher.
    fs::permissions(launcher(),
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec);
    const std::string bytes = test::read_text(launcher());
    const auto mode = fs::status(launcher()).permissions();
    // Prints no version and exits with 1, which is why the error below gives the actual version as
    // unknown.
    write_version_script(versions() / "2.1.3", "broken", 1);
    promoted = promote();
    ASSERT_FALSE(promoted);
    EXPECT_EQ(promoted.error(), "Claude 启动器提升后版本校验失败（期望 2.1.3，实际 未知）");
    EXPECT_EQ(test::read_text(launcher()), bytes);
    EXPECT_EQ(fs::status(launcher()).permissions(), mode);
    EXPECT_FALSE(fs::is_symlink(launcher()));

    // And with a good build the file takes its bytes, mode unchanged.
    write_version_script(versions() / "2.1.3", "2.1.3");
    // Works on the launcher the failed attempt restored: it still answers 2.1.1, so 2.1.3 counts
    // as newer again.
    promoted = promote();
    ASSERT_TRUE(promoted) << promoted.error();
    EXPECT_EQ(*promoted, "2.1.3");
    EXPECT_EQ(test::read_text(launcher()), test::read_text(versions() / "2.1.3"));
    EXPECT_EQ(fs::status(launcher()).permissions(), mode);
}

TEST_F(ClaudePromotion, AFileUnderTheStagingNameStaysAndTheLinkIsKept) {
    fs::create_symlink(versions() / "2.1.1", launcher());
    // The staging name contains the process id. Promotion runs inside the test process, so the
    // name can be worked out and occupied beforehand.
    const fs::path theirs = launcher().parent_path() / (".claude.quvix-link-" + std::to_string(::getpid()));
    test::write_text(theirs, "the user's");
    const auto promoted = promote();
    ASSERT_FALSE(promoted);
    // Only the prefix is compared, because the rest of the text is the reason for the failure.
    EXPECT_TRUE(promoted.error().starts_with("替换 Claude 启动器失败: ")) << promoted.error();
    EXPECT_EQ(test::read_text(theirs), "the user's");
    EXPECT_EQ(fs::read_symlink(launcher()), versions() / "2.1.1");
}

TEST_F(ClaudePromotion, ALauncherGoneBeforeItIsReadIsToldInTheSystemsWords) {
    // It answers its version, then is gone when its bytes are to be kept for the restore.
    test::write_text(launcher(), "#!/bin/sh\necho 2.1.1\nrm -f \"$0\"\n");
    fs::permissions(launcher(), fs::perms::owner_all);
    const auto promoted = promote();
    ASSERT_FALSE(promoted);
    // The system's wording is built from ENOENT instead of being spelled out, so the expectation
    // follows the platform's own text.
    EXPECT_EQ(promoted.error(), "读取 Claude 当前启动器失败: " + IoError::from_errno(ENOENT).text());
    // The failure comes before anything is replaced, and the build that would have been promoted
    // is unchanged.
    EXPECT_EQ(test::read_text(versions() / "2.1.3"), "#!/bin/sh\necho 2.1.3\nexit 0\n");
}

// Newer builds do exist in the versions folder, so the empty result comes from where the launcher
// lies and not from a lack of candidates.
TEST_F(ClaudePromotion, ALauncherOutsideTheNativeFolderIsNeverTouched) {
    const fs::path npm_bin = m_home.path() / ".npm-global/bin";
    write_version_script(npm_bin / "claude", "2.1.1");
    // Calls the function directly with its own PATH, since promote() would search the native
    // launcher folder.
    const auto promoted = promote_claude_native_launcher(
        claude_tool(), npm_bin.string() + ":" + quvix::test::machine_commands_dir().string(), std::chrono::seconds(15));
    ASSERT_TRUE(promoted) << promoted.error();
    EXPECT_EQ(*promoted, std::nullopt);
    EXPECT_EQ(test::read_text(npm_bin / "claude"), "#!/bin/sh\necho 2.1.1\nexit 0\n");
}

} // namespace
} // namespace quvix::services::tools
