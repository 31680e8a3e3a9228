#pragma once
// A bare TCP client for speaking malformed, slow or hostile HTTP to a local server:
// whatever bytes a test writes go out as they are, and replies are read with a deadline.

#include <asio.hpp>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quvix::test::shell {

struct RawResponse {
    int status = 0;
    std::string head; // status line and header fields
    std::string body;

    bool closes() const {
        std::string lower;
        for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.find("\r\nconnection: close\r\n") != std::string::npos;
    }
};

class RawConnection {
  public:
    // Connections that share `io` must not read at the same time.
    RawConnection(asio::io_context& io, std::uint16_t port) : m_io(io), m_socket(io) {
        m_socket.connect({asio::ip::address_v4::loopback(), port});
    }

    // False when the peer no longer takes bytes.
    bool send(std::string_view bytes) {
        asio::error_code ec;
        asio::write(m_socket, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    // One response with a Content-Length body; none on timeout or when the peer closed.
    std::optional<RawResponse> read_response(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        std::size_t end;
        while ((end = m_pending.find("\r\n\r\n")) == std::string::npos)
            if (!read_some(deadline)) return std::nullopt;
        RawResponse r;
        r.head = m_pending.substr(0, end + 2);
        m_pending.erase(0, end + 4);
        if (r.head.size() < 12) return std::nullopt;
        r.status = std::stoi(r.head.substr(9, 3));
        std::size_t length = 0;
        std::string lower;
        for (char c : r.head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::stoul(lower.substr(at + 17));
        while (m_pending.size() < length)
            if (!read_some(deadline)) return std::nullopt;
        r.body = m_pending.substr(0, length);
        m_pending.erase(0, length);
        return r;
    }

    // Reads until `needle` has arrived (true) or the peer closed or time ran out (false).
    bool read_until(std::string_view needle, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pending.find(needle) == std::string::npos)
            if (!read_some(deadline)) return false;
        return true;
    }

    // True once the peer has closed the connection within `timeout` (whatever it sent first).
    bool closed_within(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (read_some(deadline)) {
        }
        return m_peer_closed;
    }

    const std::string& received() const { return m_pending; }

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline) {
        if (m_peer_closed) return false;
        char buf[16384];
        asio::error_code result = asio::error::would_block;
        std::size_t got = 0;
        m_socket.async_read_some(asio::buffer(buf), [&](const asio::error_code& ec, std::size_t n) {
            result = ec;
            got = n;
        });
        m_io.restart();
        m_io.run_until(deadline);
        if (result == asio::error::would_block) {
            // Time ran out: withdraw the read and let its handler run before `buf` goes away.
            asio::error_code ignored;
            m_socket.cancel(ignored);
            m_io.restart();
            m_io.run();
            if (result == asio::error::operation_aborted || result == asio::error::would_block) return false;
        }
        if (result) {
            m_peer_closed = true;
            return false;
        }
        m_pending.append(buf, got);
        return true;
    }

    asio::io_context& m_io;
    asio::ip::tcp::socket m_socket;
    std::string m_pending;
    bool m_peer_closed = false;
};

} // namespace quvix::test::shell
