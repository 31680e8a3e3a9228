#pragma once
// A loopback relay in front of a real sync server that can make one request go wrong the way
// a network or a server does: it passes every HTTP/1.1 request and answer through unchanged
// until the request it was armed for, and then
// - cuts it: sends its head and half its body (nothing of a request without one), then drops
//   both connections;
// - refuses it: answers 500 itself, and the server never sees the request;
// - loses its answer: passes the whole request on, lets the server answer it, and drops the
//   connection before that answer reaches the client;
// - drops its answer: the same, but the link stays up, so a request the client sends again (on
//   a new connection, as a client does whose kept-alive connection died under it) reaches the
//   server as any other;
// - cuts its answer: passes the answer's head and part of its body on, then drops the
//   connection, as a link that breaks while a reply comes in (the link stays up after).
// A cut and a lost answer leave the server unreachable (every request after is dropped) until
// `bring_up`, as a server or link that stops for a while. It records the path of every PUT
// with a body it saw, and the head of every request it passed on.

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/loopback_servers.h"

namespace quvix::test {

class CuttingRelay : public quvix::testing::LoopbackListener {
  public:
    enum class Fault { Cut, Refuse, LoseAnswer, DropAnswer, CutAnswer };
    // Which requests a fault is for: given the request's head (request line and headers).
    using Match = std::function<bool(const std::string& head)>;

    explicit CuttingRelay(int upstream_port) : m_upstream(upstream_port) { start(); }
    ~CuttingRelay() override { stop(); }

    // The `n`-th PUT with a body from now (0: the next one) is cut; once.
    void cut_at_put(int n) { arm(is_put_with_body, Fault::Cut, n); }
    // The `skip`-th matching request from now goes wrong, and the `times - 1` matching ones
    // after it too (times < 0: every one until `disarm`).
    void arm(Match match, Fault fault, int skip = 0, int times = 1) {
        std::lock_guard lock(m_mutex);
        m_armed = Armed{std::move(match), fault, skip, times};
    }
    // Runs `action` once, on the relay's thread, when the first request `match` takes arrives
    // and before it goes on: what another client does between two requests of this one.
    void before(Match match, std::function<void()> action) {
        std::lock_guard lock(m_mutex);
        m_before = Before{std::move(match), std::move(action)};
    }
    void disarm() {
        std::lock_guard lock(m_mutex);
        m_armed.reset();
    }
    void bring_up() {
        std::lock_guard lock(m_mutex);
        m_down = false;
    }
    // How many requests went wrong since the relay started.
    int faults() const {
        std::lock_guard lock(m_mutex);
        return m_faults;
    }
    std::vector<std::string> puts() const {
        std::lock_guard lock(m_mutex);
        return m_puts;
    }
    void clear_puts() {
        std::lock_guard lock(m_mutex);
        m_puts.clear();
    }
    // How many requests that reached the server `match` takes.
    int passed(const Match& match) const {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(std::ranges::count_if(m_passed, match));
    }
    // How many connections the client opened to the relay since it started.
    int connections() const {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }

    static bool is_put_with_body(const std::string& head) {
        return head.starts_with("PUT ") && content_length(head) > 0;
    }
    // The header's value is matched without regard to case of its name.
    static bool has_header(const std::string& head, std::string_view name) {
        return lower(head).find("\r\n" + lower(std::string(name)) + ":") != std::string::npos;
    }
    static std::string target_of(const std::string& head) {
        const auto sp = head.find(' ');
        const auto end = head.find(' ', sp + 1);
        if (sp == std::string::npos || end == std::string::npos) return {};
        return head.substr(sp + 1, end - sp - 1);
    }

