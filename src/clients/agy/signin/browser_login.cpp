#include "clients/agy/signin/browser_login.h"

#include <atomic>

#include <fmt/format.h>

#include "clients/agy/signin/client_login.h"
#include "clients/shared/signin/loopback_callback.h"

namespace quvix::clients::agy::signin {

namespace {

using clients::shared::signin::CallbackEnd;
using clients::shared::signin::CallbackQuery;
using clients::shared::signin::CallbackReply;
using clients::shared::signin::LoopbackCallbackOptions;
using clients::shared::signin::LoopbackCallbackServer;

constexpr std::string_view kAgyCallbackPath = "/oauth-callback";
constexpr auto kAgyLoginLimit = std::chrono::milliseconds(600'000);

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

// The callback server has checked the state: an error or a code ends the wait, and so does
// a callback that brings neither.
struct AgyCallbackAnswer {
    CallbackReply reply;
    std::expected<std::string, AgyAccountError> outcome;
};

AgyCallbackAnswer agy_answer_callback(const CallbackQuery& query) {
    if (const auto errors = query.values("error"); !errors.empty())
        return {{200, agy_not_completed_page(), {}},
                std::unexpected(AgyAccountError{AgyAccountError::Kind::Cancelled, agy_first_64(errors.back())})};
    if (const auto codes = query.values("code"); !codes.empty() && !codes.back().empty())
        return {{200, agy_signed_in_page(), {}}, codes.back()};
    return {{400, agy_not_completed_page(), {}},
            std::unexpected(AgyAccountError{AgyAccountError::Kind::Cancelled, "missing code"})};
}

std::chrono::milliseconds agy_login_limit() {
    const auto limit = detail::agy_login_limit.get();
    return limit && limit->count() > 0 ? *limit : kAgyLoginLimit;
}

} // namespace

// One sign-in: its callback server, then the code exchange on the server's thread once the
// listener is closed; the outcome waits in a one-shot slot for the poll.
class AgyLoginTask {
  public:
    using Outcome = std::variant<TokenResponse, AgyAccountError>;
    enum class Peek : std::uint8_t { Pending, Closed, Ready };

    std::expected<std::uint16_t, AgyAccountError> bind() {
        auto port = m_server.bind(0);
        if (!port) return std::unexpected(AgyAccountError{AgyAccountError::Kind::CallbackServer, port.error()});
        return *port;
    }

    void run(std::string state, std::string verifier, std::string redirect_uri,
             std::pair<std::string, std::string> client) {
        m_verifier = std::move(verifier);
        m_redirect_uri = std::move(redirect_uri);
        m_client = std::move(client);
        LoopbackCallbackOptions options;
        options.path = std::string(kAgyCallbackPath);
        options.expected_state = std::move(state);
        options.wrong_state = {400, agy_link_expired_page(), {}};
        // The callback answers with its four headers alone, and reads Google's redirect as a
        // form whose later pair wins.
        options.referrer_policy = false;
        options.last_state_counts = true;
        options.lifetime = agy_login_limit();
        options.take = [this](const CallbackQuery& query) {
            auto answer = agy_answer_callback(query);
            m_callback = std::move(answer.outcome);
            return std::move(answer.reply);
        };
        options.finished = [this](CallbackEnd end, const std::string& failure) { deliver(end, failure); };
        m_server.start(std::move(options));
    }

    // Ends the sign-in: the listener is closed when this returns; nothing is delivered.
    void abort() {
        m_aborted = true;
        m_http_abort->store(true);
        m_server.stop();
    }

    std::pair<Peek, std::optional<Outcome>> take() {
        std::lock_guard lock(m_mutex);
        if (m_outcome) return {Peek::Ready, std::exchange(m_outcome, std::nullopt)};
        return {m_sender_done ? Peek::Closed : Peek::Pending, std::nullopt};
    }

  private:
    // On the server's thread, after its listener closed.
    void deliver(CallbackEnd end, const std::string& failure) {
        std::optional<Outcome> outcome;
        if (m_aborted) {
        } else if (end == CallbackEnd::Taken && m_callback) {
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
        } else if (end == CallbackEnd::Expired) {
            outcome = AgyAccountError{AgyAccountError::Kind::Cancelled, "timeout"};
        } else if (end == CallbackEnd::Failed) {
            outcome = AgyAccountError{AgyAccountError::Kind::CallbackServer, failure};
        }
        std::lock_guard lock(m_mutex);
        if (!m_aborted && outcome) m_outcome = std::move(outcome);
        m_sender_done = true;
    }

    std::string m_verifier;
    std::string m_redirect_uri;
    std::pair<std::string, std::string> m_client;
    std::shared_ptr<std::atomic<bool>> m_http_abort = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> m_aborted{false};
    // Written and read on the server's thread only.
    std::optional<std::expected<std::string, AgyAccountError>> m_callback;

    std::mutex m_mutex;
    bool m_sender_done = false;
    std::optional<Outcome> m_outcome;
    // Last: it is stopped and joined before the rest goes.
    LoopbackCallbackServer m_server;
};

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

namespace detail {
core::OverrideCell<std::chrono::milliseconds> agy_login_limit;
} // namespace detail

} // namespace quvix::clients::agy::signin
