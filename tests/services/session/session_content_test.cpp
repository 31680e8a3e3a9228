// Loading a session for the content view: the turn outline, the question previews, the
// fingerprinted cache (hits, stale files, eviction, lightweight mode), and the chunk plan and
// stream that carry a session to the page.

#include "services/session/session_content.h"
#include "services/session/session_content_testing.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <stdexcept>

#include "clients/shared/session_builders.h"
#include "services/session/fake_session_module.h"
#include "services/session/session_registry.h"
#include "services/session/session_stream.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

// Builds one message; the injected mark is set afterwards because the builder call takes only the
// role, an empty option and the blocks. Injected messages are the ones the turn outline must not
// take for questions.
SessionMessage msg(std::string role, std::vector<SessionBlock> blocks, bool injected = false) {
    auto m = new_session_message(std::move(role), std::nullopt, std::move(blocks));
    m.injected = injected;
    return m;
}
SessionBlock text(std::string t) { return new_text_content_block(std::move(t)); }
// The bytes a "left out" notice gives, or none when the message is no such notice.
std::optional<std::uint64_t> notice_left_out_bytes(const SessionMessage& m) {
    if (m.role != "system" || m.blocks.size() != 1) return std::nullopt;
    const auto* event = std::get_if<EventBlock>(&m.blocks[0]);
    if (!event || event->kind != SessionEventKind::Info || !event->text) return std::nullopt;
    const std::string_view text = *event->text;
    if (!text.starts_with(clients::shared::kSessionLeftOutPrefix)) return std::nullopt;
    // The number must follow the prefix directly. Parsing stops at the first character that is no
    // digit, so words after the figure do no harm, but a notice with no figure makes stoull throw
    // and the test fails instead of getting an empty answer.
    return std::stoull(std::string(text.substr(clients::shared::kSessionLeftOutPrefix.size())));
}
SessionBlock tool_call() {
    ToolCallBlock b;
    b.id = "c";
    b.raw_name = "Bash";
    return b;
}
// The result's id stays at its default, so it is not tied to the call that tool_call() makes; the
// outline counts the error from the status alone.
SessionBlock tool_error() {
    ToolResultBlock b;
    b.status = ToolStatus::Error;
    return b;
}

TEST(SessionTurnOutline, TurnsFollowQuestions) {
    // Five messages, index 0 to 4. The assistant's text at 0 comes before any question and forms
    // t0. The question at 1 opens t1, which runs on through 3 because the injected user message
    // there opens nothing, and the question at 4 opens t2.
    auto turns = build_turn_summaries({msg("assistant", {text("hi")}), msg("user", {text("q1")}), msg("assistant", {}),
                                       msg("user", {text("inj")}, true), msg("user", {text("q2")})});
    ASSERT_EQ(turns.size(), 3U);
    EXPECT_EQ(turns[0].turn_id, "t0");
    EXPECT_EQ(turns[0].last_message_index, 0U);
    EXPECT_EQ(turns[1].turn_id, "t1");
    EXPECT_EQ(turns[1].first_message_index, 1U);
    EXPECT_EQ(turns[1].last_message_index, 3U);
    EXPECT_EQ(turns[1].question_preview, "q1");
    EXPECT_EQ(turns[2].turn_id, "t2");

    // Injected messages alone make no turn.
    auto hidden = build_turn_summaries({msg("user", {text("ctx")}, true), msg("user", {text("real")})});
    ASSERT_EQ(hidden.size(), 1U);
    // The id numbers the questions, not the place in the list: t0 is kept for what comes before
    // the first question, so a first question gets t1 even when no t0 turn is made.
    EXPECT_EQ(hidden[0].turn_id, "t1");
    EXPECT_EQ(hidden[0].first_message_index, 1U);
}

