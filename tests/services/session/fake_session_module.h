/*
 * Lists and loads sessions from real files, with public fields through which a test can inject
 * faults, extra entries and database answers. A scan walks the roots and makes one entry per JSON
 * Lines file; a load walks the lines of one file and gives each message a reference back to its
 * place there. write_fake_session produces files in the form the loader expects, so the two must
 * agree on the "role" and "text" keys. The overrides are const and only read the fields, apart
 * from the load counter.
 */
#pragma once
// A session store the test makes: one JSON Lines file per session under
// a root, each line {"role": ..., "text": ...}. It stands in for a client reader so that the
// registry, the source checks, the content cache and the commands run over real files.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "clients/session_store.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"

namespace quvix::test {

class FakeSessionModule final : public clients::SessionStore {
  public:
    FakeSessionModule(std::string id, std::vector<std::filesystem::path> roots)
        : m_id(std::move(id)), m_roots(std::move(roots)) {}

    // ---- what the test tunes
    bool mark_incomplete = false;
    // Makes the scan leave by an exception, which a caller meets differently from a scan that
    // returns but is marked incomplete.
    bool throw_on_scan = false;
    // Returned ahead of the entries found on disk and exactly as given: the provider id is not
    // filled in, and no file needs to exist.
    std::vector<SessionListEntry> extra_entries;
    // Runs at the start of every scan (a test holds a scan there).
    std::function<void()> on_scan;
    // While this is unset, every path is answered with no value, meaning the session is not in a
    // database.
    std::function<std::optional<SessionResult<clients::SessionDatabaseSource>>(std::string_view)> database_source;
    std::vector<clients::SessionFingerprintPart> fingerprint_parts;
    // Mutable because loading is const, and atomic so that loads on several threads are all
    // counted. A test can tell a cached answer from a fresh read by whether this grew.
    mutable std::atomic<int> loads{0};

    // ---- sessions
    std::string_view session_provider_id() const override { return m_id; }
    Result<std::vector<std::filesystem::path>> session_roots() const override { return m_roots; }

    std::vector<SessionListEntry> scan_sessions(bool& scan_incomplete) const override {
        // Runs before the fault fields are read, so a change made to them while a scan is held
        // here still affects that scan.
        if (on_scan) on_scan();
        if (throw_on_scan) throw std::runtime_error("reader fault");
        // Only ever raised here, never cleared, so a flag the caller has already set survives.
        if (mark_incomplete) scan_incomplete = true;
        std::vector<SessionListEntry> out = extra_entries;
        for (const auto& root : m_roots) {
            for (const auto& entry : clients::shared::list_dir_entries_or_empty(root, scan_incomplete)) {
                if (!clients::shared::is_jsonl_session_path(entry.path)) continue;
                SessionListEntry e;
                e.provider_id = m_id;
                e.session_id = entry.path.stem().string();
                e.source_path = entry.path.string();
                // The file size serves as the activity time, so a longer file counts as more
                // recent whatever the clock says. Without metadata the entry is still listed, but
                // with no time set.
                if (auto meta = clients::shared::file_metadata_or_none(entry.path, scan_incomplete);
                    meta && meta->modified)
                    e.last_active_at = static_cast<std::int64_t>(meta->size); // a stable, test-chosen order
                out.push_back(std::move(e));
            }
        }
        return out;
    }

    Result<std::vector<SessionMessage>> load_session_messages(std::string_view loader_path) const override {
        // Counted before the file is opened, so a failed load counts too.
        ++loads;
        std::vector<SessionMessage> out;
        auto walked = clients::shared::for_each_jsonl_value(
            std::filesystem::path(std::string(loader_path)),
            [&](const Json& v, clients::shared::LinePosition pos) -> std::expected<void, std::string> {
                const std::string text = v.value("text", std::string());
                // A line without a role is taken as the user's, and one without text gives an
                // empty block. The reference combines the line's position with the pointer /text,
                // so a shortened block can be expanded from the file.
                out.push_back(new_session_message(
                    v.value("role", std::string("user")), std::nullopt,
                    {clients::shared::build_text_block(text, clients::shared::jsonl_content_ref(pos, "/text"))}));
                return {};
            });
        // An error on the walk discards the messages gathered so far; no partial session is
        // returned.
        if (!walked) return std::unexpected(AppError::message(walked.error()));
        return out;
    }

    std::optional<Result<clients::SessionDatabaseSource>>
    session_database_source(std::string_view source_path) const override {
        if (database_source) return clients::session_outcome(database_source(source_path));
        return std::nullopt;
    }

    std::vector<clients::SessionFingerprintPart>
    session_fingerprint_parts(const std::filesystem::path&) const override {
        return fingerprint_parts;
    }

  private:
    std::string m_id;
    std::vector<std::filesystem::path> m_roots;
};

// Writes one session: `lines` messages of text `text_of(i)` alternating user and assistant.
inline void write_fake_session(const std::filesystem::path& path, int lines,
                               const std::function<std::string(int)>& text_of = {}) {
    std::filesystem::create_directories(path.parent_path());
    // Opening truncates, so writing to the same path replaces the session. Binary mode keeps each
    // newline a single byte, which keeps line offsets the same on every platform.
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) {
        Json line = Json::object();
        line["role"] = i % 2 == 0 ? "user" : "assistant";
        // With no text_of, three lines give "message 0" from the user, "message 1" from the
        // assistant and "message 2" from the user.
        line["text"] = text_of ? text_of(i) : "message " + std::to_string(i);
        out << to_json_compact(line) << "\n";
    }
}

} // namespace quvix::test
