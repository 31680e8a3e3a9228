// The package download with the real curl against a loopback HTTPS mirror stub trusted
// through the test certificate, and with a fake curl for the exit codes only Windows shows.

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

#include "network/loopback_servers.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/win_engine/package_digest.h"
#include "services/desktop_app_manager/win_engine/package_download.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string package_bytes() {
    std::string bytes(256 * 1024, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131) % 251);
    return bytes;
}

// A mirror whose "/hang" sends the first half of the package and then holds the connection
// open sending nothing, until the test lets it go; Range requests get the rest.
struct PackageMirror {
    explicit PackageMirror(const fs::path& dir)
        : cert(quvix::testing::TestCertificate::create(dir.string())), plain([](httplib::Server& s) {
              s.Get("/pkg", [](const httplib::Request&, httplib::Response& r) { r.set_content("x", "text/plain"); });
          }) {
        env.set("CURL_CA_BUNDLE", cert.cert_path);
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                                 "NO_PROXY", "no_proxy"})
            env.unset(name);
        const int plain_port = plain.port();
        server = std::make_unique<quvix::testing::StubServer>(
            [this, plain_port](httplib::Server& s) {
                s.Get("/pkg", [this](const httplib::Request& req, httplib::Response& r) { serve(req, r); });
                s.Get("/hang", [this](const httplib::Request& req, httplib::Response& r) {
                    if (req.has_header("Range")) return serve(req, r);
                    r.set_content_provider(body.size(), "application/octet-stream",
                                           [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                               if (offset == 0) sink.write(body.data(), body.size() / 2);
                                               while (!released.load() && sink.is_writable())
                                                   std::this_thread::sleep_for(10ms);
                                               return false;
                                           });
                });
                s.Get("/short", [this](const httplib::Request&, httplib::Response& r) {
                    r.set_content_provider(body.size(), "application/octet-stream",
                                           [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                               if (offset == 0) sink.write(body.data(), body.size() / 2);
                                               return false;
                                           });
                });
                s.Get("/to-http", [plain_port](const httplib::Request&, httplib::Response& r) {
                    r.set_redirect("http://127.0.0.1:" + std::to_string(plain_port) + "/pkg");
                });
            },
            &cert);
    }
    ~PackageMirror() {
        released.store(true);
        server.reset();
    }

    // httplib answers a Range itself (206 with Content-Range) from the whole body.
    void serve(const httplib::Request& req, httplib::Response& r) {
        if (req.has_header("Range")) ranges.push_back(req.get_header_value("Range"));
        r.set_content(body, "application/octet-stream");
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server->port()) + path;
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }

    test::ScopedEnv env;
    quvix::testing::TestCertificate cert;
    quvix::testing::StubServer plain;
    std::unique_ptr<quvix::testing::StubServer> server;
    const std::string body = package_bytes();
    std::atomic<bool> released{false};
    std::vector<std::string> ranges; // written on the server's thread, read after the call
};

const CurlProxy kDirect{CurlProxy::Kind::Direct, {}};

