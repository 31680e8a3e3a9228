#include <gtest/gtest.h>

#include "services/session/fake_session_module.h"
#include "services/session/session_images.h"
#include "services/session/session_registry.h"
#include "services/session/session_source.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

TEST(SessionImageData, CanonicalBase64Only) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"aGVsbG8=", std::string("hello")},
        {"aGk=", std::string("hi")},
        {"", std::string()},
        {"aGVsbG8", std::nullopt},    // padding missing
        {"aGVsbG9=", std::nullopt},   // bits the padding drops are not zero
        {"aG=k", std::nullopt},       // data after padding
        {"aGV!bG8=", std::nullopt},   // outside the alphabet
        {"aGVs\nbG8=", std::nullopt}, // white space inside
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(decode_canonical_base64(text), expected) << text;
}

TEST(SessionImageData, InlineImagesFromTheSessionsOwnText) {
    quvix::test::TempDir dir;
    auto session = dir.path() / "root" / "s.jsonl";
    quvix::test::write_text(session, "{}\n");
    quvix::test::write_text(dir.path() / "root" / "s" / "url.txt", "data:image/png;base64,aGVs\nbG8=\n");
    quvix::test::write_text(dir.path() / "root" / "s" / "raw.txt", "  aGk=  ");
    quvix::test::write_text(dir.path() / "root" / "s" / "nocomma.txt", "data:image/png;base64");
    quvix::test::write_text(dir.path() / "root" / "s" / "bad.txt", "aGVsbG8");
    auto canonical = std::filesystem::canonical(session);
    ResolvedSessionSource source{"claude", session.string(), SessionFileLocation{canonical, canonical.parent_path()}};
    auto inline_image = [&](const std::string& rel) {
        return read_session_image(source, InlineImageSource{SidecarContentRef{rel}});
    };
    EXPECT_EQ(inline_image("url.txt"), "hello"); // wrapped in lines: the second attempt
    EXPECT_EQ(inline_image("raw.txt"), "hi");
    EXPECT_EQ(inline_image("nocomma.txt").error(), kImageDataInvalidText);
    EXPECT_EQ(inline_image("bad.txt").error(), kImageDataInvalidText);
    EXPECT_EQ(inline_image("../x.txt").error(), kPathOutsideSessionText);

    // The payload limit counts characters: one past it is too large before any decoding, while
    // as many bytes spelled as two-byte letters is just not base64.
    quvix::test::write_text(dir.path() / "root" / "s" / "long.txt", std::string(kInlineImagePayloadCap + 1, 'A'));
    std::string letters;
    for (std::size_t i = 0; i < kInlineImagePayloadCap / 2 + 1; ++i) letters += "\xC3\xA9";
    quvix::test::write_text(dir.path() / "root" / "s" / "letters.txt", letters);
    EXPECT_EQ(inline_image("long.txt").error(), kImageTooLargeText);
    EXPECT_EQ(inline_image("letters.txt").error(), kImageDataInvalidText);
}

// The listed session "s" of `provider`, its log at `log`, working in `project`.
SessionListEntry session_with_project(const std::string& provider, const std::filesystem::path& log,
                                      const std::filesystem::path& project) {
    SessionListEntry entry;
    entry.provider_id = provider;
    entry.session_id = "s";
    entry.source_path = log.string();
    entry.project_dir = project.string();
    return entry;
}

