#include "clients/claude/signin/login_flow.h"

#include <ctime>
#include <thread>

#include <spdlog/spdlog.h>

#include "app/app_state.h"
#include "app/dispatch.h"
#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/cc_locks.h"
#include "clients/claude/accounts/cli_login.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/accounts/signin_files.h"
#include "clients/claude/claude_official.h"
#include "clients/claude/signin/account_switch.h"
#include "clients/claude/signin/snapshot_state.h"
#include "clients/shared/signin/loopback_callback.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "network/http_client.h"
#include "network/url.h"
#include "platform/file_read.h"
#include "platform/process.h"

namespace quvix::clients::claude::signin {

namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
using namespace std::chrono_literals;

namespace {

constexpr auto kWaiterStep = 100ms;
constexpr auto kLinkWaitStep = 50ms;
constexpr auto kPasteTimeout = 30s;
// A line longer than this is cut: the child's messages are short, and a reader bounds memory.
constexpr std::size_t kMaxLoginLine = 64 * 1024;
constexpr std::uint64_t kOpenedUrlMaxBytes = 64 * 1024;
constexpr std::size_t kMaxHeldLinks = 16;

std::shared_ptr<spdlog::logger> login_flow_log() {
    return core::log::log_target("quvix_lib::services::claude_account");
}

AppError login_expired_error() {
    return AppError::localized("claude.account.login_expired", "这次登录已结束，请重新添加账号",
                               "This sign-in has ended. Add the account again.");
}

void login_flow_take_line(ClaudeLoginRun& run, std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    auto line = cca::read_claude_login_line(raw);
    std::lock_guard lock(run.mutex);
    if (line.link) {
        // Only the first link is ever used; a child repeating its link does not grow the list.
        if (run.links.size() < kMaxHeldLinks) run.links.push_back(std::move(*line.link));
        run.changed.notify_all();
    } else if (line.message) {
        run.last_line = std::move(*line.message);
    }
}

// Reads one output stream of the child until it ends. After a line that is not UTF-8 the
// rest of that stream is drained unread, so the child never blocks on a full pipe.
void login_flow_watch(ClaudeLoginRun& run, platform::PipedChild& child, bool error_stream) {
    std::string pending;
    bool reading = true;
    auto read = [&] { return error_stream ? child.read_error(200ms) : child.read_output(200ms); };
    while (auto chunk = read()) {
        if (!reading) continue;
        pending += *chunk;
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string_view line(pending.data() + start, nl - start);
            if (!core::text::is_valid_utf8(line)) {
                reading = false;
                break;
            }
            login_flow_take_line(run, line);
        }
        if (!reading) continue;
        pending.erase(0, start);
        if (pending.size() > kMaxLoginLine) pending.resize(kMaxLoginLine);
    }
    if (reading && !pending.empty() && core::text::is_valid_utf8(pending)) login_flow_take_line(run, pending);
}

enum class LoginChildEnd { Ok, Failed, TimedOut, Cancelled };

LoginChildEnd wait_claude_login_child(platform::PipedChild& child, const ClaudeLoginRun& run) {
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (auto exit = child.exit_status()) return exit->code == 0 ? LoginChildEnd::Ok : LoginChildEnd::Failed;
        const bool cancelled = run.cancel.load();
        if (cancelled ||
            std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(run.deadline_ms.load())) {
            child.kill_tree();
            return cancelled ? LoginChildEnd::Cancelled : LoginChildEnd::TimedOut;
        }
        std::this_thread::sleep_for(kWaiterStep);
    }
}

void login_flow_waiter(std::shared_ptr<ClaudeLoginRun> run, std::shared_ptr<platform::PipedChild> child,
                       std::thread out_watcher, std::thread error_watcher) {
    const LoginChildEnd end = wait_claude_login_child(*child, *run);
    run->exited = true;
    {
        std::lock_guard lock(run->input_mutex);
        run->input = nullptr;
        child->close_input();
    }
    // Whatever the child left running goes too, so its streams end and the watchers return;
    // the last line is final once both have.
    child->kill_tree();
    for (auto* watcher : {&out_watcher, &error_watcher})
        if (watcher->joinable()) watcher->join();
    ClaudeLoginOutcome outcome;
    {
        std::lock_guard lock(run->mutex);
        switch (end) {
        case LoginChildEnd::Ok:
            outcome.ok = true;
            break;
        case LoginChildEnd::Failed:
            outcome.message = run->last_line.empty() ? "claude auth login 没有完成" : run->last_line;
            break;
        case LoginChildEnd::TimedOut:
            outcome.message = "登录超时";
            break;
        case LoginChildEnd::Cancelled:
            outcome.message = "登录已取消";
            break;
        }
        run->outcome = std::move(outcome);
        run->changed.notify_all();
    }
    child.reset();
    // A discard's clean-up runs before the run counts as finished, so whoever waits for the
    // end sees the folders gone; one that came meanwhile is run as well.
    std::unique_lock lock(run->mutex);
    while (run->after_finish) {
        auto after = std::move(run->after_finish);
        run->after_finish = nullptr;
        lock.unlock();
        after();
        lock.lock();
    }
    run->finished = true;
    run->changed.notify_all();
}

