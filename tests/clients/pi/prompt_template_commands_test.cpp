// Pi's prompt templates through the commands the page calls: the files in Pi's `prompts`
// folder are the only state, and every change is checked against the revision the page read.

#include "clients/pi/prompt_template_commands.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/pi/prompt_template_guard.h"
#include "config/atomic_write.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// SHA-256 of empty input.
constexpr const char* kEmptyRevision = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class PiPromptTemplateCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        home.env().unset("PI_CODING_AGENT_DIR");
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    fs::path agent() const { return home.path() / ".pi" / "agent"; }
    fs::path prompts() const { return agent() / "prompts"; }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    Json expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << value;
        return value;
    }
    std::string expect_error(const std::string& name, Json args) {
        auto [ok, value] = call(name, std::move(args));
        EXPECT_FALSE(ok) << name << ": " << value;
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    Json save(const std::string& slug, const std::string& revision, const std::string& content,
              Json original = nullptr) {
        Json args = {{"slug", slug}, {"expectedRevision", revision}, {"content", content}};
        if (!original.is_null()) args["originalSlug"] = original;
        return args;
    }
    std::vector<std::string> listed_slugs() {
        std::vector<std::string> out;
        for (const auto& t : expect_ok("list_pi_prompt_templates", Json::object())) out.push_back(t["slug"]);
        return out;
    }
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(PiPromptTemplateCommands, TemplatesAreCreatedEditedRenamedAndRemovedUnderTheirRevision) {
    // No folder yet: an empty list, and the first save creates it.
    EXPECT_EQ(expect_ok("list_pi_prompt_templates", Json::object()), Json::array());
    Json created = expect_ok("upsert_pi_prompt_template", save("review", "missing", "Review $1\n"));
    EXPECT_EQ(created.dump(), Json::parse(R"({"slug":"review","content":"Review $1\n","revision":")" +
                                          clients::pi::pi_template_revision("Review $1\n") + "\"}")
                                  .dump());
    EXPECT_EQ(test::read_text(prompts() / "review.md"), "Review $1\n");
    // Creating it again is a conflict: the name is taken.
    EXPECT_EQ(expect_error("upsert_pi_prompt_template", save("review", "missing", "other")),
              "并发冲突: Pi prompt template changed outside Tandro: " + (prompts() / "review.md").string());

    // The listing reports what a save returned.
    Json listed = expect_ok("list_pi_prompt_templates", Json::object());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], created);

    // Edited with the revision just read; originalSlug equal to slug is an ordinary edit.
    Json edited =
        expect_ok("upsert_pi_prompt_template", save("review", created["revision"], "Review carefully", Json("review")));
    EXPECT_EQ(test::read_text(prompts() / "review.md"), "Review carefully");

    // Renamed: only the new file is left, with the new content.
    Json renamed =
        expect_ok("upsert_pi_prompt_template", save("check", edited["revision"], "Check $@", Json("review")));
    EXPECT_EQ(renamed["slug"], "check");
    EXPECT_FALSE(fs::exists(prompts() / "review.md"));
    EXPECT_EQ(test::read_text(prompts() / "check.md"), "Check $@");

    // A rename onto a taken name names that file and changes nothing.
    test::write_text(prompts() / "taken.md", "mine");
    EXPECT_EQ(expect_error("upsert_pi_prompt_template", save("taken", renamed["revision"], "x", Json("check"))),
              "并发冲突: Pi prompt template changed outside Tandro: " + (prompts() / "taken.md").string());
    EXPECT_EQ(test::read_text(prompts() / "check.md"), "Check $@");
    EXPECT_EQ(test::read_text(prompts() / "taken.md"), "mine");

    // A vanished file renamed with "missing" passes both checks and fails on the rename.
    std::string vanished = expect_error("upsert_pi_prompt_template", save("new", "missing", "x", Json("gone")));
    EXPECT_TRUE(vanished.starts_with("IO 错误: " + (prompts() / "gone.md").string() + ": ")) << vanished;

    // An empty content is an empty file with the revision of empty input.
    EXPECT_EQ(expect_ok("upsert_pi_prompt_template", save("empty", "missing", ""))["revision"], kEmptyRevision);

    // Removal: the wrong revision is refused, an absent file is false, the right one removes.
    EXPECT_EQ(expect_error("delete_pi_prompt_template", {{"slug", "check"}, {"expectedRevision", kEmptyRevision}}),
              "并发冲突: Pi prompt template changed outside Tandro: " + (prompts() / "check.md").string());
    EXPECT_EQ(expect_ok("delete_pi_prompt_template", {{"slug", "check"}, {"expectedRevision", renamed["revision"]}}),
              Json(true));
    EXPECT_FALSE(fs::exists(prompts() / "check.md"));
    EXPECT_EQ(expect_ok("delete_pi_prompt_template", {{"slug", "check"}, {"expectedRevision", "missing"}}),
              Json(false));
    EXPECT_NE(expect_error("delete_pi_prompt_template", {{"slug", "check"}, {"expectedRevision", kEmptyRevision}})
                  .find("changed outside Tandro"),
              std::string::npos);
}