TEST(WindowsPackageDownload, PausedDownloadResumesByRangeAndPublishesTheWholePackage) {
    test::TempDir dir;
    PackageMirror mirror(dir.path());
    const fs::path dest = dir.path() / "staging" / "Codex.msix";
    const CurlDownloadProgram curl{"curl", 60s, 600s};

    // The pause comes from the progress report, as the page's button comes from another
    // thread while bytes arrive.
    std::vector<std::uint64_t> seen;
    test::TargetLogCapture log("codex_win_engine::download");
    auto paused = download_windows_package(mirror.url("/hang"), dest, 1 << 30, kDirect, [&](std::uint64_t bytes) {
        seen.push_back(bytes);
        if (bytes > 0) pause_windows_download();
    });
    ASSERT_FALSE(paused);
    EXPECT_EQ(fmt_win_engine_error(paused.error()), "io error: download cancelled");
    EXPECT_FALSE(fs::exists(dest));
    const auto kept = fs::file_size(partial_download_path(dest));
    EXPECT_GT(kept, 0u);
    EXPECT_FALSE(download_flags().active.load());
    EXPECT_FALSE(download_flags().stop_transfer.load());
    EXPECT_TRUE(
        log.has("info Windows download cancelled source=" + mirror.host() + " downloaded=" + std::to_string(kept)));

    seen.clear();
    ASSERT_TRUE(download_windows_package(
        mirror.url("/hang"), dest, 1 << 30, kDirect, [&](std::uint64_t bytes) { seen.push_back(bytes); }, curl));
    EXPECT_EQ(mirror.ranges, std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
    const std::string got = read_file(dest);
    EXPECT_EQ(got.size(), mirror.body.size());
    EXPECT_TRUE(got == mirror.body); // byte for byte, printed by size only
    EXPECT_FALSE(fs::exists(partial_download_path(dest)));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), kept);
    EXPECT_EQ(seen.back(), mirror.body.size());
    const std::string size = std::to_string(mirror.body.size());
    for (const std::string& line :
         {"info Windows download start source=" + mirror.host() + " dest=Codex.msix resume=true max_bytes=1073741824",
          "info Windows curl download completed source=" + mirror.host() + " bytes=" + size,
          "info Windows download finished source=" + mirror.host() + " bytes=" + size})
        EXPECT_TRUE(log.has(line)) << line;
    EXPECT_EQ(
        *compute_file_sha256(dest), *[&] {
            std::ofstream(dir.path() / "expected", std::ios::binary) << mirror.body;
            return compute_file_sha256(dir.path() / "expected");
        }());
}

TEST(WindowsPackageDownload, CancelDeletesThePartialFileAndAStallEndsTheTransfer) {
    test::TempDir dir;
    PackageMirror mirror(dir.path());
    const fs::path dest = dir.path() / "Codex.msix";

    auto cancelled = download_windows_package(mirror.url("/hang"), dest, 1 << 30, kDirect, [&](std::uint64_t bytes) {
        if (bytes > 0) cancel_windows_download();
    });
    clear_download_cancel();
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(fmt_win_engine_error(cancelled.error()), "io error: download cancelled");
    EXPECT_FALSE(fs::exists(partial_download_path(dest)));

    // The stall limit is the test's; the total deadline is far away.
    const CurlDownloadProgram stalling{"curl", 400ms, 600s};
    auto stalled = download_windows_package(mirror.url("/hang"), dest, 1 << 30, kDirect, {}, stalling);
    ASSERT_FALSE(stalled);
    const auto half = std::to_string(mirror.body.size() / 2);
    EXPECT_EQ(fmt_win_engine_error(stalled.error()),
              "io error: curl download stalled (no progress) source=" + mirror.host() + " downloaded=" + half);
    EXPECT_EQ(fs::file_size(partial_download_path(dest)), mirror.body.size() / 2);
    EXPECT_FALSE(fs::exists(dest));
}

TEST(WindowsPackageDownload, RefusedTransfersLeaveNoPackage) {
    test::TempDir dir;
    PackageMirror mirror(dir.path());
    struct Case {
        const char* path;
        std::uint64_t max_bytes;
        int exit_code;
    };
    const Case cases[] = {
        {"/short", 1 << 30, 18},   // the connection ends before Content-Length
        {"/pkg", 1000, 63},        // larger than the manifest allows
        {"/to-http", 1 << 30, 1},  // a redirect to plain http
        {"/missing", 1 << 30, 22}, // an HTTP error status
    };
    for (const auto& c : cases) {
        const fs::path dest = dir.path() / (std::string(c.path + 1) + ".msix");
        auto result = download_windows_package(mirror.url(c.path), dest, c.max_bytes, kDirect, {});
        ASSERT_FALSE(result) << c.path;
        EXPECT_TRUE(fmt_win_engine_error(result.error())
                        .starts_with("io error: curl failed for host=" + mirror.host() +
                                     " exit=" + std::to_string(c.exit_code) + ": stderr='"))
            << c.path << ": " << fmt_win_engine_error(result.error());
        EXPECT_FALSE(fs::exists(dest)) << c.path;
    }
    EXPECT_TRUE(mirror.ranges.empty());
}

