// DeepSeek Harness sessions: the newest segment of each session folder, plain or a sequence
// of zstd frames (the last one possibly still being written), parsed into messages and list
// entries; broken and oversized segments are refused.

#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/dsh/session_messages.h"
#include "clients/dsh/sessions.h"
#include "clients/dsh/sessions_testing.h"
#include "core/codec/json.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "platform/fake/testing.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::dsh {
namespace {

namespace fs = std::filesystem;

std::string jl(const Json& value) { return value.dump() + "\n"; }

std::string zstd_frame(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3));
    return out;
}

std::string numbered_lines(int count) {
    std::string out;
    for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + (i < count ? "\n" : "");
    return out;
}

class DshSessions : public ::testing::Test {
  protected:
    void SetUp() override {
        m_home.env().unset("DSH_HOME");
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    }
    fs::path session_dir(const std::string& name) const { return m_home.path() / ".dsh" / "sessions" / "ws" / name; }
    fs::path put(const fs::path& path, const std::string& bytes) {
        test::write_text(path, bytes);
        return path;
    }
    // The entry the session list shows for a segment, if any.
    static std::optional<SessionListEntry> listed(const fs::path& segment) {
        for (auto& entry : scan_dsh_sessions())
            if (entry.source_path && fs::path(*entry.source_path) == segment) return std::move(entry);
        return std::nullopt;
    }
    test::TempHome m_home;
};

// Lines of the session and the offset each starts at.
struct DshText {
    std::string text;
    std::vector<std::size_t> offsets;
    void add(const Json& v) {
        offsets.push_back(text.size());
        text += jl(v);
    }
};

DshText sample_session() {
    DshText s;
    s.add({{"type", "session"}, {"id", "d1"}, {"cwd", "/p"}, {"createdAt", 1700000000000}});
    s.add({{"type", "user/message"},
           {"time", 1000},
           {"data",
            {{"id", "m0"},
             {"source", {{"kind", "system"}}},
             {"content", Json::array({{{"type", "text"}, {"text", "injected context"}}})}}}});
    s.add({{"type", "user/message"},
           {"time", 2000},
           {"data", {{"id", "m1"}, {"content", Json::array({{{"type", "text"}, {"text", "Real question"}}})}}}});
    const Json assistant = {{"type", "assistant/message"},
                            {"time", 3000},
                            {"data",
                             {{"message",
                               {{"id", "m2"},
                                {"source", {{"model", "deepseek-v4"}}},
                                {"content", Json::array({{{"type", "reasoning"}, {"text", std::string(1000, 'r')}},
                                                         {{"type", "text"}, {"text", "Answer"}},
                                                         {{"type", "tool-call"},
                                                          {"id", "t1"},
                                                          {"name", "write_file"},
                                                          {"arguments", R"({"path":"a.py","content":"x\ny\n"})"}}})}}},
                              {"usage", {{"inputTokens", 5}, {"outputTokens", 6}}}}}};
    s.add(assistant);
    s.add(assistant); // a second copy of the same message id
    s.add({{"type", "assistant/message"},
           {"surfaceOp", {{"op", "replace"}}},
           {"data", {{"message", {{"id", "m3"}, {"content", Json::array({{{"type", "text"}, {"text", "x"}}})}}}}}});
    s.add({{"type", "tool/result"},
           {"time", 4000},
           {"data", {{"message", {{"toolCallId", "t1"}, {"isError", true}, {"content", numbered_lines(20)}}}}}});
    s.add({{"type", "note"}, {"data", {}}});
    return s;
}