TEST(SessionTurnOutline, StepsErrorsFinalRepliesAndAborts) {
    auto tools_only = build_turn_summaries(
        {msg("user", {text("q")}), msg("assistant", {text("let me"), tool_call()}), msg("tool", {tool_error()})});
    ASSERT_EQ(tools_only.size(), 1U);
    EXPECT_EQ(tools_only[0].step_count, 1U);
    EXPECT_EQ(tools_only[0].error_count, 1U);
    // The text "let me" stands beside a tool call and a tool result follows it, so it does not
    // count as the answer to the question.
    EXPECT_FALSE(tools_only[0].has_final_reply);

    auto answered = build_turn_summaries(
        {msg("user", {text("q")}), msg("assistant", {tool_call()}), msg("assistant", {text("done")})});
    EXPECT_TRUE(answered[0].has_final_reply);

    // These two messages carry a plain content string and no blocks, so the outline has to judge
    // them by that string.
    SessionMessage plain_tool;
    plain_tool.role = "assistant";
    plain_tool.content = "[Tool: Bash] ls";
    SessionMessage plain_short;
    plain_short.role = "assistant";
    plain_short.content = " ok ";
    // The reply "a" comes first, but a plain message that starts as a tool line follows it and
    // takes the final reply away. In the next check a short answer padded with spaces is enough to
    // count as one.
    EXPECT_FALSE(
        build_turn_summaries({msg("user", {text("q")}), msg("assistant", {text("a")}), plain_tool})[0].has_final_reply);
    EXPECT_TRUE(build_turn_summaries({msg("user", {text("q")}), plain_short})[0].has_final_reply);

    auto aborted = build_turn_summaries(
        {msg("user", {text("q")}), msg("assistant", {EventBlock{SessionEventKind::Aborted, {}, {}, {}}})});
    EXPECT_TRUE(aborted[0].aborted);
}

TEST(SessionTurnOutline, QuestionPreviews) {
    EXPECT_EQ(question_preview(msg("user", {text("  abc   def\n xy  ")})), "abc def xy");
    // The limit is 80 characters with the ellipsis included: 100 letters become 79 plus the
    // ellipsis, while exactly 80 stay whole. It counts characters and not bytes, since the
    // ellipsis alone takes three bytes in UTF-8 and the cut text is 82 bytes long.
    EXPECT_EQ(question_preview(msg("user", {text(std::string(100, 'a'))})), std::string(79, 'a') + "\u2026");
    EXPECT_EQ(question_preview(msg("user", {text(std::string(80, 'a'))})), std::string(80, 'a'));
    // Blocks that are not text are passed over, and the texts around them are joined with one
    // space.
    EXPECT_EQ(question_preview(msg("user", {text("one"), tool_call(), text("two")})), "one two");
    // With no text to show, the image stands in for the question by its media type and the number
    // after it; the file name is not shown.
    auto image = msg("user", {ImageBlock{ImageRef{LocalFileImageSource{"a.png"}, "image/png", 4, std::nullopt}}});
    EXPECT_EQ(question_preview(image), "[Image: image/png 4]");
}

class SessionContentLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // Resolved once here, so the paths the tests build from it do not run through a link when
        // the temporary directory itself lies behind one.
        root = fs::canonical(dir.path());
        // The loader's cache is shared by the whole process. Switching it off and on again gives
        // each test an empty one, which the pipe test counts on when it expects a size of 0.
        set_content_cache_enabled(false);
        set_content_cache_enabled(true);
    }
    // The caching test ends with the cache switched off; without this the setting would outlast
    // it.
    void TearDown() override { set_content_cache_enabled(true); }
    test::TempDir dir;
    fs::path root;
};

