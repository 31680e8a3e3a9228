#pragma once
// The hand-off from the database's change hook to the two automatic-sync workers
// (WebDAV and S3). The hook runs inside SQLite with the connection mutex held, so a
// notice is only ever offered to a bounded queue without waiting, and dropped when the
// queue is absent, full or closed.

#include <atomic>
#include <cstdint>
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
    // While raised (a download, an import or a restore rewrites the database) notices are
    // dropped. A count, not a flag: two overlapping replacements each lower only their own
    // raise, so the first to end never re-opens the notices under the other.
    void raise_suppression() { m_suppressed.fetch_add(1); }
    void lower_suppression() { m_suppressed.fetch_sub(1); }
    bool suppressed() const { return m_suppressed.load() > 0; }

    void notify(std::string_view table);

  private:
    std::atomic<int> m_suppressed{0};
    std::mutex m_mutex; // guards m_sink only; never held while waiting on anything
    std::shared_ptr<Sink> m_sink;
};

AutoSyncNotifier& webdav_auto_sync_notifier();
AutoSyncNotifier& s3_auto_sync_notifier();

void notify_webdav_auto_sync(std::string_view table);
void notify_s3_auto_sync(std::string_view table);
// For a replacement of the whole database by a page copy, which passes no row through the
// change hook: a notice of every synced table to each worker whose notices are not quieted.
void notify_auto_sync_of_replaced_tables();

enum class AutoSyncBackend : std::uint8_t { WebDav, S3 };
AutoSyncNotifier& auto_sync_notifier(AutoSyncBackend backend);

// Suppresses notices for the life of the guard. An import or a restore rewrites whole tables
// and quiets both notifiers; a sync download quiets only its own backend's: what it brings in
// is news to the other backend, which uploads it as any other change.
class SuppressAutoSync {
  public:
    SuppressAutoSync();
    explicit SuppressAutoSync(AutoSyncBackend only);
    ~SuppressAutoSync();
    SuppressAutoSync(const SuppressAutoSync&) = delete;
    SuppressAutoSync& operator=(const SuppressAutoSync&) = delete;

  private:
    AutoSyncNotifier* m_raised[2] = {nullptr, nullptr};
};

} // namespace quvix::database