TEST_F(PiPromptTemplateCommands, AFileChangedOnDiskSinceItWasReadIsNotOverwritten) {
    test::write_text(prompts() / "plan.md", "first");
    Json listed = expect_ok("list_pi_prompt_templates", Json::object());
    ASSERT_EQ(listed.size(), 1u);
    const std::string seen = listed[0]["revision"];
    // The user's editor saves a new text; a revision in upper case never matches either.
    test::write_text(prompts() / "plan.md", "edited in vim");
    for (const std::string& revision : {seen, clients::pi::pi_template_revision("edited in vim")}) {
        std::string upper = revision;
        if (revision != seen)
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_NE(expect_error("upsert_pi_prompt_template", save("plan", upper, "ours")).find("并发冲突: "),
                  std::string::npos);
        EXPECT_NE(
            expect_error("upsert_pi_prompt_template", save("moved", upper, "ours", Json("plan"))).find("并发冲突: "),
            std::string::npos);
        EXPECT_NE(expect_error("delete_pi_prompt_template", {{"slug", "plan"}, {"expectedRevision", upper}})
                      .find("并发冲突: "),
                  std::string::npos);
    }
    EXPECT_EQ(test::read_text(prompts() / "plan.md"), "edited in vim");
    EXPECT_FALSE(fs::exists(prompts() / "moved.md"));
}

TEST_F(PiPromptTemplateCommands, ListingSkipsForeignNamesAndSortsByBytes) {
    for (const char* name :
         {"notes.txt", "notes.MD", ".md", "a b.md", "trailing..md", "COM1.md", "a-b.md", "a.md", "B.md", "a.b.md"})
        test::write_text(prompts() / name, name);
    EXPECT_EQ(listed_slugs(), (std::vector<std::string>{"B", "a", "a-b", "a.b"}));
    // A dotted slug is one file directly in the folder.
    expect_ok("upsert_pi_prompt_template", save("x.y", "missing", "dotted"));
    EXPECT_EQ(test::read_text(prompts() / "x.y.md"), "dotted");
}

TEST_F(PiPromptTemplateCommands, NamesThatCouldLeaveThePromptsFolderAreRefused) {
    const std::string refusal = "无效输入: Pi prompt-template name must be one portable slash-command token";
    const std::string longest(128, 'n');
    for (const std::string& slug : {std::string(),
                                    std::string(".."),
                                    std::string("../escape"),
                                    std::string("a/b"),
                                    std::string("a\\b"),
                                    std::string("..\\..\\x"),
                                    std::string("/etc/passwd"),
                                    std::string("C:x"),
                                    std::string(".hidden"),
                                    std::string("trailing."),
                                    std::string("COM3"),
                                    std::string("nul.txt"),
                                    std::string("a b"),
                                    std::string("a\tb"),
                                    std::string("a\xC2\xA0") + "b",
                                    std::string("a\xE3\x80\x80") + "b",
                                    std::string("q?"),
                                    std::string("s*"),
                                    std::string("p|q"),
                                    longest + "n"}) {
        SCOPED_TRACE(slug);
        EXPECT_EQ(expect_error("upsert_pi_prompt_template", save(slug, "missing", "x")), refusal);
        EXPECT_EQ(expect_error("upsert_pi_prompt_template", save("fine", "missing", "x", Json(slug))), refusal);
        EXPECT_EQ(expect_error("delete_pi_prompt_template", {{"slug", slug}, {"expectedRevision", "missing"}}),
                  refusal);
    }
    // Nothing was written anywhere: not even the folder was created.
    EXPECT_FALSE(fs::exists(agent()));

    // Accepted: the longest name, dots inside, other scripts, names that only look like devices.
    for (const std::string& slug : {longest, std::string("v1.2"), std::string("审查-代码_1"), std::string("com0"),
                                    std::string("com10"), std::string("console"), std::string("notes.con")})
        expect_ok("upsert_pi_prompt_template", save(slug, "missing", slug));
    EXPECT_EQ(listed_slugs().size(), 7u);
}

