#pragma once
// An OMO or OMO Slim configuration file as the page shows it: its agents, its categories (OMO
// only), its other members, the file read and when it last changed. Every key is always
// written; a missing part is null.

#include <optional>
#include <string>

#include "core/codec/json.h"

namespace quvix {

struct OmoLocalFileData {
    std::optional<Json> agents;
    std::optional<Json> categories;
    std::optional<Json> otherFields; // an object with at least one member, else none
    std::string filePath;
    std::optional<std::string> lastModified; // RFC 3339 in UTC with the offset "+00:00"
    bool operator==(const OmoLocalFileData&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {
ReadResult<OmoLocalFileData> read_omo_local_file_data(const Json& v);
Json write_omo_local_file_data(const OmoLocalFileData& data);
template <> struct Codec<OmoLocalFileData> {
    static ReadResult<OmoLocalFileData> read(const Json& v) { return read_omo_local_file_data(v); }
    static Json write(const OmoLocalFileData& data) { return write_omo_local_file_data(data); }
};
} // namespace quvix::core::codec