// A shell script standing in for curl: it logs its arguments, one run a line, then does
// what `body` says.
fs::path fake_download_curl(const fs::path& dir, const std::string& body) {
    const fs::path script = dir / "curl";
    const std::string log = (dir / "runs.log").string();
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << log << "'\necho >> '" << log << "'\n"
                          << body << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

TEST(WindowsPackageDownload, OnlyRevocationAndOldCurlFailuresRunCurlAgain) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) env.unset(name);
    const std::string offline = "schannel: CRYPT_E_REVOCATION_OFFLINE (0x80092013)";
    // The script writes the package to the file after "-o" when it succeeds.
    const std::string write_out = "while [ \"$1\" != -o ]; do shift; done; printf 'pkg' > \"$2\"";
    struct Case {
        const char* name;
        std::string script;
        std::vector<std::string> flags; // per run: what distinguishes its arguments
        bool ok;
        std::vector<std::string> warnings;
    };
    const std::string revoke_warning = "warning Windows curl Schannel revocation check failed; retrying with "
                                       "--ssl-no-revoke source=mirror.example.com";
    const std::string old_curl_warning =
        "warning Windows curl does not support --no-progress-meter; retrying with -sS source=mirror.example.com";
    const Case cases[] = {
        {"revocation offline",
         "case \"$*\" in *--ssl-no-revoke*) " + write_out + ";; *) echo '" + offline + "' >&2; exit 35;; esac",
         {"--no-progress-meter", "--ssl-no-revoke|-fL|--proto|=https|--proto-redir|=https|--no-progress-meter"},
         true,
         {revoke_warning}},
        {"revocation offline twice",
         "echo '" + offline + "' >&2; exit 35",
         {"--no-progress-meter", "--ssl-no-revoke"},
         false,
         {revoke_warning}},
        {"old curl, then revocation offline",
         "case \"$*\" in *--ssl-no-revoke*) " + write_out + ";; *-sS*) echo '" + offline +
             "' >&2; exit 35;; *) echo 'option --no-progress-meter: is unknown' >&2; "
             "exit 2;; esac",
         {"--no-progress-meter", "|-sS|", "--ssl-no-revoke|-fL|--proto|=https|--proto-redir|=https|-sS|"},
         true,
         {old_curl_warning, revoke_warning}},
        {"other TLS failure", "echo 'schannel: certificate expired' >&2; exit 35", {"--no-progress-meter"}, false, {}},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path dest = dir.path() / "Codex.msix";
        const CurlDownloadProgram curl{fake_download_curl(dir.path(), c.script), 60s, 600s};
        test::TargetLogCapture log("codex_win_engine::download");
        const auto result =
            download_windows_package("https://mirror.example.com/Codex.msix", dest, 2147483648ULL, {}, {}, curl);
        EXPECT_EQ(result.has_value(), c.ok) << c.name;
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.starts_with("warning ")) warnings.push_back(line);
        EXPECT_EQ(warnings, c.warnings) << c.name;
        std::ifstream in(dir.path() / "runs.log");
        std::vector<std::string> runs;
        for (std::string line; std::getline(in, line);) runs.push_back(line);
        ASSERT_EQ(runs.size(), c.flags.size()) << c.name;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_NE(runs[i].find(c.flags[i]), std::string::npos) << c.name << " run " << i << ": " << runs[i];
            EXPECT_NE(runs[i].find("|--max-filesize|2147483648|--retry|2|-o|"), std::string::npos) << runs[i];
            EXPECT_EQ(runs[i].find("|-C|"), std::string::npos) << runs[i];
        }
        if (c.ok) {
            EXPECT_EQ(read_file(dest), "pkg") << c.name;
        } else
            EXPECT_FALSE(fs::exists(dest)) << c.name;
    }
}