TEST_F(PiPromptTemplateCommands, BadFilesFailWithTheirErrorAndNothingIsWritten) {
    // A folder with a template's name fails the listing and every change of that name.
    fs::create_directories(prompts() / "dir.md");
    test::write_text(prompts() / "ok.md", "fine");
    const std::string dir_error = "IO 错误: " + (prompts() / "dir.md").string() + ": ";
    EXPECT_TRUE(expect_error("list_pi_prompt_templates", Json::object()).starts_with(dir_error));
    EXPECT_TRUE(expect_error("upsert_pi_prompt_template", save("dir", "missing", "x")).starts_with(dir_error));
    EXPECT_TRUE(expect_error("delete_pi_prompt_template", {{"slug", "dir"}, {"expectedRevision", "missing"}})
                    .starts_with(dir_error));
    EXPECT_TRUE(fs::is_directory(prompts() / "dir.md"));
    fs::remove(prompts() / "dir.md");

    // A file that is not UTF-8 fails the listing but can be removed with its bytes' revision.
    const std::string latin1 = "caf\xE9";
    test::write_text(prompts() / "latin.md", latin1);
    EXPECT_TRUE(
        expect_error("list_pi_prompt_templates", Json::object())
            .starts_with("无效输入: Pi prompt template must be UTF-8 (" + (prompts() / "latin.md").string() + "): "));
    EXPECT_EQ(expect_ok("delete_pi_prompt_template",
                        {{"slug", "latin"}, {"expectedRevision", clients::pi::pi_template_revision(latin1)}}),
              Json(true));

    // Past 1 MiB: refused on reading (so such a file cannot be removed here) and on saving.
    const std::string limit(clients::pi::kPiTemplateSizeLimit, 'x');
    test::write_text(prompts() / "big.md", limit + "x");
    const std::string too_big =
        "无效输入: Pi prompt template exceeds the 1 MiB limit: " + (prompts() / "big.md").string();
    EXPECT_EQ(expect_error("list_pi_prompt_templates", Json::object()), too_big);
    EXPECT_EQ(expect_error("delete_pi_prompt_template", {{"slug", "big"}, {"expectedRevision", "missing"}}), too_big);
    fs::remove(prompts() / "big.md");
    EXPECT_EQ(expect_error("upsert_pi_prompt_template", save("huge", "missing", limit + "x")),
              "无效输入: Pi prompt template exceeds the 1 MiB limit");
    EXPECT_FALSE(fs::exists(prompts() / "huge.md"));
    expect_ok("upsert_pi_prompt_template", save("huge", "missing", limit));
    EXPECT_EQ(fs::file_size(prompts() / "huge.md"), clients::pi::kPiTemplateSizeLimit);

    // Malformed arguments are the reader's own errors.
    auto [ok, missing_key] = call("upsert_pi_prompt_template", {{"slug", "a"}, {"content", "x"}});
    EXPECT_FALSE(ok);
    EXPECT_NE(missing_key.dump().find("expectedRevision"), std::string::npos) << missing_key;
}

TEST_F(PiPromptTemplateCommands, AFailedWriteAfterARenamePutsTheOldNameBack) {
    test::write_text(prompts() / "old.md", "old text");
    config::testing::set_write_faults({.fail_write = true});
    auto error = expect_error("upsert_pi_prompt_template",
                              save("new", clients::pi::pi_template_revision("old text"), "new text", Json("old")));
    config::testing::set_write_faults({});
    EXPECT_TRUE(error.starts_with("IO 错误: ")) << error;
    EXPECT_EQ(test::read_text(prompts() / "old.md"), "old text");
    EXPECT_FALSE(fs::exists(prompts() / "new.md"));
}

} // namespace
} // namespace quvix
