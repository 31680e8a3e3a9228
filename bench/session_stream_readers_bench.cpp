// Opening a 50 MB session of the readers that keep their own stores (DeepSeek Harness, Grok
// Build, Hermes, OpenCode, Antigravity, mcode, Gemini CLI's one-document chats): the time from
// asking for the session (nothing cached) until its first messages chunk reaches the page's
// channel (goal: under 200 ms) and until its last chunk does. Each store is one of the
// benchmark's own making, in the client's own format, mostly conversation text and tool output
// as real sessions are.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "clients/grokbuild/paths.h"
#include "clients/opencode/sessions.h"
#include "core/codec/json.h"
#include "database/sqlite.h"
#include "services/session/session_content.h"
#include "services/session/session_source.h"
#include "services/session/session_stream.h"
#include "settings/store.h"

namespace {

namespace fs = std::filesystem;
using quvix::Json;

// 52,428,800 bytes. The writing loops test this before each turn and then finish the turn, so a
// store ends slightly above it.
constexpr std::size_t kRsbTarget = 50u << 20;

// About 3 KB of command output, as a JSON string's inner text (escaped line ends).
std::string rsb_output() {
    // The doubled backslash puts a backslash and an n into the text, not a line end, so it can be
    // pasted between JSON quotes and the record stays on one line. The forty lines come to 1,990
    // bytes: ten of 49 and thirty of 50.
    std::string s;
    for (int i = 0; i < 40; ++i) s += "src/module_" + std::to_string(i) + ".rs:12: let value = compute(input);\\n";
    return s;
}

// The same output as plain text, for stores that keep it unescaped (database cells).
std::string rsb_plain_output() {
    // Real line ends take one byte instead of two, so this is 40 bytes shorter, 1,950 in all.
    // Pasted into a JSON string it would break the document, so it is meant for bound values.
    std::string s;
    for (int i = 0; i < 40; ++i) s += "src/module_" + std::to_string(i) + ".rs:12: let value = compute(input);\n";
    return s;
}

// Turns one number into a clock time, one second per turn: turn 3725 gives 11:02:05. Hours run
// from 10 to 21 and start over after 43,200 turns. A turn holds at least the 1,990-byte output, so
// a store has fewer than 27,000 turns and its times keep rising. `second` shifts the seconds
// within the minute without carrying over; the callers pass 0.
std::string rsb_iso(int turn, int second) {
    const int minutes = turn / 60 % 60, hours = 10 + turn / 3600 % 12;
    // The text is 24 characters long, so 40 bytes leave room for the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "2026-03-01T%02d:%02d:%02d.000Z", hours, minutes, (turn + second) % 60);
    return text;
}

// A home the stream's source checks accept, with the clients' own variables pointing into it.
struct RsbHome {
    // The variables are set before the settings are reloaded, and the constructor must finish
    // before a benchmark asks a client for its folder. As the environment is shared by the
    // process, only one such home may be alive at a time.
    RsbHome() {
        std::string pattern = "/tmp/quvix-bench-stream-readers-XXXXXX";
        // mkdtemp fills in the X characters within the buffer itself, hence the non-const string.
        home = mkdtemp(pattern.data());
        setenv("QUVIX_TEST_HOME", home.c_str(), 1);
        // Hermes and mcode get explicit roots, and the benchmarks below write their databases
        // under the same two folders. The names here and there must stay in step.
        setenv("HERMES_HOME", (home / "hermes").c_str(), 1);
        setenv("MINIMAX_DATA_DIR", (home / "mcode").c_str(), 1);
        // These are cleared so that values from the shell do not point a client away from the
        // folders the benchmarks fill.
        unsetenv("MAVIS_DATA_DIR");
        unsetenv("DSH_HOME");
        unsetenv("XDG_DATA_HOME");
        unsetenv("OPENCODE_DB");
        (void)quvix::settings::reload_settings_from_disk();
    }
    // A benchmark declares its home first, so this runs after its other locals are gone, also on
    // an early return. Database connections are closed by then.
    ~RsbHome() {
        unsetenv("QUVIX_TEST_HOME");
        unsetenv("HERMES_HOME");
        unsetenv("MINIMAX_DATA_DIR");
        fs::remove_all(home);
    }
    fs::path home;
};

// range(0): 1 stops at the first messages chunk, 0 streams the whole session.
void rsb_stream(benchmark::State& state, const char* provider, const std::string& source) {
    const bool first_only = state.range(0) == 1;
    // Kept outside the loop so that the count from the last header is still there for the counter
    // after it.
    std::size_t total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Off and on again empties the content cache, so each iteration has to go to the store. It
        // is done with the clock stopped.
        quvix::services::session::set_content_cache_enabled(false);
        quvix::services::session::set_content_cache_enabled(true);
        state.ResumeTiming();
        bool first = false, done = false;
        auto streamed = quvix::services::session::stream_session_messages(provider, source, [&](const Json& chunk) {
            // Each chunk is encoded as it would be for sending, so the serialisation counts
            // towards the time.
            benchmark::DoNotOptimize(quvix::to_json_compact(chunk).size());
            if (chunk["type"] == "header") total = chunk["total"].get<std::size_t>();
            if (chunk["type"] == "messages") first = true;
            if (chunk["type"] == "done") done = true;
            // Returning false refuses further chunks. With first_only the header still passes,
            // because `first` is not set yet, and the first messages chunk ends the stream;
            // without it this is true for every chunk.
            return !(first_only && first);
        });
        // The two modes need different proof. A stream cut short on purpose is judged by `first`
        // alone, whatever it returned; a full one must also succeed and have sent its done chunk.
        if (!first || (!first_only && (!streamed || !done))) {
            state.SkipWithError(streamed ? "session not streamed" : streamed.error().c_str());
            // SkipWithError does not leave the loop by itself, so the break is needed.
            break;
        }
    }
    state.counters["messages"] = static_cast<double>(total);
}