TEST_F(SessionContentLoad, CachedUntilTheFileChanges) {
    test::FakeSessionModule pi("pi", {root});
    test::FakeSessionModule omp("omp", {root});
    // The scope holds pointers to the two fakes, so it is declared after them: locals are
    // destroyed in reverse order, and the registration ends before the modules it points to.
    ScopedSessionProviders scope({{"pi", &pi}, {"omp", &omp}});
    const auto path = root / "a.jsonl";
    test::write_fake_session(path, 3);

    auto first = load_session_content("pi", path.string());
    ASSERT_TRUE(first) << first.error();
    EXPECT_FALSE(first->cached);
    EXPECT_EQ(first->content->messages.size(), 3U);
    std::uint64_t sum = 0;
    // The total is the sum of each message's compact JSON, the same measure the cache bound and
    // the stream's payload count go by, so it must not drift from what the writer produces.
    for (const auto& m : first->content->messages) sum += to_json_compact(core::codec::write_session_message(m)).size();
    EXPECT_EQ(first->content->total_bytes, sum);
    EXPECT_TRUE(load_session_content("pi", path.string())->cached);
    // The same path under another provider is its own entry.
    EXPECT_FALSE(load_session_content("omp", path.string())->cached);

    // The stream is a temporary, closed at the end of this statement, so the line is on disk
    // before the next load. The file grows, so the change shows even if the clock has not moved on
    // since the first write.
    std::ofstream(path, std::ios::app) << R"({"role":"user","text":"appended"})"
                                       << "\n";
    auto grown = load_session_content("pi", path.string());
    ASSERT_TRUE(grown);
    EXPECT_FALSE(grown->cached);
    EXPECT_EQ(grown->content->messages.size(), 4U);

    // The file is untouched here, so the miss that follows can come only from the removed entry.
    session_content_cache().invalidate("pi", path.string());
    EXPECT_FALSE(load_session_content("pi", path.string())->cached);

    set_content_cache_enabled(false); // lightweight mode
    EXPECT_FALSE(load_session_content("pi", path.string())->cached);
    // The second load shows that nothing was stored by the first one either.
    EXPECT_FALSE(load_session_content("pi", path.string())->cached);

    fs::remove(path);
    EXPECT_EQ(load_session_content("pi", path.string()).error(), "session source not found: " + path.string());
}

// Two sessions of one client alike in size and time: each opening in turn, cached or not,
// gives its own messages.
TEST_F(SessionContentLoad, SessionsOfOneClientOpenedInTurnKeepTheirOwnContent) {
    test::FakeSessionModule pi("pi", {root});
    ScopedSessionProviders scope({{"pi", &pi}});
    const auto a = root / "a.jsonl";
    const auto b = root / "b.jsonl";
    test::write_fake_session(a, 2, [](int i) { return "session a " + std::to_string(i); });
    test::write_fake_session(b, 2, [](int i) { return "session b " + std::to_string(i); });
    // The texts differ in one letter, so the files are equally long, and now they share a time
    // too. With equal fingerprints only the path in the cache key can tell the two sessions apart.
    fs::last_write_time(b, fs::last_write_time(a));
    auto text_of = [](const LoadedSessionContent& loaded) {
        std::string all;
        for (const auto& m : loaded.content->messages) all += to_json_compact(core::codec::write_session_message(m));
        return all;
    };
    // Both sessions miss once, then both hit. Opening b between the two loads of a would show up a
    // cache that keeps a single entry for each client or matches on the fingerprint alone.
    const std::pair<const fs::path*, bool> opened[] = {{&a, false}, {&b, false}, {&a, true}, {&b, true}};
    for (const auto& [path, cached] : opened) {
        SCOPED_TRACE(path->string());
        auto loaded = load_session_content("pi", path->string());
        ASSERT_TRUE(loaded) << loaded.error();
        EXPECT_EQ(loaded->cached, cached);
        // This compares addresses, which works because the table above holds pointers to a and b
        // themselves.
        const std::string mine = path == &a ? "session a" : "session b";
        const std::string other = path == &a ? "session b" : "session a";
        EXPECT_NE(text_of(*loaded).find(mine), std::string::npos);
        EXPECT_EQ(text_of(*loaded).find(other), std::string::npos);
    }
}

