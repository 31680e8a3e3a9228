#include "clients/agy/signin/browser_login.h"

#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <fmt/format.h>

#include "clients/agy/signin/client_login.h"
#include "network/form_query.h"
#include "platform/net.h"

namespace quvix::clients::agy::signin {

namespace {

using asio::ip::tcp;

constexpr std::string_view kAgyCallbackPath = "/oauth-callback";
constexpr std::size_t kAgyRequestLimit = 16384;
constexpr std::size_t kAgyReadChunk = 1024;
constexpr auto kAgyReadTimeout = std::chrono::seconds(10);
constexpr auto kAgyLoginLimit = std::chrono::milliseconds(600'000);

std::atomic<std::int64_t> g_agy_login_limit_ms{0};

std::string agy_page(std::string_view inner) {
    return fmt::format("<!doctype html><meta charset=utf-8><title>Tandro</title><body "
                       "style=\"font-family:system-ui;padding:48px\">{}</body>",
                       inner);
}

std::string agy_first_64(std::string_view text) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < 64; ++chars) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

// What one callback request is answered with, and whether it ends the wait.
struct AgyCallbackAnswer {
    std::string status;
    std::string body;
    std::optional<std::expected<std::string, AgyAccountError>> outcome;
};

AgyCallbackAnswer agy_answer_callback(std::string_view request, std::string_view expected_state) {
    auto query = parse_agy_callback_target(request);
    if (!query) return {"404 Not Found", "", std::nullopt};
    std::map<std::string, std::string> table;
    for (auto& [key, value] : network::form_query_pairs(*query)) table[key] = std::move(value);
    auto state = table.find("state");
    if (state == table.end() || !network::same_secret(state->second, expected_state))
        return {"400 Bad Request", agy_link_expired_page(), std::nullopt};
    if (auto error = table.find("error"); error != table.end())
        return {"200 OK", agy_not_completed_page(),
                std::unexpected(AgyAccountError{AgyAccountError::Kind::Cancelled, agy_first_64(error->second)})};
    if (auto code = table.find("code"); code != table.end() && !code->second.empty())
        return {"200 OK", agy_signed_in_page(), code->second};
    return {"400 Bad Request", agy_not_completed_page(),
            std::unexpected(AgyAccountError{AgyAccountError::Kind::Cancelled, "missing code"})};
}

std::chrono::milliseconds agy_login_limit() {
    const auto ms = g_agy_login_limit_ms.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : kAgyLoginLimit;
}

} // namespace

// One sign-in: the listener and its server on a thread of their own, then the code exchange
// on the same thread; the outcome waits in a one-shot slot for the poll.
class AgyLoginTask : public std::enable_shared_from_this<AgyLoginTask> {
  public:
    using Outcome = std::variant<TokenResponse, AgyAccountError>;
    enum class Peek : std::uint8_t { Pending, Closed, Ready };

    AgyLoginTask() : m_acceptor(m_io), m_limit(m_io) {}
    ~AgyLoginTask() {
        if (m_worker.joinable()) m_worker.detach();
    }

    std::expected<std::uint16_t, AgyAccountError> bind() {
        asio::error_code ec;
        const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
        m_acceptor.open(at.protocol(), ec);
        if (!ec) platform::apply_local_listener_options(static_cast<std::intptr_t>(m_acceptor.native_handle()));
        if (!ec) m_acceptor.bind(at, ec);
        if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) return std::unexpected(AgyAccountError{AgyAccountError::Kind::CallbackServer, ec.message()});
        m_port = m_acceptor.local_endpoint(ec).port();
        if (ec) return std::unexpected(AgyAccountError{AgyAccountError::Kind::CallbackServer, ec.message()});
        return m_port;
    }
    std::uint16_t port() const { return m_port; }

    void run(std::string state, std::string verifier, std::string redirect_uri,
             std::pair<std::string, std::string> client) {
        m_state = std::move(state);
        m_verifier = std::move(verifier);
        m_redirect_uri = std::move(redirect_uri);
        m_client = std::move(client);
        asio::co_spawn(m_io, serve(), asio::detached);
        m_limit.expires_after(agy_login_limit());
        m_limit.async_wait([this](const asio::error_code& ec) {
            if (ec) return;
            m_timed_out = true;
            m_io.stop();
        });
        // The thread keeps the task alive until its outcome is delivered.
        m_worker = std::thread([self = shared_from_this()] { self->work(); });
    }

