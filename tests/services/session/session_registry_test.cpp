// The provider registry: parallel scans merged in registry order and sorted newest first, the
// complete set, a reader that throws, the snapshot for the index, and dispatch by id; then the
// source checks that stand between the page's paths and the clients' stores.

#include "services/session/session_registry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "services/session/fake_session_module.h"
#include "services/session/session_registry_testing.h"
#include "services/session/session_source.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

// Makes the smallest entry a merge needs: provider, id and the two times that steer the sort. The
// source path stays unset, so a test about source checks has to fill it in itself.
SessionListEntry entry(std::string provider, std::string id, std::optional<std::int64_t> last,
                       std::optional<std::int64_t> created = std::nullopt) {
    SessionListEntry e;
    e.provider_id = std::move(provider);
    e.session_id = std::move(id);
    e.last_active_at = last;
    e.created_at = created;
    return e;
}

TEST(SessionRegistry, DefaultProvidersInRegistryOrder) {
    std::vector<std::string> ids;
    for (const auto& p : session_providers()) ids.push_back(p.id);
    // The whole vector is compared, so both the ids and their order are pinned: adding a provider
    // or moving one has to be matched here. The order matters because it settles ties between
    // sessions of equal time.
    EXPECT_EQ(ids, (std::vector<std::string>{"codex", "claude", "opencode", "openclaw", "gemini", "hermes", "grokbuild",
                                             "pi", "omp", "mcode", "copilot", "kimi", "dsh", "agy"}));
    // mcode is among the ids above, yet asking for its roots gives the same error as an id nobody
    // registered. The second check shows that ids are matched by exact case.
    EXPECT_EQ(provider_session_roots("mcode").error(), "Unsupported provider: mcode");
    EXPECT_EQ(provider_session_roots("Codex").error(), "Unsupported provider: Codex");
    EXPECT_EQ(load_provider_session_messages("nobody", "/x").error(), "Unsupported provider: nobody");
    // The bare prefix is a database reference (its parse refuses it); one byte short is a file.
    struct Case {
        const char* provider;
        const char* path;
        std::string error_start;
    };
    // The same six letters "sqlite" fail differently because each client reads a plain path its
    // own way: hermes opens it as a file, opencode looks for a folder of messages. With the colon
    // both end in the same parse error.
    const Case cases[] = {
        {"hermes", "sqlite:", "Invalid SQLite source reference: sqlite:"},
        {"hermes", "sqlite", "Failed to open session file: "},
        {"opencode", "sqlite:", "Invalid SQLite source reference: sqlite:"},
        {"opencode", "sqlite", "Message directory not found: sqlite"},
    };
    for (const auto& c : cases) {
        auto loaded = load_provider_session_messages(c.provider, c.path);
        ASSERT_FALSE(loaded) << c.provider << " " << c.path;
        // Just the start is compared, because the open failure ends in a colon and whatever
        // follows it is left unchecked.
        EXPECT_TRUE(loaded.error().starts_with(c.error_start)) << loaded.error();
    }
}

