#pragma once
// A loopback relay in front of a real sync server that can cut an upload off half-way: it
// passes every HTTP/1.1 request and answer through unchanged until the PUT it was armed for,
// sends that request's head and half its body, then drops both connections and every request
// after, as a server that stops mid-upload would, until `bring_up`. It records the path of
// every PUT with a body it saw.

#include <sys/socket.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/loopback_servers.h"

namespace quvix::test {

class CuttingRelay : public quvix::testing::LoopbackListener {
  public:
    explicit CuttingRelay(int upstream_port) : m_upstream(upstream_port) { start(); }
    ~CuttingRelay() override { stop(); }

    // The `n`-th PUT from now (0: the next one) is cut; once.
    void cut_at_put(int n) {
        std::lock_guard lock(m_cut_mutex);
        m_cut_in = n;
    }
    void bring_up() {
        std::lock_guard lock(m_cut_mutex);
        m_down = false;
    }
    std::vector<std::string> puts() const {
        std::lock_guard lock(m_cut_mutex);
        return m_puts;
    }
    void clear_puts() {
        std::lock_guard lock(m_cut_mutex);
        m_puts.clear();
    }

  protected:
    void handle(int client) override {
        const int upstream = connect_loopback(m_upstream);
        if (upstream < 0) return;
        std::thread answers([&] {
            char buf[16384];
            for (;;) {
                const auto n = ::recv(upstream, buf, sizeof buf, 0);
                if (n <= 0 || !send_all(client, buf, static_cast<std::size_t>(n))) break;
            }
            ::shutdown(client, SHUT_RDWR);
        });
        forward_requests(client, upstream);
        ::shutdown(upstream, SHUT_RDWR);
        ::shutdown(client, SHUT_RDWR);
        answers.join();
        ::close(upstream);
    }

  private:
    // Reads requests one by one (head, then Content-Length bytes) and passes them on.
    void forward_requests(int client, int upstream) {
        std::string pending;
        char buf[16384];
        auto fill = [&]() {
            const auto n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
            return true;
        };
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos)
                if (!fill()) return;
            const std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            const std::size_t length = content_length(head);
            if (is_down()) return;
            // A PUT without a body (S3's server-side copy) has nothing to cut half-way.
            const bool cut = is_put(head) && length > 0 && take_cut(head);
            if (!cut) {
                if (!send_all(upstream, head.data(), head.size())) return;
                std::size_t left = length;
                while (left > 0) {
                    if (pending.empty() && !fill()) return;
                    const std::size_t n = std::min(left, pending.size());
                    if (!send_all(upstream, pending.data(), n)) return;
                    pending.erase(0, n);
                    left -= n;
                }
                continue;
            }
            // Half the body reaches the server, then both ends go.
            std::string sent = head;
            while (pending.size() < length / 2)
                if (!fill()) break;
            sent += pending.substr(0, std::min(pending.size(), length / 2));
            send_all(upstream, sent.data(), sent.size());
            return;
        }
    }

    static bool is_put(const std::string& head) { return head.starts_with("PUT "); }
    bool is_down() {
        std::lock_guard lock(m_cut_mutex);
        return m_down;
    }

    bool take_cut(const std::string& head) {
        std::lock_guard lock(m_cut_mutex);
        const auto sp = head.find(' ', 4);
        m_puts.push_back(head.substr(4, sp == std::string::npos ? std::string::npos : sp - 4));
        if (!m_cut_in) return false;
        if (*m_cut_in > 0) {
            --*m_cut_in;
            return false;
        }
        m_cut_in.reset();
        m_down = true;
        return true;
    }

    static std::size_t content_length(const std::string& head) {
        std::string lower;
        for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::stoull(lower.substr(at + 17));
    }

    int m_upstream;
    mutable std::mutex m_cut_mutex;
    std::optional<int> m_cut_in;
    bool m_down = false;
    std::vector<std::string> m_puts;
};

} // namespace quvix::test