#ifndef _WIN32
TEST_F(SessionContentLoad, APipeInTheRootsIsRefusedWithoutWaiting) {
    test::FakeSessionModule pi("pi", {root});
    ScopedSessionProviders scope({{"pi", &pi}});
    const auto pipe = root / "pipe.jsonl";
    // A plain open of a pipe for reading waits until somebody opens it for writing. Nobody does so
    // here, so a loader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    bool incomplete = false;
    EXPECT_EQ(pi.scan_sessions(incomplete).size(), 1U); // listed, never opened
    auto loaded = load_session_content("pi", pipe.string());
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().starts_with("Failed to open session file: ")) << loaded.error();
    // A load that failed leaves no entry behind.
    EXPECT_EQ(session_content_cache().size(), 0U);
}
#endif

TEST_F(SessionContentLoad, SideFilesTheLoaderReadsMakeItStale) {
    test::FakeSessionModule grok("grokbuild", {root});
    ScopedSessionProviders scope({{"grokbuild", &grok}});
    const auto path = root / "s.jsonl";
    test::write_fake_session(path, 1);
    fs::create_directories(root / "parts");
    // The flag tells a directory whose entries count from a single file. The summary does not
    // exist yet at the first load: a missing part is no error, but it has to leave a mark in the
    // fingerprint so that its appearance is noticed.
    grok.fingerprint_parts = {{root / "summary.jsonl", false}, {root / "parts", true}};
    ASSERT_FALSE(load_session_content("grokbuild", path.string())->cached);
    ASSERT_TRUE(load_session_content("grokbuild", path.string())->cached);
    test::write_text(root / "summary.jsonl", "{}"); // appears
    EXPECT_FALSE(load_session_content("grokbuild", path.string())->cached);
    // The session file itself has not been touched since it was written, so both misses come from
    // the side files. Each miss stores the new content, which is why the last load hits again.
    test::write_text(root / "parts" / "p1.json", "{}"); // a new part in a listed directory
    EXPECT_FALSE(load_session_content("grokbuild", path.string())->cached);
    EXPECT_TRUE(load_session_content("grokbuild", path.string())->cached);
}

TEST_F(SessionContentLoad, NinthSessionEvictsTheLeastRecentlyUsed) {
    // A cache of its own, apart from the shared one the loader uses, so its size and order depend
    // on this test alone.
    SessionContentCache cache;
    auto content = std::make_shared<const SessionContent>(build_session_content({msg("user", {text("x")})}));
    const SessionSourceFingerprint fp{1, 2};
    for (int i = 0; i < 8; ++i) cache.insert({"pi", std::to_string(i)}, fp, content);
    // The lookup also renews the entry. Without it 0 would be the oldest of the eight and would go
    // when 8 comes in; with it 1 goes instead.
    ASSERT_TRUE(cache.get({"pi", "0"}, fp)); // 0 is now the most recent
    cache.insert({"pi", "8"}, fp, content);
    EXPECT_EQ(cache.size(), 8U);
    EXPECT_TRUE(cache.get({"pi", "0"}, fp));
    EXPECT_FALSE(cache.get({"pi", "1"}, fp));
    EXPECT_FALSE(cache.get({"pi", "2"}, SessionSourceFingerprint{1, 3})); // stale: dropped
    // The fingerprint is the one that was stored, yet it misses: the lookup with another
    // fingerprint removed the entry and did not just pass it over.
    EXPECT_FALSE(cache.get({"pi", "2"}, fp));

    SessionContent huge;
    // The size is only claimed, the content holds no messages. The cache goes by total_bytes, and
    // an entry one byte over the whole bound is not kept.
    huge.total_bytes = SessionContentCache::kMaxBytes + 1;
    cache.insert({"pi", "huge"}, fp, std::make_shared<const SessionContent>(huge));
    EXPECT_FALSE(cache.get({"pi", "huge"}, fp));
}