// The staging folder that cannot be made and the previous download that cannot go are told
// in the system's words with its code, and the package stays unpublished.
TEST(WindowsPackageDownload, FileFailuresCarryTheSystemsErrorCode) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) env.unset(name);
    test::TempDir dir;
    const CurlDownloadProgram curl{
        fake_download_curl(dir.path(), "while [ \"$1\" != -o ]; do shift; done; printf 'pkg' > \"$2\""), 60s, 600s};
    const std::string url = "https://mirror.example.com/Codex.msix";

    std::ofstream(dir.path() / "plain-file") << "x";
    const auto staging =
        download_windows_package(url, dir.path() / "plain-file" / "stage" / "Codex.msix", 2147483648ULL, {}, {}, curl);
    ASSERT_FALSE(staging);
    EXPECT_EQ(fmt_win_engine_error(staging.error()),
              "io error: create staging dir: " + IoError::from_errno(ENOTDIR).text());
    // The staging folder itself a file: the system's refusal to make a folder there.
    const auto taken =
        download_windows_package(url, dir.path() / "plain-file" / "Codex.msix", 2147483648ULL, {}, {}, curl);
    ASSERT_FALSE(taken);
    EXPECT_EQ(fmt_win_engine_error(taken.error()),
              "io error: create staging dir: " + IoError::from_errno(EEXIST).text());

    // An earlier download where the package goes is replaced; a folder there, with something
    // in it or empty, is no download and stays, and the package is not published.
    const fs::path dest = dir.path() / "Codex.msix";
    std::ofstream(dest) << "old package";
    ASSERT_TRUE(download_windows_package(url, dest, 2147483648ULL, {}, {}, curl));
    EXPECT_EQ(read_file(dest), "pkg");
    for (const bool empty : {false, true}) {
        fs::remove_all(dest);
        fs::create_directories(empty ? dest : dest / "kept");
        const auto publish = download_windows_package(url, dest, 2147483648ULL, {}, {}, curl);
        ASSERT_FALSE(publish) << empty;
        EXPECT_EQ(fmt_win_engine_error(publish.error()),
                  "io error: remove previous download: " + IoError::from_errno(EISDIR).text());
        EXPECT_TRUE(fs::is_directory(dest)) << empty;
        EXPECT_EQ(fs::is_empty(dest), empty);
        EXPECT_EQ(read_file(partial_download_path(dest)), "pkg") << empty;
    }
}

// The partial file is named after the destination, and "download" stands in for a name that is
// not text, in the file curl writes and in the start line alike; the package still lands at
// the destination itself.
TEST(WindowsPackageDownload, APartialFileIsNamedAfterTheDestinationOrDownload) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) env.unset(name);
    const struct {
        std::string name;
        std::string partial;
        std::string logged;
    } cases[] = {
        {"Codex.msix", "Codex.msix.part", "Codex.msix"},
        {"\xFF\xFE.msix", "download.part", "download"},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path dest = dir.path() / c.name;
        EXPECT_EQ(partial_download_path(dest), dir.path() / c.partial) << c.logged;
        const CurlDownloadProgram curl{
            fake_download_curl(dir.path(), "while [ \"$1\" != -o ]; do shift; done; printf 'pkg' > \"$2\""), 60s, 600s};
        test::TargetLogCapture log("codex_win_engine::download");
        const auto result =
            download_windows_package("https://mirror.example.com/Codex.msix", dest, 2147483648ULL, {}, {}, curl);
        ASSERT_TRUE(result) << c.logged << ": " << fmt_win_engine_error(result.error());
        EXPECT_EQ(read_file(dest), "pkg") << c.logged;
        EXPECT_NE(read_file(dir.path() / "runs.log").find("|-o|" + (dir.path() / c.partial).string() + "|"),
                  std::string::npos)
            << c.logged;
        bool started = false;
        for (const auto& line : log.lines())
            started = started || line == "info Windows download start source=mirror.example.com dest=" + c.logged +
                                             " resume=false max_bytes=2147483648";
        EXPECT_TRUE(started) << c.logged;
    }
    // A destination that names a folder has no name to extend: the partial file is
    // "download.part" inside it, not "...part" beside it.
    const fs::path folder = fs::path("stage") / "sub" / "..";
    EXPECT_EQ(partial_download_path(folder), folder / "download.part");
    EXPECT_EQ(partial_download_path(fs::path("stage") / "sub" / ""), fs::path("stage") / "sub" / "download.part");
    EXPECT_EQ(partial_download_path(fs::path("stage") / "sub" / "."),
              fs::path("stage") / "sub" / "." / "download.part");
}

