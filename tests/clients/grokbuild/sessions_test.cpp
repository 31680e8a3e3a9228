/*
 * Runs the Grok Build session code on real files under a temporary home: finding and listing
 * sessions, loading their messages, and deleting them. A session is a folder holding summary.json,
 * with its messages in chat_history.jsonl beside it; put() writes these files and scan() turns the
 * entries found into JSON. The flag `incomplete` goes through the listing tests: a summary that
 * makes no session leaves it false, while one holding an invalid byte sets it. The deletion tests
 * check what is left on disk as well as the error returned.
 */
#include "clients/grokbuild/sessions.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <unistd.h>

#include "clients/grokbuild/paths.h"
#include "clients/registry.h"
#include "platform/fake/file_stamp_fake.h"
#include "services/session/session_content.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::grokbuild {
namespace {

namespace fs = std::filesystem;

// m_home is built with the fixture, before SetUp, so the settings are reloaded with the temporary
// home in place. A failed reload keeps gtest from running the test body.
class GrokBuildSessions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(settings::reload_settings_from_disk().has_value()); }
    // Makes the missing folders, replaces any earlier file and returns the full path. The stream
    // is a temporary that closes at the end of its statement, so the bytes are written out before
    // a caller reads the file.
    fs::path put(const fs::path& relative, const std::string& text) {
        fs::path path = get_grok_build_config_dir() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Goes through the JSON writer so that a test can tell an absent key from an empty value.
    // Callers set `incomplete` to false before the first scan.
    std::vector<Json> scan(bool& incomplete) {
        std::vector<Json> out;
        for (const auto& entry : scan_grok_build_sessions(incomplete))
            out.push_back(core::codec::write_session_list_entry(entry));
        return out;
    }

    test::TempHome m_home;
};

// Neither sessions nor archived_sessions exists here. A missing root counts as holding no
// sessions, not as a failed read.
TEST_F(GrokBuildSessions, NoRootsIsAnEmptyCompleteScan) {
    bool incomplete = false;
    EXPECT_TRUE(scan(incomplete).empty());
    EXPECT_FALSE(incomplete);
}

TEST_F(GrokBuildSessions, FindsEverySummaryAtAnyDepthAndSkipsWhatIsNoSession) {
    const auto top = put("sessions/summary.json", R"({"info":{"id":"top"}})");
    const auto deep = put("archived_sessions/a/b/c/summary.json", R"({"info":{"id":"deep","cwd":null}})");
    put("sessions/x/Summary.json", R"({"info":{"id":"case"}})");
    put("sessions/x/summary.json.bak", R"({"info":{"id":"prefix"}})");
    // Five files with the right name but no usable content: no info, info without an id, a title
    // of the wrong type, info given twice, and JSON that breaks off inside a string. Each is left
    // out without setting the flag.
    put("sessions/n1/summary.json", R"({"generated_title":"t"})");
    put("sessions/n2/summary.json", R"({"info":{"cwd":"/p"}})");
    put("sessions/n3/summary.json", R"({"info":{"id":"n3"},"generated_title":7})");
    put("sessions/n4/summary.json", R"({"info":{"id":"n4"},"info":{"id":"again"}})");
    put("sessions/n5/summary.json", R"({"info":{"id":"half)");
    bool incomplete = false;
    auto entries = scan(incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(entries.size(), 2u);
    // Comparing the whole object also shows that nothing else is written: a summary without title,
    // times or cwd gives no keys for them. The session from sessions comes before the archived
    // one.
    EXPECT_EQ(entries[0], (Json{{"providerId", "grokbuild"},
                                {"sessionId", "top"},
                                {"sourcePath", top.string()},
                                {"resumeCommand", "grok --resume top"}}));
    EXPECT_EQ(entries[1]["sessionId"], "deep");
    EXPECT_EQ(entries[1]["sourcePath"], deep.string());
    EXPECT_FALSE(entries[1].contains("projectDir"));
}

// The entry a summary makes: the title is the generated one unless blank, else the summary;
// texts are trimmed and cut; each time form Grok Build writes is read, and any
// other value is held without giving a time; `last_active_at` once present wins over
// `updated_at`.
TEST_F(GrokBuildSessions, TheListEntryTakesItsTitleTextsAndTimesFromTheSummary) {
    // One space and 200 letters: trimming leaves 200 characters, over both limits, so the summary
    // is cut at 160 and the title taken from it at 80.
    const std::string long_summary = " " + std::string(200, 's');
    // std::nullopt marks a field that must stay empty. In the second row the title is a space and
    // U+3000, which counts as blank, so "S" is used; 22:13:20Z is 1700000000 s, held as
    // 1700000000000 ms. In the third row updated_at is a number, but last_active_at is present and
    // unreadable, so no time results.
    const struct {
        std::string text;
        std::optional<std::string> title, summary;
        std::optional<std::int64_t> created, active;
    } cases[] = {
        {R"({"info":{"id":"a"},"generated_title":" T ","session_summary":"S","created_at":1700000000})", "T", "S",
         1700000000000, std::nullopt},
        {R"({"info":{"id":"a"},"generated_title":" \u3000","session_summary":"S","created_at":"2023-11-14T22:13:20Z",)"
         R"("updated_at":1700000001})",
         "S", "S", 1700000000000, 1700000001000},
        {R"({"info":{"id":"a"},"session_summary":")" + long_summary +
             R"(","created_at":true,"updated_at":5,)"
             R"("last_active_at":"no time"})",
         std::string(80, 's') + "...", std::string(160, 's') + "...", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto path = put("sessions/a/summary.json", c.text);
        bool incomplete = false;
        const auto entry = read_grok_session_summary(path, incomplete);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->title, c.title);
        EXPECT_EQ(entry->summary, c.summary);
        EXPECT_EQ(entry->created_at, c.created);
        EXPECT_EQ(entry->last_active_at, c.active);
        EXPECT_EQ(entry->resume_command, "grok --resume a");
        EXPECT_FALSE(incomplete);
    }
    // No `info`: not a session, and no read error either.
    bool incomplete = false;
    EXPECT_FALSE(read_grok_session_summary(put("sessions/b/summary.json", R"({"generated_title":"t"})"), incomplete));
    EXPECT_FALSE(incomplete);
}