void login_flow_remove_dirs(const fs::path& data_dir, const std::string& local_id) {
    cca::remove_claude_account_dirs_for_id(data_dir, local_id);
}

// The link of `.opened-url` when it holds one.
std::optional<std::string> login_flow_opened_url(const fs::path& file) {
    auto text = platform::read_regular_file(file, kOpenedUrlMaxBytes);
    if (!text) return std::nullopt;
    std::string_view link = core::text::trim_white_space(*text);
    if (link.size() < 8 || !link.starts_with("https://")) return std::nullopt;
    return std::string(link);
}

} // namespace

Result<ClaudeLoginLink> wait_claude_login_link(const ClaudeLoginTimes& times, ClaudeLoginRun& run,
                                               const fs::path& opened) {
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    std::optional<std::pair<std::string, clock::time_point>> held;
    auto take_links = [&] {
        std::lock_guard lock(run.mutex);
        if (!held && !run.links.empty()) held.emplace(run.links.front(), clock::now());
        run.links.clear();
    };
    for (;;) {
        if (auto link = login_flow_opened_url(opened)) return ClaudeLoginLink{*link, true};
        take_links();
        const auto now = clock::now();
        if (held && now - held->second >= times.link_settle) return ClaudeLoginLink{held->first, false};
        if (run.exited) {
            if (held) return ClaudeLoginLink{held->first, false};
            // The waiter raises the flag before it has gathered the child's last words: the
            // outcome is told when it is already there, and otherwise only that the child ended.
            std::lock_guard lock(run.mutex);
            const std::string said = run.outcome ? run.outcome->message : std::string("claude auth login 已退出");
            return AppError::message("claude auth login 没有给出登录链接: " + said);
        }
        if (now - started >= times.link_wait) {
            if (held) return ClaudeLoginLink{held->first, false};
            return AppError::message(
                "claude auth login 没有给出登录链接，请在终端里运行 `claude auth login` 看看它输出了什么");
        }
        std::unique_lock lock(run.mutex);
        run.changed.wait_for(lock, kLinkWaitStep);
    }
}

