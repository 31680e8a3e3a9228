// The Pi-family session reader over real-looking session stores: the active branch of an
// entry tree, every entry kind turned into blocks, list entries, source checks, deletion,
// resume commands, and the bad files a store can hold.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clients/omp/paths.h"
#include "clients/omp/session_files.h"
#include "clients/pi/session_files.h"
#include "clients/shared/pi_session_list.h"
#include "clients/shared/pi_session_messages.h"
#include "clients/shared/pi_session_reader.h"
#include "core/text/unicode.h"
#include "platform/fake/testing.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::shared {
namespace {

namespace fs = std::filesystem;
using pi_family::PiSessionProfile;

// A compact `dump()` escapes newlines inside strings, so one record always fills exactly one line.
// The final "\n" is part of what it returns, and the offsets and lengths computed in these tests
// count it.
std::string jl(const Json& value) { return value.dump() + "\n"; }

// Lines of a session file and where each starts.
struct SessionText {
    std::string text;
    // Byte offset of each added line: its entry is taken before the line is appended, so the first
    // is 0. Text appended to `text` directly, past `add_raw`, would leave `ref` with a wrong
    // length for the line before it.
    std::vector<std::uint64_t> offsets;
    void add(const Json& value) { add_raw(jl(value)); }
    void add_raw(const std::string& line) {
        offsets.push_back(text.size());
        text += line;
    }
    JsonlContentRef ref(std::size_t line, const std::string& pointer) const {
        const std::uint64_t end = line + 1 < offsets.size() ? offsets[line + 1] : text.size();
        return JsonlContentRef{offsets[line], static_cast<std::uint32_t>(end - offsets[line]), pointer};
    }
};

// Gives each test a temporary home of its own with the two clients' default session folders under
// it. gtest builds a new fixture object for each test, so files, settings and variables from one
// test are not there in the next.
class PiSessionReader : public ::testing::Test {
  protected:
    // Runs before each test body. Without it a variable set in the developer's own shell could
    // send the readers to another folder than `pi_root()` and `omp_root()`, or change the profile
    // written into resume commands.
    void SetUp() override {
        for (const char* name : {"PI_CODING_AGENT_SESSION_DIR", "PI_CODING_AGENT_DIR", "PI_CONFIG_DIR", "OMP_PROFILE",
                                 "PI_PROFILE", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            m_home.env().unset(name);
    }
    // The default location, which the Pi reader uses as long as no environment variable or setting
    // names another. Tests that set such an override work with their own paths.
    fs::path pi_root() const { return m_home.path() / ".pi" / "agent" / "sessions"; }
    fs::path omp_root() const { return m_home.path() / ".omp" / "agent" / "sessions"; }
    // Writes first and resolves second, since `fs::canonical` fails on a path that does not exist.
    // The resolved form is needed because listed entries carry the canonical path: if the
    // temporary folder is itself reached through a link, the plain path would compare unequal.
    // Callers rely on missing parent folders being created by the write.
    fs::path put(const fs::path& path, const std::string& text) {
        test::write_text(path, text);
        return fs::canonical(path);
    }
    const PiSessionProfile& pi() const { return pi::pi_session_profile(); }
    const PiSessionProfile& omp() const { return omp::omp_session_profile(); }

    test::TempHome m_home;
};

// A version 3 session: the user went back after the tool result and continued; the
// abandoned reply is on another branch, and the writer was cut off mid-line.
SessionText branching_session() {
    SessionText s;
    s.add({{"type", "session"},
           {"version", 3},
           {"id", "sess-1"},
           {"cwd", "/work/proj"},
           {"timestamp", "2026-01-01T00:00:00Z"}});
    s.add({{"type", "model_change"},
           {"id", "e1"},
           {"parentId", nullptr},
           {"timestamp", "2026-01-01T00:00:01Z"},
           {"provider", "anthropic"},
           {"modelId", "m1"}});
    s.add({{"type", "message"},
           {"id", "e2"},
           {"parentId", "e1"},
           {"message",
            {{"role", "user"},
             {"timestamp", 1767225602000},
             {"content", Json::array({{{"type", "text"}, {"text", "Fix the bug"}},
                                      {{"type", "image"}, {"data", "AAAAAAAA"}, {"mimeType", "image/jpeg"}}})}}}});
    s.add({{"type", "message"},
           {"id", "e3"},
           {"parentId", "e2"},
           {"message",
            {{"role", "assistant"},
             {"content", Json::array({{{"type", "thinking"}, {"thinking", std::string(500, 'r')}},
                                      {{"type", "toolCall"},
                                       {"id", "c1"},
                                       {"name", "edit"},
                                       {"arguments", R"({"path":"a.txt","oldText":"x","newText":"y"})"}}})},
             {"model", "m1"},
             {"usage", {{"input", 10}, {"output", 5}, {"cost", {{"total", 0.5}}}}},
             {"stopReason", "toolUse"}}}});
    s.add({{"type", "message"},
           {"id", "e4"},
           {"parentId", "e3"},
           {"message",
            {{"role", "toolResult"},
             {"toolCallId", "c1"},
             {"content", Json::array({{{"type", "text"}, {"text", "ok"}}})},
             {"details", {{"diff", "--- a\n+++ b\n-x\n+y\n+z\n"}}}}}});
    s.add({{"type", "message"},
           {"id", "e5"},
           {"parentId", "e4"},
           {"message", {{"role", "assistant"}, {"content", "abandoned reply"}}}});
    s.add({{"type", "message"},
           {"id", "e6"},
           {"parentId", "e4"},
           {"timestamp", "2026-01-01T00:00:09Z"},
           {"message", {{"role", "assistant"}, {"content", "Done."}}}});
    // Added raw because `add` could only write a whole record. It has no newline and is not valid
    // JSON; were it to count as the last entry, the branch would end at "e7" instead of "e6".
    s.add_raw(R"({"type":"message","id":"e7","parentId":"e6","message":{"role":"us)");
    return s;
}

// Goes through the same file twice: the listing has to sum it up in one entry, and the loader has
// to give the messages of the active branch, with references back to the exact lines they were cut
// from.
TEST_F(PiSessionReader, ListsAndLoadsTheActiveBranchOfARealSession) {
    const SessionText s = branching_session();
    const fs::path file = put(pi_root() / "proj" / "s1.jsonl", s.text);

    bool incomplete = false;
    auto entries = pi_family::scan_pi_family_sessions(pi(), incomplete);
    EXPECT_FALSE(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    // The whole entry is compared at the end, so the fields not set here must keep their default
    // values in what the scan returns.
    SessionListEntry expected;
    expected.provider_id = "pi";
    expected.session_id = "sess-1";
    // The title comes from the user's first text, while the summary comes from the last message on
    // the branch, not from the abandoned reply that stands before it in the file.
    expected.title = "Fix the bug";
    expected.summary = "Done.";
    expected.project_dir = "/work/proj";
    expected.created_at = 1767225600000;
    expected.last_active_at = 1767225609000;
    expected.source_path = file.string();
    expected.resume_command = "pi --session '" + file.string() + "'";
    EXPECT_EQ(entries[0], expected);

    auto loaded = pi_family::load_pi_session_messages(pi(), file);
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& m = *loaded;
    // Seven records follow the header, and five are shown: e1 to e4 and e6. The reply e5 is on the
    // other branch and the cut line e7 does not parse.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].role, "system");
    EXPECT_EQ(m[0].id, "e1");
    EXPECT_EQ(std::get<EventBlock>(m[0].blocks[0]).text, "anthropic/m1");
    // What comes before the first user message belongs to turn "t0"; the user's message then opens
    // "t1".
    EXPECT_EQ(m[0].turn_id, "t0");

    EXPECT_EQ(m[1].role, "user");
    EXPECT_EQ(m[1].ts, 1767225602000);
    EXPECT_EQ(m[1].turn_id, "t1");
    ASSERT_EQ(m[1].blocks.size(), 2u);
    const auto& image = std::get<ImageBlock>(m[1].blocks[1]).image;
    EXPECT_EQ(image.media_type, "image/jpeg");
    // The size is that of the decoded image: eight base64 characters without padding hold 8 * 3 /
    // 4 = 6 bytes.
    EXPECT_EQ(image.size, 6u);
    EXPECT_EQ(std::get<InlineImageSource>(image.source).content, ContentRef(s.ref(2, "/message/content/1/data")));

    const auto& thinking = std::get<ThinkingBlock>(m[2].blocks[0]);
    // The preview stops at 400 of the 500 characters, and because something was cut, `full` leads
    // to the whole text.
    EXPECT_EQ(thinking.text, std::string(400, 'r'));
    EXPECT_EQ(thinking.full, ContentRef(s.ref(3, "/message/content/0/thinking")));
    const auto& call = std::get<ToolCallBlock>(m[2].blocks[1]);
    EXPECT_EQ(call.kind, ToolKind::Edit);
    EXPECT_EQ(call.title, "a.txt");
    EXPECT_EQ(call.input_preview, R"({"path":"a.txt","oldText":"x","newText":"y"})");
    // The result's diff replaced the one the arguments gave, and points at the result's line.
    ASSERT_TRUE(call.diff);
    // Two added lines show that the result's diff is in place, since the arguments alone would
    // give one. The path still has to come from the call, although the diff's own header lines say
    // only "a" and "b".
    EXPECT_EQ(call.diff->added, 2u);
    EXPECT_EQ(call.diff->removed, 1u);
    EXPECT_EQ(call.diff->files.at(0).path, "a.txt");
    EXPECT_EQ(call.diff->full, ContentRef(s.ref(4, "/message/details/diff")));
    ASSERT_TRUE(m[2].meta);
    EXPECT_EQ(m[2].meta->model, "m1");
    EXPECT_EQ(m[2].meta->input_tokens, 10u);
    EXPECT_EQ(m[2].meta->cost_usd, 0.5);
    EXPECT_EQ(m[2].meta->stop_reason, "toolUse");

    const auto& result = std::get<ToolResultBlock>(m[3].blocks[0]);
    EXPECT_EQ(m[3].role, "tool");
    EXPECT_EQ(result.call_id, "c1");
    EXPECT_EQ(result.status, ToolStatus::Success);
    EXPECT_EQ(result.preview, "ok");
    // "ok" was not cut, so there is no longer text to refer to.
    EXPECT_FALSE(result.full);

    EXPECT_EQ(m[4].content, "Done.");
    EXPECT_EQ(m[4].id, "e6");
}

TEST_F(PiSessionReader, LegacyFilesAreOneLineAndMalformedTreesStopTheBranch) {
    // Version 1: the records' own ids and parents are ignored, every message shows.
    SessionText v1;
    // A header without a version is read as version 1.
    v1.add({{"type", "session"}, {"id", "old"}});
    v1.add({{"type", "message"},
            {"id", "x"},
            {"parentId", "nowhere"},
            {"message", {{"role", "user"}, {"content", "one"}}}});
    // Repeats the id "x" on purpose. In a tree the later record would replace the earlier one and
    // a message would be lost; here both have to show.
    v1.add({{"type", "message"}, {"id", "x"}, {"message", {{"role", "assistant"}, {"content", "two"}}}});
    const fs::path legacy = put(pi_root() / "p" / "v1.jsonl", v1.text);
    auto loaded = pi_family::load_pi_session_messages(pi(), legacy);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    // The ids are made up by the reader, counting from 1, so the two records that share "x" stay
    // distinct.
    EXPECT_EQ((*loaded)[0].id, "legacy-1");
    EXPECT_EQ((*loaded)[1].id, "legacy-2");

    // A numeric parent leaves "b" out of the tree, so the branch from "c" stops there; the
    // duplicate "d" takes the later record; a cycle between the last two ends the walk.
    SessionText v2;
    // From version 2 on the records' own ids and parents count, so the files below are read as
    // trees.
    v2.add({{"type", "session"}, {"version", 2}, {"id", "tree"}});
    v2.add({{"type", "message"}, {"id", "a"}, {"message", {{"role", "user"}, {"content", "root"}}}});
    v2.add({{"type", "message"}, {"id", "b"}, {"parentId", 7}, {"message", {{"role", "user"}, {"content", "b"}}}});
    v2.add({{"type", "message"}, {"id", "c"}, {"parentId", "b"}, {"message", {{"role", "user"}, {"content", "c"}}}});
    const fs::path broken = put(pi_root() / "p" / "v2.jsonl", v2.text);
    loaded = pi_family::load_pi_session_messages(pi(), broken);
    ASSERT_TRUE(loaded) << loaded.error();
    // The walk starts at "c", looks for its parent "b", does not find it and ends. The root "a" is
    // sound but cannot be reached, so one message is left and the load still succeeds.
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ((*loaded)[0].content, "c");

    SessionText cycle;
    cycle.add({{"type", "session"}, {"version", 2}, {"id", "cyc"}});
    cycle.add({{"type", "message"}, {"id", "d"}, {"message", {{"role", "user"}, {"content", "first d"}}}});
    cycle.add({{"type", "message"}, {"id", "e"}, {"parentId", "d"}, {"message", {{"role", "user"}, {"content", "e"}}}});
    cycle.add({{"type", "message"}, {"id", "d"}, {"parentId", "e"}, {"message", {{"role", "user"}, {"content", "d"}}}});
    const fs::path cyclic = put(pi_root() / "p" / "cyc.jsonl", cycle.text);
    loaded = pi_family::load_pi_session_messages(pi(), cyclic);
    ASSERT_TRUE(loaded) << loaded.error();
    // The walk starts at the later "d", goes to "e", and would go to "d" again, which it has
    // already visited. Turned round into reading order this gives "e", "d". The text "first d" is
    // gone, because its record was replaced under the same id.
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ((*loaded)[0].content, "e");
    EXPECT_EQ((*loaded)[1].content, "d");
}

TEST_F(PiSessionReader, HeaderRulesAndOhMyPiTitles) {
    struct Case {
        std::string text;
        // Exact text of the refusal. An empty one means that the file has to parse, and then also
        // that its version reads as 1.
        std::string error; // empty: parses
    };
    // A user message without an id, which is enough in a version 1 file; it also ends the Oh My Pi
    // file further down.
    const std::string msg = jl({{"type", "message"}, {"message", {{"role", "user"}, {"content", "hi"}}}});
    // Blank lines and lines that are not JSON may stand before the header, but the first line that
    // is JSON has to be it. A version that is fractional or negative, such as 2.5 or -3, falls
    // back to 1, while a plain 0 is refused. The title line in the last case is an error here
    // because these files are read with Pi's profile.
    const Case cases[] = {
        {"\n  \nnot json\n" + jl({{"type", "session"}, {"id", "ok"}}), ""},
        {msg + jl({{"type", "session"}, {"id", "late"}}), "Pi session header must be the first valid JSON entry"},
        {jl({{"type", "session"}, {"id", "-bad"}}), "Pi session header has an invalid ID"},
        {jl({{"type", "session"}, {"id", "v0"}, {"version", 0}}), "Unsupported Pi session version: 0"},
        {jl({{"type", "session"}, {"id", "vf"}, {"version", 2.5}}), ""},
        {jl({{"type", "session"}, {"id", "vn"}, {"version", -3}}), ""},
        {"\n", "Pi session has no valid header"},
        {jl({{"type", "title"}, {"title", "t"}}) + jl({{"type", "session"}, {"id", "x"}}),
         "Pi session header must be the first valid JSON entry"},
    };
    for (const auto& c : cases) {
        // The same path is written anew for each case, so this also counts on `parse_pi_session`
        // reading the file on each call.
        const fs::path file = put(m_home.path() / "h.jsonl", c.text);
        bool incomplete = false;
        auto parsed = pi_family::parse_pi_session(pi(), file, incomplete);
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->header.version, 1u) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_EQ(parsed.error(), c.error);
        }
        // `incomplete` stays false even for the refused files: a bad header is a fault of the one
        // session and does not mean that the scan missed something.
        EXPECT_FALSE(incomplete);
    }

    // Texts of the file are read trimmed: the header's id and folder, and a message's role.
    {
        const fs::path file =
            put(m_home.path() / "padded.jsonl",
                jl({{"type", "session"}, {"id", " padded\t"}, {"cwd", " /w/p "}}) +
                    jl({{"type", "message"}, {"message", {{"role", " user "}, {"content", "asked"}}}}));
        bool incomplete = false;
        auto padded = pi_family::parse_pi_session(pi(), file, incomplete);
        ASSERT_TRUE(padded) << padded.error();
        EXPECT_EQ(padded->header.id, "padded");
        EXPECT_EQ(padded->header.cwd, "/w/p");
        // The message counts as the user's because " user " is trimmed before it is compared. As
        // the sole message it is both the first user text and the last text.
        EXPECT_EQ(padded->first_user_text, "asked");
        EXPECT_EQ(padded->last_text, "asked");
    }

    // Oh My Pi: a blank title line before the header sets the name to nothing, so the
    // header's title is ignored and the first user message names the session.
    const fs::path omp_file =
        put(omp_root() / "p" / "o.jsonl", jl({{"type", "title"}, {"title", "  "}}) +
                                              jl({{"type", "session"}, {"id", "o1"}, {"title", "Header title"}}) + msg);
    bool incomplete = false;
    auto parsed = pi_family::parse_pi_session(omp(), omp_file, incomplete);
    ASSERT_TRUE(parsed) << parsed.error();
    // Two levels of optional: the outer one is set because a title line was seen, the inner one is
    // empty because that title was blank. If the outer one were empty too, the header's title
    // would be used.
    ASSERT_TRUE(parsed->name_slot);
    EXPECT_FALSE(*parsed->name_slot);
    // Takes the files directly, with no scan of the folder, so the test decides exactly what is
    // read.
    const auto entries = pi_family::read_pi_session_entries(omp(), {omp_file}, incomplete);
    ASSERT_EQ(entries.size(), 1u);
    const auto* entry = &entries.front();
    EXPECT_EQ(entry->title, "hi");
    // The start and the end of the command are checked apart, because the folders between them
    // depend on the temporary home.
    EXPECT_TRUE(entry->resume_command->starts_with("OMP_PROFILE='default' PI_PROFILE='default' PI_CODING_AGENT_DIR="))
        << *entry->resume_command;
    EXPECT_TRUE(entry->resume_command->ends_with(" omp --resume '" + omp_file.string() + "'"));

    // A file it cannot read is passed over with a line under the Pi target, in its own name.
    const fs::path broken = put(omp_root() / "p" / "broken.jsonl", "not a session\n");
    // The capture has to exist before the read, or the line would be written before anyone
    // listens.
    test::TargetLogCapture pi_log("quvix_lib::session_manager::providers::pi");
    EXPECT_TRUE(pi_family::read_pi_session_entries(omp(), {broken}, incomplete).empty());
    bool logged = false;
    // Looks for the line among all that were captured and stops at the colon, so the wording of
    // the reason is left open.
    for (const auto& line : pi_log.lines())
        logged = logged || line.starts_with("debug Skipping invalid " + std::string(omp().display_name) + " session " +
                                            broken.string() + ": ");
    EXPECT_TRUE(logged);
}

// The order is: name set in the session, then the first user text, then the last folder of `cwd`,
// then no title at all.
TEST_F(PiSessionReader, TitlesFallBackFromNameToMessageToProjectFolder) {
    struct Case {
        std::vector<Json> lines;
        std::optional<std::string> title;
    };
    // The trailing slash is there on purpose: the folder name has to come out as "proj" and not as
    // an empty text.
    const Json header = {{"type", "session"}, {"id", "s"}, {"cwd", "/home/me/proj/"}};
    const auto user = [](const std::string& text) {
        return Json{{"type", "message"}, {"message", {{"role", "user"}, {"content", text}}}};
    };
    // A user text of blanks does not count as a title. In the fourth case the later blank name
    // wipes out "Named", so the title falls back to the message "q". In the last one, 100
    // characters are cut to 80 and "..." is added, 83 in all.
    const Case cases[] = {
        {{header, user("   ")}, "proj"},
        {{{{"type", "session"}, {"id", "s"}}, user(" ")}, std::nullopt},
        {{header, {{"type", "session_info"}, {"name", "Named"}}, user("q")}, "Named"},
        {{header, {{"type", "session_info"}, {"name", "Named"}}, {{"type", "session_info"}, {"name", " "}}, user("q")},
         "q"},
        {{header, user(std::string(100, 'a'))}, std::string(80, 'a') + "..."},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string text;
        for (const auto& line : c.lines) text += jl(line);
        // A file of its own per case: the list reader keeps what it read of a file.
        const fs::path file = put(pi_root() / "p" / ("t" + std::to_string(n++) + ".jsonl"), text);
        bool incomplete = false;
        const auto entries = pi_family::read_pi_session_entries(pi(), {file}, incomplete);
        ASSERT_EQ(entries.size(), 1u) << text;
        EXPECT_EQ(entries.front().title, c.title) << text;
    }
}

// A second listing takes unchanged files from what the first one read; a file that changed
// in size or in last-write time is read again, and one that failed to open is tried again.
TEST_F(PiSessionReader, ListingRereadsChangedFilesOnly) {
    const Json header = {{"type", "session"}, {"version", 3}, {"id", "s1"}, {"cwd", "/w/proj"}};
    const auto user = [](const std::string& id, const std::string& text) {
        return Json{{"type", "message"}, {"id", id}, {"message", {{"role", "user"}, {"content", text}}}};
    };
    const fs::path file = put(pi_root() / "p" / "s1.jsonl", jl(header) + jl(user("e1", "first question")));
    // Scans the whole Pi root on each call, so a listing is made again at each check and what the
    // reader remembers from earlier calls comes into play.
    const auto titles = [&] {
        bool incomplete = false;
        std::vector<std::optional<std::string>> out;
        for (const auto& entry : pi_family::scan_pi_family_sessions(pi(), incomplete)) out.push_back(entry.title);
        return out;
    };
    using Titles = std::vector<std::optional<std::string>>;
    // The first call reads the file. The second finds its size and last-write time unchanged and
    // has to give the same answer.
    EXPECT_EQ(titles(), Titles{"first question"});
    EXPECT_EQ(titles(), Titles{"first question"});

    put(file, jl(header) + jl(user("e1", "first question")) + jl({{"type", "session_info"}, {"name", "Named"}}));
    EXPECT_EQ(titles(), Titles{"Named"}); // grew

    // The same size, only the last-write time tells the change.
    put(file, jl(header) + jl(user("e1", "other question")));
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
    EXPECT_EQ(titles(), Titles{"other question"});

    // A file that could not be opened is not remembered as such.
    if (::geteuid() != 0) {
        fs::permissions(file, fs::perms::none);
        bool incomplete = false;
        EXPECT_TRUE(pi_family::scan_pi_family_sessions(pi(), incomplete).empty());
        // The failure to open shows in the flag, so a caller can tell this empty list from a home
        // without sessions.
        EXPECT_TRUE(incomplete);
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        // Restoring the permissions changes neither the size nor the last-write time. Had the
        // failure been remembered under those two, this listing would still be empty.
        EXPECT_EQ(titles(), Titles{"other question"});
    }
}

// Entries fed one at a time, as the loaders do.
std::vector<SessionMessage> feed(const std::vector<Json>& entries) {
    auto collector = pi_family::new_pi_message_collector();
    std::uint64_t offset = 0;
    for (const auto& entry : entries) {
        const std::string line = jl(entry);
        std::optional<std::string> id;
        if (entry.contains("id")) id = entry["id"].get<std::string>();
        pi_family::push_pi_entry(collector, entry, LinePosition{offset, static_cast<std::uint32_t>(line.size())}, id);
        offset += line.size();
    }
    return pi_family::finish_pi_messages(collector);
}

// Wraps a message body in a record without an id, for the checks in which the entry's id plays no
// part.
Json message(const Json& body) { return Json{{"type", "message"}, {"message", body}}; }

TEST_F(PiSessionReader, EntryKindsBecomeTheirBlocks) {
    // Exit codes: details first, else the last non-blank line of the output.
    struct ExitCase {
        Json result;
        std::optional<std::int32_t> exit_code;
    };
    // In the first case the blank lines at the end are passed over and the code is 2. In the
    // second, the last non-blank line holds no number and the 3 above it is not used instead. In
    // the third the 7 from the details wins over the 1 in the text. Signs, leading zeros and a
    // trailing space are accepted, but 2147483648 is one more than a signed 32-bit number can
    // hold, so it gives no code.
    const ExitCase exits[] = {
        {{{"role", "toolResult"}, {"content", "building\nCommand exited with code 2\n\n"}}, 2},
        {{{"role", "toolResult"}, {"content", "Command exited with code 3\nCommand exited with code x"}}, std::nullopt},
        {{{"role", "toolResult"}, {"content", "Command exited with code 1"}, {"details", {{"exitCode", 7}}}}, 7},
        {{{"role", "toolResult"}, {"content", "Command exited with code -000000000001"}}, -1},
        {{{"role", "toolResult"}, {"content", "Command exited with code 2147483648"}}, std::nullopt},
        {{{"role", "toolResult"}, {"content", "Command exited with code +2147483647 "}}, 2147483647},
    };
    for (const auto& c : exits) {
        auto m = feed({message(c.result)});
        // A result whose call was never seen still gives a message of its own.
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(std::get<ToolResultBlock>(m[0].blocks[0]).exit_code, c.exit_code) << c.result.dump();
    }

    // Counts and durations are integers not below zero, however the number was written.
    auto counted = feed({message(Json::parse(R"({"role":"assistant","content":"hi",)"
                                             R"("usage":{"input":-0,"output":3,"cacheRead":-1,"cacheWrite":2.0}})")),
                         message(Json::parse(R"({"role":"toolResult","details":{"durationMs":-0}})")),
                         message(Json::parse(R"({"role":"toolResult","details":{"durationMs":-5}})"))});
    // The two results have no content at all and still show, one message each.
    ASSERT_EQ(counted.size(), 3u);
    ASSERT_TRUE(counted[0].meta);
    EXPECT_EQ(counted[0].meta->input_tokens, std::optional<std::uint64_t>(0));
    EXPECT_EQ(counted[0].meta->output_tokens, std::optional<std::uint64_t>(3));
    EXPECT_EQ(counted[0].meta->cache_read_tokens, std::nullopt);
    EXPECT_EQ(counted[0].meta->cache_write_tokens, std::nullopt);
    EXPECT_EQ(std::get<ToolResultBlock>(counted[1].blocks[0]).duration_ms, std::optional<std::uint64_t>(0));
    EXPECT_EQ(std::get<ToolResultBlock>(counted[2].blocks[0]).duration_ms, std::nullopt);

    // A shell call keeps its own (absent) diff when its result carries one.
    auto shell = feed(
        {message({{"role", "assistant"},
                  {"content",
                   Json::array(
                       {{{"type", "toolCall"}, {"id", "b1"}, {"name", "bash"}, {"arguments", {{"command", "ls"}}}}})}}),
         message({{"role", "toolResult"}, {"toolCallId", "b1"}, {"details", {{"diff", "+a"}}}})});
    ASSERT_EQ(shell.size(), 2u);
    EXPECT_FALSE(std::get<ToolCallBlock>(shell[0].blocks[0]).diff);

    // The user's own shell commands.
    auto bash =
        feed({{{"type", "message"},
               {"id", "u1"},
               {"message",
                {{"role", "bashExecution"},
                 {"command", "sleep 9"},
                 {"exitCode", 130},
                 {"cancelled", true},
                 {"output", "^C"}}}},
              message({{"role", "bashExecution"}, {"command", "true"}, {"exitCode", 0}, {"cancelled", false}})});
    ASSERT_EQ(bash.size(), 2u);
    EXPECT_EQ(bash[0].role, "user");
    const auto& by_user = std::get<ToolCallBlock>(bash[0].blocks[0]);
    EXPECT_TRUE(by_user.by_user);
    EXPECT_EQ(by_user.id, "u1");
    EXPECT_EQ(by_user.title, "sleep 9");
    const auto& cancelled = std::get<ToolResultBlock>(bash[0].blocks[1]);
    // `cancelled` decides the status ahead of the exit code, but the 130 is still kept beside it.
    EXPECT_EQ(cancelled.status, ToolStatus::Interrupted);
    EXPECT_EQ(cancelled.exit_code, 130);
    EXPECT_EQ(std::get<ToolResultBlock>(bash[1].blocks[1]).status, ToolStatus::Success);

    // Messages that carry nothing are dropped; the rest give one message each.
    auto others = feed({
        message({{"role", "assistant"}, {"content", Json::array({{{"type", "thinking"}}})}}),
        {{"type", "custom_message"}, {"display", false}, {"content", "hidden"}},
        {{"type", "custom_message"}, {"content", "shown"}},
        {{"type", "model_change"}, {"provider", ""}, {"modelId", "m1"}},
        message({{"role", "assistant"}, {"content", Json::array()}, {"stopReason", "aborted"}}),
        message({{"role", "user"}, {"content", Json::array({{{"type", "image"}, {"mimeType", "image/png"}}})}}),
        {{"type", "compaction"}, {"summary", "  " + std::string(450, 's') + " "}},
        {{"type", "unknown_kind"}, {"summary", "x"}},
    });
    // Of eight entries three are dropped: the one with `display` false, the image without data and
    // the unknown kind. An entry without a `display` field is shown, as the third one is.
    ASSERT_EQ(others.size(), 5u);
    const auto& redacted = std::get<ThinkingBlock>(others[0].blocks[0]);
    // A thinking item without text is kept and marked as redacted, so the reader of the session
    // still sees that there was a thought.
    EXPECT_TRUE(redacted.redacted);
    EXPECT_EQ(redacted.text, "");
    EXPECT_EQ(others[1].role, "system");
    EXPECT_EQ(std::get<TextBlock>(others[1].blocks[0]).text, "shown");
    // The empty provider leaves just the model, without a slash before it.
    EXPECT_EQ(std::get<EventBlock>(others[2].blocks[0]).text, "m1");
    // The reply has no content of its own; the event for its stop reason is what keeps it from
    // being dropped.
    ASSERT_EQ(others[3].blocks.size(), 1u);
    EXPECT_EQ(std::get<EventBlock>(others[3].blocks[0]).kind, SessionEventKind::Aborted);
    const auto& compaction = std::get<EventBlock>(others[4].blocks[0]);
    EXPECT_EQ(compaction.kind, SessionEventKind::Compaction);
    // The summary is trimmed first and cut second: the two leading blanks are gone and 400 of the
    // 450 letters are left. Cutting first would have given 398 letters.
    EXPECT_EQ(compaction.text, std::string(400, 's'));
    ASSERT_TRUE(compaction.full);
    EXPECT_EQ(std::get<JsonlContentRef>(*compaction.full).pointer, "/summary");
}

TEST_F(PiSessionReader, StopReasonsAndResultTextReferences) {
    // How a reply ended shows as an event after its content; an empty error message is none.
    struct StopCase {
        Json reply;
        SessionEventKind kind;
        std::optional<std::string> text;
    };
    // None of these replies has content, so the event alone makes the message. The code's own word
    // "truncated" stands for "length", while an error shows the message that was recorded with it.
    const StopCase stops[] = {
        {{{"role", "assistant"}, {"stopReason", "length"}}, SessionEventKind::Other, "truncated"},
        {{{"role", "assistant"}, {"stopReason", "error"}, {"errorMessage", "boom"}}, SessionEventKind::Error, "boom"},
        {{{"role", "assistant"}, {"stopReason", "error"}, {"errorMessage", ""}}, SessionEventKind::Error, std::nullopt},
    };
    for (const auto& c : stops) {
        auto m = feed({message(c.reply)});
        ASSERT_EQ(m.size(), 1u) << c.reply.dump();
        // The event is looked up from the back because it follows whatever content the reply has.
        const auto& event = std::get<EventBlock>(m[0].blocks.back());
        EXPECT_EQ(event.kind, c.kind) << c.reply.dump();
        EXPECT_EQ(event.text, c.text) << c.reply.dump();
    }
    // Any other stop reason adds no block, though the reply's meta keeps it.
    auto plain = feed({message({{"role", "assistant"}, {"content", "done"}, {"stopReason", "stop"}})});
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].blocks.size(), 1u);
    ASSERT_TRUE(plain[0].meta);
    EXPECT_EQ(plain[0].meta->stop_reason, "stop");