// A summary and its info written as arrays may end early: after `info`, and after `id`.
TEST_F(GrokBuildSessions, ArraySummariesMayEndEarly) {
    // The outer array is the summary and its first element is info, whose own first element is the
    // id: this reads as {"info":{"id":"arr"}}. The next two files lack info and id respectively
    // and make no entry.
    put("sessions/a/summary.json", R"([["arr"]])");
    put("sessions/b/summary.json", "[]");
    put("sessions/c/summary.json", "[[]]");
    bool incomplete = false;
    auto entries = scan(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["sessionId"], "arr");
    EXPECT_FALSE(entries[0].contains("projectDir"));
}

// A second scan takes an unchanged summary from the first; a rewrite of the same size is
// seen once its last-write time moved, a longer one at once.
// Also where the file system gives no metadata-change time and the cache opens the file to
// make sure it still opens.
TEST_F(GrokBuildSessions, ScanRereadsChangedSummariesOnly) {
    for (const bool windows_like : {false, true}) {
        SCOPED_TRACE(windows_like ? "without change time" : "with change time");
        std::optional<platform::testing::StampsWithoutChangeTime> fake;
        if (windows_like) fake.emplace();
        const auto summary = put("sessions/s/summary.json", R"({"info":{"id":"s"},"generated_title":"one"})");
        const auto title = [&] {
            bool incomplete = false;
            auto entries = scan(incomplete);
            return entries.size() == 1 ? entries[0].value("title", "") : std::string("<none>");
        };
        EXPECT_EQ(title(), "one");
        EXPECT_EQ(title(), "one");
        put("sessions/s/summary.json", R"({"info":{"id":"s"},"generated_title":"two"})");
        // "one" and "two" give files of equal size, so the size cannot show the change. Adding 5 s
        // makes the time differ even if both writes fell within one tick of the file system's
        // clock.
        fs::last_write_time(summary, fs::last_write_time(summary) + std::chrono::seconds(5));
        EXPECT_EQ(title(), "two");
        put("sessions/s/summary.json", R"({"info":{"id":"s"},"generated_title":"three"})");
        EXPECT_EQ(title(), "three");
        // Only its permissions change: a summary that no longer opens fails as a fresh read.
        if (::geteuid() != 0) {
            // Root opens files whatever their mode, so this part runs for other users only.
            // Neither size nor last-write time changes with the permissions; a cache comparing
            // just those two would still answer "three".
            fs::permissions(summary, fs::perms::none);
            EXPECT_EQ(title(), "<none>");
            fs::permissions(summary, fs::perms::owner_read | fs::perms::owner_write);
            EXPECT_EQ(title(), "three");
        }
        fs::remove(summary);
        EXPECT_EQ(title(), "<none>");
    }
}