// A partial file of at least one byte is resumed; a resume that fails starts over once from
// nothing, and when that fails too both failures are named. An empty partial file is no resume.
TEST(WindowsPackageDownload, AFailedResumeStartsOverOnce) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) env.unset(name);
    const std::string write_out = "while [ \"$1\" != -o ]; do shift; done; printf 'pkg' > \"$2\"";
    const std::string refuse_resume = "case \" $* \" in *' -C - '*) echo 'range refused' >&2; exit 33;; esac; ";
    struct Case {
        const char* name;
        std::string partial; // none: no partial file
        std::string script;
        std::vector<bool> resumed; // per run: "-C -" given
        std::string error;         // empty: success
    };
    const Case cases[] = {
        {"resume refused, fresh works", "p", refuse_resume + write_out, {true, false}, ""},
        {"both fail",
         "p",
         "echo 'nope' >&2; exit 22",
         {true, false},
         "io error: resume failed (curl failed for host=mirror.example.com exit=22: stderr='nope'); fresh download "
         "failed (curl failed for host=mirror.example.com exit=22: stderr='nope')"},
        {"empty partial file", "", refuse_resume + write_out, {false}, ""},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        const fs::path dest = dir.path() / "Codex.msix";
        std::ofstream(partial_download_path(dest)) << c.partial;
        const CurlDownloadProgram curl{fake_download_curl(dir.path(), c.script), 60s, 600s};
        test::TargetLogCapture log("codex_win_engine::download");
        const auto result =
            download_windows_package("https://mirror.example.com/Codex.msix", dest, 2147483648ULL, {}, {}, curl);
        if (c.error.empty()) {
            ASSERT_TRUE(result) << c.name << ": " << fmt_win_engine_error(result.error());
            EXPECT_EQ(read_file(dest), "pkg") << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(fmt_win_engine_error(result.error()), c.error) << c.name;
            EXPECT_FALSE(fs::exists(dest)) << c.name;
        }
        std::ifstream in(dir.path() / "runs.log");
        std::vector<bool> resumed;
        for (std::string line; std::getline(in, line);) resumed.push_back(line.find("|-C|-|") != std::string::npos);
        EXPECT_EQ(resumed, c.resumed) << c.name;
        bool warned = false;
        for (const auto& line : log.lines())
            warned = warned || line.starts_with("warning Windows resume failed; "
                                                "retrying fresh source=mirror.example.com first_err=");
        EXPECT_EQ(warned, c.resumed.size() == 2) << c.name;
    }
}

