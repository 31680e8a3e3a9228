// Sessions of the readers with stores of their own (DeepSeek Harness segments, Grok Build chat
// histories, Hermes' database and session files, OpenCode's database and file storage,
// Antigravity transcripts, mcode's runtime database, Gemini CLI's one-document chats) are
// streamed while they are still read: the first messages go out early, and what the page holds
// once the stream ends (its chunks applied as the page applies them) is exactly the session as
// the whole load gives it, also when a record read later changes a message sent early. Each
// store repeats every record kind its reader knows over enough turns to fill several chunks,
// and ends in a record cut off where the format allows one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "clients/agy/sessions.h"
#include "clients/dsh/sessions.h"
#include "clients/gemini/sessions.h"
#include "clients/grokbuild/paths.h"
#include "clients/grokbuild/sessions.h"
#include "clients/hermes/sessions.h"
#include "clients/mcode/sessions.h"
#include "clients/opencode/sessions.h"
#include "core/codec/json.h"
#include "database/sqlite.h"
#include "services/session/session_content.h"
#include "services/session/session_stream.h"
#include "settings/store.h"
#include "support/stream_page.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

std::string rd_iso(int turn, int second) {
    char text[40];
    std::snprintf(text, sizeof text, "2026-03-01T%02d:%02d:%02d.000Z", 10 + turn / 60, turn % 60, second);
    return text;
}

std::string rd_long_output() {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "line " + std::to_string(i) + " of the output\\n";
    return s;
}

class EarlyStreamReaders : public ::testing::Test {
  protected:
    void TearDown() override { set_first_chunk_waits({}); }
    void SetUp() override {
        // The chunks checked here must not depend on how fast a loaded machine reads.
        set_first_chunk_waits({std::chrono::seconds(60), std::chrono::seconds(120)});
        m_home.env().set("HERMES_HOME", (m_home.path() / "hermes").string());
        m_home.env().set("MINIMAX_DATA_DIR", (m_home.path() / "mcode").string());
        for (const char* name : {"MAVIS_DATA_DIR", "DSH_HOME", "XDG_DATA_HOME", "OPENCODE_DB"})
            m_home.env().unset(name);
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        set_content_cache_enabled(false);
        set_content_cache_enabled(true);
    }

    fs::path write(const fs::path& file, const std::string& text) {
        test::write_text(file, text);
        return file;
    }

    database::Connection open_db(const fs::path& path, std::string_view schema) {
        fs::create_directories(path.parent_path());
        auto conn = database::Connection::open(path);
        EXPECT_TRUE(conn) << conn.error().message;
        auto made = conn->exec(schema);
        EXPECT_TRUE(made) << made.error().message;
        return std::move(*conn);
    }