TEST_F(GrokBuildSessions, AnUnreadableSummaryMarksTheScanIncomplete) {
    // The byte 0xff never occurs in valid UTF-8. It sets the flag, but the scan goes on and still
    // returns the good session.
    put("sessions/bad/summary.json", std::string("{\"info\":{\"id\":\"\xff\"}}"));
    put("sessions/good/summary.json", R"({"info":{"id":"good"}})");
    bool incomplete = false;
    auto entries = scan(incomplete);
    EXPECT_TRUE(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["sessionId"], "good");
}

TEST_F(GrokBuildSessions, ACycleOfLinksEnds) {
    put("sessions/a/summary.json", R"({"info":{"id":"a"}})");
    std::error_code ec;
    // The link leads from inside sessions/a back to sessions, so following it blindly would give
    // a/loop/a/loop/a without end. The error_code overload lets a system without links skip the
    // test instead of throwing.
    fs::create_directory_symlink(get_grok_build_config_dir() / "sessions",
                                 get_grok_build_config_dir() / "sessions/a/loop", ec);
    if (ec) GTEST_SKIP() << "links are not available here: " << ec.message();
    bool incomplete = false;
    EXPECT_EQ(scan(incomplete).size(), 1u);

    // A link to a folder the walk also reaches directly, and a session kept only behind a
    // link from the archive: each folder is walked once, whichever way it is met first.
    put("elsewhere/e/summary.json", R"({"info":{"id":"e"}})");
    // sessions/b is a second way to sessions/a, while elsewhere lies under neither root, so
    // session e can be reached only through archived_sessions/old. The loop made above is still in
    // place.
    fs::create_directory_symlink(get_grok_build_config_dir() / "sessions/a",
                                 get_grok_build_config_dir() / "sessions/b");
    fs::create_directories(get_grok_build_config_dir() / "archived_sessions");
    fs::create_directory_symlink(get_grok_build_config_dir() / "elsewhere",
                                 get_grok_build_config_dir() / "archived_sessions/old");
    std::vector<std::string> ids;
    for (const auto& entry : scan(incomplete)) ids.push_back(entry["sessionId"].get<std::string>());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "e"}));
    EXPECT_FALSE(incomplete);
}

// A store with many session folders is walked on several threads; what it finds, and in
// which order, must be what one depth-first walk in listing order finds. A link anywhere
// (here a cycle deep inside one folder) must still have every folder walked once.
TEST_F(GrokBuildSessions, AWideStoreListsAsOneWalkDoes) {
    const fs::path root = get_grok_build_config_dir() / "sessions";
    put("sessions/summary.json", R"({"info":{"id":"top"}})");
    // Adds 100 folders, a nested session in every tenth (g0 to g90) and a stray file in g0, g25,
    // g50 and g75. With the summary in the root that makes 1 + 100 + 10 = 111 summaries.
    for (int i = 0; i < 100; ++i) {
        const std::string id = "g" + std::to_string(i);
        put("sessions/" + id + "/summary.json", R"({"info":{"id":")" + id + R"("}})");
        if (i % 10 == 0) put("sessions/" + id + "/sub/summary.json", R"({"info":{"id":")" + id + R"(-sub"}})");
        if (i % 25 == 0) put("sessions/" + id + "/notes.txt", "x");
    }
    // Listing order is the file system's own: the expectation is built from it.
    std::vector<fs::path> expected;
    // Enters a folder as soon as the listing names it, taking files in their place between
    // folders. The lambda gets itself as `self` to recurse. is_directory follows links, so this
    // walk has to be done before the cycle is made below.
    const auto walk = [&](const auto& self, const fs::path& dir) -> void {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_directory())
                self(self, entry.path());
            else if (entry.path().filename() == "summary.json")
                expected.push_back(entry.path());
        }
    };
    walk(walk, root);
    ASSERT_EQ(expected.size(), 111u);

    bool incomplete = false;
    std::vector<fs::path> files;
    collect_grok_summary_files(root, files, incomplete);
    EXPECT_EQ(files, expected);
    EXPECT_FALSE(incomplete);

    std::error_code ec;
    fs::create_directory_symlink(root, root / "g7" / "loop", ec);
    if (ec) GTEST_SKIP() << "links are not available here: " << ec.message();
    // Only the number is checked now: with the link in place a folder may be met first through the
    // loop and so appear under another path.
    EXPECT_EQ(scan(incomplete).size(), 111u);
    EXPECT_FALSE(incomplete);
}