    // A cut result text points at its one text item, or at the whole content when it was
    // joined from several items or was a text of its own.
    const std::string long_text = "line\n" + std::string(1300, 'x');
    struct RefCase {
        Json content;
        std::string pointer;
    };
    // In the first case the pointer ends in 1 because the image counts as item 0. In the second
    // the preview joins two items, so no single item holds the whole text and the reference has to
    // name the content as a whole. In the third the content is itself a text and has no items to
    // point into.
    const RefCase refs[] = {
        {Json::array({{{"type", "image"}, {"data", "AAAA"}}, {{"type", "text"}, {"text", long_text}}}),
         "/message/content/1/text"},
        {Json::array({{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", long_text}}}), "/message/content"},
        {Json(long_text), "/message/content"},
    };
    for (const auto& c : refs) {
        auto m = feed({message({{"role", "toolResult"}, {"toolCallId", "c"}, {"content", c.content}})});
        ASSERT_EQ(m.size(), 1u);
        const auto& result = std::get<ToolResultBlock>(m[0].blocks[0]);
        // Both checks stop the test on failure, since reading an empty `full` on the next line
        // would not be valid.
        ASSERT_TRUE(result.truncated);
        ASSERT_TRUE(result.full);
        // The failing case is named by the first 80 characters of its content, or the message
        // would print more than a thousand letters.
        EXPECT_EQ(std::get<JsonlContentRef>(*result.full).pointer, c.pointer) << c.content.dump().substr(0, 80);
    }
}

// Oh My Pi writes the model as one text, while the conversion takes provider and model apart. The
// change is therefore made on loading and depends on the profile the file is read with.
TEST_F(PiSessionReader, OhMyPiModelChangesAreSplitBeforeConversion) {
    // Two slashes, so that the part after the second must survive: "openai/gpt/5" has to come out
    // whole after it was split and joined again.
    const std::string text = jl({{"type", "title"}, {"title", "T"}}) + jl({{"type", "session"}, {"id", "o"}}) +
                             jl({{"type", "model_change"}, {"model", "openai/gpt/5"}});
    const fs::path omp_file = put(omp_root() / "p" / "m.jsonl", text);
    auto loaded = pi_family::load_pi_session_messages(omp(), omp_file);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(std::get<EventBlock>((*loaded)[0].blocks[0]).text, "openai/gpt/5");
    // In a Pi file the record stays as written: no "modelId", so no text and no message.
    const fs::path pi_file = put(pi_root() / "p" / "m.jsonl", jl({{"type", "session"}, {"id", "p"}}) +
                                                                  jl({{"type", "model_change"}, {"model", "a/b"}}));
    loaded = pi_family::load_pi_session_messages(pi(), pi_file);
    ASSERT_TRUE(loaded) << loaded.error();
    // The load succeeds with no messages: a record that gives nothing is not an error, and neither
    // is a session without any.
    EXPECT_TRUE(loaded->empty());
}

TEST_F(PiSessionReader, SourcesOutsideTheLayoutAndBadFilesAreRefused) {
    const std::string good = jl({{"type", "session"}, {"id", "g"}});
    // The one file that both sits at the right depth, a folder below the root, and can be read.
    // The files that follow each break one rule.
    const fs::path file = put(pi_root() / "p" / "g.jsonl", good);
    // One level too high, and the next one level too deep. Both hold a good session, so their
    // place alone is the reason to refuse them.
    put(pi_root() / "top.jsonl", good);
    put(pi_root() / "p" / "deep" / "d.jsonl", good);
    put(m_home.path() / "outside" / "o.jsonl", good);
    // Beside the session root and not under it, for a path that leaves the root through "..".
    put(pi_root().parent_path() / "sibling" / "p" / "s.jsonl", good);
    // The link itself is at the right depth; what counts is where it leads, which is outside the
    // root.
    fs::create_symlink(m_home.path() / "outside" / "o.jsonl", pi_root() / "p" / "link.jsonl");
    // Opening a pipe for reading waits until someone opens it for writing, so a reader that did
    // not look at the file's kind first would hang the test here.
    ASSERT_EQ(mkfifo((pi_root() / "p" / "fifo.jsonl").c_str(), 0600), 0);
    {
        // The inner block closes the stream before the file is resized. Otherwise buffered bytes
        // might be written only after it.
        std::ofstream big(pi_root() / "p" / "big.jsonl", std::ios::binary);
        big << good;
    }
    // One byte past the bound, the smallest size to be refused. The file is stretched and not
    // written out in full, which keeps the test quick.
    fs::resize_file(pi_root() / "p" / "big.jsonl", pi_family::kPiSessionMaxBytes + 1);
    // Written as raw text because the byte 0xFF never occurs in UTF-8 and could not go through
    // `dump()`.
    put(pi_root() / "p" / "bad-utf8.jsonl", good + "{\"type\":\"message\",\"x\":\"\xff\"}\n");
    // A sound session in a project folder whose name is no text: its path could not be
    // handed back as the entry's source.
    put(pi_root() / "q\xff" / "n.jsonl", jl({{"type", "session"}, {"id", "n"}}));

    // The listing never fails: the oversized file is left out, the pipe and the text that is
    // not UTF-8 are skipped, and only the link and the root's own file are not sessions.
    bool incomplete = false;
    test::TargetLogCapture utils_log("quvix_lib::session_manager::providers::utils");
    test::TargetLogCapture pi_log("quvix_lib::session_manager::providers::pi");
    auto entries = pi_family::scan_pi_family_sessions(pi(), incomplete);
    std::vector<std::string> ids;
    for (const auto& e : entries) ids.push_back(e.session_id);
    EXPECT_EQ(ids, std::vector<std::string>{"g"});
    // One good session is returned, and the flag says that the listing is not the whole of what is
    // there.
    EXPECT_TRUE(incomplete);
    bool path_not_text = false;
    // In the log the bad byte of the folder name appears as the replacement character, whose UTF-8
    // bytes are EF BF BD, so the line can still be written and searched.
    for (const auto& line : pi_log.lines())
        path_not_text = path_not_text || (line.starts_with("debug Skipping invalid Pi session ") &&
                                          line.find("/q\xEF\xBF\xBD/n.jsonl: ") != std::string::npos &&
                                          line.ends_with(": Pi session path is not valid UTF-8"));
    EXPECT_TRUE(path_not_text);
    // The pipe has no size: the scan says why, as the folder listing does for such a file.
    EXPECT_TRUE(utils_log.has("debug Session scan incomplete: " +
                              IoError::from_error_code(std::make_error_code(std::errc::not_supported)).text()))
        << (utils_log.lines().empty() ? "" : utils_log.lines().back());

    const std::string root = pi_root().string();
    struct Case {
        fs::path source;
        std::string error;
    };
    // The messages quote two forms of the path. Refusals over layout and root repeat the path as
    // it was given, ".." included; the ones over size or kind come after the path was resolved and
    // name the canonical one.
    const std::string canonical_root = fs::canonical(pi_root()).string();
    // The first source contains ".." but resolves to a proper place, so it loads. The path
    // "../x.jsonl" names no file, so it cannot be resolved at all, and its error ends in a text
    // from the system that is not compared.
    const Case cases[] = {
        {pi_root() / "p" / ".." / "p" / "g.jsonl", ""},
        {pi_root() / "top.jsonl",
         "Pi session source does not match the active directory layout: " + root + "/top.jsonl"},
        {pi_root() / "p" / "deep" / "d.jsonl",
         "Pi session source does not match the active directory layout: " + root + "/p/deep/d.jsonl"},
        {pi_root() / "p" / "link.jsonl", "Pi session source is outside the session root: " + root + "/p/link.jsonl"},
        {pi_root() / ".." / "x.jsonl", ""},
        {pi_root() / ".." / "sibling" / "p" / "s.jsonl",
         "Pi session source is outside the session root: " + root + "/../sibling/p/s.jsonl"},
        {pi_root() / "p" / "big.jsonl", "Invalid Pi session file: " + canonical_root + "/p/big.jsonl"},
        {pi_root() / "p" / "fifo.jsonl", "Invalid Pi session file: " + canonical_root + "/p/fifo.jsonl"},
    };
    for (const auto& c : cases) {
        auto loaded = pi_family::load_pi_session_messages(pi(), c.source);
        // An empty error stands for two outcomes, told apart by the file name: "g.jsonl" has to
        // load, any other such source has to fail while its path is resolved.
        if (c.error.empty() && c.source.filename() == "g.jsonl") {
            EXPECT_TRUE(loaded) << loaded.error();
        } else if (c.error.empty()) {
            ASSERT_FALSE(loaded);
            EXPECT_TRUE(loaded.error().starts_with("Failed to resolve Pi session ")) << loaded.error();
        } else {
            ASSERT_FALSE(loaded) << c.source;
            EXPECT_EQ(loaded.error(), c.error);
        }
    }
    auto not_utf8 = pi_family::load_pi_session_messages(pi(), pi_root() / "p" / "bad-utf8.jsonl");
    ASSERT_FALSE(not_utf8);
    EXPECT_EQ(not_utf8.error(), "Failed to read Pi session: stream did not contain valid UTF-8");
    EXPECT_EQ(file, fs::canonical(pi_root() / "p" / "g.jsonl"));
}

// A line too long for the loader's walk is no entry in either pass, "\r\n" ending or not: were
// it one in the first, the numbers of the entries after it would name other entries.
TEST_F(PiSessionReader, ALineTooLongForTheLoaderIsNoEntryInEitherPass) {
    for (const std::string ending : {"\n", "\r\n"}) {
        SCOPED_TRACE(ending == "\n" ? "LF" : "CRLF");
        std::string text = jl({{"type", "session"}, {"version", 3}, {"id", "long"}});
        text += jl({{"type", "message"}, {"id", "a"}, {"message", {{"role", "user"}, {"content", "first"}}}});
        // One byte past the walk's bound with the "\r" counted.
        const std::string head = R"({"type":"custom","id":"h","parentId":"a","pad":")";
        // For "\n" the line has bound + 1 bytes. For "\r\n" it has just the bound, and the "\r"
        // adds the one byte that takes it over, so both rounds test the same limit.
        const std::size_t line_bytes = shared::kMaxSessionLineBytes + 1 - (ending.size() - 1);
        // The 2 taken off is for the closing quote and brace, so head, padding and ending come to
        // exactly `line_bytes`.
        std::string huge = head + std::string(line_bytes - head.size() - 2, 'x') + "\"}";
        text += huge + ending;
        // Frees the memory at once: each copy of this text is longer than the largest line the
        // loader takes, and the file is about to be read as well.
        huge.clear();
        huge.shrink_to_fit();
        // Its parent is "a" and not the long entry, so the branch is the same two messages with or
        // without that line. If the passes numbered entries differently, the loader would pick the
        // wrong ones.
        text += jl({{"type", "message"},
                    {"id", "c"},
                    {"parentId", "a"},
                    {"message", {{"role", "assistant"}, {"content", "second"}}}});
        const fs::path file = put(pi_root() / "p" / "long.jsonl", text);
        text.clear();
        text.shrink_to_fit();
        auto loaded = pi_family::load_pi_session_messages(pi(), file);
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->size(), 2u);
        EXPECT_EQ((*loaded)[0].content, "first");
        EXPECT_EQ((*loaded)[1].content, "second");
    }
    // Skipped for its length, such a line is still read as text: a byte that is no UTF-8 in
    // it fails the read as it does in a short line.
    std::string text = jl({{"type", "session"}, {"version", 3}, {"id", "long"}});
    // The bound in letters plus one bad byte gives bound + 1 bytes, again just too long. The bad
    // byte stands at the very end, so the text check must not stop at the bound.
    text += std::string(shared::kMaxSessionLineBytes, 'x') + "\xff\n";
    const fs::path file = put(pi_root() / "p" / "long-bad.jsonl", text);
    text.clear();
    text.shrink_to_fit();
    bool incomplete = false;
    auto parsed = pi_family::parse_pi_session(pi(), file, incomplete);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "Failed to read Pi session: stream did not contain valid UTF-8");
    // Unlike a bad header, a failed read sets the flag.
    EXPECT_TRUE(incomplete);
}

// An empty object counts as an entry, although it gives no message: the limit is on parsed lines
// and not on what they show.
TEST_F(PiSessionReader, EntryLimitCountsEveryParsedLineAfterTheHeader) {
    std::string text = jl({{"type", "session"}, {"id", "many"}});
    // Each "{}\n" is three bytes; the reserve has room for one line more than the limit.
    text.reserve(text.size() + 3 * (pi_family::kPiSessionMaxEntries + 1));
    // Exactly the limit, the header not counted, which must still parse. The same text with one
    // line more must not.
    for (std::uint64_t i = 0; i < pi_family::kPiSessionMaxEntries; ++i) text += "{}\n";
    const fs::path file = put(pi_root() / "p" / "many.jsonl", text);
    bool incomplete = false;
    EXPECT_TRUE(pi_family::parse_pi_session(pi(), file, incomplete));
    put(pi_root() / "p" / "many.jsonl", text + "{}\n");
    auto over = pi_family::parse_pi_session(pi(), file, incomplete);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "Pi session exceeds the 500000-entry safety limit");
}