TEST_F(DshSessions, ListsTheNewestCompressedSegmentAndLoadsItsMessages) {
    const DshText s = sample_session();
    const std::string partial = R"({"type":"user/message","data":{"id":"m9")"; // still being written
    put(session_dir("s1") / "session.v2.jsonl", jl({{"type", "session"}, {"id", "old"}}));
    // Two complete frames, then a frame cut short.
    const std::size_t half = s.offsets[3];
    const std::string tail_frame = zstd_frame(partial + "\n");
    const fs::path newest = put(session_dir("s1") / "session.v10.jsonl.zstd",
                                zstd_frame(s.text.substr(0, half)) + zstd_frame(s.text.substr(half) + partial) +
                                    tail_frame.substr(0, tail_frame.size() - 3));
    put(session_dir("s2") / "notes.txt", "no segment here");

    auto entries = scan_dsh_sessions();
    ASSERT_EQ(entries.size(), 1u);
    SessionListEntry expected;
    expected.provider_id = "dsh";
    expected.session_id = "d1";
    expected.title = "Real question";
    expected.project_dir = "/p";
    expected.created_at = 1700000000000;
    expected.last_active_at = 4000;
    expected.source_path = newest.string();
    EXPECT_EQ(entries[0], expected);

    auto loaded = load_dsh_session_messages(newest);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_TRUE(m[0].injected);
    EXPECT_EQ(m[0].turn_id, "t0");
    EXPECT_EQ(m[1].turn_id, "t1");
    EXPECT_EQ(m[2].role, "assistant");
    ASSERT_EQ(m[2].blocks.size(), 3u);
    const auto& thinking = std::get<ThinkingBlock>(m[2].blocks[0]);
    EXPECT_EQ(thinking.text.size(), 400u);
    const std::uint32_t line_len = static_cast<std::uint32_t>(s.offsets[4] - s.offsets[3]);
    EXPECT_EQ(thinking.full, ContentRef(JsonlContentRef{s.offsets[3], line_len, "/data/message/content/0/text"}));
    const auto& call = std::get<ToolCallBlock>(m[2].blocks[2]);
    EXPECT_EQ(call.kind, ToolKind::Write);
    EXPECT_EQ(call.title, "a.py");
    ASSERT_TRUE(call.diff);
    EXPECT_EQ(call.diff->added, 2u);
    ASSERT_TRUE(m[2].meta);
    EXPECT_EQ(m[2].meta->model, "deepseek-v4");
    EXPECT_EQ(m[2].meta->output_tokens, 6u);
    EXPECT_FALSE(m[2].meta->cache_read_tokens);
    const auto& result = std::get<ToolResultBlock>(m[3].blocks[0]);
    EXPECT_EQ(result.status, ToolStatus::Error);
    EXPECT_TRUE(result.truncated);
    EXPECT_EQ(result.line_count, 20u);
    EXPECT_EQ(result.preview, numbered_lines(12));
    EXPECT_EQ(std::get<JsonlContentRef>(*result.full).pointer, "/data/message/content");
    EXPECT_EQ(std::get<JsonlContentRef>(*result.full).offset, s.offsets[6]);
}

// A junction reads as a plain folder to the listing; the scan must not follow one, at either
// level, into the folder it points at.
TEST_F(DshSessions, JunctionFoldersAreNotScanned) {
    platform::testing::ScopedOverrides overrides;
    const std::string text = sample_session().text;
    const fs::path real = put(session_dir("real") / "session.v1.jsonl", text);
    put(session_dir("joined") / "session.v1.jsonl", text);
    platform::testing::add_fake_junction(session_dir("joined"), m_home.path() / "elsewhere" / "joined");
    const fs::path group = m_home.path() / ".dsh" / "sessions" / "linked";
    put(group / "s" / "session.v1.jsonl", text);
    platform::testing::add_fake_junction(group, m_home.path() / "elsewhere" / "linked");

    // Nor is a newer segment that is itself a link.
    put(session_dir("real") / "session.v2.jsonl", text);
    platform::testing::add_fake_junction(session_dir("real") / "session.v2.jsonl", m_home.path() / "elsewhere" / "v2");

    const auto entries = scan_dsh_sessions();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source_path, core::text::path_to_text(real));
}