// An operation that failed halfway may have left the queue half changed: what it held is not
// served afterwards, and the cache goes on working from empty.
TEST_F(SessionContentLoad, AnOperationThatFailedWhileHoldingTheCacheEmptiesIt) {
    SessionContentCache cache;
    auto content = std::make_shared<const SessionContent>(build_session_content({msg("user", {text("x")})}));
    const SessionSourceFingerprint fp{1, 2};
    cache.insert({"pi", "a"}, fp, content);
    cache.insert({"pi", "b"}, fp, content);
    // The exception has to reach the caller as well; emptying the cache must not swallow it.
    EXPECT_THROW(run_held_for_testing(cache, [] { throw std::runtime_error("failed inside"); }), std::runtime_error);
    EXPECT_EQ(cache.size(), 0U);
    EXPECT_FALSE(cache.get({"pi", "a"}, fp));
    cache.insert({"pi", "b"}, fp, content);
    EXPECT_TRUE(cache.get({"pi", "b"}, fp));
    run_held_for_testing(cache, [] {}); // one that ends normally keeps what is held
    EXPECT_TRUE(cache.get({"pi", "b"}, fp));
}

TEST_F(SessionContentLoad, DatabaseFingerprintFollowsTheWriteAheadLog) {
    const auto db = root / "state.db";
    // The file holds two letters and is no real database, so the fingerprint cannot depend on
    // opening it as one.
    test::write_text(db, "db");
    const SessionLocation location = SessionDatabaseLocation{db, "s"};
    auto before = location_fingerprint(location);
    ASSERT_TRUE(before);
    // In write-ahead mode new commits go to the -wal file and reach the main file only at a
    // checkpoint. The main file is unchanged here, so a fingerprint of it alone would keep serving
    // old content.
    test::write_text(root / "state.db-wal", "wal bytes");
    auto after = location_fingerprint(location);
    ASSERT_TRUE(after);
    EXPECT_NE(*before, *after);
    EXPECT_FALSE(location_fingerprint(SessionDatabaseLocation{root / "none.db", "s"}));
}

#ifndef _WIN32
// A session kept as a folder whose loader follows links (OpenCode's message files): a linked
// file rewritten elsewhere changes what is read, so it changes the fingerprint as well; the
// link's own time alone would keep the old content cached.
TEST_F(SessionContentLoad, ALinkedFileInASessionFolderCountsByWhatItPointsAt) {
    const auto folder = root / "message" / "ses_a";
    fs::create_directories(folder);
    test::write_text(root / "elsewhere.json", "{}");
    fs::create_symlink(root / "elsewhere.json", folder / "m1.json");
    const SessionLocation location = SessionFileLocation{folder, root};
    auto before = location_fingerprint(location);
    ASSERT_TRUE(before) << before.error();
    // Only the target's time moves; its size, the link and the folder stay as they were.
    fs::last_write_time(root / "elsewhere.json", fs::last_write_time(root / "elsewhere.json") + std::chrono::hours(1));
    auto after = location_fingerprint(location);
    ASSERT_TRUE(after) << after.error();
    EXPECT_NE(*before, *after);
}

