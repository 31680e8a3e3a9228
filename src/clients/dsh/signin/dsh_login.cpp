/*
 * Runs the browser sign-in on a loopback listener and keeps the current flow in one process-wide
 * slot. The start binds a port, asks the platform for an authorisation, hands the results to a
 * task and runs it before placing it in the slot. A callback then passes through the judge, the
 * take and the exchange, which stores the token; the finish makes the outcome visible to the poll.
 * Two mutexes are involved: the registry's guards the slot, the task's guards its result flags,
 * and the poll takes them in that order.
 */
#include "clients/dsh/signin/dsh_login.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "clients/dsh/dsh_account.h"
#include "clients/dsh/dsh_credentials.h"
#include "clients/shared/signin/loopback_callback.h"
#include "core/codec/json.h"
#include "settings/store.h"

namespace quvix::clients::dsh::signin {

namespace cd = clients::dsh;
using clients::shared::signin::CallbackEnd;
using clients::shared::signin::CallbackQuery;
using clients::shared::signin::CallbackReply;
using clients::shared::signin::LoopbackCallbackOptions;
using clients::shared::signin::LoopbackCallbackServer;

namespace {

// Used both for the redirect address sent to the platform and for the path the listener answers,
// so the two must stay one constant.
constexpr std::string_view kDshCallbackPath = "/oauth/callback";

// Both arguments go into the HTML unescaped, and callers rely on that for their `<br>`, so pass
// fixed text only.
std::string dsh_page(std::string_view heading, std::string_view paragraph) {
    return fmt::format("<!doctype html><meta charset=utf-8><title>Tandro</title><body "
                       "style=\"font-family:system-ui;padding:48px\"><h2>{}</h2><p>{}</p></body>",
                       heading, paragraph);
}

// The body of the platform's `auth_init` request, keys in the order the platform expects.
struct DshAuthInitBody {
    std::string code_challenge;
    std::string code_challenge_method;
    std::string state;
    std::string redirect_uri;
    std::string locale;
    std::string login_source;
};

// Built once at first use; initialisation of a function-local static is thread-safe, so concurrent
// first calls need no lock.
const core::codec::RecordCodec<DshAuthInitBody>& dsh_auth_init_body_codec() {
    static const core::codec::RecordCodec<DshAuthInitBody> codec = [] {
        core::codec::RecordCodec<DshAuthInitBody> c("DshAuthInitBody");
        c.required("code_challenge", &DshAuthInitBody::code_challenge)
            .required("code_challenge_method", &DshAuthInitBody::code_challenge_method)
            .required("state", &DshAuthInitBody::state)
            .required("redirect_uri", &DshAuthInitBody::redirect_uri)
            .required("locale", &DshAuthInitBody::locale)
            .required("login_source", &DshAuthInitBody::login_source);
        return c;
    }();
    return codec;
}

// The body of the platform's `auth_exchange` request, keys in the order the platform expects.
struct DshAuthExchangeBody {
    std::string code;
    std::string code_verifier;
    std::string redirect_uri;
    std::string device_id;
    std::string device_model;
    std::string os_version;
};

const core::codec::RecordCodec<DshAuthExchangeBody>& dsh_auth_exchange_body_codec() {
    static const core::codec::RecordCodec<DshAuthExchangeBody> codec = [] {
        core::codec::RecordCodec<DshAuthExchangeBody> c("DshAuthExchangeBody");
        c.required("code", &DshAuthExchangeBody::code)
            .required("code_verifier", &DshAuthExchangeBody::code_verifier)
            .required("redirect_uri", &DshAuthExchangeBody::redirect_uri)
            .required("device_id", &DshAuthExchangeBody::device_id)
            .required("device_model", &DshAuthExchangeBody::device_model)
            .required("os_version", &DshAuthExchangeBody::os_version);
        return c;
    }();
    return codec;
}

// What the page receives when a sign-in starts.
struct DshLoginStart {
    // The flow's `state` value doubles as its id: the poll and the cancel compare against it.
    std::string flowId;
    std::string authUrl;
    std::uint64_t expiresIn = 0;
};

const core::codec::RecordCodec<DshLoginStart>& dsh_login_start_codec() {
    static const core::codec::RecordCodec<DshLoginStart> codec = [] {
        core::codec::RecordCodec<DshLoginStart> c("DshLoginStart");
        c.required("flowId", &DshLoginStart::flowId)
            .required("authUrl", &DshLoginStart::authUrl)
            .required("expiresIn", &DshLoginStart::expiresIn);
        return c;
    }();
    return codec;
}

AppError dsh_expired_error() {
    return AppError::localized("dsh.account.error_expired", "DeepSeek 登录超时，请重新登录",
                               "DeepSeek sign-in timed out; start again");
}

// Also what the poll reports for a flow that finished without recording any outcome, as a
// cancelled one does.
AppError dsh_interrupted_error() {
    return AppError::localized("dsh.account.error_flow_interrupted", "DeepSeek 登录被中断",
                               "DeepSeek sign-in was interrupted");
}

// Accepts bytes 0x21 to 0x7E only, so "abc def" fails at its space (0x20), and control characters,
// DEL and non-ASCII text fail too. The type is tested first because taking a string reference from
// another JSON type is an error.
bool dsh_visible_ascii_token(const Json& token) {
    if (!token.is_string() || token.get_ref<const std::string&>().empty()) return false;
    for (char c : token.get_ref<const std::string&>())
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) return false;
    return true;
}

// One flow: its callback server, which ends with the first valid callback (the code is
// exchanged while the browser waits for its page), a cancel or the time-out.
class DshFlowTask {
  public:
    // The sign-in's own secrets; set before `run`.
    void set_secrets(std::string state, std::string verifier) {
        m_state = std::move(state);
        m_verifier = std::move(verifier);
    }