// Writes lines from `turn(t)` until the file holds about 50 MB.
void rsb_write_lines(const fs::path& file, const std::string& head, const std::function<std::string(int)>& turn) {
    // Calls `turn` with 0, 1, 2 and so on. The returned text must end its own lines, since nothing
    // is added between turns. The stream closes on return, so callers can open the file at once.
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out << head;
    // The head counts towards the size. It is far below the target, so at least one turn is
    // written.
    std::size_t written = head.size();
    for (int t = 0; written < kRsbTarget; ++t) {
        const std::string lines = turn(t);
        out << lines;
        written += lines.size();
    }
}

// Resolves links and needs an existing path, so it is called after the store is written.
std::string rsb_canonical(const fs::path& path) { return fs::canonical(path).string(); }

// ---- DeepSeek Harness: one segment of records ----

void BM_DshStream50MB(benchmark::State& state) {
    RsbHome home;
    const fs::path file = home.home / ".dsh" / "sessions" / "ws" / "s1" / "session.v1.jsonl";
    const std::string body = rsb_output();
    rsb_write_lines(
        file,
        R"({"type":"session","id":"d1","cwd":"/w","createdAt":1767000000000})"
        "\n",
        [&](int t) {
            // The product t * 1000 is computed as an int before the wide addition. It stays in
            // range because t remains below 27,000 here; the limit would be reached a little above
            // two million turns.
            const std::string n = std::to_string(t), time = std::to_string(1767000000000 + t * 1000);
            // Three records a turn, with the result tied to its call by the id "c" plus the turn
            // number. Raw strings do not process escapes, so each line end is a separate ordinary
            // literal, while the backslashes in `arguments` reach the file and make it JSON inside
            // a JSON string.
            return R"({"type":"user/message","time":)" + time + R"(,"data":{"id":"u)" + n +
                   R"(","source":{"kind":"user"},"content":[{"type":"text","text":"Please look at module )" + n +
                   R"( and fix the bug"}]}})"
                   "\n" +
                   R"({"type":"assistant/message","time":)" + time +
                   R"(,"data":{"usage":{"inputTokens":1000,"outputTokens":50},"message":{"id":"a)" + n +
                   R"(","source":{"model":"deepseek-v4"},"content":[{"type":"thinking","text":"Searching the tree"},{"type":"text","text":"Looking."},{"type":"tool-call","id":"c)" +
                   n +
                   R"(","name":"bash","arguments":"{\"command\":\"rg compute\"}"}]}}})"
                   "\n" +
                   R"({"type":"tool/result","time":)" + time + R"(,"data":{"message":{"id":"r)" + n +
                   R"(","toolCallId":"c)" + n + R"(","content":[{"type":"text","text":")" + body +
                   R"("}]}}})"
                   "\n";
        });
    rsb_stream(state, "dsh", rsb_canonical(file));
}
// Registers two runs, first:1 and first:0. UseRealTime reports wall-clock time, so waiting and
// work on other threads count. The fixed three iterations keep the library from building the 50 MB
// store again while it looks for a suitable count.
BENCHMARK(BM_DshStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- Grok Build: a summary and its chat history ----

void BM_GrokBuildStream50MB(benchmark::State& state) {
    RsbHome home;
    // The client itself is asked for its folder, which has to happen after RsbHome has set the
    // environment.
    const fs::path dir = quvix::clients::grokbuild::get_grok_build_config_dir() / "sessions" / "g1";
    fs::create_directories(dir);
    // The summary is the source handed to the stream below; the messages are in chat_history.jsonl
    // in the same folder and have to be found from there.
    std::ofstream(dir / "summary.json", std::ios::binary)
        << R"({"info":{"id":"g1","cwd":"/w"},"generated_title":"Fix the bug"})";
    const std::string body = rsb_output();
    rsb_write_lines(dir / "chat_history.jsonl", "", [&](int t) {
        const std::string n = std::to_string(t), at = rsb_iso(t, 0);
        // The user, assistant and tool lines of a turn share one timestamp, so their order in the
        // file is what tells them apart. The tool line names its call through tool_call_id.
        return R"({"type":"user","timestamp":")" + at + R"(","content":"Please look at module )" + n +
               R"("})"
               "\n" +
               R"({"type":"assistant","timestamp":")" + at + R"(","content":"Looking.","tool_calls":[{"id":"c)" + n +
               R"(","function":{"name":"bash","arguments":"{\"command\":\"rg compute\"}"}}]})"
               "\n" +
               R"({"type":"tool","timestamp":")" + at + R"(","tool_call_id":"c)" + n + R"(","content":")" + body +
               R"("})"
               "\n";
    });
    rsb_stream(state, "grokbuild", rsb_canonical(dir / "summary.json"));
}
BENCHMARK(BM_GrokBuildStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- Hermes: its database, and a session file beside it ----

void BM_HermesDbStream50MB(benchmark::State& state) {
    RsbHome home;
    const fs::path db = home.home / "hermes" / "state.db";
    // SQLite creates a missing database file but not its folder.
    fs::create_directories(db.parent_path());
    {
        // The connection lives in a block of its own, so it is closed before the stream opens the
        // same database.
        auto conn = quvix::database::Connection::open(db);
        // The schema ends with BEGIN, which puts all the inserts into one transaction. Otherwise
        // SQLite would commit every row by itself and the setup would take far longer.
        if (!conn ||
            !conn->exec("CREATE TABLE sessions (id TEXT PRIMARY KEY, title TEXT, cwd TEXT, started_at REAL);"
                        "CREATE TABLE messages (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT, content TEXT,"
                        " timestamp REAL, tool_call_id TEXT, tool_calls TEXT, tool_name TEXT, active INTEGER,"
                        " compacted INTEGER, display_metadata TEXT, reasoning TEXT);"
                        "CREATE INDEX idx_messages_session ON messages(session_id);"
                        "INSERT INTO sessions VALUES ('s1', 'Fix the bug', '/w', 1767000000);"
                        "BEGIN")) {
            // Returning here still runs the destructor of `home`, which removes the folder.
            state.SkipWithError("database not made");
            return;
        }
        // The output is bound as a column value and not parsed as JSON, so it needs real line
        // ends.
        const std::string body = rsb_plain_output();
        std::size_t written = 0;
        for (int t = 0; written < kRsbTarget; ++t) {
            const std::string n = std::to_string(t);
            // Seconds as a REAL, one second per turn. The three rows of a turn get the same value,
            // so within a turn only the rising integer id gives their order.
            const double at = 1767000000.0 + t;
            (void)conn->execute(
                "INSERT INTO messages (session_id, role, content, timestamp, active) VALUES ('s1', 'user', ?1, ?2, 1)",
                "Please look at module " + n, at);
            (void)conn->execute(
                "INSERT INTO messages (session_id, role, content, timestamp, tool_calls, active, reasoning)"
                " VALUES ('s1', 'assistant', 'Looking.', ?1, ?2, 1, 'Searching the tree')",
                at,
                R"([{"id":"c)" + n +
                    R"(","function":{"name":"terminal","arguments":"{\"command\":\"rg compute\"}"}}])");
            (void)conn->execute("INSERT INTO messages (session_id, role, content, timestamp, tool_call_id, active)"
                                " VALUES ('s1', 'tool', ?1, ?2, ?3, 1)",
                                body, at, "c" + n);
            // The 200 is a flat estimate for the short texts of the turn's three rows; the loop
            // needs just a rough size.
            written += body.size() + 200;
        }
        (void)conn->exec("COMMIT");
    }
    // The source names the database and, after a #, the session inside it. The OpenCode sources
    // below put a colon there instead.
    rsb_stream(state, "hermes", "sqlite:" + rsb_canonical(db) + "#s1");
}
BENCHMARK(BM_HermesDbStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_HermesFileStream50MB(benchmark::State& state) {
    RsbHome home;
    // The same client as above, but the source is a plain file path without the sqlite prefix.
    const fs::path file = home.home / "hermes" / "sessions" / "s1.jsonl";
    const std::string body = rsb_output();
    rsb_write_lines(file, "", [&](int t) {
        const std::string n = std::to_string(t), at = rsb_iso(t, 0);
        // The output is now inside a JSON line, so the escaped form is used. The user and tool
        // lines close with an ordinary literal, in which \n is a real line end; the assistant line
        // closes with a raw one and needs its line end added.
        return R"({"role":"user","content":"Please look at module )" + n + R"(","timestamp":")" + at + "\"}\n" +
               R"({"role":"assistant","content":"Looking.","timestamp":")" + at + R"(","tool_calls":[{"id":"c)" + n +
               R"(","function":{"name":"terminal","arguments":"{\"command\":\"rg compute\"}"}}]})"
               "\n" +
               R"({"role":"tool","tool_call_id":"c)" + n + R"(","content":")" + body + R"(","timestamp":")" + at +
               "\"}\n";
    });
    rsb_stream(state, "hermes", rsb_canonical(file));
}
BENCHMARK(BM_HermesFileStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- OpenCode: the database (current and legacy tables) and the file storage ----

fs::path rsb_opencode_db(const fs::path& home) {
    // This is the default place below the home, which applies because RsbHome clears XDG_DATA_HOME
    // and OPENCODE_DB. Only the folder is made; the callers create the database.
    const fs::path db = home / ".local" / "share" / "opencode" / "opencode.db";
    fs::create_directories(db.parent_path());
    return db;
}

// Gives one tool part as a JSON object without a line end. `body` is pasted in as it is and must
// already be escaped. All three OpenCode stores use it, so they carry the same tool output in
// different layouts.
std::string rsb_opencode_tool(const std::string& n, const std::string& body) {
    return R"({"type":"tool","tool":"bash","callID":"c)" + n +
           R"(","state":{"status":"completed","input":{"command":"rg compute"},"output":")" + body +
           R"(","time":{"start":1767000000000,"end":1767000000500}}})";
}