// A session folder counts the sizes its listing reports for every entry, folders and links
// included, and its own: a link put in place of another with its times set back still shows.
TEST_F(SessionContentLoad, ASessionFolderCountsEverySizeItsListingReports) {
    const auto folder = root / "message" / "ses_b";
    fs::create_directories(folder / "sub");
    test::write_text(folder / "m1.json", "{}");
    test::write_text(root / "a.json", "{}");
    test::write_text(root / "longer-name.json", "{}");
    // Both targets hold the same two bytes and now the same time, so following the link gives
    // equal values before and after the swap.
    fs::last_write_time(root / "longer-name.json", fs::last_write_time(root / "a.json"));
    fs::create_symlink(root / "a.json", folder / "m2.json");
    const auto own = [](const fs::path& p) {
        // lstat reads the link itself, whose size is the length of the path it stores; stat would
        // give the size of the target.
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st;
    };
    const SessionLocation location = SessionFileLocation{folder, root};
    auto before = location_fingerprint(location);
    ASSERT_TRUE(before) << before.error();
    const auto link_before = own(folder / "m2.json");
    const auto folder_before = own(folder);
    // The folder's own size, then each entry's size plus one: 2 + 1 for m1.json, and the same for
    // the subfolder and the link. The added one makes even an empty file change the sum.
    EXPECT_EQ(before->size, static_cast<std::uint64_t>(folder_before.st_size) + (2 + 1) +
                                (static_cast<std::uint64_t>(own(folder / "sub").st_size) + 1) +
                                (static_cast<std::uint64_t>(link_before.st_size) + 1));

    fs::remove(folder / "m2.json");
    fs::create_symlink(root / "longer-name.json", folder / "m2.json");
    // The link's own times are put back, which needs the flag against following; otherwise the
    // target's times would be changed instead.
    const struct timespec link_times[2] = {link_before.st_atim, link_before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "m2.json").c_str(), link_times, AT_SYMLINK_NOFOLLOW), 0);
    // The folder comes after the swap, because removing and creating an entry updates the folder's
    // own modification time.
    const struct timespec folder_times[2] = {folder_before.st_atim, folder_before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), folder_times, 0), 0);
    auto after = location_fingerprint(location);
    ASSERT_TRUE(after) << after.error();
    // What still differs is the link's size: "longer-name.json" is ten characters longer than
    // "a.json", so the sum grows by ten.
    EXPECT_NE(*before, *after);
}
#endif

// Whatever a reader gives, a session's content keeps no more message JSON than its bound: its
// first messages within it, then the notice of what was left out.
TEST(SessionShownPart, ContentPastTheBoundEndsWithWhatWasLeftOut) {
    std::vector<SessionMessage> large;
    for (int i = 0; i < 4; ++i) large.push_back(msg("user", {text(std::string(10U << 20, 'y'))}));
    // Measured before the list is moved away on the next line.
    const std::uint64_t one = message_json_len(large[0]);
    const SessionContent cut = build_session_content(std::move(large));
    // Four messages of a little over 10 MiB each: two fit the bound, a third does not, and the
    // notice takes the third place. It reports the two dropped ones, and its own JSON is part of
    // the total that must stay within the bound.
    ASSERT_EQ(cut.messages.size(), 3u);
    EXPECT_EQ(notice_left_out_bytes(cut.messages[2]), 2 * one);
    EXPECT_LE(cut.total_bytes, clients::shared::kMaxShownSessionJsonBytes);
    // One turn for each question kept; the notice is a system message and opens none.
    ASSERT_EQ(cut.turns.size(), 2u);
}

