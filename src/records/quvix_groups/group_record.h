#pragma once
// One group of the maker's managed service as the application keeps it: in the account's group
// list, in a deployment request and inside a universal provider built from it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::records::quvix_groups {

struct QuvixGroup {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<double> rate_multiplier;
    std::string platform;
    std::vector<std::string> supported_models;

    bool operator==(const QuvixGroup&) const = default;
};

// The application's own form of a group. The description and the multiplier are left out when
// none (a multiplier that is not finite is written as null) and may be left off an array's end.
const core::codec::RecordCodec<QuvixGroup>& quvix_group_codec();

} // namespace quvix::records::quvix_groups

namespace quvix::core::codec {
template <> struct Codec<records::quvix_groups::QuvixGroup> {
    static ReadResult<records::quvix_groups::QuvixGroup> read(const Json& v) {
        return records::quvix_groups::quvix_group_codec().read(v);
    }
    static Json write(const records::quvix_groups::QuvixGroup& g) {
        return records::quvix_groups::quvix_group_codec().write(g);
    }
};
} // namespace quvix::core::codec
