#include "clients/dsh/signin/dsh_login.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "clients/dsh/dsh_account.h"
#include "clients/dsh/dsh_credentials.h"
#include "core/log/logging.h"
#include "network/form_query.h"
#include "platform/net.h"
#include "settings/store.h"

namespace quvix::clients::dsh::signin {

namespace cd = clients::dsh;

namespace {

constexpr std::string_view kDshCallbackPath = "/oauth/callback";

std::string dsh_page(std::string_view heading, std::string_view paragraph) {
    return fmt::format("<!doctype html><meta charset=utf-8><title>Tandro</title><body "
                       "style=\"font-family:system-ui;padding:48px\"><h2>{}</h2><p>{}</p></body>",
                       heading, paragraph);
}

AppError dsh_expired_error() {
    return AppError::localized("dsh.account.error_expired", "DeepSeek 登录超时，请重新登录",
                               "DeepSeek sign-in timed out; start again");
}

AppError dsh_interrupted_error() {
    return AppError::localized("dsh.account.error_flow_interrupted", "DeepSeek 登录被中断",
                               "DeepSeek sign-in was interrupted");
}

bool dsh_visible_ascii_token(const Json& token) {
    if (!token.is_string() || token.get_ref<const std::string&>().empty()) return false;
    for (char c : token.get_ref<const std::string&>())
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

void dsh_reply(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_content(std::move(body), "text/html; charset=utf-8");
}

std::string dsh_login_locale() {
    const auto language = settings::read_settings_snapshot().language;
    return language && language->starts_with("en") ? "en_US" : "zh_CN";
}

// One flow: its listener serves on its own thread, a second thread ends it at the time-out.
class DshFlowTask : public std::enable_shared_from_this<DshFlowTask> {
  public:
    DshFlowTask(std::string state, std::string verifier) : m_state(std::move(state)), m_verifier(std::move(verifier)) {
        m_server.set_socket_options([this](socket_t sock) {
            platform::apply_local_listener_options(static_cast<std::intptr_t>(sock));
            m_candidate = sock;
        });
        m_server.set_keep_alive_max_count(1);
        m_server.set_read_timeout(10, 0);
        m_server.set_write_timeout(10, 0);
        m_server.set_payload_max_length(16384);
        m_server.new_task_queue = [] { return new httplib::ThreadPool(1); };
    }
    ~DshFlowTask() {
        // The server library closes its socket only when a running server stops; a listener
        // that was bound and never served is closed here.
        if (!m_listen.joinable() && !m_served && m_bound != INVALID_SOCKET) httplib::detail::close_socket(m_bound);
        m_server.stop();
        if (m_listen.joinable()) m_listen.join();
    }

    std::optional<int> bind() {
        const int port = m_server.bind_to_any_port("127.0.0.1");
        if (port <= 0) return std::nullopt;
        m_port = port;
        m_bound = m_candidate;
        return port;
    }
    int port() const { return m_port; }
    // What the platform answered the start with; set before `run`.
    void set_flow(std::string authorize_id, std::string redirect_uri, std::chrono::milliseconds lifetime) {
        m_authorize_id = std::move(authorize_id);
        m_redirect_uri = std::move(redirect_uri);
        m_lifetime = lifetime;
    }
    const std::string& state() const { return m_state; }
    const std::string& authorize_id() const { return m_authorize_id; }
    const std::string& verifier() const { return m_verifier; }

    void run() {
        auto self = shared_from_this();
        const auto serve = [weak = std::weak_ptr<DshFlowTask>(self)](const httplib::Request& req,
                                                                     httplib::Response& res) {
            if (auto task = weak.lock()) task->serve(req, res);
        };
        const auto refuse = [](const httplib::Request&, httplib::Response& res) { dsh_reply(res, 404, ""); };
        m_server.Get(".*", serve);
        m_server.Post(".*", refuse);
        m_server.Put(".*", refuse);
        m_server.Delete(".*", refuse);
        m_server.Patch(".*", refuse);
        m_server.Options(".*", refuse);
        m_server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.status != 400 && res.status != 404) res.status = 404;
            res.set_content("", "text/html; charset=utf-8");
        });
        m_served = true;
        m_listen = std::thread([this] {
            m_server.listen_after_bind();
            m_listen_done = true;
        });
        // A stop before the server runs would be lost; the loop is entered at once.
        while (!m_server.is_running() && !m_listen_done) std::this_thread::yield();
        std::thread([self] { self->watch(); }).detach();
    }