    // The port the system chose, or the system's own words for why none could be bound.
    std::expected<int, std::string> bind() {
        auto port = m_server.bind(0);
        if (!port) return std::unexpected(std::move(port.error()));
        return *port;
    }
    // What the platform answered the start with; set before `run`.
    void set_flow(std::string authorize_id, std::string redirect_uri, std::chrono::milliseconds lifetime) {
        m_authorize_id = std::move(authorize_id);
        m_redirect_uri = std::move(redirect_uri);
        m_lifetime = lifetime;
    }
    // These three are read without the task's mutex: their values are set before the task is
    // placed in the registry and do not change afterwards.
    const std::string& state() const { return m_state; }
    const std::string& authorize_id() const { return m_authorize_id; }
    const std::string& verifier() const { return m_verifier; }

    void run() {
        // Set before the server starts, because the exchange compares against it. The listener
        // gets the same lifetime, but the deadline also covers the exchange: with 600 s, a
        // callback at 599 s whose platform answer arrives at 602 s ends as expired.
        m_deadline = std::chrono::steady_clock::now() + m_lifetime;
        LoopbackCallbackOptions options;
        options.path = std::string(kDshCallbackPath);
        options.expected_state = m_state;
        options.query_required = true;
        options.lifetime = m_lifetime;
        // An empty optional lets the callback through; a reply turns it down. Two `code` values,
        // or an empty one, give 400, and a cancelled flow gives 404.
        options.judge = [this](const CallbackQuery& query) -> std::optional<CallbackReply> {
            const auto codes = query.values("code");
            if (codes.size() != 1 || codes.front().empty()) return CallbackReply{400, "", {}};
            std::lock_guard lock(m_mutex);
            if (m_cancelled) return CallbackReply{404, "", {}};
            return std::nullopt;
        };
        // Dereferencing the single `code` relies on the judge having required exactly one.
        options.take = [this](const CallbackQuery& query) { return take(*query.only("code")); };
        options.finished = [this](CallbackEnd end, const std::string&) { finish(end); };
        m_server.start(std::move(options));
    }

    // Ends the flow now: the listener closes before this returns; no login is written after.
    void cancel() {
        {
            // The flag is raised before the listener stops, so an exchange still waiting for the
            // platform finds it at its last check and stores nothing. The lock ends before the
            // stop because the judge, the take and the finish need the same mutex; holding it
            // while waiting for one of them would deadlock.
            std::lock_guard lock(m_mutex);
            m_cancelled = true;
        }
        m_server.stop();
    }

    // None while the flow runs; its outcome once it finished (taken once by the registry).
    std::optional<std::expected<void, std::string>> outcome() {
        std::lock_guard lock(m_mutex);
        // The take may have recorded a result already, but it is held back until the finish has
        // run.
        if (!m_finished) return std::nullopt;
        return m_outcome.value_or(std::unexpected(dsh_interrupted_error().display()));
    }