TEST(SessionChunkPlan, BoundsByCountAndBytes) {
    using Plan = std::vector<std::pair<std::size_t, std::size_t>>;
    // Each pair is a start and an end, the end not included. No messages give no pairs, so the
    // stream of an empty session has nothing to send between its header and its end.
    EXPECT_EQ(plan_message_chunks({}), Plan{});
    EXPECT_EQ(plan_message_chunks(std::vector<std::uint64_t>(151, 10)), (Plan{{0, 150}, {150, 151}}));
    EXPECT_EQ(plan_message_chunks(std::vector<std::uint64_t>(400, 10)), (Plan{{0, 150}, {150, 300}, {300, 400}}));
    // Together 300,000 bytes are too many for one chunk, while the next case fills 262,144 exactly
    // and is still allowed.
    EXPECT_EQ(plan_message_chunks({200'000, 100'000}), (Plan{{0, 1}, {1, 2}}));
    EXPECT_EQ(plan_message_chunks({131'072, 131'072}), (Plan{{0, 2}}));
    EXPECT_EQ(plan_message_chunks({10, 300'000, 10}), (Plan{{0, 1}, {1, 2}, {2, 3}})); // a large one goes alone
    // 307,200 bytes are over the bound by themselves. The two small messages before it are closed
    // off as one chunk, and the one after it starts afresh instead of joining a chunk that is
    // already too large.
    EXPECT_EQ(plan_message_chunks({10, 10, 300 * 1024, 10}), (Plan{{0, 2}, {2, 3}, {3, 4}}));
}

TEST_F(SessionContentLoad, StreamSendsHeaderMessagesAndDone) {
    test::FakeSessionModule pi("pi", {root});
    ScopedSessionProviders scope({{"pi", &pi}});
    const auto path = root / "long.jsonl";
    // One message more than a chunk may hold, so the stream has to send a second chunk with a
    // single message in it.
    test::write_fake_session(path, 151);
    std::vector<Json> sent;
    const SessionChunkChannel channel = [&](const Json& chunk) {
        sent.push_back(chunk);
        return true;
    };
    ASSERT_TRUE(stream_session_messages("pi", path.string(), channel));
    ASSERT_EQ(sent.size(), 4U);
    EXPECT_EQ(sent[0]["type"], "header");
    EXPECT_EQ(sent[0]["total"], 151);
    EXPECT_EQ(sent[0]["cached"], false);
    // 76 turns out of 151 messages fit a question at every even index, from 0 to 150.
    EXPECT_EQ(sent[0]["turns"].size(), 76U);
    EXPECT_EQ(sent[1]["start"], 0);
    EXPECT_EQ(sent[1]["messages"].size(), 150U);
    EXPECT_EQ(sent[2]["start"], 150);
    std::uint64_t bytes = 0;
    // Only the messages count towards the payload, each as compact JSON; the header and the fields
    // wrapped around each chunk are left out.
    for (int i : {1, 2})
        for (const auto& m : sent[i]["messages"]) bytes += to_json_compact(m).size();
    EXPECT_EQ(sent[3], (Json{{"type", "done"}, {"payloadBytes", bytes}}));

    sent.clear();
    ASSERT_TRUE(stream_session_messages("pi", path.string(), channel));
    EXPECT_EQ(sent[0]["cached"], true);

    // A session without messages: the header and the end, nothing between.
    const auto empty = root / "empty.jsonl";
    test::write_fake_session(empty, 0);
    sent.clear();
    ASSERT_TRUE(stream_session_messages("pi", empty.string(), channel));
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_EQ(sent[0]["type"], "header");
    EXPECT_EQ(sent[0]["total"], 0);
    EXPECT_EQ(sent[0]["turns"], Json::array());
    EXPECT_EQ(sent[1], (Json{{"type", "done"}, {"payloadBytes", 0}}));

    sent.clear();
    // The failure goes out twice: as the returned error, and as an error chunk so that the page
    // learns of it too. No header comes before it.
    auto unknown = stream_session_messages("nobody", path.string(), channel);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Unsupported provider: nobody");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0], (Json{{"type", "error"}, {"message", "Unsupported provider: nobody"}}));

    // A page that went away ends the stream at the first chunk it refuses.
    int accepted = 0;
    // The counter accepts the header and refuses the second chunk. Ending at 2 shows that nothing
    // was sent after the refusal, not even an error chunk.
    auto broken = stream_session_messages("pi", path.string(), [&](const Json&) { return ++accepted < 2; });
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("Failed to send session chunk: ")) << broken.error();
    EXPECT_EQ(accepted, 2);

    // A chunk the channel cannot write as JSON text is a serialisation fault, not a send fault.
    const SessionChunkChannel writes_text = [](const Json& chunk) { return !chunk.dump().empty(); };
    auto unwritable = send_session_chunk(writes_text, Json{{"type", "error"}, {"message", "bad \xff byte"}});
    ASSERT_FALSE(unwritable);
    EXPECT_TRUE(unwritable.error().starts_with("Failed to serialize session chunk: ")) << unwritable.error();
}

} // namespace
} // namespace quvix::services::session