// A local image outside the session's own folders is served from the session's project folder,
// found by one listing and then remembered; a project folder that is a file-system root
// authorises nothing. Paths and types are judged before any file is looked for.
TEST(SessionImageFiles, TheProjectFolderIsFoundOnceAndARootNeverCounts) {
    quvix::test::TempDir dir;
    const auto root = dir.path() / "store";
    const auto session = root / "s.jsonl";
    const auto rooted = root / "r.jsonl";
    quvix::test::write_text(session, "{}\n");
    quvix::test::write_text(rooted, "{}\n");
    quvix::test::write_text(dir.path() / "project" / "pic.png", "\x89PNG");
    quvix::test::write_text(dir.path() / "project" / "noext", "\x89PNG");
    quvix::test::FakeSessionModule fake("images-fake", {root});
    SessionListEntry own = session_with_project("images-fake", session, dir.path() / "project");
    SessionListEntry at_root = own;
    at_root.session_id = "r";
    at_root.source_path = rooted.string();
    at_root.project_dir = std::filesystem::path(dir.path()).root_path().string();
    fake.extra_entries = {own, at_root};
    int scans = 0;
    fake.on_scan = [&] { ++scans; };
    ScopedSessionProviders scope({{"images-fake", &fake}});

    auto source = resolve_session_source("images-fake", session.string());
    ASSERT_TRUE(source);
    const auto local = [](std::string path) { return ImageSource{LocalFileImageSource{std::move(path)}}; };
    const std::string picture = (dir.path() / "project" / "pic.png").string();
    EXPECT_EQ(read_session_image(*source, local(picture)), "\x89PNG");
#ifndef _WIN32 // a POSIX path as a file URL
    EXPECT_EQ(read_session_image(*source, local("file://" + picture)), "\x89PNG");
#endif
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(read_session_image(*source, local(picture)), "\x89PNG");
    EXPECT_EQ(scans, 1) << "the project folder is remembered";
#ifndef _WIN32
    // Written the way a share is, a path inside the project folder is still served.
    EXPECT_EQ(read_session_image(*source, local("/" + picture)), "\x89PNG");
#endif

    // 20 MiB is served whole; one byte more is refused.
    quvix::test::write_text(dir.path() / "project" / "big.png", std::string(kSessionImageCap, 'x'));
    quvix::test::write_text(dir.path() / "project" / "bigger.png", std::string(kSessionImageCap + 1, 'x'));
    EXPECT_EQ(read_session_image(*source, local((dir.path() / "project" / "big.png").string())).value_or("").size(),
              kSessionImageCap);
    EXPECT_EQ(read_session_image(*source, local((dir.path() / "project" / "bigger.png").string())).error(),
              kImageTooLargeText);
    std::filesystem::remove(dir.path() / "project" / "big.png");
    std::filesystem::remove(dir.path() / "project" / "bigger.png");

    auto at_root_source = resolve_session_source("images-fake", rooted.string());
    ASSERT_TRUE(at_root_source);
    EXPECT_EQ(read_session_image(*at_root_source, local(picture)).error(), "图片不在会话项目或工具目录内，无法预览");

    const std::vector<std::pair<std::string, std::string>> refused = {
        {(dir.path() / "project" / "noext").string(), "不支持的图片格式"},
        {(dir.path() / "project" / "pic.SVG").string(), "SVG 图片不直接显示"},
        {"file://elsewhere/pic.png", "图片路径无效"},
        {"pic.png", "图片路径无效"},
        {(dir.path() / "project" / "gone.Jpeg").string(), "图片文件不存在"},
        // A share outside every allowed folder is refused as written, never looked for.
        {"//server/share/pic.png", "图片不在会话项目或工具目录内，无法预览"},
        {"//?/UNC/server/share/pic.png", "图片不在会话项目或工具目录内，无法预览"},
        // The object namespace reaches a share as well.
        {"//?/GLOBALROOT/Device/Mup/server/share/pic.png", "图片不在会话项目或工具目录内，无法预览"},
        {"//./GLOBALROOT/Device/Mup/server/share/pic.png", "图片不在会话项目或工具目录内，无法预览"},
    };
    for (const auto& [path, text] : refused) EXPECT_EQ(read_session_image(*source, local(path)).error(), text) << path;

    // A session kept in a database has no session folder of its own: the database's folder
    // authorises nothing, only the project folder its list entry names does.
    const auto database = dir.path() / "db" / "state.db";
    quvix::test::write_text(database, "");
    quvix::test::write_text(dir.path() / "db" / "beside.png", "\x89PNG");
    SessionListEntry in_db = own;
    in_db.session_id = "d";
    in_db.source_path = "sqlite:" + database.string() + ":d";
    fake.extra_entries.push_back(in_db);
    ResolvedSessionSource db_source{"images-fake", *in_db.source_path,
                                    SessionDatabaseLocation{std::filesystem::canonical(database), "d"}};
    EXPECT_EQ(read_session_image(db_source, local(picture)), "\x89PNG");
    EXPECT_EQ(read_session_image(db_source, local((dir.path() / "db" / "beside.png").string())).error(),
              "图片不在会话项目或工具目录内，无法预览");
}

// Once a holder of the cache of project folders has failed inside it, the cache is not trusted:
// a cache already unusable skips the search for the project folder altogether; one that becomes
// unusable during the search still lets the folder found serve this image, but keeps nothing.
TEST(SessionImageFiles, AnUnusableCacheOfProjectFoldersIsNeitherReadNorKept) {
    quvix::test::TempDir dir;
    const auto root = dir.path() / "store";
    const auto session = root / "s.jsonl";
    quvix::test::write_text(session, "{}\n");
    quvix::test::write_text(dir.path() / "project" / "pic.png", "\x89PNG");
    quvix::test::FakeSessionModule fake("images-unusable", {root});
    SessionListEntry own = session_with_project("images-unusable", session, dir.path() / "project");
    fake.extra_entries = {own};
    int scans = 0;
    bool fail_during_scan = false;
    fake.on_scan = [&] {
        ++scans;
        if (fail_during_scan) detail::image_root_cache_poisoned = true;
    };
    ScopedSessionProviders scope({{"images-unusable", &fake}});
    auto source = resolve_session_source("images-unusable", session.string());
    ASSERT_TRUE(source);
    const ImageSource picture{LocalFileImageSource{(dir.path() / "project" / "pic.png").string()}};

    detail::image_root_cache_poisoned = true;
    auto skipped = read_session_image(*source, picture);
    detail::image_root_cache_poisoned = false;
    EXPECT_EQ(skipped.error(), "图片不在会话项目或工具目录内，无法预览");
    EXPECT_EQ(scans, 0) << "an unusable cache skips the search";

    fail_during_scan = true;
    auto served = read_session_image(*source, picture);
    detail::image_root_cache_poisoned = false;
    fail_during_scan = false;
    EXPECT_EQ(served, "\x89PNG");
    EXPECT_EQ(read_session_image(*source, picture), "\x89PNG");
    EXPECT_EQ(scans, 2) << "the folder found while the cache was unusable was not kept";
    EXPECT_EQ(read_session_image(*source, picture), "\x89PNG");
    EXPECT_EQ(scans, 2);
}

// A share's root is a volume like a drive's: a project folder there authorises nothing, a
// folder inside the share does.
TEST(SessionImageFiles, DriveAndShareRootsAreVolumes) {
    const std::pair<const char*, bool> cases[] = {
        {"/", true},
        {"\\\\server\\share", true},
        {"\\\\server\\share\\", true},
        {"//server/share", true},
        {"\\\\server\\share\\project", false},
        {"/home/u/project", false},
        {"/home/u/a\\b", false},
    };
    for (const auto& [dir, root] : cases) EXPECT_EQ(is_volume_root(std::filesystem::path(dir)), root) << dir;
}

} // namespace
} // namespace quvix::services::session