TEST_F(DshSessions, SegmentNames) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> version;
    };
    const Case cases[] = {
        {"session.v2.jsonl", 2},
        {"session.v10.jsonl.zstd", 10},
        {"session.v+3.jsonl", 3},
        {"session.v.jsonl", std::nullopt},
        {"session.v-1.jsonl", std::nullopt},
        {"Session.v1.jsonl", std::nullopt},
        {"session.v1.json", std::nullopt},
        {"session.v99999999999999999999.jsonl", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_session_segment_version(c.name), c.version) << c.name;
}

TEST_F(DshSessions, BadSegmentsGiveNoEntryAndTheirErrorsOnLoad) {
    const std::string header = jl({{"type", "session"}, {"id", "x"}});
    const std::string body = header + jl({{"type", "user/message"},
                                          {"data", {{"content", Json::array({{{"type", "text"}, {"text", "q"}}})}}}});
    struct Case {
        std::string name;
        std::string bytes;
        std::string error; // empty: loads
    };
    const Case cases[] = {
        {"session.v1.jsonl.zstd", zstd_frame(body) + "abcd", "Invalid DeepSeek Harness zstd session"},
        {"session.v1.jsonl.zstd", zstd_frame(body) + "ab", ""},
        {"session.v1.jsonl", header + "\n" + body, "Invalid DeepSeek Harness session JSONL"},
        {"session.v1.jsonl", jl({{"type", "message"}, {"id", "x"}}), "no entry"},
        {"session.v1.jsonl", jl({{"type", "session"}, {"id", "x"}, {"createdAt", 1.5e12}}), ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path dir = session_dir("bad" + std::to_string(n++));
        const fs::path path = put(dir / c.name, c.bytes);
        auto entry = listed(path);
        auto loaded = load_dsh_session_messages(path);
        if (c.error.empty()) {
            ASSERT_TRUE(entry) << c.name << n;
            EXPECT_FALSE(entry->created_at);
            EXPECT_TRUE(loaded);
        } else {
            EXPECT_FALSE(entry) << c.error;
            if (c.error != "no entry") {
                ASSERT_FALSE(loaded);
                EXPECT_EQ(loaded.error(), c.error);
            }
        }
    }
    // Too large is refused before anything is read; a pipe is never opened.
    const fs::path big = put(session_dir("big") / "session.v1.jsonl", header);
    fs::resize_file(big, kDshSessionMaxBytes + 1);
    auto loaded = load_dsh_session_messages(big);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "DeepSeek Harness session is too large");
    EXPECT_FALSE(listed(big));
    fs::create_directories(session_dir("fifo"));
    const fs::path fifo = session_dir("fifo") / "session.v1.jsonl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(load_dsh_session_messages(fifo));
    // A folder named as the source fails as reading it fails, in the system's own words.
    const fs::path folder = session_dir("folder") / "session.v1.jsonl";
    fs::create_directories(folder);
    auto from_folder = load_dsh_session_messages(folder);
    ASSERT_FALSE(from_folder);
    EXPECT_EQ(from_folder.error(), IoError::from_errno(EISDIR).text());
    // The listing keeps only the good ones.
    EXPECT_EQ(scan_dsh_sessions().size(), 2u);
}

TEST_F(DshSessions, InjectedFirstMessageLeavesTheTitleToTheNextOne) {
    const std::string text =
        jl({{"type", "header"}, {"id", "h"}}) +
        jl({{"type", "user/message"},
            {"data",
             {{"source", {{"kind", "hook"}}}, {"content", Json::array({{{"type", "text"}, {"text", "auto"}}})}}}}) +
        jl({{"type", "user/message"},
            {"data",
             {{"source", {{"kind", "user"}}}, {"content", Json::array({{{"type", "text"}, {"text", "mine"}}})}}}}) +
        jl({{"type", "user/message"}, {"data", {{"content", "a plain text gives no block"}}}});
    auto entry = listed(put(session_dir("t") / "session.v0.jsonl", text));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->title, "mine");
    EXPECT_FALSE(entry->last_active_at);
    auto messages = parse_dsh_session_messages(text);
    ASSERT_TRUE(messages);
    EXPECT_EQ(messages->size(), 2u);

    // The first question decides even when it says nothing: its title is empty, not the next one's.
    const std::string blank_first =
        jl({{"type", "header"}, {"id", "b"}}) +
        jl({{"type", "user/message"}, {"data", {{"content", Json::array({{{"type", "text"}, {"text", "  "}}})}}}}) +
        jl({{"type", "user/message"}, {"data", {{"content", Json::array({{{"type", "text"}, {"text", "later"}}})}}}});
    auto blank = listed(put(session_dir("b") / "session.v0.jsonl", blank_first));
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->title, std::optional<std::string>(""));
}