    // Streams the session and checks the page ends up with the whole load, sent early.
    // `changed`: the first message a later record changes, the only place sent again (none: no
    // message is sent twice, and the batches are those of the whole session's plan).
    void expect_streamed_as_loaded(const char* provider, const std::string& source,
                                   const std::vector<SessionMessage>& whole, std::optional<std::size_t> changed) {
        ASSERT_GT(whole.size(), kChunkMaxMessages + 20);
        // A page that goes away at the first messages stops the reading: nothing after the
        // refused chunk, no error chunk, nothing cached.
        std::vector<std::string> types;
        auto stopped = stream_session_messages(provider, source, [&](const Json& chunk) {
            types.push_back(chunk["type"]);
            return chunk["type"] != "messages";
        });
        ASSERT_FALSE(stopped);
        EXPECT_TRUE(stopped.error().starts_with("Failed to send session chunk: ")) << stopped.error();
        EXPECT_EQ(types, (std::vector<std::string>{"header", "messages"}));

        test::StreamPage page;
        auto streamed = stream_session_messages(provider, source, [&](const Json& c) { return page.apply(c); });
        ASSERT_TRUE(streamed) << streamed.error();
        ASSERT_TRUE(page.done);

        // The first messages went out before the session was read: a header, one chunk (the
        // plan's first batch, which a batch closed by its size can leave short of the message
        // count), then the header of the whole session.
        ASSERT_GE(page.chunks.size(), 4u);
        EXPECT_EQ(page.chunks[0]["type"], "header");
        EXPECT_EQ(page.chunks[1]["type"], "messages");
        EXPECT_EQ(page.chunks[1]["start"], 0);
        const std::size_t early = page.chunks[1]["messages"].size();
        EXPECT_GT(early, 0u);
        EXPECT_LE(early, kChunkMaxMessages);
        EXPECT_EQ(page.chunks[2]["type"], "header");
        EXPECT_EQ(page.headers, 2);
        if (changed) {
            ASSERT_LT(*changed, early);
            EXPECT_EQ(page.corrections, 1);
            EXPECT_EQ(page.correction_start, *changed);
        } else {
            EXPECT_EQ(page.corrections, 0);
        }
        if (!changed && early == kChunkMaxMessages) {
            std::vector<std::uint64_t> sizes;
            for (const auto& m : whole) sizes.push_back(message_json_len(m));
            std::vector<std::size_t> planned, sent;
            for (const auto& range : plan_message_chunks(sizes)) planned.push_back(range.first);
            for (const auto& chunk : page.chunks)
                if (chunk["type"] == "messages") sent.push_back(chunk["start"]);
            EXPECT_EQ(sent, planned);
        }

        std::uint64_t bytes = 0;
        ASSERT_EQ(page.messages.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i) {
            const Json expected = core::codec::write_session_message(whole[i]);
            bytes += to_json_compact(expected).size();
            ASSERT_EQ(page.messages[i], expected) << "message " << i;
        }
        EXPECT_EQ(page.header["total"], whole.size());
        Json turns = Json::array();
        for (const auto& t : build_turn_summaries(whole)) turns.push_back(core::codec::write_turn_summary(t));
        EXPECT_EQ(page.header["turns"], turns);
        EXPECT_EQ(page.header["cached"], false);
        EXPECT_EQ(page.payload_bytes, bytes);

        // The cache holds the whole load, not what was sent early.
        auto again = load_session_content(provider, source);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(again->cached);
        EXPECT_EQ(again->content->messages, whole);
    }

    static std::size_t index_of(const std::vector<SessionMessage>& messages, std::string_view id) {
        const auto it = std::find_if(messages.begin(), messages.end(),
                                     [&](const SessionMessage& m) { return m.id == std::optional<std::string>(id); });
        EXPECT_NE(it, messages.end()) << id;
        return static_cast<std::size_t>(it - messages.begin());
    }

    test::TempHome m_home;
};

// Turns of every kind DeepSeek Harness records: questions (some injected by the client), replies
// with reasoning, text and tool calls (an edit among them), tool results (some failed), a copy
// of an earlier message by id, records replaced in place, and a last line still being written.
std::string dsh_segment(int turns) {
    std::string s = R"({"type":"session","id":"d1","cwd":"/w","createdAt":1767000000000})"
                    "\n";
    const std::string output = rd_long_output();
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t), time = std::to_string(1767000000000 + t * 1000);
        const char* kind = t % 6 == 5 ? "system" : "user";
        s += R"({"type":"user/message","time":)" + time + R"(,"data":{"id":"u)" + n + R"(","source":{"kind":")" + kind +
             R"("},"content":[{"type":"text","text":"question )" + n +
             R"("}]}})"
             "\n";
        s += R"({"type":"assistant/message","time":)" + time +
             R"(,"data":{"usage":{"inputTokens":10,"outputTokens":2},"message":{"id":"a)" + n +
             R"(","source":{"model":"deepseek"},"content":[{"type":"thinking","text":"plan )" + n +
             R"("},{"type":"text","text":"editing"},{"type":"tool-call","id":"c)" + n +
             R"(","name":"edit_file","arguments":"{\"path\":\"a.rs\",\"old_string\":\"a\",\"new_string\":\"b\"}"}]}}})"
             "\n";
        s += R"({"type":"tool/result","time":)" + time + R"(,"data":{"message":{"id":"r)" + n + R"(","toolCallId":"c)" +
             n + R"(","isError":)" + (t % 4 == 3 ? "true" : "false") + R"(,"content":[{"type":"text","text":")" +
             output +
             R"("}]}}})"
             "\n";
        if (t % 5 == 4)
            s += R"({"type":"user/message","time":1,"data":{"id":"u0","content":[{"type":"text","text":"copy"}]}})"
                 "\n";
        if (t % 7 == 6)
            s += R"({"type":"assistant/message","surfaceOp":{"op":"replace"},"data":{"message":{"id":"x)" + n +
                 R"(","content":[{"type":"text","text":"replaced"}]}}})"
                 "\n";
    }
    s += R"({"type":"user/message","data":{"id":"cut","conte)";
    return s;
}