TEST_F(PiSessionReader, DeletionChecksIdAndRootAndCleansOhMyPiCompanions) {
    const std::string text = jl({{"type", "session"}, {"id", "d1"}});
    const fs::path file = put(pi_root() / "p" / "d.jsonl", text);
    const fs::path root = fs::canonical(pi_root());

    // The id the caller expects is compared with the one in the file's header, so a path that now
    // holds another session is not deleted.
    auto refused = pi_family::delete_pi_session(pi(), root, file, "other");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Pi session ID mismatch: expected other, found d1");
    EXPECT_TRUE(fs::exists(file));
    // An id with a slash is refused for its form, with another message than a mere mismatch.
    refused = pi_family::delete_pi_session(pi(), root, file, "bad/id");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid Pi session ID");

    // The configured directory changed since the list was built.
    const fs::path flat = m_home.path() / "flat";
    fs::create_directories(flat);
    // From here on the active session directory is `flat`, while the caller still passes the old
    // root. The root is compared with the one in force at the moment of deletion, so the call is
    // refused although the file and id are right.
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", flat.string());
    refused = pi_family::delete_pi_session(pi(), root, file, "d1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Pi session root changed before deletion");
    // Must be undone before the next call, which deletes the same file under the same root and
    // would otherwise be refused again.
    m_home.env().unset("PI_CODING_AGENT_SESSION_DIR");

    auto deleted = pi_family::delete_pi_session(pi(), root, file, "d1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(file));

    // Oh My Pi: the artifact folder and the file's own backups go, a neighbour's stay.
    const fs::path omp_file = put(omp_root() / "p" / "o.jsonl", jl({{"type", "session"}, {"id", "o1"}}));
    put(omp_root() / "p" / "o" / "artifact.txt", "a");
    put(omp_root() / "p" / "o.jsonl.1.bak", "b");
    put(omp_root() / "p" / "o.jsonl.bak", "b");
    // Begins with "o" like the deleted session's name but belongs to "other.jsonl", so a match on
    // the bare stem would wrongly take it.
    put(omp_root() / "p" / "other.jsonl.1.bak", "b");
    put(omp_root() / "p" / "other.jsonl", jl({{"type", "session"}, {"id", "o2"}}));
    deleted = omp::delete_omp_session(fs::canonical(omp_root()), omp_file, "o1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(omp_file));
    EXPECT_FALSE(fs::exists(omp_root() / "p" / "o"));
    EXPECT_FALSE(fs::exists(omp_root() / "p" / "o.jsonl.1.bak"));
    EXPECT_FALSE(fs::exists(omp_root() / "p" / "o.jsonl.bak"));
    EXPECT_TRUE(fs::exists(omp_root() / "p" / "other.jsonl.1.bak"));
    EXPECT_TRUE(fs::exists(omp_root() / "p" / "other.jsonl"));
    // Without an artifact folder the deletion succeeds too.
    deleted = omp::delete_omp_session(fs::canonical(omp_root()), omp_root() / "p" / "other.jsonl", "o2");
    EXPECT_TRUE(deleted) << deleted.error();

    // The source is judged as Pi's is: one outside the root is refused in those words, and a
    // root named through a link is the same root.
    const fs::path stray = put(m_home.path() / "stray" / "s.jsonl", jl({{"type", "session"}, {"id", "s1"}}));
    // The id is right and the file is a sound session, so its place outside the root is the one
    // reason to refuse it.
    refused = omp::delete_omp_session(fs::canonical(omp_root()), stray, "s1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Oh My Pi session source is outside the session root: " + stray.string());
    EXPECT_TRUE(fs::exists(stray));
    const fs::path alias = m_home.path() / "alias";
    // The root is passed as the link and the source through its real path. The two agree only if
    // both are resolved before they are compared.
    fs::create_directory_symlink(omp_root(), alias);
    const fs::path aliased = put(omp_root() / "p" / "a.jsonl", jl({{"type", "session"}, {"id", "a1"}}));
    deleted = omp::delete_omp_session(alias, aliased, "a1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(aliased));
    // The same check for Pi's own deletion, which is called with a profile.
    const fs::path pi_alias = m_home.path() / "pi-alias";
    fs::create_directory_symlink(pi_root(), pi_alias);
    const fs::path pi_aliased = put(pi_root() / "p" / "b.jsonl", jl({{"type", "session"}, {"id", "b1"}}));
    deleted = pi_family::delete_pi_session(pi(), pi_alias, pi_aliased, "b1");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_FALSE(fs::exists(pi_aliased));
}

// A junction (Windows reads it as a plain folder) in place of the artifact folder, inside it or
// named like a backup goes as the junction: the folders it leads to and their files stay.
TEST_F(PiSessionReader, OhMyPiDeletionNeverFollowsJunctions) {
    platform::testing::ScopedOverrides overrides;
    const fs::path outside = m_home.path() / "outside";
    fs::create_directories(outside);
    const fs::path file = put(omp_root() / "p" / "j.jsonl", jl({{"type", "session"}, {"id", "j1"}}));
    put(omp_root() / "p" / "j" / "keep.txt", "mine");
    // The folder is filled first and made a junction afterwards. The checks at the end expect its
    // file under `outside / "artifacts"`, so this call has to carry the contents over to the
    // target.
    platform::testing::add_fake_junction(omp_root() / "p" / "j", outside / "artifacts");
    const fs::path nested = put(omp_root() / "p" / "k.jsonl", jl({{"type", "session"}, {"id", "k1"}}));
    put(omp_root() / "p" / "k" / "own.txt", "a");
    put(omp_root() / "p" / "k" / "tools" / "keep.txt", "mine");
    // Here the artifact folder is a real one and goes with its own file; just the "tools" folder
    // inside it leads away, so the removal has to look at each level and not only at the top.
    platform::testing::add_fake_junction(omp_root() / "p" / "k" / "tools", outside / "tools");
    // A folder that has the name of a backup file, to be turned into the third junction.
    put(omp_root() / "p" / "k.jsonl.1.bak" / "keep.txt", "mine");
    platform::testing::add_fake_junction(omp_root() / "p" / "k.jsonl.1.bak", outside / "backup");
    const fs::path root = fs::canonical(omp_root());

    for (const auto& [source, id] : {std::pair{file, "j1"}, std::pair{nested, "k1"}}) {
        auto deleted = omp::delete_omp_session(root, source, id);
        ASSERT_TRUE(deleted) << deleted.error();
        EXPECT_FALSE(fs::exists(source));
    }
    EXPECT_FALSE(fs::exists(omp_root() / "p" / "j"));
    EXPECT_FALSE(fs::exists(omp_root() / "p" / "k"));
    EXPECT_FALSE(fs::exists(omp_root() / "p" / "k.jsonl.1.bak"));
    // The real proof of the test: the junctions being gone says nothing about what they led to, so
    // the files at the three targets are looked for by name.
    for (const char* kept : {"artifacts/keep.txt", "tools/keep.txt", "backup/keep.txt"})
        EXPECT_TRUE(fs::exists(outside / kept)) << kept;
}

TEST_F(PiSessionReader, OhMyPiListsOnlyItsTitledFilesFromADirectorySharedWithPi) {
    const fs::path agent = m_home.path() / "agent";
    // Both clients take their session folder from this variable, so from here on they look at the
    // same files and have to sort out whose is whose.
    m_home.env().set("PI_CODING_AGENT_DIR", agent.string());
    const std::string session = jl({{"type", "session"}, {"id", "s"}});
    const fs::path shared = agent / "sessions" / "p";
    // The blanks before the title line are on purpose: they must not keep the file from being
    // recognised as Oh My Pi's.
    put(shared / "titled.jsonl", "   " + jl({{"type", "title"}, {"title", "Mine"}}) + session);
    // No title line, so the file is Pi's. The empty file and the one that begins with something
    // other than JSON show that the filter needs a title line to accept a file, not just the lack
    // of a Pi header.
    put(shared / "pi.jsonl", session);
    put(shared / "empty.jsonl", "");
    put(shared / "garbage.jsonl", "not json\n" + session);
    ASSERT_EQ(mkfifo((shared / "pipe.jsonl").c_str(), 0600), 0);
    // The usage importer's enumeration takes the same filter and must not wait on the pipe.
    auto files = omp::list_omp_session_files();
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, std::vector<fs::path>{shared / "titled.jsonl"});
    bool incomplete = false;
    auto entries = omp::scan_omp_sessions(incomplete);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Mine");
    EXPECT_EQ(entries[0].provider_id, "omp");
    // Pi lists its own file (and refuses the titled one: a title line is no Pi header).
    entries = pi_family::scan_pi_family_sessions(pi(), incomplete);
    // "pi.jsonl" and "garbage.jsonl": Pi passes over the line that is not JSON and finds the
    // header after it. Both carry the id "s", and both are kept, so entries are not merged by id.
    ASSERT_EQ(entries.size(), 2u);
}

TEST_F(PiSessionReader, ResumeCommandsAndDiscovery) {
    // A single quote cannot stand inside a single-quoted shell text. It is written by closing the
    // quotes, adding an escaped quote and opening them again: it's becomes it'\''s.
    const std::string quoted = pi::build_pi_resume_command("/tmp/it's here.jsonl");
    EXPECT_EQ(quoted, "pi --session '/tmp/it'\\''s here.jsonl'");

    // No profile chosen: the default one.
    m_home.env().unset("OMP_PROFILE");
    m_home.env().unset("PI_PROFILE");
    auto plain = omp::build_omp_resume_command("/s.jsonl");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->starts_with("OMP_PROFILE='default' PI_PROFILE='default' ")) << *plain;

    // The one chosen name is written under both profile variables in the command.
    m_home.env().set("OMP_PROFILE", "work");
    m_home.env().set("XDG_DATA_HOME", "/x/data");
    // Not valid text: passed on empty rather than with replacement characters.
    m_home.env().set("XDG_CACHE_HOME", "/c/\xff");
    auto omp_command = omp::build_omp_resume_command("/s.jsonl");
    ASSERT_TRUE(omp_command) << omp_command.error();
    EXPECT_TRUE(omp_command->starts_with("OMP_PROFILE='work' PI_PROFILE='work' PI_CODING_AGENT_DIR='")) << *omp_command;
    // Variables that are not set are still written, as empty. An assignment in front of a command
    // replaces the value of the terminal it is pasted into, so the session is looked for where it
    // was found.
    EXPECT_NE(omp_command->find(" PI_CONFIG_DIR='' PI_CODING_AGENT_SESSION_DIR='' XDG_DATA_HOME='/x/data' "
                                "XDG_STATE_HOME='' XDG_CACHE_HOME='' omp --resume '/s.jsonl'"),
              std::string::npos)
        << *omp_command;

    // A settings folder that is the client's own folder, written with a trailing separator,
    // keeps the client's profile; any other folder is an override and runs the default one.
    const auto own = omp::resolve_omp_agent_dir();
    ASSERT_TRUE(own);
    // The profile variable is "work" in both rounds, so "default" in the second one comes from the
    // folder alone. The slash in the first shows that the folders are compared as paths and not as
    // texts.
    for (const auto& [folder, profile] :
         {std::pair{core::text::path_to_utf8(*own) + "/", "work"},
          std::pair{core::text::path_to_utf8(m_home.path() / "elsewhere"), "default"}}) {
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
                        s.omp_config_dir = folder;
                        return {};
                    }).has_value());
        auto overridden = omp::build_omp_resume_command("/s.jsonl");
        ASSERT_TRUE(overridden) << overridden.error();
        EXPECT_TRUE(overridden->starts_with(fmt::format("OMP_PROFILE='{0}' PI_PROFILE='{0}' ", profile)))
            << folder << ": " << *overridden;
    }
    // Takes the override out again, so that the checks below see the client's own folder.
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.omp_config_dir.reset();
                    return {};
                }).has_value());

    struct Case {
        std::optional<std::string> env;
        Json discovery;
    };
    // The tilde cases need a folder that exists; without it they would be reported as unavailable.
    fs::create_directories(m_home.path() / "here");
    // An empty variable counts as not set. "rel" cannot be judged without knowing the project it
    // is relative to, so the answer repeats the value and asks for that context. Pi expands the
    // tilde before a backslash as well as before a slash.
    const Case cases[] = {
        {std::nullopt, {{"status", "available"}}},
        {"", {{"status", "available"}}},
        {"rel", {{"status", "requires_project_context"}, {"configuredPath", "rel"}}},
        {"~/here", {{"status", "available"}}},
        {"~\\here", {{"status", "available"}}},
    };
    for (const auto& c : cases) {
        if (c.env)
            m_home.env().set("PI_CODING_AGENT_SESSION_DIR", *c.env);
        else
            m_home.env().unset("PI_CODING_AGENT_SESSION_DIR");
        EXPECT_EQ(pi::pi_session_discovery(), c.discovery) << c.env.value_or("<unset>");
    }
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", "~/missing");
    const Json missing = pi::pi_session_discovery();
    EXPECT_EQ(missing["status"], "unavailable");
    // Only the beginning is compared, because the brackets are followed by the system's own error
    // text. The path in it is the expanded one, without the tilde.
    EXPECT_TRUE(missing["reason"].get<std::string>().starts_with(
        "Configured Pi session directory from environment is unavailable (" + (m_home.path() / "missing").string() +
        "): "));
    // A settings `sessionDir` naming a file makes Pi's sessions unavailable; no fallback.
    m_home.env().unset("PI_CODING_AGENT_SESSION_DIR");
    const fs::path not_dir = put(m_home.path() / "file.txt", "x");
    put(m_home.path() / ".pi" / "agent" / "settings.json", Json{{"sessionDir", not_dir.string()}}.dump());
    EXPECT_EQ(
        pi::pi_session_discovery(),
        (Json{{"status", "unavailable"},
              {"reason", "Configured Pi session directory from settings is not a directory: " + not_dir.string()}}));
    bool incomplete = false;
    EXPECT_TRUE(pi_family::scan_pi_family_sessions(pi(), incomplete).empty());
    // The flag tells this from a store without sessions: the directory was configured but could
    // not be used.
    EXPECT_TRUE(incomplete);
    // The same tilde-backslash value is relative for Oh My Pi.
    m_home.env().set("PI_CODING_AGENT_SESSION_DIR", "~\\here");
    // The same variable is read by both clients under different rules, so the backslash form must
    // not be settled in code they share.
    EXPECT_TRUE(std::holds_alternative<pi_family::PiRelativeSessionDir>(omp::resolve_omp_session_dir()));
}

} // namespace
} // namespace quvix::clients::shared
