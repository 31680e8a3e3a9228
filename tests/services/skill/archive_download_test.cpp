/*
 * Downloads repository archives from a stub server and checks which branches are tried, the exact
 * error texts, the limits, and that refused references or origins cause no request. The stub must
 * exist before the download call, because it holds the replies and records the requests. The last
 * tests cover trees that leave their place at once and are deleted later, so they wait for the
 * background removals before they check what is left in the directory.
 */
#include "services/skill/archive_download.h"

#include <gtest/gtest.h>

#include "core/codec/json.h"
#include "services/skill/repo_archive_stub.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
using database::dao::SkillRepo;

// Builds an archive with one top folder around the content. The download strips that folder, so
// "skills-main/pdf/SKILL.md" is found at "pdf/SKILL.md" below the result's root.
test::ZipBuilder small_repo(const std::string& top = "skills-main") {
    test::ZipBuilder b;
    b.dir(top + "/").dir(top + "/pdf/").file(top + "/pdf/SKILL.md", "---\nname: pdf\n---\n");
    return b;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. On a parse
// failure it returns an empty Json instead of dereferencing the empty result.
Json error_json(const AppError& e) {
    auto parsed = parse_json(e.display());
    EXPECT_TRUE(parsed) << e.display();
    return parsed ? *parsed : Json();
}

TEST(RepoArchiveDownload, FallsBackToMainAndStripsTheTopFolder) {
    test::RepoArchiveStub stub;
    // Only main is served. The stub answers 404 for develop, and that is what moves the download
    // on to the next branch.
    stub.serve_zip("acme", "skills", "main", small_repo());
    auto got = download_repo_archive(SkillRepo{"acme", "skills", "develop", true});
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->branch, "main");
    EXPECT_TRUE(fs::is_regular_file(got->root() / "pdf" / "SKILL.md"));
    EXPECT_EQ(stub.requests(), (std::vector<std::string>{"/acme/skills/archive/refs/heads/develop.zip",
                                                         "/acme/skills/archive/refs/heads/main.zip"}));
    EXPECT_EQ(stub.last_user_agent(), "Tandro/1.0.55");
    // The path is copied first, because the next line replaces the held archive with an error and
    // root() could not be asked afterwards.
    const fs::path root = got->root();
    got = AppError::message("released");
    EXPECT_FALSE(fs::exists(root)); // releasing the result deletes the tree
}

TEST(RepoArchiveDownload, BranchListFollowsThePreferredBranch) {
    // main and master follow the preferred branch, and no branch is tried twice: "master" gives
    // master, main. "HEAD" and the empty string are not requested as branches, so the list starts
    // at main.
    const struct {
        std::string branch;
        std::vector<std::string> tried;
    } cases[] = {{"master", {"master", "main"}},
                 {"HEAD", {"main", "master"}},
                 {"", {"main", "master"}},
                 {"develop", {"develop", "main", "master"}}};
    for (const auto& c : cases) {
        // A fresh stub for each case keeps the requests of one case out of the next one's list.
        test::RepoArchiveStub stub;
        auto got = download_repo_archive(SkillRepo{"acme", "skills", c.branch, true});
        ASSERT_FALSE(got);
        std::vector<std::string> expected;
        for (const auto& b : c.tried) expected.push_back(test::RepoArchiveStub::path_of("acme", "skills", b));
        EXPECT_EQ(stub.requests(), expected) << c.branch;
        // Every branch missing: the last 404, with the repository added to its context.
        const Json e = error_json(got.error());
        EXPECT_EQ(e["code"], "DOWNLOAD_FAILED");
        // Comparing the compact text also pins the key order: the status comes first, and the
        // owner and name are added after it.
        EXPECT_EQ(to_json_compact(e["context"]), R"({"status":"404","owner":"acme","name":"skills"})");
        EXPECT_EQ(e["suggestion"], "http404");
        EXPECT_TRUE(stub.tmp_dir_empty()) << c.branch;
    }
}

TEST(RepoArchiveDownload, FailuresOtherThanAMissingBranchEndTheDownload) {
    // Only a 404 leads to the next branch. The last row is a well-formed zip without entries, just
    // the end record of 4 signature bytes and 18 zero bytes, so it arrives with status 200 and
    // fails only when the archive is read.
    const struct {
        const char* label;
        test::RepoArchiveStub::Reply reply;
        const char* code;
        const char* context;
        const char* suggestion; // "" for null
    } cases[] = {
        {"403", {403, "rate"}, "DOWNLOAD_FAILED", R"({"status":"403","owner":"acme","name":"skills"})", "http403"},
        {"429", {429, ""}, "DOWNLOAD_FAILED", R"({"status":"429","owner":"acme","name":"skills"})", "http429"},
        {"500", {500, ""}, "DOWNLOAD_FAILED", R"({"status":"500","owner":"acme","name":"skills"})", "checkNetwork"},
        {"empty archive",
         {200, std::string("PK\x05\x06", 4) + std::string(18, '\0')},
         "EMPTY_ARCHIVE",
         R"({"owner":"acme","name":"skills"})",
         "checkRepoUrl"},
    };
    for (const auto& c : cases) {
        test::RepoArchiveStub stub;
        stub.serve("acme", "skills", "develop", c.reply);
        // main would succeed here, so a wrong fallback would show up as a download that works.
        stub.serve_zip("acme", "skills", "main", small_repo());
        auto got = download_repo_archive(SkillRepo{"acme", "skills", "develop", true});
        ASSERT_FALSE(got) << c.label;
        const Json e = error_json(got.error());
        EXPECT_EQ(e["code"], c.code) << c.label;
        EXPECT_EQ(to_json_compact(e["context"]), c.context) << c.label;
        EXPECT_EQ(e["suggestion"], c.suggestion) << c.label;
        EXPECT_EQ(stub.requests().size(), 1u) << c.label; // main was never tried
        EXPECT_TRUE(stub.tmp_dir_empty()) << c.label;
    }
}