TEST_F(EarlyStreamReaders, DeepSeekHarnessSegmentStreamedEarlyEndsAsTheWholeLoad) {
    const fs::path file =
        write(m_home.path() / ".dsh" / "sessions" / "ws" / "s1" / "session.v1.jsonl", dsh_segment(90));
    auto whole = clients::dsh::load_dsh_session_messages(file);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->back().role, "tool");
    expect_streamed_as_loaded("dsh", fs::canonical(file).string(), *whole, std::nullopt);
}

// A segment the whole load refuses (a broken line that is not the last) ends in the error,
// after what went early.
TEST_F(EarlyStreamReaders, DeepSeekHarnessSegmentBrokenLateEndsInTheError) {
    std::string text = dsh_segment(90);
    text.insert(text.rfind('\n') + 1, "{broken\n");
    const fs::path file = write(m_home.path() / ".dsh" / "sessions" / "ws" / "s1" / "session.v1.jsonl", text);
    test::StreamPage page;
    auto streamed =
        stream_session_messages("dsh", fs::canonical(file).string(), [&](const Json& c) { return page.apply(c); });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "Invalid DeepSeek Harness session JSONL");
    ASSERT_TRUE(page.error);
    EXPECT_EQ(*page.error, streamed.error());
    EXPECT_EQ(page.chunks.back()["type"], "error");
    EXPECT_EQ(page.chunks.front()["type"], "header");
}

// Questions, replies with tool calls, results, system notes, a line that is no JSON, and a
// last line cut off.
TEST_F(EarlyStreamReaders, GrokBuildHistoryStreamedEarlyEndsAsTheWholeLoad) {
    const fs::path dir = clients::grokbuild::get_grok_build_config_dir() / "sessions" / "g1";
    write(dir / "summary.json", R"({"info":{"id":"g1","cwd":"/w"},"generated_title":"T"})");
    std::string s;
    for (int t = 0; t < 90; ++t) {
        const std::string n = std::to_string(t), at = rd_iso(t, 0);
        s += R"({"type":"user","timestamp":")" + at + R"(","content":"question )" + n +
             R"("})"
             "\n";
        s += R"({"type":"assistant","timestamp":")" + at + R"(","content":"looking","tool_calls":[{"id":"c)" + n +
             R"(","function":{"name":"bash","arguments":"{\"command\":\"ls\"}"}}]})"
             "\n";
        s += R"({"type":"tool","tool_call_id":"c)" + n + R"(","content":")" + rd_long_output() +
             R"("})"
             "\n";
        if (t % 5 == 4)
            s += R"({"type":"system","content":"note )" + n +
                 R"("})"
                 "\nnot json\n";
    }
    s += R"({"type":"user","content":"cut)";
    write(dir / "chat_history.jsonl", s);
    auto whole = clients::grokbuild::load_grok_build_session_messages(dir / "summary.json");
    ASSERT_TRUE(whole) << whole.error();
    expect_streamed_as_loaded("grokbuild", fs::canonical(dir / "summary.json").string(), *whole, std::nullopt);
}

