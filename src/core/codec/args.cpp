/*
 * Finds one argument in a command's payload and words the faults; the get templates reach their
 * values through lookup.
 */
#include "core/codec/args.h"

#include <fmt/format.h>

namespace quvix {

AppError ArgReader::fault(std::string_view key, std::string_view reason) const {
    return AppError::message(fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, reason));
}

// The pointer leads into the payload's own JSON, so the payload must outlive it. A bytes payload
// is a fault even for an optional argument, while JSON that is not an object merely counts as
// lacking the key.
Result<const Json*> ArgReader::lookup(std::string_view key, bool required) const {
    if (key.empty() && required)
        return fault(key, fmt::format("command {} has an argument with no name with a non-optional value", m_command));
    if (m_payload.is_bytes)
        return fault(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      m_command, key));
    const Json& obj = m_payload.json;
    if (obj.is_object()) {
        auto it = obj.find(std::string(key));
        if (it != obj.end()) return &*it;
    }
    if (required) return fault(key, fmt::format("command {} missing required key {}", m_command, key));
    return static_cast<const Json*>(nullptr);
}

} // namespace quvix