  private:
    // Turns the exchange's result into the browser's reply: no answer for a dropped flow, a page
    // for a failure, and a redirect or the success page for a stored login.
    CallbackReply take(const std::string& code) {
        std::optional<std::string> redirect;
        bool dropped = false;
        auto outcome = exchange(code, redirect, dropped);
        {
            // The flow's time covers the exchange: one that ran out meanwhile ends expired,
            // and a cancelled one keeps nothing. Neither answers the browser.
            std::lock_guard lock(m_mutex);
            // Only a failed exchange is reclassified here. Once the login is stored, the flow
            // counts as successful even if the deadline passed during the write.
            if (!outcome && !dropped && (m_cancelled || std::chrono::steady_clock::now() >= m_deadline)) dropped = true;
            // A cancelled flow gets no outcome here, so it reads as interrupted and not as
            // expired.
            if (dropped && !m_cancelled && !m_outcome) m_outcome = std::unexpected(dsh_expired_error().display());
            if (!dropped && !m_outcome) m_outcome = outcome;
        }
        if (dropped) return CallbackReply{0, "", {}};
        if (!outcome) return CallbackReply{200, dsh_not_completed_page(), {}};
        if (!redirect) return CallbackReply{200, dsh_success_page(), {}};
        return CallbackReply{302, "", {{"Location", *redirect}}};
    }

    void finish(CallbackEnd end) {
        // A result recorded by the take wins over a later expiry.
        std::lock_guard lock(m_mutex);
        // Too late for a callback: the flow ends expired.
        if (end == CallbackEnd::Expired && !m_outcome) m_outcome = std::unexpected(dsh_expired_error().display());
        m_finished = true;
    }

    // Trades the one-time code for the account token and stores it. `redirect` is filled only when
    // the platform names an acceptable page; `dropped` tells the caller that the flow ended
    // meanwhile and its result must not be shown.
    std::expected<void, std::string> exchange(const std::string& code, std::optional<std::string>& redirect,
                                              bool& dropped) {
        auto device = cd::ensure_dsh_device_id();
        if (!device) return std::unexpected(device.error().display());
        const auto client = cd::dsh_client_info();
        const Json body = dsh_auth_exchange_body_codec().write(
            DshAuthExchangeBody{code, m_verifier, m_redirect_uri, *device, client.device_model, client.os_version});
        auto data = cd::dsh_platform_request("auth_exchange", body);
        if (!data) return std::unexpected(cd::dsh_platform_error_text(data.error()));
        // Points into `data`, which therefore has to outlive the store below.
        const Json* token = data->is_object() && data->contains("token") ? &(*data)["token"] : nullptr;
        if (!token || !dsh_visible_ascii_token(*token))
            return std::unexpected(AppError::localized("dsh.account.error_missing_token",
                                                       "DeepSeek 登录失败：平台没有返回令牌",
                                                       "DeepSeek sign-in failed: the platform returned no token")
                                       .display());
        // The page address is optional: if it is absent or fails the check, the sign-in still goes
        // on and the browser gets the local success page. An address that already has a query gets
        // "&login_source=web", one without gets "?login_source=web".
        if (data->contains("authorized_url") && (*data)["authorized_url"].is_string())
            if (auto checked =
                    cd::validate_dsh_platform_url((*data)["authorized_url"].get<std::string>(), "/dsh/authorized"))
                redirect = *checked + (checked->find('?') == std::string::npos ? "?" : "&") + "login_source=web";
        {
            // A flow cancelled while the platform answered, or whose time ran out meanwhile,
            // writes no login.
            std::lock_guard lock(m_mutex);
            // Checked after the platform's answer, since the request may take long enough for a
            // cancel or the time-out to come in between.
            if (m_cancelled || m_outcome || std::chrono::steady_clock::now() >= m_deadline) {
                dropped = true;
                return std::unexpected(dsh_interrupted_error().display());
            }
        }
        if (auto saved = cd::store_dsh_account_grant(token->get<std::string>(), cd::dsh_platform_origin()); !saved) {
            redirect.reset();
            return std::unexpected(saved.error().display());
        }
        return {};
    }

