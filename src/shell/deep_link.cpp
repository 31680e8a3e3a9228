/*
 * Takes import links from launch arguments or open-URL events and holds the latest one until the
 * page acknowledges it. Each route ends in handle_deeplink_url, which checks the scheme, parses,
 * stores the outcome as JSON, announces it and may bring the window forward. The event carries no
 * link; the page fetches it by peeking, then acknowledges it by number. The slot and the window
 * callback each have their own mutex, so links may arrive on a different thread from the one that
 * serves the page.
 */
#include "shell/deep_link.h"

#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include <variant>

#include "core/codec/variants.h"
#include "core/log/logging.h"
#include "network/redact.h"
#include "services/tray/tray_actions.h"

namespace quvix::shell {
namespace {

// `Some("…")` or `None`, as the intake's log lines write optional fields: the debug form every
// deep-link log line shares, not JSON's escapes (a control character is `\u{1}`, not `\u0001`).
std::string deep_link_optional(const Json& request, const char* key) {
    // A missing key and a value that is not a string are logged alike, as None, so an odd record
    // cannot make the log line throw.
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return network::debug_optional_text(std::nullopt);
    return network::debug_optional_text(it->get<std::string>());
}

// The pending link as the page reads it: {"kind":"import","request":…} for a parsed link,
// {"kind":"error","url":…,"error":…} for one that did not parse.
struct PendingImport {
    // The record exactly as the parser returned it, moved in rather than copied.
    Json request;
};
// Holds the full link text, not the redacted form written to the log, together with the parser's
// display text for the failure.
struct PendingError {
    std::string url;
    std::string error;
};
using PendingDeepLink = std::variant<PendingImport, PendingError>;

// The variant names given here become the value of "kind", which the page uses to tell the two
// shapes apart. The codec is built once, on first use, and shared afterwards.
const core::codec::TaggedEnumCodec<PendingDeepLink>& pending_link_codec() {
    static const core::codec::TaggedEnumCodec<PendingDeepLink> codec = [] {
        core::codec::TaggedEnumCodec<PendingDeepLink> c("PendingDeepLink", "kind");
        core::codec::RecordCodec<PendingImport> import("PendingDeepLink::Import");
        import.struct_variant().required("request", &PendingImport::request);
        core::codec::RecordCodec<PendingError> error("PendingDeepLink::Error");
        error.struct_variant().required("url", &PendingError::url).required("error", &PendingError::error);
        c.variant("import", std::move(import)).variant("error", std::move(error));
        return c;
    }();
    return codec;
}

// Wraps the stored link with its number; the page needs that "id" to acknowledge the link it has
// read.
const core::codec::RecordCodec<PendingDeepLinkEntry>& pending_entry_codec() {
    static const core::codec::RecordCodec<PendingDeepLinkEntry> codec = [] {
        core::codec::RecordCodec<PendingDeepLinkEntry> c("PendingDeepLinkEntry");
        c.required("id", &PendingDeepLinkEntry::id).required("link", &PendingDeepLinkEntry::link);
        return c;
    }();
    return codec;
}

} // namespace

bool DeepLinkIntake::handle_deeplink_url(std::string_view url, bool bring_to_front, std::string_view source) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return false;
    auto scheme = url.substr(0, sep);
    if (scheme != "quvix" && scheme != "tandro") return false;
    auto log = core::log::log_target("quvix_lib");
    log->info("✓ Deep link URL detected from {}: {}", source, network::redact_url_for_log(url, {}));
    PendingDeepLink link;
    auto parsed = m_parser(url);
    if (!parsed) {
        const std::string reason = parsed.error().display();
        log->error("✗ Failed to parse deep link URL: {}", reason);
        link = PendingError{std::string(url), reason};
    } else {
        log->info("✓ Successfully parsed deep link: resource={}, app={}, name={}",
                  parsed->value("resource", std::string()), deep_link_optional(*parsed, "app"),
                  deep_link_optional(*parsed, "name"));
        link = PendingImport{std::move(*parsed)};
    }
    // Stored before the event goes out, so a page that peeks as soon as it is told finds this link
    // and not the previous one.
    store_pending_deeplink(pending_link_codec().write(link));
    // A page that is not told still finds the link on its next look: the slot keeps it.
    try {
        m_events.emit("deeplink-pending", Json(nullptr));
    } catch (const std::exception& e) {
        log->error("✗ Failed to emit deeplink-pending event: {}", e.what());
    }
    if (bring_to_front) {
        // The callback is copied under the lock and run after its release, so slow window work
        // does not hold the mutex and the callback may itself call set_bring_to_front without
        // deadlock.
        std::function<bool()> front;
        {
            std::lock_guard lock(m_front_mutex);
            front = m_bring_to_front;
        }
        // With no callback set, or no window to bring forward, only the log line is left out; the
        // link counts as taken either way.
        if (front && front()) log->info("✓ Window shown and focused");
    }
    return true;
}

