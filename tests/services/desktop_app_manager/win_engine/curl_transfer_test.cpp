// The text fetch with the real curl against a loopback HTTPS stub trusted through the test
// certificate, and with a fake curl for the exit codes only Windows produces.

#include <gtest/gtest.h>

#include <fstream>

#include "network/loopback_servers.h"
#include "services/desktop_app_manager/win_engine/curl_transfer.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;

// A shell script standing in for curl: it appends its arguments to a log, one run a line,
// then behaves as `body` says.
fs::path fake_curl(const fs::path& dir, const std::string& body) {
    const fs::path script = dir / "curl";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" << (dir / "runs.log").string() << "\"\necho >> \""
                          << (dir / "runs.log").string() << "\"\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}
std::vector<std::string> fake_curl_runs(const fs::path& dir) {
    std::ifstream in(dir / "runs.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(WindowsTextFetch, RealCurlOverLoopbackHttps) {
    test::TempDir dir;
    const auto cert = quvix::testing::TestCertificate::create(dir.path().string());
    test::ScopedEnv env;
    env.set("CURL_CA_BUNDLE", cert.cert_path);
    for (const char* name :
         {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
        env.unset(name);
    int plain_port = 0;
    quvix::testing::StubServer plain([](httplib::Server& s) {
        s.Get("/latest/manifest",
              [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "text/plain"); });
    });
    plain_port = plain.port();
    quvix::testing::StubServer server(
        [plain_port](httplib::Server& s) {
            s.Get("/latest/manifest", [](const httplib::Request&, httplib::Response& r) {
                r.set_content("{\"schemaVersion\":2}\n", "application/json");
            });
            s.Get("/to-http", [plain_port](const httplib::Request&, httplib::Response& r) {
                r.set_redirect("http://127.0.0.1:" + std::to_string(plain_port) + "/latest/manifest");
            });
            s.Get("/big", [](const httplib::Request&, httplib::Response& r) {
                r.set_content(std::string(kTextFetchMaxBytes + 1, 'x'), "text/plain");
            });
            s.Get("/exact", [](const httplib::Request&, httplib::Response& r) {
                r.set_content(std::string(kTextFetchMaxBytes, 'x'), "text/plain");
            });
            s.Get("/latin1",
                  [](const httplib::Request&, httplib::Response& r) { r.set_content("caf\xE9", "text/plain"); });
        },
        &cert);
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port());
    const CurlProgram curl{"curl", std::chrono::seconds(75)};
    const CurlProxy direct{CurlProxy::Kind::Direct, {}};

    EXPECT_EQ(*fetch_windows_text(base + "/latest/manifest", direct, curl), "{\"schemaVersion\":2}\n");
    EXPECT_EQ(fetch_windows_text(base + "/exact", direct, curl)->size(), kTextFetchMaxBytes);

    struct Case {
        const char* path;
        std::string start;
    };
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const Case cases[] = {
        {"/to-http", "io error: curl failed for host=" + host + " exit=1: stderr="},
        {"/missing", "io error: curl failed for host=" + host + " exit=22: stderr="},
        {"/big", "io error: curl failed for host=" + host + " exit=63: stderr="},
        {"/latin1", "io error: incomplete utf-8 byte sequence from index 3"},
    };
    for (const auto& c : cases) {
        const auto result = fetch_windows_text(base + c.path, direct, curl);
        ASSERT_FALSE(result) << c.path;
        const auto text = fmt_win_engine_error(result.error());
        EXPECT_TRUE(text.starts_with(c.start)) << c.path << ": " << text;
        EXPECT_EQ(text.find("proxy environment"), std::string::npos) << text; // exit 1, 22, 63: no hint
    }
}

TEST(WindowsTextFetch, OnlyTheSchannelRevocationFailureIsRetriedOnce) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"}) env.unset(name);
    env.set("NO_PROXY", "");
    struct Case {
        const char* name;
        std::string script;
        std::size_t runs;
        std::string result; // the body, or the start of the error's display text
        bool whole = false; // the error's display text is `result` and nothing more
    };
    const std::string offline =
        "schannel: next InitializeSecurityContext failed: CRYPT_E_REVOCATION_OFFLINE (0x80092013)";
    const Case cases[] = {
        {"revocation offline",
         "case \"$*\" in *--ssl-no-revoke*) printf 'body';; *) echo '" + offline + "' >&2; exit 35;; esac", 2, "body"},
        {"hex code only", "echo 'SCHANNEL: failed (0X80092013)' >&2; exit 35", 2, "io error: curl failed"},
        {"lower-case constant", "echo 'schannel: crypt_e_revocation_offline' >&2; exit 35", 1,
         "io error: curl failed for host=mirror.example.com:8443 exit=35: stderr='schannel: "
         "crypt_e_revocation_offline'; "
         "curl proxy environment variables set: NO_PROXY"},
        {"other TLS failure", "echo 'schannel: certificate expired' >&2; exit 60", 1, "io error: curl failed"},
        {"time-out", "echo 'timed out' >&2; exit 28", 1,
         "io error: curl failed for host=mirror.example.com:8443 exit=28: stderr='timed out'; curl proxy environment "
         "variables set: NO_PROXY"},
        // An HTTP error status is no proxy matter: no hint follows. The ideographic space and
        // the line break around curl's text are trimmed as the white space they are.
        {"HTTP error", "printf ' curl: (22) The requested URL returned error: 404\\343\\200\\200\\n' >&2; exit 22", 1,
         "io error: curl failed for host=mirror.example.com:8443 exit=22: stderr='curl: (22) The requested URL "
         "returned error: 404'",
         true},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const CurlProgram curl{fake_curl(dir.path(), c.script), std::chrono::seconds(75)};
        test::TargetLogCapture log("codex_win_engine::sys");
        const auto result =
            fetch_windows_text("https://user:secret@mirror.example.com:8443/latest/manifest",
                               CurlProxy{CurlProxy::Kind::Url, "http://pu:pass@proxy.example:3128"}, curl);
        const auto runs = fake_curl_runs(dir.path());
        EXPECT_EQ(runs.size(), c.runs) << c.name;
        // The proxy's credentials reach curl only; the log names the host alone.
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            EXPECT_EQ(line.find("pass"), std::string::npos) << line;
            EXPECT_NE(line.find("source=mirror.example.com:8443"), std::string::npos) << line;
        }
        EXPECT_TRUE(log.has("debug fetch Windows text source=mirror.example.com:8443")) << c.name;
        if (result) {
            EXPECT_EQ(*result, c.result) << c.name;
        } else {
            const auto text = fmt_win_engine_error(result.error());
            if (c.whole) {
                EXPECT_EQ(text, c.result) << c.name;
            } else {
                EXPECT_TRUE(text.starts_with(c.result)) << c.name << ": " << text;
            }
            EXPECT_EQ(text.find("secret"), std::string::npos);
            EXPECT_EQ(text.find("pass"), std::string::npos);
        }
        ASSERT_FALSE(runs.empty());
        EXPECT_TRUE(runs[0].starts_with(
            "--proxy|http://pu:pass@proxy.example:3128|--noproxy||-fsSL|--proto|=https|--proto-redir|=https|"))
            << runs[0];
        if (runs.size() == 2) {
            EXPECT_TRUE(
                runs[1].starts_with("--proxy|http://pu:pass@proxy.example:3128|--noproxy||--ssl-no-revoke|-fsSL|"))
                << runs[1];
        }
    }
}

