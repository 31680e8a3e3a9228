#pragma once
// Antigravity's Google tests: the host standing in for macOS on a test home, the vendor
// stub's Google routes in this process (steered with the stub program's own commands), the
// Google client configured, a keychain fake, and a raw loopback client that plays the browser.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/browser_login.h"
#include "clients/agy/signin/google_oauth.h"
#include "helpers/vendor_stub/vendor_stub.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "network/signin_stub_servers.h"
#include "platform/client_keychain_testing.h"
#include "platform/fake/memory_client_keychain.h"
#include "support/temp_home.h"

namespace quvix::test {

// Sends `bytes` to 127.0.0.1:`port` and reads the reply until the server closes.
inline std::string agy_raw_exchange(std::uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        ::close(fd);
        return "(refused)";
    }
    for (std::size_t sent = 0; sent < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // The request ends here, as a browser's would when it gives up.
    if (bytes.empty()) ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

inline std::string agy_get(std::uint16_t port, const std::string& target) {
    return agy_raw_exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// The raw (still encoded) value of `key` in the query of `url`; empty when absent.
inline std::string agy_query_value(const std::string& url, const std::string& key) {
    for (const char* lead : {"?", "&"}) {
        const auto at = url.find(lead + key + "=");
        if (at == std::string::npos) continue;
        const auto from = at + key.size() + 2;
        return url.substr(from, url.find('&', from) - from);
    }
    return {};
}

// The port of the redirect in an authorize address.
inline std::uint16_t agy_callback_port(const std::string& url) {
    const auto at = url.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A") + 38;
    return static_cast<std::uint16_t>(std::stoi(url.substr(at, url.find('%', at) - at)));
}

class AgyGoogleFixture : public ::testing::Test {
  protected:
    AgyGoogleFixture() : m_stub(m_home.path().string()) {
        m_home.env().set("SSL_CERT_FILE", m_stub.cert_path());
        m_home.env().set("QUVIX_TEST_AGY_HOST", "macos");
        // Google is reached through the process-wide client: one an earlier test built trusts
        // another certificate, so it is built anew with this stub's.
        network::reset_global_http_client_for_testing();
        testing::vendor_stub::add_google_routes(m_stub, m_control);
        m_endpoints.emplace(clients::agy::signin::agy_google_endpoints_at(m_stub.origin()));
        m_state = *clients::agy::signin::create_agy_account_state(m_home.data_dir());
    }

    ~AgyGoogleFixture() override { network::reset_global_http_client_for_testing(); }

    testing::SigninStub& stub() { return m_stub; }
    void control(const std::string& command) { ASSERT_EQ(m_control.apply(command), "ok") << command; }
    clients::agy::signin::AgyAccountState& state() { return *m_state; }
    clients::agy::signin::AgyAccountManager& manager() { return *m_state->manager; }
    platform::MemoryClientKeychain& keychain() { return m_keychain; }
    TempHome& home() { return m_home; }

    // Polls until the sign-in is no longer pending (20 s at most).
    Result<std::optional<clients::agy::signin::AgyAccountSummary>> poll_until_done(const std::string& login_state) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto polled = clients::agy::signin::poll_agy_login(state(), login_state);
            if (!polled || *polled || std::chrono::steady_clock::now() > deadline) return polled;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static std::uint16_t callback_port(const std::string& url) { return agy_callback_port(url); }

  private:
    TempHome m_home;
    testing::SigninStub m_stub;
    testing::vendor_stub::StubControl m_control;
    std::optional<clients::agy::signin::ScopedAgyGoogleEndpoints> m_endpoints;
    clients::agy::signin::ScopedAgyGoogleSettings m_client{
        clients::agy::signin::AgyGoogleSettings{"agy-client.apps.example.test", "agy-client-secret"}};
    platform::MemoryClientKeychain m_keychain;
    platform::testing::ScopedClientKeychainOverride m_keychain_guard{m_keychain};
    std::shared_ptr<clients::agy::signin::AgyAccountState> m_state;
};

} // namespace quvix::test
