/*
 * Passes the name of a changed table to the sink of each sync backend, after filtering by
 * suppression and by a fixed table list. Each backend has one process-wide notifier holding its
 * sink and a suppression count. The guard class raises that count on construction and lowers it on
 * destruction, on exactly the notifiers it recorded.
 */
#include "database/sync_notify.h"

#include <array>

#include "core/text/ascii.h"
#include "core/text/unicode.h"

namespace quvix::database {

namespace {

constexpr std::array<std::string_view, 9> kAutoSyncTables = {
    "providers",   "provider_endpoints", "mcp_servers", "prompts",     "skills",
    "skill_repos", "settings",           "profiles",    "proxy_config"};

} // namespace

bool is_auto_sync_table(std::string_view table) {
    // Asked for every row any statement changes (a sync imports hundreds of thousands): no
    // copy of the name, and a plain name is not decoded.
    const std::string_view name = core::text::trim_white_space(table);
    // Case is ignored as SQLite ignores it in table names: " Settings " matches "settings".
    for (auto synced : kAutoSyncTables)
        if (core::text::eq_ignore_ascii_case(name, synced)) return true;
    return false;
}

void AutoSyncNotifier::attach(Sink sink) {
    std::lock_guard lock(m_mutex);
    // A fresh object replaces the old one, so a notify already holding the previous sink can
    // finish calling it.
    m_sink = std::make_shared<Sink>(std::move(sink));
}

void AutoSyncNotifier::detach() {
    std::lock_guard lock(m_mutex);
    m_sink.reset();
}

void AutoSyncNotifier::notify(std::string_view table) {
    if (m_suppressed.load() || !is_auto_sync_table(table)) return;
    std::shared_ptr<Sink> sink;
    {
        std::lock_guard lock(m_mutex);
        // Copying the pointer keeps the sink alive and lets it run without the mutex. A call
        // already past this point may therefore still reach the sink after detach() returns.
        sink = m_sink;
    }
    if (sink && *sink) (*sink)(std::string(table));
}

AutoSyncNotifier& webdav_auto_sync_notifier() {
    static AutoSyncNotifier notifier;
    return notifier;
}

AutoSyncNotifier& s3_auto_sync_notifier() {
    static AutoSyncNotifier notifier;
    return notifier;
}

void notify_webdav_auto_sync(std::string_view table) { webdav_auto_sync_notifier().notify(table); }
void notify_s3_auto_sync(std::string_view table) { s3_auto_sync_notifier().notify(table); }

void notify_auto_sync_of_replaced_tables() {
    for (auto table : kAutoSyncTables) {
        notify_webdav_auto_sync(table);
        notify_s3_auto_sync(table);
    }
}

AutoSyncNotifier& auto_sync_notifier(AutoSyncBackend backend) {
    return backend == AutoSyncBackend::WebDav ? webdav_auto_sync_notifier() : s3_auto_sync_notifier();
}

SuppressAutoSync::SuppressAutoSync() : m_raised{&webdav_auto_sync_notifier(), &s3_auto_sync_notifier()} {
    for (auto* n : m_raised) n->raise_suppression();
}

SuppressAutoSync::SuppressAutoSync(AutoSyncBackend only) : m_raised{&auto_sync_notifier(only), nullptr} {
    // The second slot stays null, which the destructor skips.
    m_raised[0]->raise_suppression();
}

SuppressAutoSync::~SuppressAutoSync() {
    for (auto* n : m_raised)
        if (n) n->lower_suppression();
}

} // namespace quvix::database