  protected:
    void handle(int client) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_connections;
        }
        const int upstream = connect_loopback(m_upstream);
        if (upstream < 0) return;
        // Set just before a request whose answer is to be lost goes on: the answer that comes
        // next is read up to its head's end and never passed on.
        std::atomic<bool> swallow{false};
        // Set instead when the answer is to be cut: its head and half of the body that came
        // with it are passed on.
        std::atomic<bool> cut_answer{false};
        std::thread answers([&] {
            char buf[16384];
            std::string held;
            for (;;) {
                const auto n = ::recv(upstream, buf, sizeof buf, 0);
                if (n <= 0) break;
                if (cut_answer.load()) {
                    held.append(buf, static_cast<std::size_t>(n));
                    const std::size_t end = held.find("\r\n\r\n");
                    if (end == std::string::npos) continue;
                    send_all(client, held.data(), end + 4 + (held.size() - end - 4) / 2);
                    break;
                }
                if (swallow.load()) {
                    held.append(buf, static_cast<std::size_t>(n));
                    if (held.find("\r\n\r\n") == std::string::npos) continue;
                    break;
                }
                if (!send_all(client, buf, static_cast<std::size_t>(n))) break;
            }
            ::shutdown(client, SHUT_RDWR);
        });
        if (forward_requests(client, upstream, swallow, cut_answer)) {
            // The server has the whole request: its answer ends the thread, and only then do
            // both ends go.
            answers.join();
            ::shutdown(upstream, SHUT_RDWR);
        } else {
            ::shutdown(upstream, SHUT_RDWR);
            ::shutdown(client, SHUT_RDWR);
            answers.join();
        }
        ::close(upstream);
    }

  private:
    struct Before {
        Match match;
        std::function<void()> action;
    };
    struct Armed {
        Match match;
        Fault fault;
        int skip;
        int times;
    };

    // Reads requests one by one (head, then Content-Length bytes) and passes them on. True
    // when it stopped after a request whose answer is to be lost.
    bool forward_requests(int client, int upstream, std::atomic<bool>& swallow, std::atomic<bool>& cut_answer) {
        std::string pending;
        char buf[16384];
        auto fill = [&]() {
            const auto n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) return false;
            pending.append(buf, static_cast<std::size_t>(n));
            return true;
        };
        auto pass_body = [&](std::size_t length) {
            while (length > 0) {
                if (pending.empty() && !fill()) return false;
                const std::size_t n = std::min(length, pending.size());
                if (!send_all(upstream, pending.data(), n)) return false;
                pending.erase(0, n);
                length -= n;
            }
            return true;
        };
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos)
                if (!fill()) return false;
            const std::string head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            const std::size_t length = content_length(head);
            if (is_down()) return false;
            if (auto action = take_before(head)) (*action)();
            const auto fault = take_fault(head);
            if (!fault) {
                note_passed(head);
                if (!send_all(upstream, head.data(), head.size()) || !pass_body(length)) return false;
                continue;
            }
            switch (*fault) {
            case Fault::Cut: {
                // Half the body reaches the server, then both ends go; a request without a
                // body never reaches it.
                if (length == 0) return false;
                std::string sent = head;
                while (pending.size() < length / 2)
                    if (!fill()) break;
                sent += pending.substr(0, std::min(pending.size(), length / 2));
                send_all(upstream, sent.data(), sent.size());
                return false;
            }
            case Fault::Refuse: {
                while (pending.size() < length)
                    if (!fill()) return false;
                static constexpr std::string_view kRefusal =
                    "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                send_all(client, kRefusal.data(), kRefusal.size());
                return false;
            }
            case Fault::CutAnswer:
                note_passed(head);
                cut_answer.store(true);
                if (!send_all(upstream, head.data(), head.size()) || !pass_body(length)) return false;
                return true;
            case Fault::LoseAnswer:
            case Fault::DropAnswer:
                note_passed(head);
                swallow.store(true);
                if (!send_all(upstream, head.data(), head.size()) || !pass_body(length)) return false;
                return true;
            }
        }
    }

    std::optional<std::function<void()>> take_before(const std::string& head) {
        std::lock_guard lock(m_mutex);
        if (!m_before || !m_before->match(head)) return std::nullopt;
        auto action = std::move(m_before->action);
        m_before.reset();
        return action;
    }

    bool is_down() {
        std::lock_guard lock(m_mutex);
        return m_down;
    }

    std::optional<Fault> take_fault(const std::string& head) {
        std::lock_guard lock(m_mutex);
        if (is_put_with_body(head)) m_puts.push_back(target_of(head));
        if (!m_armed || !m_armed->match(head)) return std::nullopt;
        if (m_armed->skip > 0) {
            --m_armed->skip;
            return std::nullopt;
        }
        const Fault fault = m_armed->fault;
        if (m_armed->times > 0 && --m_armed->times == 0) m_armed.reset();
        ++m_faults;
        if (fault != Fault::Refuse && fault != Fault::DropAnswer && fault != Fault::CutAnswer) m_down = true;
        return fault;
    }

    void note_passed(const std::string& head) {
        std::lock_guard lock(m_mutex);
        m_passed.push_back(head);
    }

    static std::string lower(std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
    static std::size_t content_length(const std::string& head) {
        const std::string low = lower(head);
        const auto at = low.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return std::stoull(low.substr(at + 17));
    }

    int m_upstream;
    mutable std::mutex m_mutex;
    std::optional<Armed> m_armed;
    std::optional<Before> m_before;
    int m_faults = 0;
    bool m_down = false;
    std::vector<std::string> m_puts;
    std::vector<std::string> m_passed;
    int m_connections = 0;
};

} // namespace quvix::test