    std::string m_state;
    std::string m_authorize_id;
    std::string m_verifier;
    std::string m_redirect_uri;
    // Ten minutes until `set_flow` replaces it with the platform's own lifetime.
    std::chrono::milliseconds m_lifetime{600'000};
    // On the steady clock, so a change of the system time neither shortens nor extends the flow.
    std::chrono::steady_clock::time_point m_deadline;
    // Guards the three members below. The ones above are set before the server starts and only
    // read afterwards.
    std::mutex m_mutex;
    bool m_cancelled = false;
    bool m_finished = false;
    // Empty means undecided; a value holds either success or the error's display text.
    std::optional<std::expected<void, std::string>> m_outcome;
    // Last: it is stopped and joined before the rest goes.
    LoopbackCallbackServer m_server;
};

std::mutex& dsh_registry_mutex() {
    static std::mutex mutex;
    return mutex;
}
// Touch the slot only under the registry mutex. Shared ownership lets a task be taken out under
// the lock and withdrawn after it is released.
std::shared_ptr<DshFlowTask>& dsh_registry_slot() {
    static std::shared_ptr<DshFlowTask> slot;
    return slot;
}

// Closes the flow's listener and tells the platform to forget the authorisation.
void withdraw_dsh_flow(const std::shared_ptr<DshFlowTask>& task) {
    // The listener goes first, so no callback can start an exchange while the platform is being
    // told.
    task->cancel();
    cd::DshLoginFlow flow;
    flow.authorize_id = task->authorize_id();
    flow.code_verifier = task->verifier();
    cd::abort_dsh_login_flow(std::move(flow));
}

// Given to a poll whose id matches no current flow: one replaced, cancelled or already reported.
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
    // The listener is bound first, so the redirect names a port that is ours; a failure below
    // drops the task and closes it.
    auto task = std::make_shared<DshFlowTask>();
    const auto port = task->bind();
    if (!port) return std::unexpected(std::move(port.error()));
    auto pkce = cd::generate_dsh_pkce();
    if (!pkce) return std::unexpected(pkce.error().display());
    task->set_secrets(pkce->state, pkce->code_verifier);
    // The port is known only after the bind, so this address cannot be built earlier. The same
    // text goes into `auth_init` and later into `auth_exchange`.
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}{}", *port, kDshCallbackPath);
    // "S256" declares the challenge to be the SHA-256 hash of the verifier. The verifier itself is
    // not sent here; it follows in the exchange and proves that both requests come from the same
    // client.
    const Json body = dsh_auth_init_body_codec().write(
        DshAuthInitBody{pkce->code_challenge, "S256", pkce->state, redirect_uri, cd::dsh_client_locale(), "web"});
    auto data = cd::dsh_platform_request("auth_init", body);
    if (!data) return std::unexpected(cd::dsh_platform_error_text(data.error()));
    auto page = cd::read_dsh_auth_init_answer(*data);
    if (!page) return std::unexpected(page.error().display());

    // Fractions of a second survive down to the millisecond: 1.5 becomes 1500 ms.
    task->set_flow(page->authorize_id, redirect_uri,
                   std::chrono::milliseconds(static_cast<std::int64_t>(page->lifetime_seconds * 1000)));
    // Started before it enters the slot, so a poll cannot find a task that is not running yet. The
    // early returns above leave an earlier flow in place.
    task->run();
    std::shared_ptr<DshFlowTask> previous;
    {
        std::lock_guard lock(dsh_registry_mutex());
        previous = std::exchange(dsh_registry_slot(), task);
    }
    // Done outside the lock, because stopping a listener and telling the platform would hold up
    // polls and cancels.
    if (previous) withdraw_dsh_flow(previous);

    // Whole seconds, rounded down: 599.7 gives 599. A negative lifetime is raised to 0 before the
    // cast, since converting a negative floating-point value to an unsigned type is undefined.
    return dsh_login_start_codec().write(DshLoginStart{
        pkce->state, page->auth_url, static_cast<std::uint64_t>(std::floor(std::max(page->lifetime_seconds, 0.0)))});
}

// The outer optional says whether there is a result, the inner expected whether it was a success.
// A finished result empties the slot, so a second poll with the same id gets the flow-ended error.
std::expected<bool, std::string> poll_dsh_login_flow(const std::string& flow_id) {
    std::lock_guard lock(dsh_registry_mutex());
    auto& slot = dsh_registry_slot();
    if (!slot || slot->state() != flow_id) return std::unexpected(dsh_flow_ended_error().display());
    auto outcome = slot->outcome();
    if (!outcome) return false;
    slot.reset();
    if (!*outcome) return std::unexpected(outcome->error());
    return true;
}

// An id that does not match changes nothing, so a late cancel for a replaced flow cannot stop the
// newer one.
void cancel_dsh_login_flow(const std::string& flow_id) {
    std::shared_ptr<DshFlowTask> taken;
    {
        std::lock_guard lock(dsh_registry_mutex());
        auto& slot = dsh_registry_slot();
        if (slot && slot->state() == flow_id) taken = std::exchange(slot, nullptr);
    }
    if (taken) withdraw_dsh_flow(taken);
}

} // namespace quvix::clients::dsh::signin