// A cancel that comes while a resumed pass runs drops the partial file and is the end: no
// fresh pass follows it, unlike a resume that failed.
TEST(WindowsPackageDownload, ACancelDuringAResumedPassDeletesThePartialFileAndStartsNothingFresh) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) env.unset(name);
    test::TempDir dir;
    const fs::path dest = dir.path() / "Codex.msix";
    std::ofstream(partial_download_path(dest)) << "p";
    // Grows the partial file by one byte, then runs until its tree is ended: the cancel comes
    // with that growth, after the run was logged.
    const std::string grow_then_hang =
        "while [ \"$1\" != -o ]; do shift; done; printf 'q' >> \"$2\"; while :; do sleep 1; done";
    const CurlDownloadProgram curl{fake_download_curl(dir.path(), grow_then_hang), 60s, 600s};
    test::TargetLogCapture log("codex_win_engine::download");
    const auto result = download_windows_package(
        "https://mirror.example.com/Codex.msix", dest, 2147483648ULL, {},
        [](std::uint64_t bytes) {
            if (bytes >= 2) cancel_windows_download();
        },
        curl);
    clear_download_cancel();
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_win_engine_error(result.error()), "io error: download cancelled");
    EXPECT_FALSE(fs::exists(partial_download_path(dest)));
    EXPECT_FALSE(fs::exists(dest));
    std::ifstream in(dir.path() / "runs.log");
    std::vector<std::string> runs;
    for (std::string line; std::getline(in, line);) runs.push_back(line);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_NE(runs[0].find("|-C|-|"), std::string::npos) << runs[0];
    for (const auto& line : log.lines())
        EXPECT_FALSE(line.starts_with("warning Windows resume failed")) << "a cancel is no failed resume: " << line;
    EXPECT_FALSE(download_flags().active.load());
}

// A transfer still running at the total deadline, however long the stall limit, and a curl that
// cannot be started: each ends the call with its own words, and the partial file stays.
TEST(WindowsPackageDownload, TheTotalDeadlineAndAMissingCurlEndTheCall) {
    test::ScopedEnv env;
    for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "NO_PROXY"}) env.unset(name);
    test::TempDir dir;
    const fs::path dest = dir.path() / "Codex.msix";
    const std::string grow_then_hang =
        "while [ \"$1\" != -o ]; do shift; done; printf 'q' >> \"$2\"; while :; do sleep 1; done";
    const CurlDownloadProgram slow{fake_download_curl(dir.path(), grow_then_hang), 600s, 300ms};
    test::TargetLogCapture log("codex_win_engine::download");
    const auto late =
        download_windows_package("https://mirror.example.com/Codex.msix", dest, 2147483648ULL, {}, {}, slow);
    ASSERT_FALSE(late);
    // What the file held when the deadline came (none yet on a slow start): the child is gone,
    // so it cannot have grown since.
    std::error_code ec;
    const auto held = fs::file_size(partial_download_path(dest), ec);
    const std::string downloaded = std::to_string(ec ? 0 : held);
    EXPECT_EQ(fmt_win_engine_error(late.error()),
              "io error: curl download exceeded total deadline source=mirror.example.com downloaded=" + downloaded);
    EXPECT_TRUE(
        log.has("warning Windows download exceeded total deadline source=mirror.example.com downloaded=" + downloaded));
    EXPECT_FALSE(fs::exists(dest));

    fs::remove(partial_download_path(dest));
    const CurlDownloadProgram missing{dir.path() / "no-such-curl", 60s, 600s};
    const auto unstarted =
        download_windows_package("https://mirror.example.com/Codex.msix", dest, 2147483648ULL, {}, {}, missing);
    ASSERT_FALSE(unstarted);
    EXPECT_TRUE(fmt_win_engine_error(unstarted.error()).starts_with("io error: curl: spawn failed: "))
        << fmt_win_engine_error(unstarted.error());
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(download_flags().active.load());
}

TEST(WindowsPackageDownload, ASecondDownloadIsRefusedWhileOneRuns) {
    download_flags().active.store(true);
    download_flags().stop_transfer.store(true);
    test::TempDir dir;
    const auto result = download_windows_package("https://mirror.example.com/x", dir.path() / "x.msix", 1, {}, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_win_engine_error(result.error()), "io error: another Windows package download is already active");
    EXPECT_TRUE(download_flags().stop_transfer.load()); // the running download's flags stay
    download_flags().stop_transfer.store(false);
    download_flags().active.store(false);
    EXPECT_EQ(partial_download_path("/s/Codex.msix"), fs::path("/s/Codex.msix.part"));
    EXPECT_EQ(partial_download_path("/s/"), fs::path("/s/download.part"));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
