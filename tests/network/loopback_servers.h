#pragma once
// Servers the network tests talk to, all bound to 127.0.0.1: an HTTP stub (cpp-httplib),
// a forward HTTP proxy that also tunnels CONNECT, and a SOCKS5 proxy. Both proxies send
// every connection to 127.0.0.1 whatever name the client asked for, and record that
// name, so a test can send a request for a public-looking name and see it go through the
// proxy without anything leaving the machine.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace quvix::testing {

// A certificate made for the test: self-signed, valid for localhost, 127.0.0.1 and the
// names the tests use, written as PEM files in a temporary folder.
struct TestCertificate {
    std::string cert_path;
    std::string key_path;
    static TestCertificate create(const std::string& dir);
};

class StubServer {
  public:
    // `setup` registers the handlers; the server listens on a free port until destroyed.
    // With a certificate it speaks HTTPS.
    explicit StubServer(const std::function<void(httplib::Server&)>& setup, const TestCertificate* tls = nullptr);
    ~StubServer();
    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const;
    httplib::Server& server() { return *m_server; }

  private:
    std::unique_ptr<httplib::Server> m_server;
    bool m_tls = false;
    int m_port = 0;
    std::thread m_thread;
};

// A TCP listener on 127.0.0.1 that hands each accepted connection to a handler thread.
class LoopbackListener {
  public:
    LoopbackListener();
    virtual ~LoopbackListener();
    int port() const { return m_port; }
    // Every target the clients asked for ("host:port"), in order.
    std::vector<std::string> targets() const;
    int connections() const { return m_connections.load(); }

  protected:
    void start();
    void stop();
    virtual void handle(int fd) = 0;
    void record_target(std::string target);
    // Connects to 127.0.0.1:port; -1 on failure.
    static int connect_loopback(int port);
    // Copies bytes both ways until either side closes.
    static void relay(int a, int b);
    static bool send_all(int fd, const void* data, std::size_t n);
    static bool recv_exact(int fd, void* data, std::size_t n);

  private:
    int m_listen_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_accept_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::vector<std::thread> m_workers;
    std::set<int> m_active;
};

class HttpProxy : public LoopbackListener {
  public:
    // With credentials set, a request without the matching Proxy-Authorization gets 407.
    explicit HttpProxy(std::string basic_credentials = {});
    ~HttpProxy() override;

  protected:
    void handle(int fd) override;

  private:
    std::string m_basic;
};

class Socks5Proxy : public LoopbackListener {
  public:
    Socks5Proxy();
    ~Socks5Proxy() override;

  protected:
    void handle(int fd) override;
};

// A port that nothing listens on (bound, then closed).
int unused_loopback_port();

} // namespace quvix::testing
