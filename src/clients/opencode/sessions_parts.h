#pragma once
// One OpenCode message (its info object and its ordered parts) as a session message. Both
// stores hand their parts here; each part knows where its JSON lives so that a shortened
// value can point back at the full one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/shared/session_builders.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::opencode {

struct OpenCodePart {
    shared::PartContentSource source;
    Json data;
};

// "/time/end" minus "/time/start" of `value`, when both are integers and it is not negative.
std::optional<std::int64_t> opencode_part_duration_ms(const Json& value);

SessionMessage build_opencode_message(std::string_view role, std::string message_id, bool has_timestamp,
                                      std::int64_t timestamp, const Json& info, const std::vector<OpenCodePart>& parts);

// Whether a message is shown: it has a block or some plain text.
bool opencode_message_kept(const SessionMessage& message);

} // namespace quvix::clients::opencode