// Rows of every kind Hermes stores (reasoning, tool calls, results, rows kept for the model
// only, rows compaction left inactive), and late in the session a copy of an early question
// that compaction made active: it takes the early row's place, so that message is sent again.
TEST_F(EarlyStreamReaders, HermesDatabaseStreamedEarlyEndsAsTheWholeLoadAfterALateCopy) {
    const fs::path db = m_home.path() / "hermes" / "state.db";
    auto conn = open_db(db, "CREATE TABLE sessions (id TEXT, title TEXT, cwd TEXT, started_at REAL);"
                            "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT,"
                            " timestamp REAL, tool_call_id TEXT, tool_calls TEXT, tool_name TEXT, active INTEGER,"
                            " compacted INTEGER, display_metadata TEXT, reasoning TEXT);"
                            "INSERT INTO sessions VALUES ('s1', 'T', '/w', 1767000000); BEGIN");
    for (int t = 0; t < 90; ++t) {
        const std::string n = std::to_string(t);
        const double at = 1767000000.0 + t;
        ASSERT_TRUE(conn.execute("INSERT INTO messages (session_id, role, content, timestamp, active, compacted)"
                                 " VALUES ('s1', 'user', ?1, ?2, ?3, 1)",
                                 "question " + n, at, t == 3 ? 0 : 1));
        ASSERT_TRUE(conn.execute(
            "INSERT INTO messages (session_id, role, content, timestamp, tool_calls, active, reasoning)"
            " VALUES ('s1', 'assistant', 'looking', ?1, ?2, 1, 'because')",
            at, R"([{"id":"c)" + n + R"(","function":{"name":"terminal","arguments":"{\"cmd\":\"ls\"}"}}])"));
        ASSERT_TRUE(conn.execute("INSERT INTO messages (session_id, role, content, timestamp, tool_call_id, active)"
                                 " VALUES ('s1', 'tool', ?1, ?2, ?3, 1)",
                                 "output " + n, at, "c" + n));
        if (t % 6 == 5) {
            ASSERT_TRUE(conn.execute("INSERT INTO messages (session_id, role, content, active, display_metadata)"
                                     " VALUES ('s1', 'user', 'for the model', 1, '{\"model_only\":true}')"));
        }
    }
    ASSERT_TRUE(conn.execute("INSERT INTO messages (session_id, role, content, timestamp, active, compacted)"
                             " VALUES ('s1', 'user', 'question 3', ?1, 1, 0)",
                             1767000003.0));
    ASSERT_TRUE(conn.exec("COMMIT"));
    const std::string source = "sqlite:" + fs::canonical(db).string() + "#s1";
    auto whole = clients::hermes::load_hermes_session_messages(source);
    ASSERT_TRUE(whole) << whole.error();
    const std::size_t copied = index_of(*whole, std::to_string(90 * 3 + 15 + 1));
    EXPECT_EQ((*whole)[copied].content, "question 3");
    expect_streamed_as_loaded("hermes", source, *whole, copied);
}

TEST_F(EarlyStreamReaders, HermesSessionFileStreamedEarlyEndsAsTheWholeLoad) {
    std::string s;
    for (int t = 0; t < 90; ++t) {
        const std::string n = std::to_string(t);
        s += R"({"role":"user","content":"question )" + n + R"(","timestamp":")" + rd_iso(t, 0) + "\"}\n";
        s += R"({"type":"message","message":{"role":"assistant","content":"looking","tool_calls":[{"id":"c)" + n +
             R"(","function":{"name":"terminal","arguments":"{\"cmd\":\"ls\"}"}}]},"timestamp":")" + rd_iso(t, 1) +
             "\"}\n";
        s += R"({"role":"tool","tool_call_id":"c)" + n + R"(","content":")" + rd_long_output() + "\"}\n";
    }
    s += R"({"role":"user","content":"cu)";
    const fs::path file = write(m_home.path() / "hermes" / "sessions" / "s1.jsonl", s);
    auto whole = clients::hermes::read_hermes_session_file_messages(file);
    ASSERT_TRUE(whole) << whole.error();
    expect_streamed_as_loaded("hermes", fs::canonical(file).string(), *whole, std::nullopt);
}

std::string rd_opencode_reply(const std::string& n) {
    return R"({"modelID":"m","content":[{"type":"reasoning","text":"plan"},{"type":"text","text":"looking"},)"
           R"({"type":"tool","tool":"bash","callID":"c)" +
           n + R"(","state":{"status":"completed","input":{"command":"ls"},"output":")" + rd_long_output() +
           R"("}},{"type":"step-finish","tokens":{"input":5,"output":1}}]})";
}