    // Ends the flow now: the listener closes before this returns; no login is written after.
    void cancel() {
        {
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_server.stop();
        m_changed.notify_all();
    }

    // None while the flow runs; its outcome once it finished (taken once by the registry).
    std::optional<std::expected<void, std::string>> outcome() {
        std::lock_guard lock(m_mutex);
        if (!m_finished) return std::nullopt;
        return m_outcome.value_or(std::unexpected(dsh_interrupted_error().display()));
    }

  private:
    void watch() {
        std::unique_lock lock(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + m_lifetime;
        const bool ended = m_changed.wait_until(lock, deadline, [this] { return m_outcome || m_cancelled; });
        if (!ended) {
            // Too late for a callback, and for an exchange still under way: it writes nothing.
            m_taken = true;
            m_expired = true;
            m_outcome = std::unexpected(dsh_expired_error().display());
        }
        lock.unlock();
        m_server.stop();
        if (m_listen.joinable()) m_listen.join();
        lock.lock();
        m_finished = true;
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        const auto question = req.target.find('?');
        if (question == std::string::npos || req.target.substr(0, question) != kDshCallbackPath)
            return dsh_reply(res, 404, "");
        // The query is read here, pair by pair: a key given twice must be seen twice.
        std::vector<std::string> states;
        std::vector<std::string> codes;
        for (const auto& [key, value] : network::form_query_pairs(req.target.substr(question + 1))) {
            if (key == "state") states.push_back(value);
            if (key == "code") codes.push_back(value);
        }
        if (states.size() != 1 || codes.size() != 1 || !network::same_secret(states[0], m_state) || codes[0].empty())
            return dsh_reply(res, 400, "");
        {
            std::lock_guard lock(m_mutex);
            if (m_taken || m_cancelled) return dsh_reply(res, 404, "");
            m_taken = true;
        }
        std::optional<std::string> redirect;
        auto outcome = exchange(codes[0], redirect);
        {
            std::lock_guard lock(m_mutex);
            if (!m_outcome) m_outcome = outcome;
        }
        m_changed.notify_all();
        if (!outcome) return dsh_reply(res, 200, dsh_not_completed_page());
        if (!redirect) return dsh_reply(res, 200, dsh_success_page());
        dsh_reply(res, 302, "");
        res.set_header("Location", *redirect);
    }

    std::expected<void, std::string> exchange(const std::string& code, std::optional<std::string>& redirect) {
        auto device = cd::ensure_dsh_device_id();
        if (!device) return std::unexpected(device.error().display());
        Json body = Json::object();
        body["code"] = code;
        body["code_verifier"] = m_verifier;
        body["redirect_uri"] = m_redirect_uri;
        body["device_id"] = *device;
        const auto client = cd::dsh_client_info();
        body["device_model"] = client.device_model;
        body["os_version"] = client.os_version;
        auto data = cd::dsh_platform_request("auth_exchange", body);
        if (!data) return std::unexpected(cd::dsh_platform_error_text(data.error()));
        const Json* token = data->is_object() && data->contains("token") ? &(*data)["token"] : nullptr;
        if (!token || !dsh_visible_ascii_token(*token))
            return std::unexpected(AppError::localized("dsh.account.error_missing_token",
                                                       "DeepSeek 登录失败：平台没有返回令牌",
                                                       "DeepSeek sign-in failed: the platform returned no token")
                                       .display());
        if (data->contains("authorized_url") && (*data)["authorized_url"].is_string())
            if (auto checked =
                    cd::validate_dsh_platform_url((*data)["authorized_url"].get<std::string>(), "/dsh/authorized"))
                redirect = *checked + (checked->find('?') == std::string::npos ? "?" : "&") + "login_source=web";
        {
            // A flow cancelled while the platform answered keeps nothing.
            std::lock_guard lock(m_mutex);
            if (m_cancelled || m_expired) return std::unexpected(dsh_interrupted_error().display());
        }
        if (auto saved = cd::store_dsh_account_grant(token->get<std::string>(), cd::dsh_platform_origin()); !saved) {
            redirect.reset();
            return std::unexpected(saved.error().display());
        }
        return {};
    }

    httplib::Server m_server;
    std::thread m_listen;
    std::string m_state;
    std::string m_authorize_id;
    std::string m_verifier;
    std::string m_redirect_uri;
    std::chrono::milliseconds m_lifetime{600'000};
    int m_port = 0;
    socket_t m_candidate = INVALID_SOCKET;
    socket_t m_bound = INVALID_SOCKET;
    bool m_served = false;
    std::atomic<bool> m_listen_done{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_taken = false;
    bool m_cancelled = false;
    bool m_expired = false;
    bool m_finished = false;
    std::optional<std::expected<void, std::string>> m_outcome;
};

std::mutex& dsh_registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<DshFlowTask>& dsh_registry_slot() {
    static std::shared_ptr<DshFlowTask> slot;
    return slot;
}

// Closes the flow's listener and tells the platform to forget the authorisation.
void withdraw_dsh_flow(const std::shared_ptr<DshFlowTask>& task) {
    task->cancel();
    cd::DshLoginFlow flow;
    flow.authorize_id = task->authorize_id();
    flow.code_verifier = task->verifier();
    cd::abort_dsh_login_flow(std::move(flow));
}

AppError dsh_flow_ended_error() {
    return AppError::localized("dsh.account.error_flow_ended", "这次 DeepSeek 登录已经结束，请重新开始",
                               "This DeepSeek sign-in has ended; start again");
}

} // namespace

std::string dsh_success_page() {
    return dsh_page("登录成功 \u00b7 Signed in",
                    "可以关闭这个页面，回到 Tandro。<br>You can close this page and return to Tandro.");
}
std::string dsh_not_completed_page() {
    return dsh_page("登录没有完成 \u00b7 Sign-in not completed",
                    "回到 Tandro 重试。<br>Return to Tandro and try again.");
}

std::expected<Json, std::string> dsh_login_start() {
    auto pkce = cd::generate_dsh_pkce();
    if (!pkce) return std::unexpected(pkce.error().display());
    // The listener is bound before anything is sent, so the redirect names a port that is ours;
    // a failure below drops the task and closes it.
    auto task = std::make_shared<DshFlowTask>(pkce->state, pkce->code_verifier);
    const auto port = task->bind();
    if (!port) return std::unexpected(std::string("cannot bind the sign-in callback on 127.0.0.1"));
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", *port, kDshCallbackPath);
    Json body = Json::object();
    body["code_challenge"] = pkce->code_challenge;
    body["code_challenge_method"] = "S256";
    body["state"] = pkce->state;
    body["redirect_uri"] = redirect_uri;
    body["locale"] = dsh_login_locale();
    body["login_source"] = "web";
    auto data = cd::dsh_platform_request("auth_init", body);
    if (!data) return std::unexpected(cd::dsh_platform_error_text(data.error()));
    auto page = cd::read_dsh_auth_init_answer(*data);
    if (!page) return std::unexpected(page.error().display());

    task->set_flow(page->authorize_id, redirect_uri,
                   std::chrono::milliseconds(static_cast<std::int64_t>(page->lifetime_seconds * 1000)));
    task->run();
    std::shared_ptr<DshFlowTask> previous;
    {
        std::lock_guard lock(dsh_registry_mutex());
        previous = std::exchange(dsh_registry_slot(), task);
    }
    if (previous) withdraw_dsh_flow(previous);

    Json out = Json::object();
    out["flowId"] = pkce->state;
    out["authUrl"] = page->auth_url;
    out["expiresIn"] = static_cast<std::int64_t>(std::floor(page->lifetime_seconds));
    return out;
}

std::expected<bool, std::string> dsh_login_poll(const std::string& flow_id) {
    std::lock_guard lock(dsh_registry_mutex());
    auto& slot = dsh_registry_slot();
    if (!slot || slot->state() != flow_id) return std::unexpected(dsh_flow_ended_error().display());
    auto outcome = slot->outcome();
    if (!outcome) return false;
    slot.reset();
    if (!*outcome) return std::unexpected(outcome->error());
    return true;
}

void dsh_login_cancel(const std::string& flow_id) {
    std::shared_ptr<DshFlowTask> taken;
    {
        std::lock_guard lock(dsh_registry_mutex());
        auto& slot = dsh_registry_slot();
        if (slot && slot->state() == flow_id) taken = std::exchange(slot, nullptr);
    }
    if (taken) withdraw_dsh_flow(taken);
}

int dsh_login_port_for_tests() {
    std::lock_guard lock(dsh_registry_mutex());
    return dsh_registry_slot() ? dsh_registry_slot()->port() : 0;
}

} // namespace quvix::clients::dsh::signin