TEST(RepoArchiveDownload, LimitsOnBodyEntriesAndTime) {
    {
        test::RepoArchiveStub stub;
        // The body is one byte over the limit set below. The error still says 512 MB, since its
        // text does not follow the limit passed in.
        stub.serve("acme", "skills", "main", {200, std::string(10'001, 'x')});
        RepoDownloadLimits limits;
        limits.max_body_bytes = 10'000;
        auto got = download_repo_archive(SkillRepo{"acme", "skills", "main", true}, limits);
        ASSERT_FALSE(got);
        EXPECT_EQ(
            got.error().display(),
            R"({"code":"ARCHIVE_DOWNLOAD_TOO_LARGE","context":{"limit_mb":"512","owner":"acme","name":"skills"},"suggestion":null})");
        EXPECT_TRUE(stub.tmp_dir_empty());
    }
    {
        // Exactly at the limit the body is read; here it is no archive, which the reader says.
        test::RepoArchiveStub stub;
        stub.serve("acme", "skills", "main", {200, std::string(10'000, 'x')});
        RepoDownloadLimits limits;
        limits.max_body_bytes = 10'000;
        auto got = download_repo_archive(SkillRepo{"acme", "skills", "main", true}, limits);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), "Not a zip archive");
    }
    {
        test::RepoArchiveStub stub;
        test::ZipBuilder many;
        many.dir("r/");
        // The folder "r/" counts as an entry too: 1 + 30,000 files gives 30,001, one more than the
        // default limit allows.
        for (int i = 0; i < 30'000; ++i) many.file("r/f" + std::to_string(i), "");
        stub.serve_zip("acme", "skills", "main", many);
        auto got = download_repo_archive(SkillRepo{"acme", "skills", "main", true});
        ASSERT_FALSE(got);
        EXPECT_EQ(
            got.error().display(),
            R"({"code":"ARCHIVE_TOO_MANY_ENTRIES","context":{"count":"30001","limit":"30000","owner":"acme","name":"skills"},"suggestion":"checkZipContent"})");
        EXPECT_TRUE(stub.tmp_dir_empty());
    }
    {
        test::RepoArchiveStub stub;
        // The reply comes after 1500 ms, well past the 300 ms limit. As with the size limit, the
        // "60" in the error is not taken from the limits passed in.
        stub.serve("acme", "skills", "main", {200, "late", std::chrono::milliseconds(1500)});
        RepoDownloadLimits limits;
        limits.time_limit = std::chrono::milliseconds(300);
        auto got = download_repo_archive(SkillRepo{"acme", "skills", "main", true}, limits);
        ASSERT_FALSE(got);
        EXPECT_EQ(
            got.error().display(),
            R"({"code":"DOWNLOAD_TIMEOUT","context":{"owner":"acme","name":"skills","timeout":"60"},"suggestion":"checkNetwork"})");
    }
}

TEST(RepoArchiveDownload, RefusedReferencesAndOriginsSendNothing) {
    test::RepoArchiveStub stub;
    stub.serve_zip("acme", "skills", "main", small_repo());
    auto bad_owner = download_repo_archive(SkillRepo{"acme_corp", "skills", "main", true});
    ASSERT_FALSE(bad_owner);
    EXPECT_EQ(
        bad_owner.error().display(),
        R"({"code":"INVALID_REPO_REF","context":{"owner":"acme_corp","name":"skills"},"suggestion":"checkRepoUrl"})");
    // The ".." parts make the whole download fail at once. There is no fallback to main, although
    // main is served, and the refused branch is named in the error's context.
    auto bad_branch = download_repo_archive(SkillRepo{"acme", "skills", "x/../../evil", true});
    ASSERT_FALSE(bad_branch);
    EXPECT_NE(bad_branch.error().display().find(R"("branch":"x/../../evil")"), std::string::npos);

    // An origin that is not plain HTTPS on the code host's own paths is refused as well.
    for (const std::string& origin :
         {"http://localhost:" + stub.origin().substr(stub.origin().rfind(':') + 1), stub.origin() + "/mirror"}) {
        // The first origin keeps the stub's port, cut out after the last colon, but uses http. The
        // second keeps the stub's origin and puts "/mirror" in front of the archive path.
        network::VendorEndpoints e = network::vendor_endpoints();
        network::VendorEndpoints changed = e;
        changed.github_web_origin = origin;
        // This has to be a named object that lives until the end of the loop body, because the
        // download below reads the changed origin while it runs.
        network::ScopedVendorEndpoints scoped(changed);
        auto got = download_repo_archive(SkillRepo{"acme", "skills", "main", true});
        ASSERT_FALSE(got) << origin;
        EXPECT_EQ(
            got.error().display(),
            R"({"code":"INVALID_REPO_REF","context":{"owner":"acme","name":"skills"},"suggestion":"checkRepoUrl"})");
    }
    // Checked after all four attempts, so it covers both the refused references and the refused
    // origins.
    EXPECT_TRUE(stub.requests().empty());
    EXPECT_TRUE(stub.tmp_dir_empty());
}

// The host is judged on its own: each refused row below has the right scheme and the
// repository's own archive path, so only the host or the port can refuse it.
TEST(RepoArchiveDownload, ArchiveUrlsStayOnTheCodeHost) {
    network::VendorEndpoints changed = network::vendor_endpoints();
    changed.github_web_origin = "https://code.example:8443";
    network::ScopedVendorEndpoints scoped(changed);
    const std::string path = "/acme/skills/archive/refs/heads/main.zip";
    // The host must match as a whole: "code.example.elsewhere.example" starts with the right name
    // and would pass a prefix comparison. The port counts as well, so a URL without one means 443
    // under https and does not match 8443.
    const struct {
        std::string url;
        bool allowed;
    } cases[] = {
        {"https://code.example:8443" + path, true},
        {"https://elsewhere.example:8443" + path, false},
        {"https://code.example.elsewhere.example:8443" + path, false},
        {"https://code.example" + path, false},
        {"https://code.example:9443" + path, false},
        {"https://127.0.0.1:8443" + path, false},
        {"http://code.example:8443" + path, false},
        {"https://code.example:8443/acme/other/archive/refs/heads/main.zip", false},
    };
    for (const auto& c : cases) {
        auto checked = validate_archive_url(c.url, "acme", "skills");
        EXPECT_EQ(checked.has_value(), c.allowed) << c.url;
        if (checked) continue;
        EXPECT_EQ(
            checked.error().display(),
            R"({"code":"INVALID_REPO_REF","context":{"owner":"acme","name":"skills"},"suggestion":"checkRepoUrl"})")
            << c.url;
    }
}

} // namespace
} // namespace quvix::services::skill

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;

TEST(BackgroundTreeRemoval, ATreeLeavesItsPlaceAtOnceAndIsGoneAfterTheWait) {
    test::TempDir dir("quvix-trash-test");
    test::write_text(dir.path() / "tree" / "a" / "b" / "SKILL.md", "x");
    test::write_text(dir.path() / "tree" / "top.txt", "y");
    remove_tree_in_background(dir.path() / "tree");
    EXPECT_FALSE(fs::exists(dir.path() / "tree"));
    // The place is free again at once: a new folder of the same name is not touched.
    test::write_text(dir.path() / "tree" / "new.txt", "z");
    // The deletion may still be running until this returns, so the count of names below would be
    // unreliable without it.
    wait_for_background_removals();
    EXPECT_EQ(test::read_text(dir.path() / "tree" / "new.txt"), "z");
    // Only the new "tree" folder may remain. A renamed old tree left beside it would make the
    // count 2.
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++names;
    EXPECT_EQ(names, 1u);
}

// What a stopped process left is swept; nothing else is, and a link is never followed.
TEST(BackgroundTreeRemoval, TheSweepTakesOnlyTrashFolders) {
    test::TempDir dir("quvix-sweep-test");
    test::TempDir outside("quvix-sweep-outside");
    test::write_text(outside.path() / "keep.txt", "k");
    const fs::path trash = dir.path() / ".tmpAbc123.quvix-trash-x1y2z3";
    test::write_text(trash / "deep" / "file", "t");
    test::write_text(dir.path() / ".tmpMine" / "file", "m");
    // A plain file with the trash marker in its name: the sweep must also check that the entry is
    // a directory.
    test::write_text(dir.path() / "note.quvix-trash-aaaaaa", "n");
    // A link that carries the marker and leads to a real directory. A check that follows links
    // would take it for a trash folder and put keep.txt at risk.
    fs::create_directory_symlink(outside.path(), dir.path() / "link.quvix-trash-bbbbbb");

    EXPECT_EQ(sweep_trash_trees(dir.path()), 1u);
    wait_for_background_removals();
    EXPECT_FALSE(fs::exists(trash));
    EXPECT_TRUE(fs::exists(dir.path() / ".tmpMine" / "file"));
    EXPECT_TRUE(fs::exists(dir.path() / "note.quvix-trash-aaaaaa"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.quvix-trash-bbbbbb"));
    EXPECT_EQ(test::read_text(outside.path() / "keep.txt"), "k");
    // A directory that does not exist counts as having nothing to sweep, and is no error.
    EXPECT_EQ(sweep_trash_trees(dir.path() / "missing"), 0u);
}

} // namespace
} // namespace quvix::services::skill