TEST(SessionRegistry, MergesSortsAndKnowsWhichScansWereComplete) {
    test::FakeSessionModule codex("codex", {});
    test::FakeSessionModule claude("claude", {});
    test::FakeSessionModule broken("gemini", {});
    test::FakeSessionModule partial("kimi", {});
    test::FakeSessionModule empty("opencode", {});
    // c-same and a-same tie at 100 so that registry order has to decide between them. a-created
    // has no last activity, just a creation time of 150, and the two "none" entries have no time
    // at all.
    codex.extra_entries = {entry("codex", "c-same", 100), entry("codex", "c-none", std::nullopt)};
    claude.extra_entries = {entry("claude", "a-same", 100), entry("claude", "a-created", std::nullopt, 150),
                            entry("claude", "a-none", std::nullopt)};
    // The entry at 999 would sort first if anything from the throwing reader got through, so its
    // absence below is a real check. The throw must not spoil the other providers' results either.
    broken.throw_on_scan = true;
    broken.extra_entries = {entry("gemini", "never", 999)};
    // A reader that reports itself incomplete keeps its entries in the list but loses its place in
    // the complete set.
    partial.mark_incomplete = true;
    partial.extra_entries = {entry("kimi", "k", 50)};
    ScopedSessionProviders scope(
        {{"codex", &codex}, {"claude", &claude}, {"opencode", &empty}, {"gemini", &broken}, {"kimi", &partial}});

    auto result = scan_all_session_providers();
    std::vector<std::string> order;
    for (const auto& e : result.entries) order.push_back(e.session_id);
    // By time this reads 150 (taken from creation), 100, 100, 50, then the two without a time.
    // Both ties put codex before claude, as registered, whichever parallel scan ends first.
    EXPECT_EQ(order, (std::vector<std::string>{"a-created", "c-same", "a-same", "k", "c-none", "a-none"}));
    // opencode found nothing and still counts as complete: an empty result differs from a failed
    // one. gemini threw and kimi marked itself incomplete, so neither id may appear.
    EXPECT_EQ(result.complete, (std::set<std::string>{"codex", "claude", "opencode"}));
}

TEST(SessionRegistry, SnapshotServesOneIndexBuild) {
    test::FakeSessionModule codex("codex", {});
    codex.extra_entries = {entry("codex", "first", 1)};
    // The snapshot outlives a single test, so it is emptied before the first list call; a list
    // left by an earlier test could otherwise be served here.
    ScopedSessionProviders scope({{"codex", &codex}});
    (void)take_session_list_snapshot();
    ASSERT_EQ(list_all_sessions().size(), 1U);
    // Added after the first scan, so the counts tell the two sources apart: 1 is the stored list,
    // 2 is a new scan.
    codex.extra_entries.push_back(entry("codex", "second", 2));
    EXPECT_EQ(reuse_or_scan_session_list().entries.size(), 1U); // the list's own result
    EXPECT_EQ(reuse_or_scan_session_list().entries.size(), 2U); // taken: scanned afresh
}

// Lists asked for at once hold one scan between them: a call made while a scan runs takes that
// scan's list, and the next call after them scans again.
// The page's answer: calls at once share one scan and one text, which is the list's entries as
// one JSON array whatever pieces it is sent in; the next call after them scans again.
TEST(SessionRegistry, AnswerCallsAtOnceShareOneScanAndOneText) {
    test::FakeSessionModule codex("codex", {});
    codex.extra_entries = {entry("codex", "first", 2), entry("codex", "second", 1)};
    // One mutex guards scans, release and second_waits, and one condition variable announces
    // changes to any of them, which is why the waits below each test their own predicate.
    std::mutex mutex;
    std::condition_variable changed;
    int scans = 0;
    bool release = false;
    // Runs inside the scan and holds it open until the test sets release. The wait gives up the
    // mutex meanwhile, so the test thread can read the counter. release stays true afterwards, so
    // later scans pass straight through.
    codex.on_scan = [&] {
        std::unique_lock lock(mutex);
        ++scans;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    ScopedSessionProviders scope({{"codex", &codex}});
    // The async policy is needed: a deferred call would not start before get(), and the wait for
    // scans == 1 would never end.
    auto first = std::async(std::launch::async, [] { return list_sessions_answer(); });
    {
        std::unique_lock lock(mutex);
        // The second call may start once the first is known to be inside its scan; before that it
        // would not be certain which call scans and which one joins.
        changed.wait(lock, [&] { return scans == 1; });
    }
    bool second_waits = false;
    // Called when a list call is about to wait for a scan already running. It is how the test
    // learns that the second call has joined, without sleeping for a guessed time.
    testing::set_list_flight_wait_hook([&] {
        std::lock_guard lock(mutex);
        second_waits = true;
        changed.notify_all();
    });
    auto second = std::async(std::launch::async, [] { return list_sessions_answer(); });
    {
        std::unique_lock lock(mutex);
        // Releasing the scan any earlier could let the first call finish before the second
        // arrives; the second would then scan for itself and the count would be 2.
        changed.wait(lock, [&] { return second_waits; });
        release = true;
        changed.notify_all();
    }
    const auto a = first.get();
    const auto b = second.get();
    // The hook refers to locals of this test, so it is removed before they go away, and after both
    // calls have returned so that no thread is still using it.
    testing::set_list_flight_wait_hook({});
    EXPECT_EQ(scans, 1);
    // These are pointers, so equality means both callers hold the very same answer, not two texts
    // that happen to match.
    EXPECT_EQ(a, b);
    const std::string joined = a->joined();
    EXPECT_EQ(joined.size(), a->size());
    // The entries are built afresh and encoded one by one, so this pins the exact bytes: compact
    // JSON, newest first, a comma between entries and nothing after the closing bracket.
    EXPECT_EQ(joined, "[" + to_json_compact(core::codec::write_session_list_entry(entry("codex", "first", 2))) + "," +
                          to_json_compact(core::codec::write_session_list_entry(entry("codex", "second", 1))) + "]");
    // The index's snapshot holds where each session lies.
    auto snapshot = take_session_list_snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->result.entries.size(), 2U);
    // The finished answer is not kept for later callers: this call comes after the shared scan has
    // ended and raises the count to 2.
    EXPECT_NE(list_sessions_answer(), nullptr);
    EXPECT_EQ(scans, 2);
    (void)take_session_list_snapshot();
}