TEST_F(GrokBuildSessions, EntryFields) {
    const std::string hundred(100, 'x');
    const std::string eighty(80, 'y');
    struct Case {
        const char* what;
        Json summary;  // `info` is added
        Json expected; // the keys checked; null means the key must be absent
    };
    // 79 letters and two Japanese characters are 81 characters but 85 bytes; the cut after 80
    // characters keeps the first of the two whole. 1700000000 is taken as seconds, 1700000000000
    // as milliseconds already. 06:13:20+08:00 is 22:13:20Z of the day before. A null
    // last_active_at counts as absent and lets updated_at in; `true` is present and does not.
    const Case cases[] = {
        {"blank title falls back to the trimmed summary",
         {{"generated_title", "   "}, {"session_summary", "  hello  "}},
         {{"title", "hello"}, {"summary", "hello"}}},
        {"title cut after 80 characters",
         {{"generated_title", hundred}},
         {{"title", std::string(80, 'x') + "..."}, {"summary", nullptr}}},
        {"80 characters stay whole", {{"generated_title", eighty}}, {{"title", eighty}}},
        {"characters, not bytes",
         {{"generated_title", std::string(79, 'a') + "日本"}},
         {{"title", std::string(79, 'a') + "日..."}}},
        {"summary limit 160",
         {{"session_summary", std::string(161, 's')}},
         {{"summary", std::string(160, 's') + "..."}, {"title", std::string(80, 's') + "..."}}},
        {"seconds and milliseconds",
         {{"last_active_at", nullptr}, {"updated_at", 1700000000}, {"created_at", 1700000000000}},
         {{"lastActiveAt", 1700000000000}, {"createdAt", 1700000000000}}},
        {"RFC 3339 with an offset", {{"created_at", "2023-11-15T06:13:20+08:00"}}, {{"createdAt", 1700000000000}}},
        {"unusable last_active_at does not fall back",
         {{"last_active_at", true}, {"updated_at", 1700000000}},
         {{"lastActiveAt", nullptr}}},
        {"unparsable text", {{"created_at", "yesterday"}}, {{"createdAt", nullptr}}},
        {"fractional seconds truncated", {{"created_at", 1700000000.9}}, {{"createdAt", 1700000000000}}},
    };
    for (const auto& c : cases) {
        Json summary = c.summary;
        // The id is not trimmed, unlike titles and summaries: " id 1 " after "grok --resume "
        // gives two spaces before it and one at the end.
        summary["info"] = Json{{"id", " id 1 "}, {"cwd", "/work/p"}};
        auto path = put("sessions/s/summary.json", summary.dump());
        bool incomplete = false;
        auto entry = read_grok_session_summary(path, incomplete);
        ASSERT_TRUE(entry) << c.what;
        Json json = core::codec::write_session_list_entry(*entry);
        EXPECT_EQ(json["resumeCommand"], "grok --resume  id 1 ") << c.what;
        EXPECT_EQ(json["projectDir"], "/work/p") << c.what;
        for (const auto& [key, value] : c.expected.items()) {
            // contains() is needed here because operator[] on a non-const object adds a missing
            // key as null. In the other branch such a null simply fails to equal the expected
            // value.
            if (value.is_null()) {
                EXPECT_FALSE(json.contains(key)) << c.what << ": " << key;
            } else {
                EXPECT_EQ(json[key], value) << c.what << ": " << key;
            }
        }
    }
}

// One JSONL record: dump() without an indent escapes line breaks inside strings, so even the
// 30-line tool output below stays on one line.
std::string jl(const Json& value) { return value.dump() + "\n"; }