namespace {

std::optional<std::string> login_flow_plan_field(const Json& oauth, const char* name) {
    auto it = oauth.find(name);
    if (it == oauth.end() || !it->is_string()) return std::nullopt;
    std::string text(core::text::trim_white_space(it->get_ref<const std::string&>()));
    if (text.empty()) return std::nullopt;
    return text;
}

// The sign-in expiry, plan and tier the new sign-in in `config` carries; a file that cannot
// be read is passed over.
void login_flow_record_details(const fs::path& data_dir, const std::string& key, const fs::path& config) {
    auto signin = cca::ClaudeFileSigninStore().read(cca::ClaudeConfigLocation::in_dir(config));
    if (!signin || !*signin) return;
    (void)update_claude_login_expiry(data_dir, key, **signin);
    ClaudePlanInfo plan;
    if (auto oauth = (*signin)->find("claudeAiOauth");
        (*signin)->is_object() && oauth != (*signin)->end() && oauth->is_object()) {
        plan.subscription_type = login_flow_plan_field(*oauth, "subscriptionType");
        plan.rate_limit_tier = login_flow_plan_field(*oauth, "rateLimitTier");
    }
    update_claude_account_profile(data_dir, key, plan);
}

// An account signed in again while Claude Code's default sign-in is that account's: the
// default location takes the new sign-in, and the switch leaves no journal behind for the
// next start to undo. Never fails.
void login_flow_refresh_active_login(const fs::path& data_dir, const std::string& key) {
    auto ctx = clients::claude::claude_official_context();
    ctx.data_dir = data_dir;
    clients::claude::adopt_claude_relogin(ctx, key);
}

// A step of the poll run on the blocking pool whose own failure only means it did nothing.
template <class F> void login_flow_blocking_quietly(app::Application& app, F&& step) {
    try {
        app::run_blocking(app, std::forward<F>(step));
    } catch (...) {
    }
}

// The finished sign-in as a stored account.
std::expected<ClaudeAccountEntry, std::string> login_flow_complete(app::Application& app, ClaudeAccountState& state,
                                                                   const std::string& local_id,
                                                                   const ClaudeLoginOutcome& outcome) {
    if (!outcome.ok) {
        login_flow_remove_dirs(state.data_dir, local_id);
        return std::unexpected(outcome.message);
    }
    const fs::path config = cca::claude_account_config_dir(state.data_dir, local_id);
    std::optional<cca::ClaudeAuthStatus> status;
    try {
        status = app::run_blocking(
            app, [&] { return cca::read_claude_auth_status(config, state.login_times.status_timeout); });
    } catch (...) {
        status.reset();
    }
    const auto identity = cca::read_claude_oauth_account_in_dir(config);
    if (!identity) {
        login_flow_remove_dirs(state.data_dir, local_id);
        return std::unexpected(AppError::localized("claude.account.identity_missing",
                                                   "登录完成了，但读不到账号资料，请重试",
                                                   "Signed in, but the account profile could not be read. Try again.")
                                   .display());
    }
    login_flow_blocking_quietly(app, [&] { cca::sync_claude_account_shared_layer(config); });

    std::optional<AccountData> earlier;
    ClaudeAccountEntry entry;
    {
        std::lock_guard state_lock(state.store_mutex);
        {
            std::lock_guard store_lock(claude_account_store_lock());
            auto loaded = load_claude_accounts_for_change(state.data_dir);
            if (!loaded) return std::unexpected(loaded.error().display());
            state.store = *loaded;
            AccountData data;
            data.local_id = local_id;
            data.email = identity->email ? identity->email : status ? status->email : std::nullopt;
            data.org_name = identity->org_name ? identity->org_name : status ? status->org_name : std::nullopt;
            data.plan = status ? status->subscription_type : std::nullopt;
            data.added_at = static_cast<std::int64_t>(std::time(nullptr));
            StoreFile changed = state.store;
            if (auto it = changed.accounts.find(identity->key); it != changed.accounts.end()) {
                earlier = it->second;
                changed.accounts.erase(it);
            }
            changed.accounts.emplace(identity->key, data);
            if (auto saved = save_claude_accounts_changed(state.data_dir, changed); !saved)
                return std::unexpected(saved.error().display());
            state.store = std::move(changed);
        }
        entry = describe_claude_account(identity->key, state.store.accounts.at(identity->key), state.data_dir);
    }
    login_flow_blocking_quietly(app, [&] { login_flow_record_details(state.data_dir, identity->key, config); });
    if (earlier) {
        if (earlier->local_id != local_id) {
            login_flow_log()->info("[ClaudeAccount] 同一账号重新登录，替换旧目录");
            login_flow_remove_dirs(state.data_dir, earlier->local_id);
        }
        login_flow_blocking_quietly(app, [&] { login_flow_refresh_active_login(state.data_dir, identity->key); });
    }
    login_flow_log()->info("[ClaudeAccount] 已添加账号");
    return entry;
}

AppError login_flow_wrong_address() {
    return AppError::localized(
        "claude.account.paste_wrong_address", "这个地址不是这次登录的，请粘贴这次登录的浏览器标签最后停留的地址",
        "That address isn't from this sign-in. Paste the one this sign-in's browser tab ended on.");
}

// Hands the browser's final address to the child's own callback, on loopback only.
Result<void> login_flow_forward_address(const ClaudeLoginFlow& flow, const network::Url& url) {
    // Only an address of this sign-in's callback: loopback and its port. The user info of a
    // pasted address is never sent on.
    if (!flow.callback_port || !clients::shared::signin::is_loopback_redirect_host(url.host) ||
        url.port != flow.callback_port)
        return login_flow_wrong_address();
    bool has_code = false;
    if (url.query)
        for (const auto& [name, value] : cca::claude_query_pairs(*url.query)) has_code = has_code || name == "code";
    if (!has_code) return login_flow_wrong_address();
    std::string forward = "http://localhost:" + std::to_string(*flow.callback_port) + url.path;
    if (url.query) forward += "?" + *url.query;
    network::ClientOptions options;
    options.proxy_mode = network::ProxyMode::Direct;
    options.redirects = network::RedirectPolicy::Never;
    options.total_timeout = kPasteTimeout;
    auto client = network::HttpClient::build(options);
    if (!client) return AppError::message(client.error().display());
    network::HttpRequest request;
    request.url = forward;
    request.max_body_bytes = 64 * 1024;
    request.body_mode = network::BodyMode::HeadersOnly;
    auto sent = client->send(request);
    if (!sent) return AppError::message("Claude Code 没有接收这个地址: " + sent.error().message);
    return {};
}

} // namespace