TEST_F(EarlyStreamReaders, OpenCodeDatabaseStreamedEarlyEndsAsTheWholeLoad) {
    const fs::path db = m_home.path() / ".local" / "share" / "opencode" / "opencode.db";
    auto conn = open_db(db, "CREATE TABLE session_v2 (id TEXT, title TEXT, directory TEXT, time_created INTEGER,"
                            " time_updated INTEGER);"
                            "CREATE TABLE session_message (id TEXT, session_id TEXT, type TEXT, time_created INTEGER,"
                            " time_updated INTEGER, data TEXT, seq INTEGER);"
                            "INSERT INTO session_v2 VALUES ('ses_1', 'T', '/w', 1, 2); BEGIN");
    for (int t = 0; t < 90; ++t) {
        const std::string n = std::to_string(t);
        ASSERT_TRUE(conn.execute("INSERT INTO session_message VALUES (?1, 'ses_1', 'user', ?2, ?2, ?3, ?4)", "u" + n,
                                 1000 + t, R"({"text":"question )" + n + R"("})", 3 * t));
        ASSERT_TRUE(conn.execute("INSERT INTO session_message VALUES (?1, 'ses_1', 'assistant', ?2, ?2, ?3, ?4)",
                                 "a" + n, 1000 + t, rd_opencode_reply(n), 3 * t + 1));
        if (t % 5 == 4) {
            ASSERT_TRUE(conn.execute("INSERT INTO session_message VALUES (?1, 'ses_1', 'tool', 1, 1, 'not json', ?2)",
                                     "x" + n, 3 * t + 2));
        }
    }
    ASSERT_TRUE(conn.exec("COMMIT"));
    const std::string source = "sqlite:" + fs::canonical(db).string() + ":ses_1";
    auto whole = clients::opencode::load_opencode_session_messages_from_db(source);
    ASSERT_TRUE(whole) << whole.error();
    expect_streamed_as_loaded("opencode", source, *whole, std::nullopt);
}

// The legacy tables: messages and their parts (text, tool calls, patches) in tables of their
// own, rows that do not parse, and a part of an early message written only after later
// messages: that message is sent again with it.
TEST_F(EarlyStreamReaders, OpenCodeLegacyDatabaseStreamedEarlyEndsAsTheWholeLoadAfterALatePart) {
    const fs::path db = m_home.path() / ".local" / "share" / "opencode" / "opencode.db";
    auto conn =
        open_db(db, "CREATE TABLE session (id TEXT, title TEXT, directory TEXT, time_created INTEGER,"
                    " time_updated INTEGER);"
                    "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
                    "CREATE TABLE part (id TEXT, message_id TEXT, session_id TEXT, time_created INTEGER, data TEXT);"
                    "INSERT INTO session VALUES ('ses_1', 'T', '/w', 1, 2); BEGIN");
    for (int t = 0; t < 90; ++t) {
        const std::string n = std::to_string(t), u = "mu" + n, a = "ma" + n;
        const std::int64_t at = 1000 + 10 * t;
        ASSERT_TRUE(conn.execute("INSERT INTO message VALUES (?1, 'ses_1', ?2, '{\"role\":\"user\"}')", u, at));
        ASSERT_TRUE(conn.execute(
            "INSERT INTO message VALUES (?1, 'ses_1', ?2, '{\"role\":\"assistant\",\"modelID\":\"m\"}')", a, at + 5));
        ASSERT_TRUE(conn.execute("INSERT INTO part VALUES (?1, ?2, 'ses_1', ?3, ?4)", "p" + n + "a", u, at + 1,
                                 R"({"type":"text","text":"question )" + n + R"("})"));
        ASSERT_TRUE(conn.execute("INSERT INTO part VALUES (?1, ?2, 'ses_1', ?3, ?4)", "p" + n + "b", a, at + 6,
                                 R"({"type":"tool","tool":"bash","callID":"c)" + n +
                                     R"(","state":{"status":"completed","output":")" + rd_long_output() + R"("}})"));
        if (t % 7 == 6) {
            ASSERT_TRUE(
                conn.execute("INSERT INTO part VALUES (?1, ?2, 'ses_1', ?3, 'broken')", "p" + n + "x", a, at + 7));
            ASSERT_TRUE(conn.execute("INSERT INTO message VALUES (?1, 'ses_1', ?2, 'broken')", "mx" + n, at + 8));
        }
    }
    ASSERT_TRUE(conn.execute(
        "INSERT INTO part VALUES ('plate', 'ma2', 'ses_1', 1500, '{\"type\":\"text\",\"text\":\"late\"}')"));
    ASSERT_TRUE(conn.exec("COMMIT"));
    const std::string source = "sqlite:" + fs::canonical(db).string() + ":ses_1";
    auto whole = clients::opencode::load_opencode_session_messages_from_db(source);
    ASSERT_TRUE(whole) << whole.error();
    const std::size_t late = index_of(*whole, "ma2");
    EXPECT_NE((*whole)[late].content.find("late"), std::string::npos) << (*whole)[late].content;
    expect_streamed_as_loaded("opencode", source, *whole, late);
}

// An OpenCode storage tree of one session, "ses_1": message files named by ids that grow with
// time, each with its parts (text, tool call, patch), and files that do not parse. Gives the
// message folder.
fs::path opencode_storage(const fs::path& storage, int turns) {
    const fs::path messages = storage / "message" / "ses_1";
    test::write_text(storage / "session" / "p" / "ses_1.json", R"({"id":"ses_1","title":"T","directory":"/w"})");
    char id[32];
    for (int t = 0; t < turns; ++t) {
        const std::string n = std::to_string(t);
        std::snprintf(id, sizeof id, "msg_%04d", t);
        const std::string u = std::string(id) + "a", a = std::string(id) + "b";
        test::write_text(messages / (u + ".json"), R"({"id":")" + u + R"(","role":"user","time":{"created":)" +
                                                       std::to_string(1000 + 10 * t) + "}}");
        test::write_text(messages / (a + ".json"), R"({"id":")" + a + R"(","role":"assistant","time":{"created":)" +
                                                       std::to_string(1000 + 10 * t + 1) + "}}");
        test::write_text(storage / "part" / u / "prt_1.json", R"({"type":"text","text":"question )" + n + R"("})");
        test::write_text(storage / "part" / a / "prt_1.json", R"({"type":"text","text":"looking"})");
        test::write_text(storage / "part" / a / "prt_2.json", R"({"type":"tool","tool":"bash","callID":"c)" + n +
                                                                  R"(","state":{"status":"completed","output":")" +
                                                                  rd_long_output() + R"("}})");
        if (t % 9 == 8)
            test::write_text(storage / "part" / a / "prt_3.json", R"({"type":"patch","files":["/w/a.rs"]})");
        if (t % 7 == 6) test::write_text(messages / (std::string(id) + "c.json"), "{broken");
    }
    return messages;
}

// The same tree with one message whose file name sorts last although it was written early: it
// belongs near the start, and from there on the page is corrected.
TEST_F(EarlyStreamReaders, OpenCodeFileStorageStreamedEarlyEndsAsTheWholeLoadAfterAMisnamedMessage) {
    const fs::path storage = m_home.path() / ".local" / "share" / "opencode" / "storage";
    const fs::path messages = opencode_storage(storage, 90);
    write(messages / "msg_zzzz.json", R"({"id":"msg_zzzz","role":"user","time":{"created":1035}})");
    write(storage / "part" / "msg_zzzz" / "prt_1.json", R"({"type":"text","text":"written early"})");
    const std::string source = fs::canonical(messages).string();
    auto whole = clients::opencode::load_opencode_session_messages_from_files(messages);
    ASSERT_TRUE(whole) << whole.error();
    expect_streamed_as_loaded("opencode", source, *whole, index_of(*whole, "msg_zzzz"));
}

// A storage session's first chunk does not wait for the look at all its part files the cache
// takes: that look comes once the chunk is out, still before the whole read, so a part rewritten
// in between is in both the content and the fingerprint it is cached with. Once cached, a part
// rewritten, added or removed makes the next stream read the session again; unchanged, the
// stream ends with the cached session.
TEST_F(EarlyStreamReaders, OpenCodeFileStorageFingerprintedAfterTheFirstChunkAndNeverServedStale) {
    const fs::path storage = m_home.path() / ".local" / "share" / "opencode" / "storage";
    const fs::path messages = opencode_storage(storage, 90);
    const std::string source = fs::canonical(messages).string();
    const auto whole_load = [&] {
        auto whole = clients::opencode::load_opencode_session_messages_from_files(messages);
        EXPECT_TRUE(whole) << whole.error();
        return whole ? *whole : std::vector<SessionMessage>{};
    };
    const auto expect_page_is = [](const test::StreamPage& page, const std::vector<SessionMessage>& whole) {
        ASSERT_EQ(page.messages.size(), whole.size());
        for (std::size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(page.messages[i], core::codec::write_session_message(whole[i])) << "message " << i;
    };
    const fs::path late = storage / "part" / "msg_0080b" / "prt_1.json";

    test::StreamPage page;
    bool rewritten = false;
    auto streamed = stream_session_messages("opencode", source, [&](const Json& chunk) {
        if (chunk["type"] == "messages" && !rewritten) {
            EXPECT_EQ(page.headers, 1); // the early header: the session is still being read
            write(late, R"({"type":"text","text":"looking again"})");
            rewritten = true;
        }
        return page.apply(chunk);
    });
    ASSERT_TRUE(streamed) << streamed.error();
    ASSERT_TRUE(page.done);
    EXPECT_EQ(page.headers, 2);
    const auto whole = whole_load();
    EXPECT_NE(
        to_json_compact(core::codec::write_session_message(whole[index_of(whole, "msg_0080b")])).find("looking again"),
        std::string::npos);
    expect_page_is(page, whole);
    auto again = load_session_content("opencode", source);
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(again->cached);
    EXPECT_EQ(again->content->messages, whole);

    const fs::path early_part = storage / "part" / "msg_0002a" / "prt_1.json";
    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"a part rewritten at its size, only later",
         [&] {
             const auto before = fs::last_write_time(early_part);
             write(early_part, R"({"type":"text","text":"question X"})");
             fs::last_write_time(early_part, before + std::chrono::seconds(10));
         }},
        {"a part added",
         [&] { write(storage / "part" / "msg_0040b" / "prt_4.json", R"({"type":"text","text":"more"})"); }},
        {"a part removed", [&] { fs::remove(storage / "part" / "msg_0060b" / "prt_2.json"); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.change);
        c.make();
        test::StreamPage reread;
        auto restreamed =
            stream_session_messages("opencode", source, [&](const Json& chunk) { return reread.apply(chunk); });
        ASSERT_TRUE(restreamed) << restreamed.error();
        ASSERT_TRUE(reread.done);
        EXPECT_EQ(reread.header["cached"], false);
        const auto changed = whole_load();
        EXPECT_NE(changed, again->content->messages);
        expect_page_is(reread, changed);
        again = load_session_content("opencode", source);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(again->cached);
        EXPECT_EQ(again->content->messages, changed);
    }

    // Unchanged, it is the cached session, its first messages again sent before the fingerprint.
    test::StreamPage cached;
    auto from_cache =
        stream_session_messages("opencode", source, [&](const Json& chunk) { return cached.apply(chunk); });
    ASSERT_TRUE(from_cache) << from_cache.error();
    ASSERT_TRUE(cached.done);
    EXPECT_EQ(cached.header["cached"], true);
    EXPECT_EQ(cached.headers, 2);
    EXPECT_EQ(cached.corrections, 0);
    expect_page_is(cached, again->content->messages);
}

// Steps of every kind a transcript holds (requests, planner responses with usage, tool steps,
// steps without text), a step the client rewrote later (its line repeated with the same
// index, now finished), and a last line cut off.
TEST_F(EarlyStreamReaders, AntigravityTranscriptStreamedEarlyEndsAsTheWholeLoadAfterARewrittenStep) {
    std::string s;
    const auto step = [](int index, const char* type, const char* source, const std::string& content) {
        return R"({"step_index":)" + std::to_string(index) + R"(,"type":")" + type + R"(","source":")" + source +
               R"(","created_at":")" + rd_iso(index / 3, index % 3) + R"(","content":")" + content +
               R"(","input_tokens":5})"
               "\n";
    };
    for (int t = 0; t < 90; ++t) {
        s += step(3 * t, "USER_INPUT", "USER", "<USER_REQUEST>question " + std::to_string(t) + "</USER_REQUEST>");
        s += step(3 * t + 1, "PLANNER_RESPONSE", "MODEL", "looking");
        s += step(3 * t + 2, "RUN_COMMAND", "SYSTEM", t % 8 == 7 ? "" : rd_long_output());
    }
    s += step(5, "RUN_COMMAND", "SYSTEM", "finished after all");
    s += R"({"step_index":270,"type":"USER)";
    const fs::path file = write(m_home.path() / ".gemini" / "antigravity-cli" / "brain" / "conv-1" /
                                    ".system_generated" / "logs" / "transcript_full.jsonl",
                                s);
    auto whole = clients::agy::load_agy_session_messages(file);
    ASSERT_TRUE(whole) << whole.error();
    const std::size_t rewritten = index_of(*whole, "5");
    EXPECT_EQ((*whole)[rewritten].content, "finished after all");
    expect_streamed_as_loaded("agy", fs::canonical(file).string(), *whole, rewritten);
}

