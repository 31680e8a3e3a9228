// A transfer under the real executable: SIGTERM while a sync download is reading from a server
// that trickles (fast enough for every limit of the download) ends the program within seconds,
// with the server still sending, instead of when the server lets go.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "core/codec/json.h"
#include "network/loopback_servers.h"
#include "shell/child_under_test.h"
#include "support/pattern.h"

namespace quvix::shell {
namespace {

using namespace std::chrono_literals;
using test::shell::ChildUnderTest;
using test::shell::ScratchDir;
using test::shell::shell_quote;

// Answers every request with the head of a 1 MiB body and then 2 KiB a quarter second (above
// the download's low-speed floor, far from its size limit for the length of the test), until
// the client goes or the server is destroyed. Records the requests it has seen.
class TricklingServer : public quvix::testing::LoopbackListener {
  public:
    TricklingServer() { start(); }
    ~TricklingServer() override {
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_cv.notify_all();
        stop();
    }
    // Waits until a request whose line contains `text` has arrived.
    bool wait_for_request(const std::string& text) {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, 60s, [&] { return m_seen.find(text) != std::string::npos; });
    }

  protected:
    void handle(int fd) override {
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
        {
            std::lock_guard lock(m_mutex);
            m_seen += head.substr(0, head.find("\r\n")) + "\n";
        }
        m_cv.notify_all();
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n";
        const std::string chunk(2048, ' ');
        bool open = send_all(fd, answer.data(), answer.size());
        std::unique_lock lock(m_mutex);
        while (open && !m_ending) {
            lock.unlock();
            open = send_all(fd, chunk.data(), chunk.size());
            lock.lock();
            // Pacing the trickle, not waiting for anything: the destructor cuts it short.
            m_cv.wait_for(lock, 250ms, [&] { return m_ending; });
        }
        ::shutdown(fd, SHUT_RDWR);
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::string m_seen;
    bool m_ending = false;
};

TEST(TransferExit, SigtermEndsTheProgramInTheMiddleOfADownload) {
    TricklingServer server;
    ScratchDir home("quvix-transfer-exit");
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), test::shell::quvixhub_exe(),
                         "--headless --port 0", (home.path() / "stderr.txt").string());
    auto ready = child.wait_for_line("QuvixHub ready: ", 20s);
    ASSERT_TRUE(ready);
    const auto m = quvix::test::Pattern(R"(:(\d+)/#token=([0-9a-f]+))").search(*ready);
    ASSERT_TRUE(m) << *ready;
    const int port = std::stoi((*m)[1]);
    const httplib::Headers auth = {{"Authorization", "Bearer " + (*m)[2]}};

    const Json settings{{"enabled", true},
                        {"autoSync", false},
                        {"baseUrl", "http://127.0.0.1:" + std::to_string(server.port()) + "/dav/"},
                        {"username", "U"},
                        {"password", "P"},
                        {"remoteRoot", "quvix-sync"},
                        {"profile", "default"}};
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20s);
    auto saved =
        client.Post("/ipc/webdav_sync_save_settings", auth, Json{{"settings", settings}}.dump(), "application/json");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;

    // The download's call never answers while the program runs: it is made on a client of its
    // own, which the program's exit lets go.
    auto download = std::async(std::launch::async, [port, auth] {
        httplib::Client caller("127.0.0.1", port);
        caller.set_read_timeout(120s);
        return static_cast<bool>(caller.Post("/ipc/webdav_sync_download", auth, "{}", "application/json"));
    });
    // The program is inside the transfer before it is told to stop.
    ASSERT_TRUE(server.wait_for_request("GET /dav/quvix-sync/v2/db-v6/default/manifest.json"));
    child.signal("TERM");
    const bool exited = child.wait_exit(20s).has_value();
    if (!exited) child.signal("KILL");
    download.wait();
    EXPECT_TRUE(exited) << "the program was still running 20 s after SIGTERM";
}

} // namespace
} // namespace quvix::shell