    // Ends the sign-in: the listener is closed when this returns; nothing is delivered.
    void abort() {
        m_aborted = true;
        m_http_abort->store(true);
        m_io.stop();
        if (std::this_thread::get_id() == m_worker.get_id()) return;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_listener_closed || !m_worker.joinable(); });
    }

    std::pair<Peek, std::optional<Outcome>> take() {
        std::lock_guard lock(m_mutex);
        if (m_outcome) return {Peek::Ready, std::exchange(m_outcome, std::nullopt)};
        return {m_sender_done ? Peek::Closed : Peek::Pending, std::nullopt};
    }

  private:
    void work() {
        m_io.run();
        asio::error_code ignored;
        m_acceptor.close(ignored);
        {
            std::lock_guard lock(m_mutex);
            m_listener_closed = true;
        }
        m_changed.notify_all();
        std::optional<Outcome> outcome;
        if (m_aborted) {
        } else if (m_callback) {
            if (!*m_callback) {
                outcome = m_callback->error();
            } else {
                auto reply = post_google_token_form({{"grant_type", "authorization_code"},
                                                     {"code", **m_callback},
                                                     {"redirect_uri", m_redirect_uri},
                                                     {"client_id", m_client.first},
                                                     {"client_secret", m_client.second},
                                                     {"code_verifier", m_verifier}},
                                                    m_http_abort);
                if (reply)
                    outcome = std::move(*reply);
                else
                    outcome = reply.error();
            }
        } else if (m_timed_out) {
            outcome = AgyAccountError{AgyAccountError::Kind::Cancelled, "timeout"};
        } else if (m_server_error) {
            outcome = *m_server_error;
        }
        std::lock_guard lock(m_mutex);
        if (!m_aborted && outcome) m_outcome = std::move(outcome);
        m_sender_done = true;
    }

    asio::awaitable<void> serve() {
        for (;;) {
            asio::error_code ec;
            auto socket = co_await m_acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                if (ec != asio::error::operation_aborted)
                    m_server_error = AgyAccountError{AgyAccountError::Kind::CallbackServer, ec.message()};
                m_io.stop();
                co_return;
            }
            auto connection = std::make_shared<AgyConnection>(std::move(socket), asio::steady_timer(m_io));
            auto request = co_await read_request(connection);
            if (!request) continue; // dropped without a reply
            auto answer = agy_answer_callback(*request, m_state);
            co_await write_reply(connection, answer.status, answer.body);
            if (answer.outcome) {
                m_callback = std::move(answer.outcome);
                m_io.stop();
                co_return;
            }
        }
    }

    // One accepted connection and the deadline of its current read or write. The deadline's
    // handler holds the connection and acts only for the step it was armed for: a deadline
    // that fires just as its read completes finds a newer step and does nothing.
    struct AgyConnection {
        AgyConnection(tcp::socket s, asio::steady_timer t) : socket(std::move(s)), timer(std::move(t)) {}
        tcp::socket socket;
        asio::steady_timer timer;
        unsigned step = 0;
        bool expired = false;
    };
    static void arm(const std::shared_ptr<AgyConnection>& c) {
        const unsigned step = ++c->step;
        c->expired = false;
        c->timer.expires_after(kAgyReadTimeout);
        c->timer.async_wait([c, step](const asio::error_code& ec) {
            if (ec || step != c->step) return;
            c->expired = true;
            asio::error_code ignored;
            c->socket.cancel(ignored);
        });
    }
    static void disarm(const std::shared_ptr<AgyConnection>& c) {
        ++c->step;
        c->timer.cancel();
    }

    asio::awaitable<std::optional<std::string>> read_request(std::shared_ptr<AgyConnection> c) {
        std::string buffer;
        char chunk[kAgyReadChunk];
        for (;;) {
            arm(c);
            asio::error_code ec;
            const std::size_t n =
                co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            const bool expired = c->expired;
            disarm(c);
            if (expired) co_return std::nullopt;
            if (ec == asio::error::eof) break;
            if (ec) co_return std::nullopt;
            if (n == 0) break;
            buffer.append(chunk, n);
            if (buffer.find("\r\n\r\n") != std::string::npos || buffer.size() > kAgyRequestLimit) break;
        }
        co_return buffer;
    }

    asio::awaitable<void> write_reply(std::shared_ptr<AgyConnection> c, std::string_view status,
                                      std::string_view body) {
        std::string reply = fmt::format("HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                                        "{}\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n{}",
                                        status, body.size(), body);
        // A reply that cannot be written is ignored: the server goes on as if it had been.
        arm(c);
        asio::error_code ec;
        co_await asio::async_write(c->socket, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
        disarm(c);
        asio::error_code ignored;
        c->socket.shutdown(tcp::socket::shutdown_send, ignored);
        c->socket.close(ignored);
    }

    asio::io_context m_io{1};
    tcp::acceptor m_acceptor;
    asio::steady_timer m_limit;
    std::thread m_worker;
    std::uint16_t m_port = 0;
    std::string m_state;
    std::string m_verifier;
    std::string m_redirect_uri;
    std::pair<std::string, std::string> m_client;
    std::shared_ptr<std::atomic<bool>> m_http_abort = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_aborted{false};
    // Written on the server thread only, read there after the loop ends.
    bool m_timed_out = false;
    std::optional<std::expected<std::string, AgyAccountError>> m_callback;
    std::optional<AgyAccountError> m_server_error;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_listener_closed = false;
    bool m_sender_done = false;
    std::optional<Outcome> m_outcome;
};