// A second scan takes an unchanged segment from the first; a segment rewritten to the same
// size is read again once its last-write time moved, and one that grew at once.
TEST_F(DshSessions, ScanRereadsChangedSegmentsOnly) {
    const auto text = [](const std::string& question) {
        return jl({{"type", "session"}, {"id", "c1"}}) +
               jl({{"type", "user/message"},
                   {"data", {{"content", Json::array({{{"type", "text"}, {"text", question}}})}}}});
    };
    const fs::path segment = put(session_dir("c1") / "session.v0.jsonl", text("first question"));
    const auto titles = [] {
        std::vector<std::optional<std::string>> out;
        for (const auto& entry : scan_dsh_sessions()) out.push_back(entry.title);
        return out;
    };
    using Titles = std::vector<std::optional<std::string>>;
    EXPECT_EQ(titles(), Titles{"first question"});
    EXPECT_EQ(titles(), Titles{"first question"});
    put(segment, text("other question"));
    fs::last_write_time(segment, fs::last_write_time(segment) + std::chrono::seconds(5));
    EXPECT_EQ(titles(), Titles{"other question"});
    put(segment, text("a longer question"));
    EXPECT_EQ(titles(), Titles{"a longer question"});
    // Only its permissions change: a segment that no longer opens is left out, then back.
    if (::geteuid() != 0) {
        fs::permissions(segment, fs::perms::none);
        EXPECT_EQ(titles(), Titles{});
        fs::permissions(segment, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(titles(), Titles{"a longer question"});
    }
    fs::remove(segment);
    EXPECT_EQ(titles(), Titles{});
}

// Many session folders are searched for their newest segment on several threads; the
// segments found must be those of one walk, in the folders' listing order.
TEST_F(DshSessions, ManyFoldersKeepTheirListingOrder) {
    const fs::path sessions = m_home.path() / ".dsh" / "sessions";
    for (int i = 0; i < 100; ++i) {
        const fs::path dir = sessions / (i % 2 == 0 ? "ws" : "other") / ("s" + std::to_string(i));
        if (i % 9 == 0) {
            fs::create_directories(dir); // no segment at all
            continue;
        }
        put(dir / "session.v2.jsonl", jl({{"type", "session"}, {"id", "old"}}));
        put(dir / ("session.v" + std::to_string(10 + i % 3) + ".jsonl.zstd"), zstd_frame(std::string_view("x")));
    }
    std::vector<fs::path> expected;
    for (const auto& group : fs::directory_iterator(sessions))
        for (const auto& session : fs::directory_iterator(group.path())) {
            const int i = std::stoi(session.path().filename().string().substr(1));
            if (i % 9 != 0)
                expected.push_back(session.path() / ("session.v" + std::to_string(10 + i % 3) + ".jsonl.zstd"));
        }
    ASSERT_EQ(expected.size(), 88u);
    EXPECT_EQ(find_dsh_session_segments(), expected);
}

// A thinking item read from its "thinking" key points back at that key; one with no readable
// text is kept as redacted.
TEST(DshSessionMessages, ThinkingTextComesFromItsOwnKey) {
    const std::string header = jl({{"type", "session"}, {"id", "x"}});
    const std::string line =
        jl({{"type", "assistant/message"},
            {"data",
             {{"message",
               {{"content", Json::array({{{"type", "thinking"}, {"thinking", std::string(1000, 't')}},
                                         {{"type", "thinking"}, {"text", 7}, {"thinking", "x"}}})}}}}}});
    auto parsed = parse_dsh_session_messages(header + line);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 1u);
    const auto& blocks = (*parsed)[0].blocks;
    ASSERT_EQ(blocks.size(), 2u);
    const auto& long_thought = std::get<ThinkingBlock>(blocks[0]);
    EXPECT_EQ(long_thought.text, std::string(400, 't'));
    EXPECT_FALSE(long_thought.redacted);
    EXPECT_EQ(long_thought.full, ContentRef(JsonlContentRef{header.size(), static_cast<std::uint32_t>(line.size()),
                                                            "/data/message/content/0/thinking"}));
    const auto& unreadable = std::get<ThinkingBlock>(blocks[1]);
    EXPECT_EQ(unreadable.text, "");
    EXPECT_TRUE(unreadable.redacted);
    EXPECT_FALSE(unreadable.full);
}