TEST_F(GrokBuildSessions, LoadsTheChatHistoryBesideTheSummary) {
    std::string lines30;
    for (int i = 1; i <= 30; ++i) lines30 += "out " + std::to_string(i) + "\n";
    // Seven lines, five messages: the developer line is skipped, and the last one, cut off inside
    // a string, is dropped without failing the load. The tool calls differ in form: c1 has its
    // arguments as a string holding JSON, while c2 has a number as function name, so its name is
    // taken from one level up.
    const std::string text =
        jl({{"type", "system"}, {"content", "You are Grok."}, {"timestamp", "2026-01-01T00:00:00Z"}}) +
        jl({{"type", "user"},
            {"content", Json::array({{{"type", "text"}, {"text", "list files"}}})},
            {"ts", 1700000000}}) +
        jl({{"type", "assistant"},
            {"content", ""},
            {"timestamp", "not a time"},
            {"ts", 1700000001},
            {"tool_calls",
             Json::array({{{"id", "c1"}, {"function", {{"name", "run_shell"}, {"arguments", R"({"command":"ls"})"}}}},
                          {{"id", "c2"},
                           {"function", {{"name", 5}}},
                           {"name", "read_file"},
                           {"arguments", {{"path", "a.txt"}}}}})}}) +
        jl({{"type", "tool"}, {"tool_call_id", "c1"}, {"content", lines30}}) +
        jl({{"type", "tool"}, {"call_id", "c2"}, {"content", "a\nb\nc"}}) +
        jl({{"type", "developer"}, {"content", "skipped"}}) + "{\"type\":\"assistant\",\"content\":\"cut";
    const auto summary = put("sessions/g1/summary.json", R"({"info":{"id":"g1"}})");
    put("sessions/g1/chat_history.jsonl", text);

    auto loaded = load_grok_build_session_messages(summary);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    ASSERT_EQ(m.size(), 5u);
    EXPECT_TRUE(m[0].injected);
    // The system message stands before the first user message and so belongs to t0; the user
    // message opens t1.
    EXPECT_EQ(m[0].turn_id, "t0");
    EXPECT_EQ(m[1].ts, 1700000000000);
    EXPECT_EQ(m[1].turn_id, "t1");
    // An unparsable "timestamp" wins over a valid "ts".
    EXPECT_FALSE(m[2].ts);
    // The empty content adds no text block, so these two blocks are the two tool calls.
    ASSERT_EQ(m[2].blocks.size(), 2u);
    const auto& shell = std::get<ToolCallBlock>(m[2].blocks[0]);
    EXPECT_EQ(shell.kind, ToolKind::Shell);
    EXPECT_EQ(shell.title, "ls");
    EXPECT_EQ(std::get<ToolCallBlock>(m[2].blocks[1]).kind, ToolKind::Read);
    const auto& long_result = std::get<ToolResultBlock>(m[3].blocks[0]);
    EXPECT_EQ(long_result.call_id, "c1");
    EXPECT_EQ(long_result.status, ToolStatus::Unknown);
    // The 30-line output is too long to be held whole, so `full` refers to the rest by a JSON
    // pointer into its record. The line break at its end does not count as a 31st line. The 3-line
    // result below is whole and needs no reference.
    EXPECT_TRUE(long_result.truncated);
    EXPECT_EQ(long_result.line_count, 30u);
    ASSERT_TRUE(long_result.full);
    EXPECT_EQ(std::get<JsonlContentRef>(*long_result.full).pointer, "/content");
    const auto& short_result = std::get<ToolResultBlock>(m[4].blocks[0]);
    EXPECT_EQ(short_result.call_id, "c2");
    EXPECT_FALSE(short_result.full);

    // Without its chat history (or with a folder in its place) a session does not load.
    const auto bare = put("sessions/g2/summary.json", R"({"info":{"id":"g2"}})");
    fs::create_directories(bare.parent_path() / "chat_history.jsonl");
    auto missing = load_grok_build_session_messages(bare);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "Failed to open Grok Build chat history: " + (bare.parent_path() / "chat_history.jsonl").string());
}

// The source is the summary, but the messages come from the chat history beside it: a turn
// appended there must reach the content view, not the cached copy.
TEST_F(GrokBuildSessions, ChatHistoryChangeMakesTheCachedSessionStale) {
    namespace svc = services::session;
    svc::set_content_cache_enabled(false);
    svc::set_content_cache_enabled(true);
    // canonical() needs an existing file, which put() has just made, and resolves links in the
    // temporary path. Paths compare by their text below, so both sides start from this one form.
    const auto summary = fs::canonical(put("sessions/g1/summary.json", R"({"info":{"id":"g1"}})"));
    const auto history = put("sessions/g1/chat_history.jsonl", jl({{"type", "user"}, {"content", "first"}}));
    const auto parts = clients::client_module(AppType::Grokbuild).sessions()->session_fingerprint_parts(summary);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].path, summary.parent_path() / "chat_history.jsonl");
    EXPECT_FALSE(parts[0].with_entries);

    ASSERT_FALSE(svc::load_session_content("grokbuild", summary.string())->cached);
    ASSERT_TRUE(svc::load_session_content("grokbuild", summary.string())->cached);
    // The stream closes at the end of the statement, so the line is written before the reload. The
    // summary itself is untouched: only the history can show that the cached copy is old.
    std::ofstream(history, std::ios::app) << jl({{"type", "assistant"}, {"content", "second"}});
    auto reloaded = svc::load_session_content("grokbuild", summary.string());
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_FALSE(reloaded->cached);
    EXPECT_EQ(reloaded->content->messages.size(), 2u);
}

