/*
 * Checks how the journal is turned into JSON and back, and how the functions that load and update
 * live-state.json treat the file. The codec tests work on text in memory, first on the whole state
 * and then on the nested records; the file tests write a journal into a temporary home and change
 * it through update_live_state, standard_commit and record_live_written_state. Within a file test,
 * calls build on what the previous ones left on disk, so their order matters.
 */
#include "live/live_state.h"

#include <string>
#include <vector>

#include "live/live_operation.h"
#include "live/live_test_support.h"

using namespace quvix;
using namespace quvix::live;

namespace {

// The text is parsed first and the codec sees finished values, so its errors carry no line or
// column. read_live_state_text, tested below, adds these.
core::codec::ReadResult<LiveState> read_state(std::string_view text) {
    return core::codec::Codec<LiveState>::read(Json::parse(text));
}

// Compact output on one line, so key order and left-out fields can be compared as plain text.
std::string write_state(const LiveState& s) { return core::codec::Codec<LiveState>::write(s).dump(); }

} // namespace

TEST(LiveStateCodec, DefaultsExtrasAndOrder) {
    EXPECT_EQ(write_state(*read_state("{}")), R"({"version":1,"apps":{}})");
    // Apps come back sorted by name and an unknown top-level key moves behind the known ones.
    // Version 7 is kept as it is, neither refused nor set back to 1.
    auto s = read_state(R"({"note":{"a":[1]},"apps":{"codex":{"x":1},"claude":{}},"version":7})");
    ASSERT_TRUE(s);
    EXPECT_EQ(write_state(*s), R"({"version":7,"apps":{"claude":{},"codex":{"x":1}},"note":{"a":[1]}})");
    EXPECT_EQ(read_state("[1,{}]").error().message, "invalid type: sequence, expected struct LiveState");
    EXPECT_EQ(read_state(R"({"version":-1})").error().message, "invalid value: integer `-1`, expected u32");
}

// The journal as its file is read: each row is the text and what it writes back as, or the
// reading error.
TEST(LiveStateCodec, FileTextReadsByTheJournalRules) {
    struct Row {
        std::string text;
        std::string result;
    };
    // Repeated keys follow two rules. A known field given twice is an error, with the column at
    // the end of the second key: in {"version":1,"version":1} that is 22. For app names and
    // unknown keys the last value replaces the earlier one whole, so {"x":1} then {"y":2} leaves
    // {"y":2}, while an unknown key keeps its first place: n, m, n gives n then m.
    for (const auto& [text, result] : std::vector<Row>{
             {"{}", R"({"version":1,"apps":{}})"},
             {R"({"version":2,"apps":{},"note":{"a":[1]}})", R"({"version":2,"apps":{},"note":{"a":[1]}})"},
             {R"({"apps":{}})", R"({"version":1,"apps":{}})"},
             {R"({"apps":{"a":{}}})", R"({"version":1,"apps":{"a":{}}})"},
             {R"({"apps":{"b":{},"a":{"written":{"tables":[]}}}})",
              R"({"version":1,"apps":{"a":{"written":{}},"b":{}}})"},
             {R"({"apps":{"a":{"x":1},"a":{"y":2}}})", R"({"version":1,"apps":{"a":{"y":2}}})"},
             {R"({"n":1,"version":1,"m":2,"n":3})", R"({"version":1,"apps":{},"n":3,"m":2})"},
             {R"({"version":1,"version":1})", "duplicate field `version` at line 1 column 22"},
             {R"({"apps":{},"apps":{}})", "duplicate field `apps` at line 1 column 17"},
             {R"({"apps":{"a":{"written":{},"written":{}}}})", "duplicate field `written` at line 1 column 36"},
             {R"({"apps":{"a":{"pending":null,"pending":null}}})", "duplicate field `pending` at line 1 column 38"},
             {R"({"apps":{"a":{"written":{"tables":[],"tables":[]}}}})",
              "duplicate field `tables` at line 1 column 45"},
             {R"({"apps":{"a":{"pending":{"op":"o","files":[],"target":{"pointer":"p","pointer":"p"}}}}})",
              "duplicate field `pointer` at line 1 column 78"},
             {R"({"apps":{"a":{"written":{"tables":null}}}})",
              "invalid type: null, expected a sequence at line 1 column 38"},
             {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
             {"[1,{}]", "invalid type: sequence, expected struct LiveState at line 1 column 0"},
         }) {
        auto read = read_live_state_text(text);
        // One column serves both outcomes, so a row that should fail but reads is caught by its
        // text, and so is the reverse.
        EXPECT_EQ(read ? write_state(*read) : read.error().text(), result) << text;
    }
}

TEST(LiveStateCodec, NestedRecords) {
    // An empty table list is left out on writing, so it cannot be told apart from a missing one
    // afterwards. Null is not accepted in its place.
    auto w = core::codec::Codec<Written>::read(Json::parse(R"({"tables":[]})"));
    EXPECT_EQ(core::codec::Codec<Written>::write(*w).dump(), "{}");
    EXPECT_FALSE(core::codec::Codec<Written>::read(Json::parse(R"({"tables":null})")));
    // Null for either optional field reads as absent and is not written back, while the unknown
    // key "k" is kept.
    auto t = core::codec::Codec<PendingTarget>::read(Json::parse(R"({"pointer":null,"written":null,"k":2})"));
    EXPECT_EQ(core::codec::Codec<PendingTarget>::write(*t).dump(), R"({"k":2})");

    // Unlike the target record, a plan and its files drop unknown keys: "extra" and "zz" are gone
    // when written back. The digests and the staged path are written as null when absent, but
    // `published` is left out when false.
    auto p =
        core::codec::Codec<Pending>::read(Json::parse(R"({"op":"switch","files":[{"path":"/a","zz":1}],"extra":1})"));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->published);
    EXPECT_EQ(core::codec::Codec<Pending>::write(*p).dump(),
              R"({"op":"switch","files":[{"path":"/a","pre":null,"planned":null,"staged":null}],"target":{}})");
    EXPECT_EQ(core::codec::Codec<Pending>::read(Json::parse(R"({"op":"x"})")).error().message, "missing field `files`");
    EXPECT_FALSE(core::codec::Codec<Pending>::read(Json::parse(R"({"op":"x","files":[],"published":"true"})")));
    // The array form gives the fields in order without names. The operation and the file list are
    // enough; target and `published` take their defaults.
    EXPECT_TRUE(core::codec::Codec<Pending>::read(Json::parse(R"(["apply",[]])")));

    // The array forms need the values up to the last key without a default.
    const struct {
        // True reads the value as a PendingFile, false as a Pending. ["/a"] is refused although
        // {"path":"/a"} reads, because the array form needs a second value; an explicit null is
        // enough.
        bool file;
        const char* value;
        const char* error; // empty: reads
    } rows[] = {
        {false, R"(["apply"])", "invalid length 1, expected struct Pending with 4 elements"},
        {false, R"({"op":"x","files":null})", "invalid type: null, expected a sequence"},
        {false, R"({"op":"x","files":[{"path":"/a"},{"path":null}]})", "invalid type: null, expected a string"},
        {false, R"({"op":"x","files":[],"target":null})", "invalid type: null, expected struct PendingTarget"},
        {true, R"(["/a"])", "invalid length 1, expected struct PendingFile with 4 elements"},
        {true, R"(["/a",null])", ""},
        {true, R"({"path":"/a","pre":null,"planned":null})", ""},
    };
    for (const auto& r : rows) {
        const Json value = Json::parse(r.value);
        // The two codecs return different result types, so each branch runs its own lambda at once
        // and reduces the result to the error message, or to an empty string on success.
        const std::string error = r.file ? [&] {
            auto f = core::codec::Codec<PendingFile>::read(value);
            return f ? std::string() : f.error().message;
        }()
                                         : [&] {
                                               auto p = core::codec::Codec<Pending>::read(value);
                                               return p ? std::string() : p.error().message;
                                           }();
        EXPECT_EQ(error, r.error) << r.value;
    }
}