void BM_OpenCodeDbStream50MB(benchmark::State& state) {
    RsbHome home;
    const fs::path db = rsb_opencode_db(home.home);
    {
        auto conn = quvix::database::Connection::open(db);
        if (!conn ||
            !conn->exec(
                "CREATE TABLE session_v2 (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_created INTEGER, "
                "time_updated INTEGER);"
                "CREATE TABLE session_message (id TEXT PRIMARY KEY, session_id TEXT, type TEXT, time_created INTEGER,"
                " time_updated INTEGER, data TEXT, seq INTEGER);"
                "CREATE INDEX session_message_session ON session_message(session_id, seq);"
                "INSERT INTO session_v2 VALUES ('ses_big', 'Fix the bug', '/w', 1767000000000, 1767000000000);"
                "BEGIN")) {
            state.SkipWithError("database not made");
            return;
        }
        const std::string body = rsb_output();
        std::size_t written = 0;
        // Numbers the messages across both roles: turn t gets 2t for the question and 2t + 1 for
        // the reply. This order matters because both rows of a turn have the same time.
        int seq = 0;
        for (int t = 0; written < kRsbTarget; ++t) {
            const std::string n = std::to_string(t);
            // Declared 64 bits wide, as milliseconds since 1970 do not fit an int.
            const std::int64_t at = 1767000000000 + t * 1000;
            const std::string user = R"({"text":"Please look at module )" + n + R"("})";
            // In this layout a reply keeps its text and its tool call in one content array within
            // the row, so there is no table of parts.
            const std::string reply = R"({"modelID":"claude","content":[{"type":"text","text":"Looking."},)" +
                                      rsb_opencode_tool(n, body) + R"(],"tokens":{"input":1000,"output":50}})";
            (void)conn->execute("INSERT INTO session_message VALUES (?1, 'ses_big', 'user', ?2, ?2, ?3, ?4)",
                                "msg_u" + n, at, user, seq++);
            (void)conn->execute("INSERT INTO session_message VALUES (?1, 'ses_big', 'assistant', ?2, ?2, ?3, ?4)",
                                "msg_a" + n, at, reply, seq++);
            // The exact length of the two JSON values, which hold nearly all of the row data.
            written += user.size() + reply.size();
        }
        (void)conn->exec("COMMIT");
    }
    // The session id follows the database path after a colon.
    rsb_stream(state, "opencode", "sqlite:" + rsb_canonical(db) + ":ses_big");
}
BENCHMARK(BM_OpenCodeDbStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The same conversation in the older layout, where a message row holds just the role and model,
// and its text and tool calls are rows of `part` that point back to it.
void BM_OpenCodeLegacyDbStream50MB(benchmark::State& state) {
    RsbHome home;
    const fs::path db = rsb_opencode_db(home.home);
    {
        auto conn = quvix::database::Connection::open(db);
        if (!conn ||
            !conn->exec("CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_created INTEGER, "
                        "time_updated INTEGER);"
                        "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
                        "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT, time_created "
                        "INTEGER, data TEXT);"
                        "CREATE INDEX message_session ON message(session_id, time_created, id);"
                        "CREATE INDEX part_session ON part(session_id, time_created, id);"
                        "INSERT INTO session VALUES ('ses_big', 'Fix the bug', '/w', 1767000000000, 1767000000000);"
                        "BEGIN")) {
            state.SkipWithError("database not made");
            return;
        }
        const std::string body = rsb_output();
        std::size_t written = 0;
        char id[32];
        for (int t = 0; written < kRsbTarget; ++t) {
            const std::string n = std::to_string(t);
            const std::int64_t at = 1767000000000 + t * 1000;
            // Zero padding makes text order equal number order: 00000002 sorts before 00000010,
            // whereas a plain 10 would sort before 2. The buffer holds the eight digits easily.
            std::snprintf(id, sizeof id, "%08d", t);
            // The last letter keeps a turn together in id order: msg_00000012u, the question,
            // comes just before msg_00000012v, the reply.
            const std::string u = std::string("msg_") + id + "u", a = std::string("msg_") + id + "v";
            // The times inside a turn also rise: the question at `at`, the reply and its text one
            // millisecond later, the tool part two. Sorting by time or by id gives the same order.
            const std::string tool = rsb_opencode_tool(n, body);
            (void)conn->execute("INSERT INTO message VALUES (?1, 'ses_big', ?2, '{\"role\":\"user\"}')", u, at);
            (void)conn->execute(
                "INSERT INTO message VALUES (?1, 'ses_big', ?2, '{\"role\":\"assistant\",\"modelID\":\"claude\"}')", a,
                at + 1);
            (void)conn->execute("INSERT INTO part VALUES (?1, ?2, 'ses_big', ?3, ?4)", std::string("prt_") + id + "a",
                                u, at, R"({"type":"text","text":"Please look at module )" + n + R"("})");
            (void)conn->execute(
                "INSERT INTO part VALUES (?1, ?2, 'ses_big', ?3, '{\"type\":\"text\",\"text\":\"Looking.\"}')",
                std::string("prt_") + id + "b", a, at + 1);
            (void)conn->execute("INSERT INTO part VALUES (?1, ?2, 'ses_big', ?3, ?4)", std::string("prt_") + id + "c",
                                a, at + 2, tool);
            // The 300 stands for the small rows beside the tool part.
            written += tool.size() + 300;
        }
        (void)conn->exec("COMMIT");
    }
    rsb_stream(state, "opencode", "sqlite:" + rsb_canonical(db) + ":ses_big");
}
BENCHMARK(BM_OpenCodeLegacyDbStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The storage tree of one session of about 50 MB; gives its message folder.
fs::path rsb_opencode_files(const RsbHome& home) {
    // Three trees belong together: session/proj/ses_big.json describes the session,
    // message/ses_big holds one file per message, and part/<message id> holds the pieces of that
    // message. The ids in the folder names are the link from one to the next.
    const fs::path storage = home.home / ".local" / "share" / "opencode" / "storage";
    const fs::path messages = storage / "message" / "ses_big";
    // Opening a file for writing does not create its folder, so the folders are made first.
    fs::create_directories(storage / "session" / "proj");
    fs::create_directories(messages);
    std::ofstream(storage / "session" / "proj" / "ses_big.json", std::ios::binary)
        << R"({"id":"ses_big","title":"Fix the bug","directory":"/w","time":{"created":1767000000000,"updated":1767000000000}})";
    const std::string body = rsb_output();
    std::size_t written = 0;
    char id[32];
    // A turn makes two message files and three part files. At roughly 2.5 KB counted per turn that
    // is about 20,000 turns and 100,000 files, so this store measures opening many small files
    // more than reading long ones.
    for (int t = 0; written < kRsbTarget; ++t) {
        const std::string n = std::to_string(t);
        const std::string at = std::to_string(1767000000000 + t * 1000);
        // Padded as in the legacy database, so that file names sort in the order of the
        // conversation.
        std::snprintf(id, sizeof id, "%08d", t);
        const std::string u = std::string("msg_") + id + "u", a = std::string("msg_") + id + "v";
        std::ofstream(messages / (u + ".json"), std::ios::binary)
            << R"({"id":")" + u + R"(","sessionID":"ses_big","role":"user","time":{"created":)" + at + "}}";
        std::ofstream(messages / (a + ".json"), std::ios::binary)
            << R"({"id":")" + a +
                   R"(","sessionID":"ses_big","role":"assistant","modelID":"claude","time":{"created":)" +
                   std::to_string(1767000000001 + t * 1000) + "}}";
        // A part folder is named after its message, which is how the parts of `u` and `a` are kept
        // apart.
        fs::create_directories(storage / "part" / u);
        fs::create_directories(storage / "part" / a);
        std::ofstream(storage / "part" / u / "prt_a.json", std::ios::binary)
            << R"({"type":"text","text":"Please look at module )" + n + R"("})";
        // The names prt_b and prt_c put the reply's text before its tool call when sorted.
        std::ofstream(storage / "part" / a / "prt_b.json", std::ios::binary) << R"({"type":"text","text":"Looking."})";
        const std::string tool = rsb_opencode_tool(n, body);
        std::ofstream(storage / "part" / a / "prt_c.json", std::ios::binary) << tool;
        // The 400 is a flat estimate for the turn's four small files.
        written += tool.size() + 400;
    }
    return messages;
}

void BM_OpenCodeFilesStream50MB(benchmark::State& state) {
    RsbHome home;
    // The source is the session's message folder, not a file; the parts are reached from it
    // through the neighbouring tree.
    rsb_stream(state, "opencode", rsb_canonical(rsb_opencode_files(home)));
}
BENCHMARK(BM_OpenCodeFilesStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The same session opened again, until its first messages chunk: range(0) 1 unchanged (from the
// content cache, after its fingerprint), 0 with one part file rewritten since (the fingerprint
// finds the cached entry stale, then the reader's first messages follow).
void BM_OpenCodeFilesReopen50MB(benchmark::State& state) {
    RsbHome home;
    const fs::path messages = rsb_opencode_files(home);
    const std::string source = rsb_canonical(messages);
    // Two steps up from storage/message/ses_big lead to storage. The file is the text of the reply
    // in turn 100, which exists because the store has thousands of turns. Being far from the
    // start, it is unlikely to be in the first chunk.
    const fs::path part = messages.parent_path().parent_path() / "part" / "msg_00000100v" / "prt_b.json";
    // With `whole` true it reads to the end and also requires success; with false it stops at the
    // first messages chunk, and that chunk alone counts as success.
    const auto stream = [&](bool whole) {
        bool first = false;
        auto streamed = quvix::services::session::stream_session_messages("opencode", source, [&](const Json& chunk) {
            if (chunk["type"] == "messages") first = true;
            return whole || !first;
        });
        return first && (!whole || streamed.has_value());
    };
    // The cache is emptied once, before the loop and not within it, because here the timed opening
    // is meant to find an entry.
    quvix::services::session::set_content_cache_enabled(false);
    quvix::services::session::set_content_cache_enabled(true);
    int edits = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A complete untimed pass leaves the session cached in its present state, including the
        // edit of the previous iteration.
        bool ready = stream(true);
        // The counter makes every rewrite differ from the one before: "Looking 1.", then "Looking
        // 2.". The temporary stream is closed before the clock starts again.
        if (state.range(0) == 0)
            std::ofstream(part, std::ios::binary)
                << R"({"type":"text","text":"Looking )" + std::to_string(++edits) + R"(."})";
        state.ResumeTiming();
        // `ready` is tested first, so a failed preparation ends the run without a timed opening.
        if (!ready || !stream(false)) {
            state.SkipWithError("session not streamed");
            break;
        }
    }
}
BENCHMARK(BM_OpenCodeFilesReopen50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"unchanged"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// What opening that session costs its parts: the reader's own first 150 messages (range(0) 1),
// which the stream's first chunk waits for, and the content cache's fingerprint of the session
// (range(0) 0), which looks at every part file: opened with nothing cached, it is taken once
// those first messages are out.
struct RsbFirstMessages final : quvix::clients::EarlyMessages {
    // Counts messages over all offers to this object, so a new one is needed for each load.
    std::size_t got = 0;
    bool wants_more() const override { return got < quvix::services::session::kChunkMaxMessages; }
    // Takes the batch, counts it and lets it go. The answer tells the reader whether to go on:
    // with a limit of 150, batches of 100 and 60 give true, then false, and `got` ends at 160, so
    // it may exceed the limit.
    bool offer(std::vector<quvix::SessionMessage> messages, double) override {
        got += messages.size();
        return wants_more();
    }
};

void BM_OpenCodeFilesOpening50MB(benchmark::State& state) {
    RsbHome home;
    const fs::path messages = rsb_opencode_files(home);
    const std::string source = rsb_canonical(messages);
    // The cache is not reset here, since both branches call the parts directly and not the stream.
    for (auto _ : state) {
        if (state.range(0) == 1) {
            RsbFirstMessages taker;
            (void)quvix::clients::opencode::load_opencode_session_messages_from_files(source, &taker);
            // Stopping early is expected, so the load's result is ignored and the count shows
            // whether enough messages came.
            if (taker.got < quvix::services::session::kChunkMaxMessages) state.SkipWithError("no first messages");
        } else {
            // Resolving the source is inside the timed part, so this figure covers it together
            // with the fingerprint.
            auto resolved = quvix::services::session::resolve_session_source("opencode", source);
            if (!resolved) {
                state.SkipWithError(resolved.error().c_str());
                break;
            }
            auto fingerprint = quvix::services::session::session_source_fingerprint(*resolved);
            benchmark::DoNotOptimize(fingerprint);
        }
    }
}
BENCHMARK(BM_OpenCodeFilesOpening50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"reader"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- Antigravity: a conversation's transcript of steps ----

void BM_AgyStream50MB(benchmark::State& state) {
    RsbHome home;
    // The conversation is known by its folder, conv-1; the lines written below do not repeat that
    // id.
    const fs::path file = home.home / ".gemini" / "antigravity-cli" / "brain" / "conv-1" / ".system_generated" /
                          "logs" / "transcript_full.jsonl";
    const std::string body = rsb_output();
    rsb_write_lines(file, "", [&](int t) {
        const std::string at = rsb_iso(t, 0), n = std::to_string(t);
        // Steps are numbered 3t, 3t + 1 and 3t + 2, so turn 5 has 15, 16 and 17 and the numbers
        // run on without gaps. The command step has no call id, so its place after the planner's
        // step is what connects them.
        return R"({"step_index":)" + std::to_string(3 * t) + R"(,"type":"USER_INPUT","source":"USER","created_at":")" +
               at + R"(","content":"<USER_REQUEST>Please look at module )" + n +
               R"(</USER_REQUEST>"})"
               "\n" +
               R"({"step_index":)" + std::to_string(3 * t + 1) +
               R"(,"type":"PLANNER_RESPONSE","source":"MODEL","created_at":")" + at +
               R"(","content":"Looking.","model":"gemini-3-pro","input_tokens":1000,"output_tokens":50})"
               "\n" +
               R"({"step_index":)" + std::to_string(3 * t + 2) +
               R"(,"type":"RUN_COMMAND","source":"SYSTEM","created_at":")" + at + R"(","content":")" + body +
               R"("})"
               "\n";
    });
    rsb_stream(state, "agy", rsb_canonical(file));
}
BENCHMARK(BM_AgyStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- mcode: message rows once migrated, else one display-message array ----

// range(1): 1 message rows, 0 the display-message array of an unmigrated session.
void BM_McodeStream50MB(benchmark::State& state) {
    RsbHome home;
    // Lies under the mcode folder that RsbHome puts into MINIMAX_DATA_DIR; the source string at
    // the end has no path, so the client has to find the database through its own settings.
    const fs::path db = home.home / "mcode" / "v2" / "sqlite" / "runtime-state.sqlite";
    fs::create_directories(db.parent_path());
    // Both layouts get the same tables and the same messages; this decides which table is filled.
    const bool rows = state.range(1) == 1;
    {
        auto conn = quvix::database::Connection::open(db);
        if (!conn ||
            !conn->exec(
                "CREATE TABLE local_runtime_sessions (session_id TEXT PRIMARY KEY, title TEXT, workspace_dir TEXT,"
                " created_at_ms INTEGER, updated_at_ms INTEGER, visibility TEXT, archived INTEGER,"
                " parent_session_id TEXT, session_kind TEXT);"
                "CREATE TABLE local_runtime_message_row_migrations (session_id TEXT PRIMARY KEY);"
                "CREATE TABLE local_runtime_message_rows (id INTEGER PRIMARY KEY, session_id TEXT, role TEXT,"
                " data_json TEXT, created_at_ms INTEGER);"
                "CREATE INDEX rows_session ON local_runtime_message_rows(session_id, id);"
                "CREATE TABLE local_runtime_messages (session_id TEXT PRIMARY KEY, display_messages_json TEXT);"
                "INSERT INTO local_runtime_sessions VALUES ('s1', 'Fix the bug', '/w', 1767000000000, 1767000000000,"
                " 'visible', 0, NULL, 'chat');"
                "BEGIN")) {
            state.SkipWithError("database not made");
            return;
        }
        const std::string body = rsb_output();
        // Collects the whole conversation as one JSON array when rows are off. It is closed with a
        // bracket at the insert, so the reader meets a single cell of about 50 MB.
        std::string array = "[";
        std::size_t written = 0;
        for (int t = 0; written < kRsbTarget; ++t) {
            const std::string n = std::to_string(t);
            const std::int64_t at = 1767000000000 + t * 1000;
            const std::string user = R"({"role":"user","msg_content":"Please look at module )" + n +
                                     R"(","timestamp":)" + std::to_string(at) + "}";
            // In the raw string the \n after "Looking." stays a JSON escape, in keeping with the
            // escaped output that follows it.
            const std::string reply = R"({"role":"assistant","msg_content":[{"type":"text","text":"Looking.\n)" + body +
                                      R"("}],"timestamp":)" + std::to_string(at + 1) + "}";
            if (rows) {
                (void)conn->execute(
                    "INSERT INTO local_runtime_message_rows (session_id, role, data_json, created_at_ms)"
                    " VALUES ('s1', 'user', ?1, ?2)",
                    user, at);
                (void)conn->execute(
                    "INSERT INTO local_runtime_message_rows (session_id, role, data_json, created_at_ms)"
                    " VALUES ('s1', 'assistant', ?1, ?2)",
                    reply, at + 1);
            } else {
                // A comma goes before every turn but the first, which keeps the array valid JSON.
                array += (t == 0 ? "" : ",") + user + "," + reply;
            }
            written += user.size() + reply.size();
        }
        // The row in the migrations table marks s1 as moved to message rows. Without rows that
        // table stays empty and the array is stored instead, so exactly one of the two forms
        // exists.
        if (rows)
            (void)conn->exec("INSERT INTO local_runtime_message_row_migrations VALUES ('s1')");
        else
            (void)conn->execute("INSERT INTO local_runtime_messages VALUES ('s1', ?1)", array + "]");
        (void)conn->exec("COMMIT");
    }
    rsb_stream(state, "mcode", "mcode:s1");
}
// The pairs are first and rows, giving four runs: {1, 0} is the time to the first chunk from the
// array, {0, 1} the full stream from rows.
BENCHMARK(BM_McodeStream50MB)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->ArgNames({"first", "rows"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// ---- Gemini CLI: a chat kept as one JSON document ----

void BM_GeminiJsonStream50MB(benchmark::State& state) {
    RsbHome home;
    const fs::path file = home.home / ".gemini" / "tmp" / "proj" / "chats" / "session-2026-03-01T10-00-s1.json";
    fs::create_directories(file.parent_path());
    const std::string body = rsb_output();
    std::ofstream out(file, std::ios::binary);
    // The head leaves the messages array open. Because it must be closed after the last turn, this
    // benchmark writes the file itself instead of using rsb_write_lines.
    std::string head =
        R"({"sessionId":"s1","projectHash":"h","startTime":"2026-03-01T10:00:00.000Z","lastUpdated":"2026-03-01T12:00:00.000Z","messages":[)";
    out << head;
    std::size_t written = head.size();
    for (int t = 0; written < kRsbTarget; ++t) {
        const std::string n = std::to_string(t), at = rsb_iso(t, 0);
        // A turn is two array elements, the question and a reply that holds its tool call and
        // output within itself. The first operand is made a std::string because two character
        // pointers cannot be joined with +.
        const std::string turn =
            std::string(t == 0 ? "" : ",") + R"({"id":"u)" + n + R"(","timestamp":")" + at +
            R"(","type":"user","content":[{"text":"Please look at module )" + n + R"("}]},)" + R"({"id":"g)" + n +
            R"(","timestamp":")" + at +
            R"(","type":"gemini","content":"Looking.","thoughts":[{"subject":"Searching","description":"the tree","timestamp":")" +
            at +
            R"("}],"tokens":{"input":1000,"output":50,"cached":0,"thoughts":10,"tool":0,"total":1060},"model":"gemini-2.5-pro","toolCalls":[{"id":"c)" +
            n + R"(","name":"run_shell_command","args":{"command":"rg compute"},"status":"success","timestamp":")" +
            at + R"(","resultDisplay":")" + body + R"("}]})";
        out << turn;
        written += turn.size();
    }
    // Closes the array and the document; until then the file is not valid JSON.
    out << "]}";
    // The stream object lives until the end of the function, so it is closed by hand. Otherwise
    // the last buffered bytes, with the closing brackets, could be missing when the reader opens
    // the file.
    out.close();
    rsb_stream(state, "gemini", rsb_canonical(file));
}
BENCHMARK(BM_GeminiJsonStream50MB)
    ->Arg(1)
    ->Arg(0)
    ->ArgNames({"first"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace
