#include <gtest/gtest.h>

#include "services/session/session_images.h"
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
}

} // namespace
} // namespace quvix::services::session
