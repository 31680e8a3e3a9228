#pragma once
// Whether a client is set up, and the path the page shows for it: the one answer every client
// module, the folder services and the page's status commands share.

#include <string>

#include "core/codec/json.h"

namespace quvix::clients {

struct FolderStatus {
    bool exists = false;
    std::string path;
    bool operator==(const FolderStatus&) const = default;
};

} // namespace quvix::clients

namespace quvix::core::codec {
// `{"exists": …, "path": …}`, as the page reads it.
ReadResult<clients::FolderStatus> read_folder_status(const Json& v);
Json write_folder_status(const clients::FolderStatus& s);
template <> struct Codec<clients::FolderStatus> {
    static ReadResult<clients::FolderStatus> read(const Json& v) { return read_folder_status(v); }
    static Json write(const clients::FolderStatus& s) { return write_folder_status(s); }
};
} // namespace quvix::core::codec