// The answer is sent in pieces written one at a time, its length first: whatever the pieces,
// they join into the one array of the entries (its commas where a piece ends included), and
// the length said is theirs.
TEST(SessionRegistry, AnswerPiecesJoinIntoTheListOfTheLengthSaid) {
    // Summaries that need escapes and are long enough that a few fill more than one piece.
    std::string long_summary;
    while (long_summary.size() < 600'000) long_summary += "\"é\\\n\x01 line ";
    // No entries must give "[]", one entry has no comma, and five summaries of at least 600,000
    // bytes each come to over 3,000,000 bytes, enough to need several pieces.
    for (std::size_t count : {0U, 1U, 5U}) {
        test::FakeSessionModule codex("codex", {});
        std::string expected = "[";
        for (std::size_t i = 0; i < count; ++i) {
            // Times fall from 100 to 96 as i grows, so newest-first order equals insertion order
            // and the expected text can be built in the same loop.
            SessionListEntry e = entry("codex", "s" + std::to_string(i), static_cast<std::int64_t>(100 - i));
            e.summary = long_summary;
            codex.extra_entries.push_back(e);
            if (i > 0) expected += ',';
            expected += to_json_compact(core::codec::write_session_list_entry(e));
        }
        expected += ']';
        ScopedSessionProviders scope({{"codex", &codex}});
        const auto answer = list_sessions_answer();
        ASSERT_NE(answer, nullptr);
        // Guards the test itself: if five entries fitted in one piece, the joins between pieces
        // would go unchecked.
        if (count == 5) {
            EXPECT_GT(answer->piece_count(), 1U);
        }
        // The same piece string is handed to every call, so write_piece has to replace its
        // contents; if it appended, earlier pieces would show up twice in joined.
        std::string joined, piece;
        for (std::size_t i = 0; i < answer->piece_count(); ++i) {
            answer->write_piece(i, piece);
            joined += piece;
        }
        EXPECT_EQ(answer->size(), expected.size()) << count;
        // Comparing down to a bool keeps a failure readable: it prints the count instead of
        // megabytes of text.
        EXPECT_EQ(joined == expected, true) << count;
        EXPECT_EQ(answer->joined() == expected, true) << count;
        (void)take_session_list_snapshot();
    }
}

TEST(SessionRegistry, ListCallsAtOnceShareOneScanAndOneAnswer) {
    test::FakeSessionModule codex("codex", {});
    codex.extra_entries = {entry("codex", "first", 1)};
    std::mutex mutex;
    std::condition_variable changed;
    int scans = 0;
    bool release = false;
    // The same handshake as in the answer test: the first scan is held here until the second
    // caller is seen waiting, so the two calls are certain to overlap.
    codex.on_scan = [&] {
        std::unique_lock lock(mutex);
        ++scans;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    ScopedSessionProviders scope({{"codex", &codex}});
    auto first = std::async(std::launch::async, [] { return list_all_sessions_shared(); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return scans == 1; });
    }
    bool second_waits = false;
    testing::set_list_flight_wait_hook([&] {
        std::lock_guard lock(mutex);
        second_waits = true;
        changed.notify_all();
    });
    auto second = std::async(std::launch::async, [] { return list_all_sessions_shared(); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return second_waits; });
        release = true;
        changed.notify_all();
    }
    const SharedSessionList a = first.get();
    const SharedSessionList b = second.get();
    testing::set_list_flight_wait_hook({});
    EXPECT_EQ(scans, 1);
    // Pointer equality again: both callers share one list object, so neither may treat it as its
    // own to change.
    EXPECT_EQ(a, b);
    ASSERT_EQ(a->entries.size(), 1U);
    EXPECT_EQ(a->entries[0].session_id, "first");
    // Both threads have finished by now, so changing the fake's entries cannot race with a scan
    // reading them.
    codex.extra_entries.push_back(entry("codex", "second", 2));
    EXPECT_EQ(list_all_sessions().size(), 2U);
    EXPECT_EQ(scans, 2);
    (void)take_session_list_snapshot();
}

class SessionSourceCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // The base is made canonical first because resolved locations are compared with these
        // paths; if the temporary folder were reached through a link, the plain spelling would not
        // match.
        root = fs::canonical(dir.path()) / "root";
        // The name begins with "root" on purpose of the check: comparing paths as plain text would
        // wrongly place this folder inside the root.
        other = fs::canonical(dir.path()) / "rootless";
        fs::create_directories(root / "sub");
        fs::create_directories(other);
        test::write_text(root / "sub" / "s.jsonl", "{}\n");
        test::write_text(other / "outside.jsonl", "{}\n");
    }
    test::TempDir dir;
    fs::path root;
    fs::path other;
};

TEST_F(SessionSourceCheck, FilesMustStayInsideTheProvidersRoots) {
    // The missing root comes first: it has to be passed over, not reported, as long as another
    // root exists.
    test::FakeSessionModule pi("pi", {dir.path() / "missing-root", root});
    ScopedSessionProviders scope({{"pi", &pi}});

    auto ok = resolve_session_source("pi", (root / "sub" / ".." / "sub" / "s.jsonl").string());
    ASSERT_TRUE(ok) << ok.error();
    const auto& file = std::get<SessionFileLocation>(ok->location);
    // The location holds the resolved path, with "sub/../sub" folded to "sub", together with the
    // root that contains it. The load path of a file source is this resolved path, not the text
    // that was asked for.
    EXPECT_EQ(file.session_path, root / "sub" / "s.jsonl");
    EXPECT_EQ(file.session_root, root);
    EXPECT_EQ(source_load_path(*ok), (root / "sub" / "s.jsonl").string());

    // The link itself lies in the root but its target does not, and the target decides. The error
    // quotes the path as requested, not the one it resolves to.
    fs::create_symlink(other / "outside.jsonl", root / "link.jsonl");
    const std::string link = (root / "link.jsonl").string();
    EXPECT_EQ(resolve_session_source("pi", link).error(), "Session source path is outside provider roots: " + link);
    const std::string climb = (root / ".." / "rootless" / "outside.jsonl").string();
    EXPECT_EQ(resolve_session_source("pi", climb).error(), "Session source path is outside provider roots: " + climb);
    // A folder above the root (the client's own folder for its sessions folder) holds the root
    // but is not inside it.
    for (const fs::path& above : {root.parent_path(), fs::path(root.parent_path().string() + "/")}) {
        // The second spelling ends in a slash, which gives the path an empty last part; it must be
        // refused just like the first.
        EXPECT_EQ(resolve_session_source("pi", above.string()).error(),
                  "Session source path is outside provider roots: " + above.string());
    }
    // A sibling whose name begins with the root's name is not inside it.
    fs::create_directories(dir.path() / "rootx");
    test::write_text(fs::canonical(dir.path()) / "rootx" / "a.jsonl", "{}");
    EXPECT_FALSE(resolve_session_source("pi", (fs::canonical(dir.path()) / "rootx" / "a.jsonl").string()));

    const std::string gone = (root / "gone.jsonl").string();
    // Being inside a root but absent has its own error, distinct from being outside. The next
    // check uses the same absent path with an unknown provider, and the provider error wins.
    EXPECT_EQ(resolve_session_source("pi", gone).error(), "session source not found: " + gone);
    EXPECT_EQ(resolve_session_source("nobody", gone).error(), "Unsupported provider: nobody");
}

