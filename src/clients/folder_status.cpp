#include "clients/folder_status.h"

namespace quvix::core::codec {

namespace {
// The record keeps the name the page's status answers were always read under.
const RecordCodec<clients::FolderStatus>& folder_status_codec() {
    static const RecordCodec<clients::FolderStatus> codec = [] {
        RecordCodec<clients::FolderStatus> c("ConfigStatus");
        c.required("exists", &clients::FolderStatus::exists).required("path", &clients::FolderStatus::path);
        return c;
    }();
    return codec;
}
} // namespace

ReadResult<clients::FolderStatus> read_folder_status(const Json& v) { return folder_status_codec().read(v); }
Json write_folder_status(const clients::FolderStatus& s) { return folder_status_codec().write(s); }

} // namespace quvix::core::codec
