#pragma once
// The Quvix account tests' setting: the fake console on loopback with its CA trusted, the
// console base of the endpoint table pointed at it, an in-memory credential store, a home
// of its own, and a console clock that only the test moves (pauses are recorded, not slept).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "services/quvix_console/console_client.h"
#include "services/quvix_console/console_client_testing.h"
#include "services/quvix_console/fake_quvix_console.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/groups_testing.h"
#include "services/quvix_console/session_store.h"
#include "support/temp_home.h"

namespace quvix::test {

class QuvixFixture : public ::testing::Test {
  protected:
    QuvixFixture()
        : m_console(m_scratch.path().string()), m_env(cert_env(m_console.cert_path())),
          m_endpoints(endpoints_for(m_console.origin())), m_credentials(m_store), m_hooks(hooks()) {
        services::quvix_console::testing::forget_quvix_groups_cache();
    }

    testing::FakeQuvixConsole& console() { return m_console; }
    platform::MemoryCredentialStore& store() { return m_store; }
    const TempHome& home() const { return m_home; }

    void advance(std::chrono::milliseconds by) { m_clock_ms += by.count(); }
    std::vector<std::chrono::milliseconds> pauses() const {
        std::lock_guard lock(m_pause_mutex);
        return m_pauses;
    }

    // A password session of the fake's account, stored as a login would store it.
    services::quvix_console::StoredQuvixSession sign_in(const std::string& email = "ada@example.com") {
        services::quvix_console::StoredQuvixSession s;
        s.email = email;
        s.access_token = m_console.issue_token(email);
        s.refresh_cookie = m_console.refresh_cookie_of(email);
        s.session_id = "sid-1";
        EXPECT_TRUE(services::quvix_console::save_stored_quvix_session(s));
        return s;
    }
    services::quvix_console::StoredQuvixSession session_of() {
        auto s = stored();
        EXPECT_TRUE(s);
        return s.value_or(services::quvix_console::StoredQuvixSession{});
    }
    std::optional<services::quvix_console::StoredQuvixSession> stored() {
        auto s = services::quvix_console::read_stored_quvix_session();
        EXPECT_TRUE(s);
        return s ? *s : std::nullopt;
    }

  private:
    static std::unique_ptr<ScopedEnv> cert_env(const std::string& cert) {
        auto env = std::make_unique<ScopedEnv>();
        env->set("SSL_CERT_FILE", cert);
        return env;
    }
    static network::VendorEndpoints endpoints_for(const std::string& origin) {
        auto e = network::vendor_endpoints();
        e.quvix_console_base = origin;
        return e;
    }
    services::quvix_console::QuvixConsoleHooks hooks() {
        services::quvix_console::QuvixConsoleHooks h;
        h.http = [this] { return m_console.client(); };
        h.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_clock_ms.load())); };
        h.sleep = [this](std::chrono::milliseconds d) {
            std::lock_guard lock(m_pause_mutex);
            m_pauses.push_back(d);
        };
        h.attempt_timeout = std::chrono::seconds(5);
        return h;
    }

    TempHome m_home;
    TempDir m_scratch{"quvix-console"};
    testing::FakeQuvixConsole m_console;
    std::unique_ptr<ScopedEnv> m_env;
    network::ScopedVendorEndpoints m_endpoints;
    platform::MemoryCredentialStore m_store;
    platform::testing::ScopedCredentialStoreOverride m_credentials;
    std::atomic<std::int64_t> m_clock_ms{1'000'000'000};
    mutable std::mutex m_pause_mutex;
    std::vector<std::chrono::milliseconds> m_pauses;

  protected:
    services::quvix_console::testing::ScopedQuvixConsoleHooks m_hooks;
};

} // namespace quvix::test
