// The store a client's session record describes: each source goes to the reader the record
// names for it, the early feed reaches that reader, what the record leaves out is refused in the
// client's name, and a reader's text error comes through unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/session_store.h"

namespace quvix::clients {
namespace {

namespace fs = std::filesystem;

// Which reader ran last, and whether it was handed the early feed.
std::string g_reader;
// Both are globals because the readers below are free functions with no object to write their
// trace to.
bool g_early = false;

// The trace is written before the failure is chosen, so a failed load leaves it too. Apart from
// /broken, a path gives an empty list, which counts as success.
SessionRecord::Messages file_reader(const fs::path& source, EarlyMessages* early) {
    g_reader = "file:" + source.string();
    g_early = early != nullptr;
    if (source == "/broken") return std::unexpected(std::string("Session file is unreadable"));
    return std::vector<SessionMessage>{};
}

// The reader gets the source whole, prefix included: for sql:/own.db#7 the trace is
// db:sql:/own.db#7. Cutting the prefix off is left to the reader.
SessionRecord::Messages database_reader(std::string_view source, EarlyMessages* early) {
    g_reader = "db:" + std::string(source);
    g_early = early != nullptr;
    return std::vector<SessionMessage>{};
}

// Just the session id is traced, and the reference is ignored. The returned true must reach the
// caller through the store's own wrapping.
SessionResult<bool> database_remover(std::string_view session_id, std::string_view) {
    g_reader = "remove:" + std::string(session_id);
    return true;
}

// Works on the full reference, prefix included: the 4 is the length of "sql:". In sql:/other.db#9
// the hash is at index 13, so the path is the 9 characters from index 4, /other.db, and the id is
// 9. The first hash ends the path.
std::optional<std::pair<fs::path, std::string>> parse_reference(std::string_view source) {
    const auto hash = source.find('#');
    if (hash == std::string_view::npos) return std::nullopt;
    return std::pair(fs::path(source.substr(4, hash - 4)), std::string(source.substr(hash + 1)));
}

// Both readers are set, so the prefix decides between them. Roots, file deletion and the other
// optional members stay unset on purpose: the last test relies on their absence.
SessionRecord file_and_database_record() {
    return {.provider_id = "both",
            .scan = [](bool&) { return std::vector<SessionListEntry>{}; },
            .load = file_reader,
            .file_reads_whole_after_early = true,
            .database = {.prefix = "sql:",
                         .parse = parse_reference,
                         .own_database = [] { return fs::path("/own.db"); },
                         .label = "Both database",
                         .load = database_reader,
                         .remove = database_remover}};
}

// With no file reader, no parser and no remover, this record shows that the prefix stops mattering
// once the database is the single place to read from.
SessionRecord database_only_record() {
    return {.provider_id = "dbonly",
            .scan = [](bool&) { return std::vector<SessionListEntry>{}; },
            .database = {.prefix = "m:", .load = database_reader}};
}

// It exists to give the store a feed whose address can be passed on. The readers above test the
// pointer for null and call neither method.
class IdleTaker final : public EarlyMessages {
  public:
    bool wants_more() const override { return false; }
    bool offer(std::vector<SessionMessage>, double) override { return true; }
};

class SessionRecords : public ::testing::Test {
  protected:
    // The tests share one process, so a trace left by an earlier one could satisfy an expectation
    // although no reader ran.
    void SetUp() override {
        g_reader.clear();
        g_early = false;
    }
};

TEST_F(SessionRecords, EachSourceReachesTheReaderItsRecordNames) {
    // The cases below hold pointers to these two stores, so both must outlive the list.
    const SessionRecordStore both(file_and_database_record());
    const SessionRecordStore database_only(database_only_record());
    struct Case {
        const SessionStore* store;
        std::string source;
        bool early;
        std::string reader;
        bool whole_after_early;
    };
    // The last column depends on the source and not on how it was loaded: with the first store it
    // is true for a file and false for a database reference, whether or not a feed is given. The
    // second record does not set the flag, and its sources give false.
    const std::vector<Case> cases = {
        {&both, "/s/a.jsonl", false, "file:/s/a.jsonl", true},
        {&both, "/s/a.jsonl", true, "file:/s/a.jsonl", true},
        {&both, "sql:/own.db#7", false, "db:sql:/own.db#7", false},
        {&both, "sql:/own.db#7", true, "db:sql:/own.db#7", false},
        // Without a file reader every source is the database's, prefixed or not.
        {&database_only, "m:42", true, "db:m:42", false},
        {&database_only, "/not/prefixed", false, "db:/not/prefixed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        IdleTaker early;
        // The early call must hand the reader a non-null feed and the plain call a null one, which
        // g_early then shows.
        auto loaded =
            c.early ? c.store->load_session_messages_early(c.source, early) : c.store->load_session_messages(c.source);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(g_reader, c.reader);
        EXPECT_EQ(g_early, c.early);
        EXPECT_EQ(c.store->session_reads_whole_after_early(c.source), c.whole_after_early);
    }

    // The reader fails with a plain string, and the shown text must equal it exactly, with no
    // client name or prefix added.
    auto broken = both.load_session_messages("/broken");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().display(), "Session file is unreadable");
}

TEST_F(SessionRecords, DatabaseReferencesAreCheckedAndDeletedOnlyUnderTheirPrefix) {
    const SessionRecordStore both(file_and_database_record());

    // The outer value tells whether the source is a database reference at all, and the inner one
    // holds what was made of it. The reference names /other.db although the client owns /own.db:
    // the store reports both paths and does not refuse the mismatch itself.
    auto source = both.session_database_source("sql:/other.db#9");
    ASSERT_TRUE(source.has_value() && source->has_value());
    EXPECT_EQ((*source)->database, fs::path("/other.db"));
    EXPECT_EQ((*source)->session_id, "9");
    EXPECT_EQ((*source)->own_database, fs::path("/own.db"));
    EXPECT_EQ((*source)->label, "Both database");
    // A reference that does not parse names no database, so the check refuses it.
    auto unparsed = both.session_database_source("sql:nohash");
    // The prefix matches, so there is still an answer; just its database stays empty. A source
    // without the prefix, as in the check after it, gives no answer at all.
    ASSERT_TRUE(unparsed.has_value() && unparsed->has_value());
    EXPECT_FALSE((*unparsed)->database.has_value());
    EXPECT_FALSE(both.session_database_source("/s/a.jsonl").has_value());

    // No value here means that the source is not the database's to delete, which differs from a
    // deletion that was tried and failed.
    EXPECT_FALSE(both.delete_session_from_database("7", "/s/a.jsonl").has_value());
    auto removed = both.delete_session_from_database("7", "sql:/own.db#7");
    ASSERT_TRUE(removed.has_value() && removed->has_value());
    // The first star opens the optional answer and the second the result inside it, down to the
    // remover's own true.
    EXPECT_TRUE(**removed);
    EXPECT_EQ(g_reader, "remove:7");
}

TEST_F(SessionRecords, WhatTheRecordLeavesOutIsRefusedInTheClientsName) {
    const SessionRecordStore both(file_and_database_record());
    // Roots and file deletion fail with an error that carries the record's provider_id, here
    // "both".
    auto roots = both.session_roots();
    ASSERT_FALSE(roots.has_value());
    EXPECT_EQ(roots.error().display(), "Unsupported provider: both");
    auto deleted = both.delete_session_file("/s", "/s/a.jsonl", "a");
    ASSERT_FALSE(deleted.has_value());
    EXPECT_EQ(deleted.error().display(), "Unsupported provider: both");

    // These members answer with an empty value instead of the unsupported-provider text, so a
    // caller has to test for absence.
    EXPECT_FALSE(both.session_delete_hint().has_value());
    EXPECT_FALSE(both.session_discovery().has_value());
    EXPECT_FALSE(both.decode_session_log("/s/a.jsonl").has_value());
    EXPECT_FALSE(both.read_session_cell("/own.db", "7", "1", "data").has_value());
    EXPECT_TRUE(both.session_fingerprint_parts("/s/a.jsonl").empty());
    // Without a document reader of its own, a reference points into plain JSON.
    EXPECT_EQ(both.session_reference_document(R"({"a":1})"), Json::parse(R"({"a":1})"));
    EXPECT_FALSE(both.session_reference_document("not json").has_value());
}

} // namespace
} // namespace quvix::clients