// The program path needs no special skipping, since it fails the scheme check. Links after the
// first accepted one are not looked at.
bool DeepLinkIntake::handle_args(const std::vector<std::string>& args, bool bring_to_front, std::string_view source) {
    for (const auto& arg : args)
        if (handle_deeplink_url(arg, bring_to_front, source)) return true;
    return false;
}

// The window is rebuilt before any link is handled, because handling one asks for the window to
// come forward and needs one to exist.
bool DeepLinkIntake::take_open_url_event(const std::vector<std::string>& urls,
                                         const std::function<Result<void>()>& leave_lightweight) {
    auto log = core::log::log_target("quvix_lib");
    log->info("=== Deep Link Event Received (on_open_url) ===");
    log->info("Received {} URL(s)", urls.size());
    if (leave_lightweight)
        if (auto restored = leave_lightweight(); !restored)
            log->error("退出轻量模式重建窗口失败: {}", restored.error().display());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        log->debug("  URL[{}]: {}", i, network::redact_url_for_log(urls[i], {}));
        if (handle_deeplink_url(urls[i], true, "on_open_url")) return true;
    }
    return false;
}

// The function stays empty outside lightweight mode, which skips the rebuild. Its reference to
// `app` is used only during this call.
void handle_open_url_event(app::Application& app, DeepLinkIntake& intake, const std::vector<std::string>& urls) {
    std::function<Result<void>()> leave_lightweight;
    if (services::tray::is_lightweight_mode(app))
        leave_lightweight = [&app] { return services::tray::restore_main_window_from_lightweight(app); };
    intake.take_open_url_event(urls, leave_lightweight);
}

// Replaces whatever link was waiting, acknowledged or not. fetch_add returns the old value, so the
// first link gets 1 and the next 2.
void DeepLinkIntake::store_pending_deeplink(Json link) {
    // The number is drawn before the slot is locked: a link always gets one, even while
    // another is being put in.
    const std::uint64_t id = m_counter.fetch_add(1);
    std::lock_guard lock(m_slot.mutex);
    m_slot.id = id;
    m_slot.link = std::move(link);
}

// Returns a copy and leaves the slot as it is, so a page that reloads before acknowledging can
// read the same link again.
std::optional<PendingDeepLinkEntry> DeepLinkIntake::peek_pending_deeplink_slot() const {
    std::lock_guard lock(m_slot.mutex);
    if (!m_slot.link) return std::nullopt;
    return PendingDeepLinkEntry{m_slot.id, *m_slot.link};
}

// The number guards a newer link: if the page read link 3 and link 4 arrived meanwhile,
// acknowledging 3 changes nothing and 4 keeps waiting. Repeating an acknowledgement is harmless.
void DeepLinkIntake::ack_pending_deeplink_slot(std::uint64_t id) {
    std::lock_guard lock(m_slot.mutex);
    if (m_slot.link && m_slot.id == id) m_slot.link.reset();
}

// Both handlers hold `intake` by reference, so it must outlive the table's use of them.
void register_deep_link_commands(app::CommandTable& table, DeepLinkIntake& intake) {
    table.add(app::CommandEntry{"peek_pending_deeplink", app::CommandKind::InPlace, app::CommandInput::Read,
                                [&intake](app::CommandContext&) -> app::CommandOutcome {
                                    auto entry = intake.peek_pending_deeplink_slot();
                                    if (!entry) return Json(nullptr);
                                    return pending_entry_codec().write(*entry);
                                }});
    table.add(app::CommandEntry{"ack_pending_deeplink", app::CommandKind::InPlace, app::CommandInput::Read,
                                [&intake](app::CommandContext& ctx) -> app::CommandOutcome {
                                    // A missing or unreadable id fails the call before the slot is
                                    // touched; a number that is merely out of date still answers
                                    // null, like a successful one.
                                    auto id = ctx.args().get<std::uint64_t>("id");
                                    if (!id) return app::fail_with(id.error());
                                    intake.ack_pending_deeplink_slot(*id);
                                    return Json(nullptr);
                                }});
}

} // namespace quvix::shell