// What the delete would refuse as outside the roots is not listed: a linked project folder
// and a linked file. A plain session and one the reader named by a path that climbs back in stay.
TEST_F(SessionSourceCheck, SessionsOutsideTheRootsThroughLinksAreNotListed) {
    fs::create_directory_symlink(other, root / "linked");
    fs::create_symlink(other / "outside.jsonl", root / "link.jsonl");
    test::FakeSessionModule pi("pi", {dir.path() / "missing-root", root});
    // Sets the source path, which the listing judges against the roots. All entries share the time
    // 1, so the sort leaves them in the order given.
    const auto at = [](const fs::path& path) {
        SessionListEntry e = entry("pi", path.stem().string(), 1);
        e.source_path = path.string();
        return e;
    };
    pi.extra_entries = {at(root / "linked" / "outside.jsonl"), at(root / "sub" / "s.jsonl"),
                        at(root / "sub" / ".." / "sub" / "s.jsonl"), at(root / "sub" / "gone.jsonl")};
    ScopedSessionProviders scope({{"pi", &pi}});

    std::vector<std::string> listed;
    for (const auto& e : scan_all_session_providers().entries) listed.push_back(*e.source_path);
    // The climbing path is listed in its original spelling, since the check resolves it without
    // rewriting the entry. gone.jsonl stays although no such file exists: absent is not the same
    // as outside.
    EXPECT_EQ(listed, (std::vector<std::string>{(root / "sub" / "s.jsonl").string(),
                                                (root / "sub" / ".." / "sub" / "s.jsonl").string(),
                                                (root / "sub" / "gone.jsonl").string()}));
    for (const auto& hidden : {root / "linked" / "outside.jsonl", root / "link.jsonl"})
        EXPECT_EQ(resolve_session_source("pi", hidden.string()).error(),
                  "Session source path is outside provider roots: " + hidden.string());
}

TEST_F(SessionSourceCheck, MissingRootsAndCodexTwins) {
    test::FakeSessionModule none("kimi", {});
    test::FakeSessionModule lost("dsh", {dir.path() / "a", dir.path() / "b"});
    test::FakeSessionModule codex("codex", {root});
    ScopedSessionProviders scope({{"kimi", &none}, {"dsh", &lost}, {"codex", &codex}});
    const std::string file = (root / "sub" / "s.jsonl").string();
    EXPECT_EQ(resolve_session_source("kimi", file).error(), "Session root not found for provider kimi: <none>");
    EXPECT_EQ(resolve_session_source("dsh", file).error(),
              "Session root not found for provider dsh: " + (dir.path() / "a").string());

    // Compressed after the list was built: the listed plain path still resolves, to the twin.
    fs::rename(root / "sub" / "s.jsonl", root / "sub" / "s.jsonl.zst");
    auto twin = resolve_session_source("codex", file);
    ASSERT_TRUE(twin) << twin.error();
    // The location names the file that is really on disk, so a later read opens the compressed
    // twin and not the listed name.
    EXPECT_EQ(std::get<SessionFileLocation>(twin->location).session_path, root / "sub" / "s.jsonl.zst");
    EXPECT_FALSE(resolve_session_source("kimi", file)); // only codex looks for the twin
    // And the other way: a listed compressed file found plain.
    fs::rename(root / "sub" / "s.jsonl.zst", root / "sub" / "s.jsonl");
    auto plain = resolve_session_source("codex", file + ".zst");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(std::get<SessionFileLocation>(plain->location).session_path, root / "sub" / "s.jsonl");
}