// A delete goes through only if the source is a summary.json below the root, its info.id is the id
// given, and its folder has that id as its name. The refusals run first, two of them aimed at g1,
// so the delete at the end also shows that they left it in place.
TEST_F(GrokBuildSessions, DeletionRemovesOnlyTheCheckedSessionFolder) {
    const fs::path root = get_grok_build_config_dir() / "sessions";
    const auto keep = put("sessions/keep/summary.json", R"({"info":{"id":"keep"}})");
    const auto good = put("sessions/g1/summary.json", R"({"info":{"id":"g1"}})");
    put("sessions/g1/chat_history.jsonl", "{}\n");
    const auto named = put("sessions/other-name/summary.json", R"({"info":{"id":"g3"}})");
    // This id equals the root's own folder name, so the ID and name checks cannot stop it; the
    // rule against deleting the root itself must.
    const auto top = put("sessions/summary.json", R"({"info":{"id":"sessions"}})");
    const auto no_info = put("sessions/g4/summary.json", R"({"id":"g4"})");
    const auto outside = put("elsewhere/g5/summary.json", R"({"info":{"id":"g5"}})");
    struct Case {
        fs::path source;
        std::string id;
        std::string error;
    };
    const Case cases[] = {
        {good.parent_path() / "chat_history.jsonl", "g1",
         "Unexpected Grok Build session source: " + (good.parent_path() / "chat_history.jsonl").string()},
        {good, "other", "Grok Build session ID mismatch: expected other, found g1"},
        {named, "g3", "Grok Build session directory does not match session ID: " + named.parent_path().string()},
        {top, "sessions", "Refusing to delete Grok Build session directory outside its root: " + root.string()},
        {no_info, "g4", "Failed to parse Grok Build session summary: "},
        {outside, "g5", "Grok Build session source is outside the session root: " + outside.string()},
    };
    for (const auto& c : cases) {
        auto refused = delete_grok_build_session(root, c.source, c.id);
        ASSERT_FALSE(refused) << c.source;
        EXPECT_TRUE(refused.error().starts_with(c.error)) << refused.error();
    }
    EXPECT_NE(delete_grok_build_session(root, no_info, "g4").error().find("info"), std::string::npos);
    auto deleted = delete_grok_build_session(root, good, "g1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(good.parent_path()));
    for (const auto& still : {keep, named, top, no_info, outside}) EXPECT_TRUE(fs::exists(still)) << still;
}

TEST_F(GrokBuildSessions, FolderNamesOfDotsNeverNameTheRootOrAboveIt) {
    const fs::path root = get_grok_build_config_dir() / "sessions";
    const auto keep = put("sessions/keep/summary.json", R"({"info":{"id":"keep"}})");
    const auto mine = put("mine.txt", "mine");
    put("sessions/summary.json", R"({"info":{"id":"."}})");
    // Written only to make the folder x, since the system resolves "x/.." only where x exists.
    put("sessions/x/placeholder", "");
    put("summary.json", R"({"info":{"id":".."}})");
    struct Case {
        fs::path source;
        std::string id;
    };
    // The folder of "root/./summary.json" is "root/.", whose name matches the id ".".
    const Case cases[] = {
        {root / "." / "summary.json", "."},
        {root / "x" / ".." / "summary.json", "."},
        {root / "x" / ".." / ".." / "summary.json", ".."},
    };
    // All three sources lead to real summaries holding the id given: the first two to the one in
    // the root, the third to the one above it. In the first and third the folder's last component
    // equals the id, so comparing names alone would let them through. Any error will do, as long
    // as both files survive.
    for (const auto& c : cases) {
        auto refused = delete_grok_build_session(root, c.source, c.id);
        ASSERT_FALSE(refused) << c.source;
        EXPECT_TRUE(fs::exists(keep)) << c.source;
        EXPECT_TRUE(fs::exists(mine)) << c.source;
    }
}

} // namespace
} // namespace quvix::clients::grokbuild
