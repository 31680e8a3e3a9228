#pragma once
// Deep-link intake: an import link (`quvix://…`, or the upstream application's `tandro://…`)
// given on the command line at start, or handed over by a later launch, is parsed, kept as
// the one pending link with a number, and announced to the page with `deeplink-pending`;
// the page reads it with `peek_pending_deeplink` and clears it with `ack_pending_deeplink`.
// Only the latest link waits; a link that arrives before any page listens waits for it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "network/redact.h"

namespace quvix::shell {

using quvix::network::redact_url_for_log;

// The parser of import links: the request record, or the parse error (the link keeps its
// display text).
using DeepLinkParser = std::function<Result<Json>(std::string_view url)>;

struct PendingDeepLinkEntry {
    std::uint64_t id = 0;
    Json link; // {"kind":"import","request":…} or {"kind":"error","url":…,"error":…}
};

// The one place where the latest link waits for the page with its number; the number stays
// when the link is acknowledged. Its mutex guards nothing else, so no other lock is ever
// taken while it is held.
struct PendingDeepLinkSlot {
    mutable std::mutex mutex;
    std::optional<Json> link;
    std::uint64_t id = 0;
};

class DeepLinkIntake {
  public:
    DeepLinkIntake(app::EventSink& events, DeepLinkParser parser) : m_events(events), m_parser(std::move(parser)) {}

    // Brings the main window forward and answers whether there was one to bring (none before
    // the window is made, nor once it is gone); runs when a link asks for it.
    void set_bring_to_front(std::function<bool()> fn) {
        std::lock_guard lock(m_front_mutex);
        m_bring_to_front = std::move(fn);
    }

    // True when `url` was taken as a deep link (even one that fails to parse).
    bool handle_deeplink_url(std::string_view url, bool bring_to_front, std::string_view source);
    // The arguments of one launch, program path first: the first accepted link ends the search.
    bool handle_args(const std::vector<std::string>& args, bool bring_to_front, std::string_view source);
    // The URLs of the system's open-URL event (macOS hands links over this way, not as
    // arguments): the window is rebuilt first when lightweight mode is on (`leave_lightweight`
    // set then; its failure is logged and the links are still taken), then the first accepted
    // link ends the search.
    bool take_open_url_event(const std::vector<std::string>& urls,
                             const std::function<Result<void>()>& leave_lightweight);

    void store_pending_deeplink(Json link);
    std::optional<PendingDeepLinkEntry> peek_pending_deeplink_slot() const;
    void ack_pending_deeplink_slot(std::uint64_t id);

  private:
    app::EventSink& m_events;
    DeepLinkParser m_parser;
    PendingDeepLinkSlot m_slot;
    std::atomic<std::uint64_t> m_counter{1};
    std::mutex m_front_mutex;
    std::function<bool()> m_bring_to_front;
};

// The shell's open-URL event while the application runs: a main window freed by lightweight
// mode is rebuilt first (its failure logged, the links taken all the same).
void handle_open_url_event(app::Application& app, DeepLinkIntake& intake, const std::vector<std::string>& urls);

// `peek_pending_deeplink` and `ack_pending_deeplink`.
void register_deep_link_commands(app::CommandTable& table, DeepLinkIntake& intake);

} // namespace quvix::shell