using LiveStateFile = live::test::TempHome;

TEST_F(LiveStateFile, UpdatesKeepUnknownKeysAndDropEmptyEntries) {
    // Unknown keys are placed at three levels, on the file, the app and its written record, so
    // that losing one at any level shows.
    write(engine_dir() / "live-state.json",
          R"({"version":3,"apps":{"codex":{"mine":true,"written":{"tables":["a"],"w":1}}},"top":"x"})");
    Pending pending{"apply", {PendingFile{"/c/config.toml", std::nullopt, "ab", "/c/t"}}, {}, true};
    ASSERT_TRUE(update_live_state(engine_dir(), "claude", pending));
    // Setting and then clearing the plan leaves "claude" with nothing in it, and the entry itself
    // has to disappear from the file.
    ASSERT_TRUE(update_live_state(engine_dir(), "claude", std::nullopt));
    // The file is indented by two spaces and known keys come first, so "mine" now follows
    // "written". Unknown content survives an update, but the original layout does not.
    EXPECT_EQ(*read(engine_dir() / "live-state.json"),
              "{\n  \"version\": 3,\n  \"apps\": {\n    \"codex\": {\n      \"written\": {\n        \"tables\": [\n"
              "          \"a\"\n        ],\n        \"w\": 1\n      },\n      \"mine\": true\n    }\n  },\n"
              "  \"top\": \"x\"\n}");
    // Clearing an app the file does not hold adds nothing; a path that is not valid Unicode
    // cannot be written, and the file stays as it was.
    const auto before = *read(engine_dir() / "live-state.json");
    ASSERT_TRUE(update_live_state(engine_dir(), "gemini", std::nullopt));
    EXPECT_EQ(*read(engine_dir() / "live-state.json"), before);
    // The byte 0xff does not occur in valid UTF-8, so the path cannot become a JSON string. The
    // unchanged file below shows that the error comes before anything is replaced.
    Pending unwritable{"apply", {PendingFile{"/c/\xff", std::nullopt, std::nullopt, std::nullopt}}, {}, false};
    auto refused = update_live_state(engine_dir(), "gemini", unwritable);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::JsonSerialize) << refused.error().display();
    EXPECT_EQ(*read(engine_dir() / "live-state.json"), before);
    // Adds a plan to an app that already has a written record; the two are kept apart, so the
    // tables are still there at the end.
    ASSERT_TRUE(update_live_state(engine_dir(), "codex", pending));
    EXPECT_EQ(*list_pending_live_targets(engine_dir()), std::vector<std::string>{"codex"});
    EXPECT_EQ(**load_pending_operation(engine_dir(), "codex"), pending);
    EXPECT_EQ((*load_written_record(engine_dir(), "codex"))->tables, std::vector<std::string>{"a"});
}