std::optional<std::string> parse_agy_callback_target(std::string_view request) {
    const auto end = request.find('\n');
    std::string_view line = request.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::vector<std::string_view> words;
    for (std::size_t pos = 0; pos <= line.size();) {
        const auto blank = line.find(' ', pos);
        const auto word = line.substr(pos, blank == std::string_view::npos ? std::string_view::npos : blank - pos);
        if (!word.empty()) words.push_back(word);
        if (blank == std::string_view::npos) break;
        pos = blank + 1;
    }
    if (words.size() < 2 || words[0] != "GET") return std::nullopt;
    const std::string_view target = words[1];
    const auto question = target.find('?');
    if (target.substr(0, question) != kAgyCallbackPath) return std::nullopt;
    return std::string(question == std::string_view::npos ? std::string_view() : target.substr(question + 1));
}

std::string agy_signed_in_page() {
    return agy_page("<h2>登录成功 · Signed in</h2><p>可以关闭这个页面，回到 Tandro。<br>You can close this page and "
                    "return to Tandro.</p>");
}
std::string agy_not_completed_page() {
    return agy_page("<h2>登录没有完成 · Sign-in not completed</h2><p>回到 Tandro 重新添加账号。<br>Return to Tandro "
                    "and add the account again.</p>");
}
std::string agy_link_expired_page() { return agy_page("<h2>这个登录链接已过期 · This sign-in link has expired</h2>"); }

AgyPendingLogins::~AgyPendingLogins() {
    for (auto& [state, task] : m_tasks) task->abort();
}

void AgyPendingLogins::replace_all(const std::string& state, std::shared_ptr<AgyLoginTask> task) {
    std::lock_guard lock(m_mutex);
    for (auto& [old, running] : m_tasks) running->abort();
    m_tasks.clear();
    m_tasks.emplace(state, std::move(task));
}

std::shared_ptr<AgyLoginTask> AgyPendingLogins::find(const std::string& state) {
    std::lock_guard lock(m_mutex);
    auto it = m_tasks.find(state);
    return it == m_tasks.end() ? nullptr : it->second;
}

std::shared_ptr<AgyLoginTask> AgyPendingLogins::take(const std::string& state) {
    std::lock_guard lock(m_mutex);
    auto it = m_tasks.find(state);
    if (it == m_tasks.end()) return nullptr;
    auto task = std::move(it->second);
    m_tasks.erase(it);
    return task;
}

Result<AgyLoginStart> start_agy_login(AgyAccountState& state) {
    if (!agy_client_login_readable()) return agy_unsupported_platform_error();
    // No secret is built in: without the configured client nothing is opened or sent.
    auto client = agy_google_client_credentials();
    if (!client) return std::move(client).error();
    auto task = std::make_shared<AgyLoginTask>();
    auto port = task->bind();
    if (!port) return AppError::message(port.error().display());
    const auto pkce = new_agy_pkce_session();
    if (!pkce) return std::unexpected(pkce.error());
    const auto& session = *pkce;
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", *port, kAgyCallbackPath);
    AgyLoginStart start{build_agy_authorize_url(redirect_uri, session, client->first), session.state, 600};
    task->run(session.state, session.code_verifier, redirect_uri, std::move(*client));
    state.pending->replace_all(session.state, std::move(task));
    return start;
}

Result<std::optional<AgyAccountSummary>> poll_agy_login(AgyAccountState& state, const std::string& login_state) {
    auto task = state.pending->find(login_state);
    if (!task)
        return AppError::localized("agy.account.login_expired", "这次登录已结束，请重新添加账号",
                                   "This sign-in has ended. Add the account again.");
    auto [peek, outcome] = task->take();
    if (peek == AgyLoginTask::Peek::Pending) return std::optional<AgyAccountSummary>{};
    state.pending->take(login_state);
    if (peek == AgyLoginTask::Peek::Closed) return AppError::message("登录被中断");
    if (const auto* error = std::get_if<AgyAccountError>(&*outcome)) return AppError::message(error->display());
    const auto& reply = std::get<TokenResponse>(*outcome);
    auto credential = build_agy_credential(reply);
    if (!credential)
        return AppError::localized("agy.account.missing_refresh_token",
                                   "Google 没有返回长期登录凭据，请重新添加并在授权页同意全部权限",
                                   "Google did not return a long-lived credential. Add the account again and accept "
                                   "all permissions.");
    auto claims = decode_agy_id_token_claims((*credential)["id_token"].get<std::string>());
    if (!claims) return AppError::message("Google 返回的身份信息不完整");
    AgyAccountSummary summary;
    auto saved = state.manager->update_store(
        [&](StoreFile& store) { summary = upsert_agy_account(store, std::move(*credential), *claims); });
    if (!saved) return std::move(saved).error();
    return std::optional<AgyAccountSummary>(std::move(summary));
}

bool cancel_agy_login(AgyAccountState& state, const std::string& login_state) {
    auto task = state.pending->take(login_state);
    if (!task) return false;
    task->abort();
    return true;
}

void set_agy_login_limit_for_testing(std::optional<std::chrono::milliseconds> limit) {
    g_agy_login_limit_ms = limit ? limit->count() : 0;
}

} // namespace quvix::clients::agy::signin
