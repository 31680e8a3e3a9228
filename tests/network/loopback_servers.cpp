#include "network/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace quvix::testing {

TestCertificate TestCertificate::create(const std::string& dir) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quvix Test"), -1, -1,
                               0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, "critical,CA:TRUE"},
                              {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, "DNS:localhost,DNS:api.vendor.example,IP:127.0.0.1"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, key, EVP_sha256());
    TestCertificate out{dir + "/test-cert.pem", dir + "/test-key.pem"};
    BIO* cert_bio = BIO_new_file(out.cert_path.c_str(), "w");
    PEM_write_bio_X509(cert_bio, x);
    BIO_free(cert_bio);
    BIO* key_bio = BIO_new_file(out.key_path.c_str(), "w");
    PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(key_bio);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

StubServer::StubServer(const std::function<void(httplib::Server&)>& setup, const TestCertificate* tls) {
    if (tls) {
        m_server = std::make_unique<httplib::SSLServer>(tls->cert_path.c_str(), tls->key_path.c_str());
        m_tls = true;
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    setup(*m_server);
    // A client pool may keep a connection open; do not let it hold the server's shutdown long.
    m_server->set_keep_alive_timeout(1);
    m_server->new_task_queue = [] { return new httplib::ThreadPool(32); };
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string StubServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

LoopbackListener::LoopbackListener() {
    m_listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    ::listen(m_listen_fd, 64);
    socklen_t len = sizeof(addr);
    ::getsockname(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { stop(); }

void LoopbackListener::start() {
    m_accept_thread = std::thread([this] {
        while (!m_stopping) {
            pollfd p{m_listen_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept(m_listen_fd, nullptr, nullptr);
            if (fd < 0) continue;
            ++m_connections;
            std::lock_guard lock(m_mutex);
            m_active.insert(fd);
            m_workers.emplace_back([this, fd] {
                handle(fd);
                {
                    std::lock_guard inner(m_mutex);
                    m_active.erase(fd);
                }
                ::close(fd);
            });
        }
    });
}

void LoopbackListener::stop() {
    if (m_stopping.exchange(true)) return;
    if (m_accept_thread.joinable()) m_accept_thread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
        // Pooled keep-alive connections would hold their workers: cut them.
        for (int fd : m_active) ::shutdown(fd, SHUT_RDWR);
    }
    // Workers end when their peers close; shutting the listener down first stops new ones.
    for (auto& t : workers) t.join();
    if (m_listen_fd >= 0) ::close(m_listen_fd);
}

std::vector<std::string> LoopbackListener::targets() const {
    std::lock_guard lock(m_mutex);
    return m_targets;
}

void LoopbackListener::record_target(std::string target) {
    std::lock_guard lock(m_mutex);
    m_targets.push_back(std::move(target));
}

int LoopbackListener::connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void LoopbackListener::relay(int a, int b) {
    char buf[16384];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, 5000) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int from = i == 0 ? a : b, to = i == 0 ? b : a;
            ssize_t n = ::recv(from, buf, sizeof(buf), 0);
            if (n <= 0) return;
            if (!send_all(to, buf, static_cast<std::size_t>(n))) return;
        }
    }
}

bool LoopbackListener::send_all(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool LoopbackListener::recv_exact(int fd, void* data, std::size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// ---- HTTP proxy ---------------------------------------------------------------------

HttpProxy::HttpProxy(std::string basic_credentials) : m_basic(std::move(basic_credentials)) { start(); }
HttpProxy::~HttpProxy() { stop(); }

namespace {

int port_of(const std::string& host_port, int fallback) {
    auto colon = host_port.rfind(':');
    if (colon == std::string::npos || host_port.find(']', colon) != std::string::npos) return fallback;
    return std::atoi(host_port.c_str() + colon + 1);
}

std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(t[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

} // namespace

void HttpProxy::handle(int fd) {
    std::string head;
    char c;
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (::recv(fd, &c, 1, 0) != 1) return;
        head.push_back(c);
        if (head.size() > 65536) return;
    }
    std::string line = head.substr(0, head.find("\r\n"));
    std::string method = line.substr(0, line.find(' '));
    std::string target = line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
    if (!m_basic.empty() && head.find("Proxy-Authorization: Basic " + base64(m_basic) + "\r\n") == std::string::npos) {
        std::string reply =
            "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        send_all(fd, reply.data(), reply.size());
        return;
    }
    if (method == "CONNECT") {
        record_target(target);
        int up = connect_loopback(port_of(target, 443));
        if (up < 0) {
            std::string reply = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            send_all(fd, reply.data(), reply.size());
            return;
        }
        std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
        send_all(fd, reply.data(), reply.size());
        relay(fd, up);
        ::close(up);
        return;
    }
    // Absolute form: "GET http://host:port/path HTTP/1.1".
    auto scheme_end = target.find("://");
    if (scheme_end == std::string::npos) return;
    auto path_start = target.find('/', scheme_end + 3);
    std::string authority = target.substr(scheme_end + 3, path_start - scheme_end - 3);
    std::string path = path_start == std::string::npos ? "/" : target.substr(path_start);
    record_target(authority);
    int up = connect_loopback(port_of(authority, 80));
    if (up < 0) return;
    std::string rewritten = method + " " + path + line.substr(line.rfind(' ')) + head.substr(line.size());
    send_all(up, rewritten.data(), rewritten.size());
    relay(fd, up);
    ::close(up);
}

// ---- SOCKS5 proxy -----------------------------------------------------------------------

Socks5Proxy::Socks5Proxy() { start(); }
Socks5Proxy::~Socks5Proxy() { stop(); }

void Socks5Proxy::handle(int fd) {
    unsigned char greet[2];
    if (!recv_exact(fd, greet, 2) || greet[0] != 5) return;
    std::vector<unsigned char> methods(greet[1]);
    if (!recv_exact(fd, methods.data(), methods.size())) return;
    unsigned char choice[2] = {5, 0};
    if (!send_all(fd, choice, 2)) return;
    unsigned char req[4];
    if (!recv_exact(fd, req, 4) || req[1] != 1) return;
    std::string host;
    if (req[3] == 1) {
        unsigned char a[4];
        if (!recv_exact(fd, a, 4)) return;
        char buf[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, a, buf, sizeof(buf));
        host = buf;
    } else if (req[3] == 3) {
        unsigned char len;
        if (!recv_exact(fd, &len, 1)) return;
        host.resize(len);
        if (!recv_exact(fd, host.data(), len)) return;
    } else if (req[3] == 4) {
        unsigned char a[16];
        if (!recv_exact(fd, a, 16)) return;
        char buf[INET6_ADDRSTRLEN];
        ::inet_ntop(AF_INET6, a, buf, sizeof(buf));
        host = std::string("[") + buf + "]";
    } else {
        return;
    }
    unsigned char port_bytes[2];
    if (!recv_exact(fd, port_bytes, 2)) return;
    int port = port_bytes[0] << 8 | port_bytes[1];
    record_target(host + ":" + std::to_string(port));
    int up = connect_loopback(port);
    unsigned char reply[10] = {5, static_cast<unsigned char>(up < 0 ? 5 : 0), 0, 1, 127, 0, 0, 1, 0, 0};
    if (!send_all(fd, reply, sizeof(reply)) || up < 0) {
        if (up >= 0) ::close(up);
        return;
    }
    relay(fd, up);
    ::close(up);
}

int unused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

} // namespace quvix::testing