std::shared_ptr<ClaudeLoginRun> start_claude_login_driver(std::unique_ptr<platform::PipedChild> child,
                                                          std::chrono::milliseconds deadline) {
    auto run = std::make_shared<ClaudeLoginRun>();
    run->deadline_ms = deadline.count();
    std::shared_ptr<platform::PipedChild> owned(std::move(child));
    run->input = owned.get();
    std::thread out_watcher([run, owned] { login_flow_watch(*run, *owned, false); });
    std::thread error_watcher([run, owned] { login_flow_watch(*run, *owned, true); });
    std::thread(login_flow_waiter, run, owned, std::move(out_watcher), std::move(error_watcher)).detach();
    return run;
}

Result<void> write_claude_login_code(ClaudeLoginRun& run, std::string_view line) {
    std::lock_guard lock(run.input_mutex);
    auto over = [] {
        return AppError::localized("claude.account.login_over", "这次登录已结束，请重新开始",
                                   "This sign-in has ended. Start it again.");
    };
    if (!run.input) return over();
    if (!run.input->write_input(line)) return over();
    return {};
}

void wait_claude_login_finished(ClaudeLoginRun& run) {
    std::unique_lock lock(run.mutex);
    run.changed.wait(lock, [&] { return run.finished; });
}

void discard_claude_login_dirs(const fs::path& data_dir, const ClaudeLoginFlow& flow) {
    flow.run->cancel = true;
    auto remove = [data_dir, id = flow.local_id] { login_flow_remove_dirs(data_dir, id); };
    {
        std::lock_guard lock(flow.run->mutex);
        if (!flow.run->finished) {
            flow.run->after_finish = std::move(remove);
            return;
        }
    }
    remove();
}

Result<ClaudeLoginStarted> start_claude_login(app::Application& app, ClaudeAccountState& state, bool copy_link) {
    const std::string local_id = cca::new_claude_account_local_id();
    const fs::path account_dir = cca::claude_account_dir(state.data_dir, local_id);
    const fs::path config = cca::claude_account_config_dir(state.data_dir, local_id);
    TRY_VOID(cca::check_claude_account_dir(state.data_dir, config));
    TRY_VOID(cca::create_dir_all_checked(config));
    // Whatever the mirror reports, the sign-in goes on.
    try {
        app::run_blocking(app, [&] { cca::sync_claude_account_shared_layer(config); });
    } catch (...) {
    }
    const fs::path opened = account_dir / ".opened-url";
    std::error_code ignored;
    fs::remove(opened, ignored);
    std::optional<fs::path> browser;
    if (copy_link) browser = account_dir / ".no-browser";

    auto child = app::run_blocking_or(
        app, [&] { return cca::spawn_claude_auth_login(config, opened, browser); },
        [](const std::string& what) -> Result<std::unique_ptr<platform::PipedChild>> {
            return AppError::message(what);
        });
    if (!child) {
        login_flow_remove_dirs(state.data_dir, local_id);
        return child.error();
    }
    auto run = start_claude_login_driver(std::move(*child), state.login_times.deadline);
    auto link = wait_claude_login_link(state.login_times, *run, opened);
    if (!link) {
        // The folder goes once the child is gone, so nothing writes into it afterwards.
        run->cancel = true;
        wait_claude_login_finished(*run);
        login_flow_remove_dirs(state.data_dir, local_id);
        return link.error();
    }
    auto flow = std::make_shared<ClaudeLoginFlow>();
    flow->local_id = local_id;
    flow->link = link->link;
    flow->run = run;
    flow->callback_port = cca::claude_login_callback_port(link->link);
    flow->browser_opened = !link->from_file && !copy_link;

    std::vector<std::shared_ptr<ClaudeLoginFlow>> earlier;
    {
        std::lock_guard lock(state.login_mutex);
        {
            std::lock_guard results(state.results_mutex);
            state.login_results.clear();
        }
        for (auto& [id, pending] : state.pending_logins) earlier.push_back(std::move(pending));
        state.pending_logins.clear();
        state.pending_logins.emplace(local_id, flow);
    }
    for (const auto& old : earlier) discard_claude_login_dirs(state.data_dir, *old);
    return ClaudeLoginStarted{local_id, flow->link, flow->browser_opened};
}