// Both of mcode's stores: message rows of a migrated session, and the display-message array of
// one not migrated yet; each with roles the session does not show and messages without text.
TEST_F(EarlyStreamReaders, McodeRowsAndDisplayArrayStreamedEarlyEndAsTheWholeLoad) {
    const fs::path db = clients::mcode::mcode_runtime_state_db_path();
    auto conn = open_db(db, "CREATE TABLE local_runtime_sessions (session_id TEXT, title TEXT, workspace_dir TEXT,"
                            " created_at_ms INTEGER, updated_at_ms INTEGER, visibility TEXT, archived INTEGER,"
                            " parent_session_id TEXT, session_kind TEXT);"
                            "CREATE TABLE local_runtime_message_row_migrations (session_id TEXT);"
                            "CREATE TABLE local_runtime_message_rows (id INTEGER, session_id TEXT, role TEXT,"
                            " data_json TEXT, created_at_ms INTEGER);"
                            "CREATE TABLE local_runtime_messages (session_id TEXT, display_messages_json TEXT);"
                            "INSERT INTO local_runtime_message_row_migrations VALUES ('rows'); BEGIN");
    std::string array = "[";
    int id = 0;
    for (int t = 0; t < 120; ++t) {
        const std::string n = std::to_string(t);
        const std::string user =
            R"({"role":"user","msg_content":"question )" + n + R"(","timestamp":)" + std::to_string(1000 + t) + "}";
        const std::string reply =
            R"({"role":"assistant","msg_content":[{"type":"text","text":"answer )" + n + R"("}],"created_at":"2000"})";
        const std::string tool = R"({"role":"tool","msg_content":"hidden"})";
        for (const auto& [role, data] :
             {std::pair{"user", user}, std::pair{"assistant", reply}, std::pair{"tool", tool}})
            ASSERT_TRUE(t % 3 == 0
                            ? conn.execute("INSERT INTO local_runtime_message_rows VALUES (?1, 'rows', ?2, ?3, NULL)",
                                           id++, role, data)
                            : conn.execute("INSERT INTO local_runtime_message_rows VALUES (?1, 'rows', ?2, ?3, 7)",
                                           id++, role, data));
        array += (t == 0 ? "" : ",") + user + "," + reply + "," + tool + R"(,{"role":"assistant","msg_content":" "})";
    }
    ASSERT_TRUE(conn.execute("INSERT INTO local_runtime_messages VALUES ('array', ?1)", array + "]"));
    ASSERT_TRUE(conn.exec("COMMIT"));
    for (const char* session : {"mcode:rows", "mcode:array"}) {
        SCOPED_TRACE(session);
        auto whole = clients::mcode::load_mcode_session_messages(session);
        ASSERT_TRUE(whole) << whole.error();
        expect_streamed_as_loaded("mcode", session, *whole, std::nullopt);
    }
}

// A chat kept as one document: questions, injected context, replies with thoughts, tool calls
// with their results and a diff, info and error notes.
TEST_F(EarlyStreamReaders, GeminiDocumentChatStreamedEarlyEndsAsTheWholeLoad) {
    std::string s = R"({"sessionId":"s1","projectHash":"h","startTime":"2026-03-01T10:00:00Z","messages":[)";
    for (int t = 0; t < 120; ++t) {
        const std::string n = std::to_string(t), at = rd_iso(t, 0);
        if (t > 0) s += ",";
        s += R"({"id":"u)" + n + R"(","type":"user","timestamp":")" + at + R"(","content":[{"text":"question )" + n +
             R"("}]},)";
        s +=
            R"({"id":"g)" + n + R"(","type":"gemini","timestamp":")" + at +
            R"(","content":"looking","thoughts":[{"subject":"Plan","description":"step"}],"model":"gemini-2.5-pro",)"
            R"("tokens":{"input":5,"output":1},"toolCalls":[{"id":"c)" +
            n +
            R"(","name":"replace","args":{"file_path":"/w/a.rs"},"status":"success","resultDisplay":{"fileDiff":"-a\n+b\n"}}]})";
        if (t % 6 == 5)
            s += R"(,{"id":"i)" + n + R"(","type":"info","content":"note"},{"id":"e)" + n +
                 R"(","type":"error","content":"bad"})";
    }
    s += R"(],"lastUpdated":"2026-03-01T12:00:00Z"})";
    const fs::path file = write(m_home.path() / ".gemini" / "tmp" / "proj" / "chats" / "session-s1.json", s);
    auto whole = clients::gemini::load_gemini_session_messages(file);
    ASSERT_TRUE(whole) << whole.error();
    expect_streamed_as_loaded("gemini", fs::canonical(file).string(), *whole, std::nullopt);
}

} // namespace
} // namespace quvix::services::session
