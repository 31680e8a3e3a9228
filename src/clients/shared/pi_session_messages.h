#pragma once
// Entries of the Pi session format (Pi, Oh My Pi and OpenClaw write it) turned into session
// messages one at a time, each tool result linked to the call it answers. Long texts stay in
// the file: a block keeps a preview and a reference to its line and the value inside it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/early_messages.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::shared::pi_family {

struct PiMessageCollector {
    std::vector<SessionMessage> messages;
    // Tool call id -> (message index, block index) of its call.
    std::map<std::string, std::pair<std::size_t, std::size_t>> tool_calls;
    // Edit and write calls whose result, which may carry the diff, has not come yet: call id ->
    // message index.
    std::map<std::string, std::size_t> open_edits;
};

PiMessageCollector new_pi_message_collector();
// At most one message per entry, appended in entry order.
void push_pi_entry(PiMessageCollector& collector, const Json& entry, const LinePosition& position,
                   const std::optional<std::string>& id);
// The messages with their user turns numbered.
std::vector<SessionMessage> finish_pi_messages(PiMessageCollector& collector);

// Offering the first messages of a log read in one pass while the rest is read.
struct PiEarlyOffer {
    EarlyMessages* taker = nullptr;
    std::size_t offered = 0;
    UserTurnLabeller labeller;
    EarlyOfferPace pace;
};
// Called once per entry; offers every few entries what no later entry can change. False: the
// taker stopped the reading.
bool offer_settled_pi_messages(const PiMessageCollector& collector, PiEarlyOffer& early, double read_fraction);

std::optional<SessionMessage> parse_pi_message(PiMessageCollector& collector, const Json& message,
                                               const LinePosition& position, const std::optional<std::string>& id,
                                               std::optional<std::int64_t> ts);
std::optional<ImageRef> pi_image_block(const Json& item, const LinePosition& position, std::size_t index);
std::optional<SessionMessage> new_system_event_message(SessionEventKind kind, const std::string& text,
                                                       std::optional<std::int64_t> ts);
std::optional<SessionMessage> pi_summary_message(const Json& holder, std::optional<std::int64_t> ts,
                                                 const LinePosition& position, const std::string& pointer);

} // namespace quvix::clients::shared::pi_family