TEST_F(SessionSourceCheck, DatabaseSourcesMustBeTheClientsOwn) {
    const fs::path own = root / "own.db";
    const fs::path foreign = other / "foreign.db";
    test::write_text(own, "db");
    test::write_text(foreign, "db");
    // A link outside the root that leads to the client's own database, used below to show that the
    // file reached counts and not where the link lies.
    fs::create_symlink(own, other / "alias.db");
    test::FakeSessionModule opencode("opencode", {root});
    opencode.database_source =
        [&](std::string_view source) -> std::optional<SessionResult<clients::SessionDatabaseSource>> {
        // An empty optional means "not a database reference" and sends the source on to the root
        // check; a filled one, holding a value or an error, settles that it is a database source.
        if (!source.starts_with("sqlite:")) return std::nullopt;
        clients::SessionDatabaseSource s;
        // Skips the 7 characters of "sqlite:". From "sqlite:/x/own.db#ses_1" the database becomes
        // "/x/own.db" and the session "ses_1"; without a '#' both stay unset, which the service
        // reports as an invalid source.
        const auto rest = source.substr(7);
        if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
            s.database = fs::path(std::string(rest.substr(0, hash)));
            s.session_id = std::string(rest.substr(hash + 1));
        }
        s.own_database = own;
        return SessionResult<clients::SessionDatabaseSource>(s);
    };
    test::FakeSessionModule mcode("mcode", {});
    mcode.database_source =
        [&](std::string_view source) -> std::optional<SessionResult<clients::SessionDatabaseSource>> {
        // 6 is the length of "mcode:", so the bare prefix is refused for lack of an id. Unlike the
        // opencode fake, this one answers other sources with an error too, so none of them falls
        // through to the root check.
        if (!source.starts_with("mcode:") || source.size() == 6)
            return SessionResult<clients::SessionDatabaseSource>(std::unexpected("Invalid MCode session source"));
        // No own database is named here, and the last text is what the not-found message below
        // opens with.
        return SessionResult<clients::SessionDatabaseSource>(clients::SessionDatabaseSource{
            root / "missing.db", std::string(source.substr(6)), std::nullopt, "MCode database"});
    };
    ScopedSessionProviders scope({{"opencode", &opencode}, {"mcode", &mcode}});

    auto via_link = resolve_session_source("opencode", "sqlite:" + (other / "alias.db").string() + "#ses_1");
    ASSERT_TRUE(via_link) << via_link.error();
    const auto& db = std::get<SessionDatabaseLocation>(via_link->location);
    // The location carries the link's target, while the load path checked below stays the source
    // text exactly as given, link and session id included.
    EXPECT_EQ(db.database_path, own);
    EXPECT_EQ(db.session_id, "ses_1");
    EXPECT_EQ(source_load_path(*via_link), "sqlite:" + (other / "alias.db").string() + "#ses_1");
    // foreign.db exists and the reference is well formed; it is refused purely because it is a
    // different file from the client's own database.
    EXPECT_EQ(resolve_session_source("opencode", "sqlite:" + foreign.string() + "#s").error(),
              "Session database is not the provider's own database");
    EXPECT_EQ(resolve_session_source("opencode", "sqlite:nohash").error(),
              "Invalid SQLite session source: sqlite:nohash");
    EXPECT_EQ(resolve_session_source("mcode", "mcode:").error(), "Invalid MCode session source");
    EXPECT_EQ(resolve_session_source("mcode", "mcode:abc").error(),
              "MCode database not found: " + (root / "missing.db").string());
    // A plain path of a database client goes through the root check.
    EXPECT_TRUE(resolve_session_source("opencode", (root / "sub" / "s.jsonl").string()));
}

} // namespace
} // namespace quvix::services::session
