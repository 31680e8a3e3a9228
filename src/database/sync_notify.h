#pragma once
// The hand-off from the database's change hook to the two automatic-sync workers
// (WebDAV and S3). The hook runs inside SQLite with the connection mutex held, so a
// notice is only ever offered to a bounded queue without waiting, and dropped when the
// queue is absent, full or closed.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quvix::database {

// The tables whose changes a sync worker uploads.
bool is_auto_sync_table(std::string_view table);

class AutoSyncNotifier {
public:
    // The sink offers a name to the worker's queue and must not block; it answers false
    // when the notice was dropped.
    using Sink = std::function<bool(std::string)>;

    void attach(Sink sink);
    void detach();
    // While set (a download or an import rewrites the database) notices are dropped.
    void set_suppressed(bool suppressed) { m_suppressed.store(suppressed); }
    bool suppressed() const { return m_suppressed.load(); }

    void notify(std::string_view table);

private:
    std::atomic<bool> m_suppressed{false};
    std::mutex m_mutex; // guards m_sink only; never held while waiting on anything
    std::shared_ptr<Sink> m_sink;
};

AutoSyncNotifier& webdav_auto_sync_notifier();
AutoSyncNotifier& s3_auto_sync_notifier();

void notify_webdav_auto_sync(std::string_view table);
void notify_s3_auto_sync(std::string_view table);

// Suppresses both notifiers for the life of the guard (imports rewrite whole tables).
class SuppressAutoSync {
public:
    SuppressAutoSync();
    ~SuppressAutoSync();
    SuppressAutoSync(const SuppressAutoSync&) = delete;
    SuppressAutoSync& operator=(const SuppressAutoSync&) = delete;

private:
    bool m_webdav_before;
    bool m_s3_before;
};

} // namespace quvix::database