TEST(WindowsTextFetch, LabelsProgramAndProxyArguments) {
    EXPECT_EQ(url_host_label("https://u:p@a@host:1/x?y"), "host:1");
    EXPECT_EQ(url_host_label("no-scheme"), "");
    // A query or fragment right after the host never reaches a log line, nor does a password
    // with a raw "#" or "?" in it.
    EXPECT_EQ(url_host_label("https://host:1?token=secret"), "host:1");
    EXPECT_EQ(url_host_label("https://u:p#w@host?token=secret"), "host");
    EXPECT_EQ(url_host_label("https://u:p?w@host:2#frag"), "host:2");
    EXPECT_EQ(curl_proxy_args({}, false), std::vector<std::string>{});
    EXPECT_EQ(curl_proxy_args({CurlProxy::Kind::Direct, {}}, true),
              (std::vector<std::string>{"--proxy", "", "--noproxy", "*", "--ssl-no-revoke"}));
    test::TempDir dir;
    fs::create_directories(dir.path() / "System32");
    std::ofstream(dir.path() / "System32" / "curl.exe") << "";
    auto env_with = [&](std::optional<std::string> system_root, std::optional<std::string> windir) -> EnvLookup {
        return [=](std::string_view name) -> std::optional<std::string> {
            if (name == "SystemRoot") return system_root;
            if (name == "WINDIR") return windir;
            return std::nullopt;
        };
    };
    EXPECT_EQ(locate_curl_exe(env_with(std::nullopt, dir.path().string())), dir.path() / "System32" / "curl.exe");
    EXPECT_EQ(locate_curl_exe(env_with("/nowhere", dir.path().string())), fs::path("curl"));
    EXPECT_EQ(locate_curl_exe(env_with(std::nullopt, std::nullopt)), fs::path("curl"));
    // An empty SystemRoot is still the root named (WINDIR is not asked), and a relative root
    // never names a program: a curl.exe in the working folder is never started.
    EXPECT_EQ(locate_curl_exe(env_with("", dir.path().string())), fs::path("curl"));
    EXPECT_EQ(locate_curl_exe(env_with(std::nullopt, "")), fs::path("curl"));
}

// The program is looked for when a fetch runs, not when the engine was made: a SystemRoot
// whose System32 holds curl.exe by then is the one started.
TEST(WindowsTextFetch, EveryRunLooksForCurlAgain) {
    test::TempDir dir;
    test::ScopedEnv env;
    env.unset("SystemRoot");
    env.unset("WINDIR");
    const CurlProgram curl; // made while no root is set
    fs::create_directories(dir.path() / "System32");
    const fs::path script = fake_curl(dir.path(), "printf 'from System32'");
    fs::rename(script, dir.path() / "System32" / "curl.exe");
    env.set("SystemRoot", dir.path().string());
    const auto text = fetch_windows_text("https://mirror.example.com/latest/manifest", {}, curl);
    ASSERT_TRUE(text) << fmt_win_engine_error(text.error());
    EXPECT_EQ(*text, "from System32");
    EXPECT_EQ(fake_curl_runs(dir.path()).size(), 1u);
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
