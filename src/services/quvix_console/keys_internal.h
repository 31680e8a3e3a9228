#pragma once
// What the files of the console keys share; not used outside this folder. The readers of a key
// record's members (key_replies.cpp) serve both readings of a record: a parsed reply's
// (key_records.cpp, key_listing.cpp) and a listing page's text read straight into the answer
// (key_listing_text.cpp), which read the same members into the same key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/keys.h"

namespace quvix::services::quvix_console::keys_detail {

// ---- a reply's members (key_replies.cpp) -------------------------------------------------

const Json* key_member(const Json& object, std::string_view key);
const Json* first_key_member(const Json& object, std::initializer_list<std::string_view> keys);
// The reply's `data`, or the reply itself when it has none.
const Json& reply_body(const Json& reply);
bool is_key_record(const Json& v);
// A record's `status` as a key's status text ("unknown" without one).
std::string status_text_of(const Json* s);
bool enabled_status(std::string_view status);
// Whether the record's `group` allows batch image generation.
bool batch_allowed_in(const Json* group);
// `snake` and `camel` are the record's group_id and groupId, `group` its group; each may be null.
std::optional<std::int64_t> group_id_of(const Json* snake, const Json* camel, const Json* group);

// ---- the record (key_records.cpp) --------------------------------------------------------

// The members a key's fields are read from. Both readers of records (a parsed record and the
// page reader that reads records straight from the text) answer by these numbers, so that a
// key reads the same whichever of them read it.
inline constexpr std::string_view kKeyFieldNames[] = {"id",
                                                      "name",
                                                      "key",
                                                      "api_key",
                                                      "apiKey",
                                                      "status",
                                                      "category",
                                                      "group",
                                                      "group_id",
                                                      "groupId",
                                                      "quota",
                                                      "remain_quota",
                                                      "quota_used",
                                                      "quotaUsed",
                                                      "used_quota",
                                                      "current_concurrency",
                                                      "currentConcurrency",
                                                      "rate_limit_5h",
                                                      "rateLimit5h",
                                                      "rate_limit_1d",
                                                      "rateLimit1d",
                                                      "rate_limit_7d",
                                                      "rateLimit7d",
                                                      "usage_5h",
                                                      "usage5h",
                                                      "usage_1d",
                                                      "usage1d",
                                                      "usage_7d",
                                                      "usage7d",
                                                      "ip_whitelist",
                                                      "ipWhitelist",
                                                      "allow_ips",
                                                      "ip_blacklist",
                                                      "ipBlacklist",
                                                      "expires_at",
                                                      "expiresAt",
                                                      "expired_time",
                                                      "last_used_at",
                                                      "lastUsedAt",
                                                      "accessed_time",
                                                      "last_used_ip",
                                                      "lastUsedIp",
                                                      "created_at",
                                                      "createdAt",
                                                      "created_time"};
inline constexpr std::size_t kKeyFieldCount = std::size(kKeyFieldNames);
static_assert(kKeyFieldCount <= 64, "the page reader marks the members it saw in one 64-bit word");

consteval std::size_t key_field(std::string_view name) {
    for (std::size_t i = 0; i < kKeyFieldCount; ++i)
        if (kKeyFieldNames[i] == name) return i;
    throw "not a member a key is read from";
}

// The members of one key record as the page reader found them, by their numbers.
struct PageKeyMembers {
    std::array<Json, kKeyFieldCount> values;
    std::uint64_t present = 0;
    const Json* operator()(std::size_t field) const { return (present >> field & 1u) != 0 ? &values[field] : nullptr; }
};

// Everything of a key record except what follows from its group (the clients it serves),
// into `k`, every field of which it sets; false (and `k` half set) for a record without an
// id text. `member(i)` is the record's member kKeyFieldNames[i], or null. Defined for a parsed
// record and for PageKeyMembers.
template <class Member> bool read_console_key_fields(const Member& member, QuvixAccountKey& k);
std::optional<QuvixAccountKey> parse_console_key_fields(const Json& record);
// The clients a key of the group can serve; none without a group.
std::vector<std::string> apps_for(const std::optional<QuvixGroup>& group);
// The key as the page reads it, with its group already as JSON.
Json account_key_json(const QuvixAccountKey& k, Json group);

// ---- the listing (key_listing.cpp) -------------------------------------------------------

// find_console_key_record on a reply that is not needed afterwards: the records are moved out.
void take_console_key_records(Json& value, std::vector<Json>& out, int depth);

} // namespace quvix::services::quvix_console::keys_detail