// Every complete line is a record: an empty one between two records makes the segment
// unreadable rather than silently shorter.
TEST(DshSessionMessages, AnEmptyLineFailsTheWholeSegment) {
    const std::string header = jl({{"type", "session"}, {"id", "x"}});
    const std::string user =
        jl({{"type", "user/message"}, {"data", {{"content", Json::array({{{"type", "text"}, {"text", "q"}}})}}}});
    ASSERT_TRUE(parse_dsh_session_messages(header + user + user));
    auto broken = parse_dsh_session_messages(header + user + "\n" + user);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Invalid DeepSeek Harness session JSONL");
}

// The root and the folders below it are looked at up to the bound; a session folder is read
// whole, so its newest segment is found however many files come before it in the listing.
TEST_F(DshSessions, TheBoundStopsAtTheSecondLevelNotInsideASession) {
    const fs::path sessions = m_home.path() / ".dsh" / "sessions";
    for (int i = 1; i <= 40; ++i) put(sessions / "ws" / "s1" / ("session.v" + std::to_string(i) + ".jsonl"), "");
    put(sessions / "ws" / "s2" / "session.v1.jsonl", "");
    put(sessions / "other" / "s3" / "session.v1.jsonl", "");
    struct Restore {
        ~Restore() { set_dsh_scan_max_entries_for_tests(kDshScanMaxEntries); }
    } restore;
    set_dsh_scan_max_entries_for_tests(1);
    EXPECT_EQ(find_dsh_session_segments().size(), 1u);
    EXPECT_EQ(newest_dsh_segment(sessions / "ws" / "s1"), sessions / "ws" / "s1" / "session.v40.jsonl");
}

// A record whose message is missing or not an object has nothing of its own: a tool record
// still tells that a result came back (empty, of no named call); a user or assistant record
// has no content items and gives no message.
TEST(DshSessionMessages, ARecordWithoutAMessageObject) {
    const std::string header = jl({{"type", "session"}, {"id", "x"}});
    const std::string result =
        jl({{"type", "tool/result"}, {"data", {{"message", {{"toolCallId", "c1"}, {"content", "done"}}}}}});
    auto parsed = parse_dsh_session_messages(header + jl({{"type", "tool/result"}, {"data", Json::object()}}) +
                                             jl({{"type", "tool/result"}, {"data", {{"message", "text"}}}}) +
                                             jl({{"type", "user/message"}, {"data", 5}}) +
                                             jl({{"type", "assistant/message"}, {"data", Json::object()}}) + result);
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->size(), 3u);
    const std::pair<const char*, const char*> expected[] = {{"", ""}, {"", ""}, {"c1", "done"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*parsed)[i].role, "tool");
        const auto& block = std::get<ToolResultBlock>((*parsed)[i].blocks.at(0));
        EXPECT_EQ(block.call_id, expected[i].first) << i;
        EXPECT_EQ(block.preview, expected[i].second) << i;
        EXPECT_EQ(block.status, ToolStatus::Success) << i;
        EXPECT_FALSE(block.full) << i;
    }
}

} // namespace
} // namespace quvix::clients::dsh
