#include "config/disk_usage.h"

#include "platform/file_stamp.h"
#include "platform/fs.h"

namespace quvix::config {

namespace fs = std::filesystem;

namespace {

void note_modified(const fs::path& path, DiskUsage& total) {
    std::error_code ec;
    auto when = fs::last_write_time(path, ec);
    if (ec) return;
    if (!total.newest_modified || when > *total.newest_modified) total.newest_modified = when;
}

} // namespace

void accumulate_disk_usage(const fs::path& path, DiskUsage& total) {
    std::error_code ec;
    const auto status = platform::entry_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found) return;

    // A link, or a Windows junction (which the library does not report as a link), counts as
    // itself: its own length and time as the system reports them for the link (on POSIX the
    // length of the path it stores), and a link into a large folder must not count that folder
    // a second time (or forever, for a loop). A regular file is never one, and is not asked about.
    if (platform::is_link(status) || (status.type() != fs::file_type::regular && platform::is_directory_link(path))) {
        if (auto own = platform::file_stamp(path, false)) {
            // A folder's own size is never counted, not even where a link is one.
            if (own->kind != platform::FileStamp::Kind::directory) total.bytes += own->size;
            if (!total.newest_modified || own->modified > *total.newest_modified) total.newest_modified = own->modified;
        }
        return;
    }
    if (!fs::is_directory(status)) {
        auto size = fs::file_size(path, ec);
        if (!ec) total.bytes += size;
        note_modified(path, total);
        return;
    }
    // A folder's own time moves when an entry is added or removed: only its files' times count.
    fs::directory_iterator it(path, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        accumulate_disk_usage(it->path(), total);
    }
}

} // namespace quvix::config