std::expected<std::optional<Json>, std::string> poll_claude_login(app::Application& app, ClaudeAccountState& state,
                                                                  const app::AppState& app_state,
                                                                  const std::string& flow_id) {
    std::optional<ClaudeAccountEntry> entry;
    std::shared_ptr<ClaudeLoginFlow> flow;
    ClaudeLoginOutcome outcome;
    {
        std::lock_guard lock(state.login_mutex);
        {
            std::lock_guard results(state.results_mutex);
            if (auto it = state.login_results.find(flow_id); it != state.login_results.end()) {
                if (!it->second) return std::optional<Json>();
                entry = *it->second;
            }
        }
        if (!entry) {
            auto it = state.pending_logins.find(flow_id);
            if (it == state.pending_logins.end()) return std::unexpected(login_expired_error().display());
            flow = it->second;
            bool taken = false;
            bool gone = false;
            {
                std::lock_guard run_lock(flow->run->mutex);
                if (flow->run->outcome && !flow->run->outcome_taken) {
                    outcome = *flow->run->outcome;
                    flow->run->outcome_taken = true;
                    taken = true;
                } else if (flow->run->finished) {
                    gone = true;
                }
            }
            if (!taken && !gone) return std::optional<Json>();
            state.pending_logins.erase(it);
            if (gone) {
                login_flow_remove_dirs(state.data_dir, flow->local_id);
                return std::unexpected(std::string("登录被中断"));
            }
            std::lock_guard results(state.results_mutex);
            state.login_results[flow_id] = std::nullopt;
        }
    }
    if (!entry) {
        auto completed = login_flow_complete(app, state, flow->local_id, outcome);
        std::lock_guard results(state.results_mutex);
        if (!completed) {
            state.login_results.erase(flow_id);
            return std::unexpected(completed.error());
        }
        state.login_results[flow_id] = *completed;
        entry = *completed;
    }
    // The official card follows the new account; a job that ends abnormally answers its text.
    if (auto failed = app::run_blocking_or(
            app, [&] { return clients::claude::sync_claude_official_account(app_state); },
            [](const std::string& what) { return std::optional<std::string>(what); }))
        return std::unexpected(*failed);
    return std::optional<Json>(managed_account_from_claude_entry(*entry));
}

bool cancel_claude_login(ClaudeAccountState& state, const std::string& flow_id) {
    std::lock_guard lock(state.login_mutex);
    auto it = state.pending_logins.find(flow_id);
    if (it == state.pending_logins.end()) return false;
    auto flow = std::move(it->second);
    state.pending_logins.erase(it);
    discard_claude_login_dirs(state.data_dir, *flow);
    return true;
}

Result<void> submit_claude_login_paste(app::Application& app, ClaudeAccountState& state, const std::string& flow_id,
                                       const std::string& pasted) {
    std::lock_guard lock(state.login_mutex);
    auto it = state.pending_logins.find(flow_id);
    if (it == state.pending_logins.end()) return login_expired_error();
    const ClaudeLoginFlow& flow = *it->second;
    const std::string text(core::text::trim_white_space(pasted));
    if (auto url = network::parse_url(text); url && (url->scheme == "http" || url->scheme == "https"))
        return login_flow_forward_address(flow, *url);
    if (!cca::looks_like_claude_auth_code(text))
        return AppError::localized("claude.account.paste_unrecognized",
                                   "请粘贴登录页显示的代码，或浏览器最后停留的完整地址",
                                   "Paste the code the sign-in page shows, or the full address the browser ended on.");
    return app::run_blocking_or(
        app, [&] { return write_claude_login_code(*flow.run, text + "\n"); },
        [](const std::string& what) -> Result<void> { return AppError::message(what); });
}

ClaudeAccountState::~ClaudeAccountState() { end_claude_logins(*this); }

void end_claude_logins(ClaudeAccountState& state) {
    std::vector<std::shared_ptr<ClaudeLoginFlow>> flows;
    {
        std::lock_guard lock(state.login_mutex);
        for (auto& [id, flow] : state.pending_logins) flows.push_back(std::move(flow));
        state.pending_logins.clear();
    }
    for (const auto& flow : flows) {
        discard_claude_login_dirs(state.data_dir, *flow);
        wait_claude_login_finished(*flow->run);
    }
}

} // namespace quvix::clients::claude::signin