TEST_F(LiveStateFile, MissingFileIsEmptyAndDamagedFileIsSetAside) {
    // A missing journal is an ordinary start and not an error: it reads as the default state.
    auto empty = load_live_state(engine_dir());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, LiveState{});
    // The first save writes version 1 and only the entry changed.
    ASSERT_TRUE(update_live_state(engine_dir(), "codex", Pending{"apply", {}, {}, false}));
    EXPECT_EQ(Json::parse(*read(engine_dir() / "live-state.json")).dump(),
              R"({"version":1,"apps":{"codex":{"pending":{"op":"apply","files":[],"target":{}}}}})");
    // The plan lacks its required `files`, and this one bad record makes the whole journal count
    // as damaged.
    write(engine_dir() / "live-state.json", R"({"apps":{"codex":{"pending":{"op":"apply"}}}})");
    // Loading has a side effect here: the damaged file is renamed and an empty state returned as a
    // success. Its content is kept under the new name, but the plans in it are no longer pending.
    auto loaded = load_live_state(engine_dir());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->apps.empty());
    auto names = files_in(engine_dir());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("live-state.json.corrupt-"));
    // The suffix is a time stamp that differs from run to run, so its length is compared and not
    // its value.
    EXPECT_EQ(names[0].size(), std::string("live-state.json.corrupt-20260101T000000Z").size());
}

TEST_F(LiveStateFile, CommitRecordReplacesWrittenOnlyWhenTheTargetNamesOne) {
    write(engine_dir() / "live-state.json", R"({"apps":{"grokbuild":{"written":{"tables":["old"],"x":1}}}})");
    LiveCommitServices services;
    std::vector<std::string> pointers;
    // Records each call in order, so the test can tell that the provider is set even when the
    // target brings no written record.
    services.set_current_provider = [&](const std::string& app, const std::string& id) -> Result<void> {
        pointers.push_back(app + "=" + id);
        return {};
    };
    // Names a provider but no written record, which means leave the record alone and not clear it.
    PendingTarget pointer_only{std::string("g1"), std::nullopt, Json::object()};
    ASSERT_TRUE(standard_commit(services, engine_dir(), "grokbuild")(pointer_only));
    // The old tables and the unknown key are both intact after the commit.
    EXPECT_EQ(**load_written_record(engine_dir(), "grokbuild"), (Written{{"old"}, Json{{"x", 1}}}));
    // A target that is not in the file gains nothing from a record without `written`.
    ASSERT_TRUE(standard_commit(services, engine_dir(), "codex")(pointer_only));
    EXPECT_EQ(*list_pending_live_targets(engine_dir()), std::vector<std::string>{});
    // The provider of "codex" was set all the same, as the pointer list below shows; just the
    // journal gains no entry for it.
    EXPECT_EQ(load_live_state(engine_dir())->apps.count("codex"), 0u);
    // With a written record in the target, the old one is replaced and not merged: "old" gives way
    // to "new".
    PendingTarget reached{std::string("g2"), Written{{"new"}, Json::object()}, Json::object()};
    ASSERT_TRUE(standard_commit(services, engine_dir(), "grokbuild")(reached));
    EXPECT_EQ(pointers, (std::vector<std::string>{"grokbuild=g1", "codex=g1", "grokbuild=g2"}));
    EXPECT_EQ((*load_written_record(engine_dir(), "grokbuild"))->tables, std::vector<std::string>{"new"});

    // The journal step given a target without `written` keeps the app's record and still
    // saves: an empty entry another writer left behind is swept, the rest stays as it was.
    write(engine_dir() / "live-state.json",
          R"({"apps":{"gemini":{},"grokbuild":{"written":{"tables":["kept"]}}},"top":1})");
    ASSERT_TRUE(record_live_written_state(engine_dir(), "grokbuild", pointer_only));
    // Although the call was for "grokbuild", the empty "gemini" entry is gone, and the version
    // missing from the input is written as 1.
    EXPECT_EQ(Json::parse(*read(engine_dir() / "live-state.json")).dump(),
              R"({"version":1,"apps":{"grokbuild":{"written":{"tables":["kept"]}}},"top":1})");
    // A target that brings a record creates the app's entry when there is none, here the one that
    // was just swept.
    ASSERT_TRUE(record_live_written_state(engine_dir(), "gemini", reached));
    EXPECT_EQ((*load_written_record(engine_dir(), "gemini"))->tables, std::vector<std::string>{"new"});
}
