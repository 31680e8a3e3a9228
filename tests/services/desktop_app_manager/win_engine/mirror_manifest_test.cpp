// The mirror manifest: the package chosen per architecture, the fallbacks between the
// chosen entry and the default package, and the manifests that are refused.

#include <gtest/gtest.h>

#include "services/desktop_app_manager/win_engine/mirror_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

std::string manifest_with(const std::string& windows, const std::string& top = R"("schemaVersion":2)") {
    return "{" + top + R"(,"sources":{"windows":)" + windows + "}}";
}

const std::string kFull = R"({"schemaVersion":3,"codexVersion":"26.0","publishedAt":"2026-01-01","unknown":[1,{"x":2}],
"sources":{"windows":{"version":"1.0.0.0","appVersion":"25.0","packageMoniker":"Default_x64","architecture":"x64",
"contentLength":10,"etag":"e0","productId":"9P","lastModified":"2025-12-01",
"updateManifest":{"storeProductId":"9Q","packageIdentity":"OpenAI.Codex"},
"architectures":{"x64":{"version":"2.0.0.0","packageMoniker":"OpenAI.Codex_2.0.0.0_x64","contentLength":20,
"etag":"e1"},"ARM64":{"version":"2.0.0.1","appVersion":"26.1","packageMoniker":"OpenAI.Codex_2.0.0.1_arm64",
"lastModified":"2026-02-02","downloadable":null}}}}})";

TEST(MirrorManifest, EachArchitectureGetsItsPackageWithTheSharedFallbacks) {
    const auto x64 = parse_windows_manifest_with_arch(kFull, std::string("AMD64"));
    ASSERT_TRUE(x64) << fmt_win_engine_error(x64.error());
    EXPECT_EQ(
        serialize_windows_release(*x64).dump(),
        R"({"version":"25.0","packageVersion":"2.0.0.0","releasedAt":"2025-12-01","packageMoniker":"OpenAI.Codex_2.0.0.0_x64","architecture":"x64","contentLength":20,"etag":"e1","storeProductId":"9Q","packageIdentity":"OpenAI.Codex"})");
    EXPECT_EQ(x64->matched_architecture, "x64");

    const auto arm = parse_windows_manifest_with_arch(kFull, std::string(" aarch64 "));
    ASSERT_TRUE(arm);
    EXPECT_EQ(arm->version, "26.1");
    EXPECT_EQ(arm->architecture, "arm64"); // the target stands in for a missing architecture
    EXPECT_EQ(arm->released_at, "2026-02-02");
    EXPECT_FALSE(arm->content_length); // never the default package's size
    EXPECT_EQ(arm->matched_architecture, "arm64");

    // Unknown or absent architectures mean x64.
    EXPECT_EQ(parse_windows_manifest_with_arch(kFull, std::string("x86"))->package_moniker, "OpenAI.Codex_2.0.0.0_x64");
    EXPECT_EQ(parse_windows_manifest_with_arch(kFull, std::nullopt)->package_moniker, "OpenAI.Codex_2.0.0.0_x64");
}

TEST(MirrorManifest, DefaultPackageRules) {
    const std::string only_default = manifest_with(R"({"version":"1.0.0.0","packageMoniker":"M","productId":"9P",
        "updateManifest":null})");
    const auto arm = parse_windows_manifest_with_arch(only_default, std::string("arm64"));
    ASSERT_TRUE(arm);
    EXPECT_FALSE(arm->matched_architecture);
    EXPECT_FALSE(arm->architecture);
    EXPECT_EQ(arm->version, "1.0.0.0"); // no appVersion, no codexVersion
    EXPECT_EQ(arm->store_product_id, "9P");
    EXPECT_FALSE(arm->package_identity);
    EXPECT_EQ(
        serialize_windows_release(*arm).dump(),
        R"({"version":"1.0.0.0","packageVersion":"1.0.0.0","releasedAt":null,"packageMoniker":"M","architecture":null,"contentLength":null,"etag":null,"storeProductId":"9P","packageIdentity":null})");

    // Only an arm64 entry: an x64 machine gets the default package.
    const auto x64 = parse_windows_manifest_with_arch(
        manifest_with(R"({"version":"1","packageMoniker":"D","architectures":{"arm64":{"packageMoniker":"A"}}})"),
        std::string("x64"));
    ASSERT_TRUE(x64);
    EXPECT_EQ(x64->package_moniker, "D");
    EXPECT_FALSE(x64->matched_architecture);

    // "amd64" sorts before "x64" and wins, also when it is withdrawn.
    const std::string both =
        R"({"version":"1","architectures":{"x64":{"packageMoniker":"X"},"amd64":{"packageMoniker":"A"}}})";
    EXPECT_EQ(parse_windows_manifest_with_arch(manifest_with(both), std::string("x64"))->package_moniker, "A");
    const std::string withdrawn =
        R"({"version":"1","architectures":{"x64":{"packageMoniker":"X"},"amd64":{"packageMoniker":"A","downloadable":false}}})";
    EXPECT_EQ(
        fmt_win_engine_error(parse_windows_manifest_with_arch(manifest_with(withdrawn), std::string("x64")).error()),
        "failed to parse manifest: Windows x64 package is not available in the current mirror manifest");
}

TEST(MirrorManifest, RefusedManifests) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> arch;
        std::string message; // the start of the carried text
    };
    const Case cases[] = {
        {"schema 1", manifest_with(R"({"version":"1","packageMoniker":"M"})", R"("schemaVersion":1)"), "x64",
         "unsupported schemaVersion 1"},
        {"negative schema", manifest_with("{}", R"("schemaVersion":-2)"), "x64", "json: invalid value"},
        {"string schema", manifest_with("{}", R"("schemaVersion":"2")"), "x64", "json: invalid type"},
        {"no sources", R"({"schemaVersion":2})", "x64", "json: missing field `sources`"},
        {"nothing", R"({})", "x64", "json: missing field `schemaVersion`"},
        {"no windows", R"({"schemaVersion":2,"sources":{}})", "x64", "json: missing field `windows`"},
        {"null windows", R"({"schemaVersion":2,"sources":{"windows":null}})", "x64", "json: invalid type"},
        {"duplicate", manifest_with(R"({"version":"1","version":"2"})"), "x64", "json: duplicate field `version`"},
        {"null architectures", manifest_with(R"({"architectures":null})"), "x64", "json: invalid type"},
        {"trailing", manifest_with(R"({"version":"1","packageMoniker":"M"})") + " {}", "x64", "json: trailing"},
        {"short array", manifest_with(R"(["1"])"), "x64",
         "json: invalid length 1, expected struct WindowsSource with 10 elements"},
        {"arm missing", manifest_with(R"({"version":"1","architectures":{"x64":{"packageMoniker":"X"}}})"), "arm64",
         "Windows arm64 package is not available in the current mirror manifest"},
        {"no version", manifest_with(R"({})"), "x64", "missing Windows version"},
        {"entry without moniker", manifest_with(R"({"version":"1","packageMoniker":"D","architectures":{"x64":{}}})"),
         "x64", "missing Windows packageMoniker"},
    };
    for (const auto& c : cases) {
        const auto result = parse_windows_manifest_with_arch(c.text, c.arch);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind, WinEngineErrorKind::Manifest);
        EXPECT_TRUE(result.error().text.starts_with(c.message)) << c.name << ": " << result.error().text;
    }
    EXPECT_NE(parse_windows_manifest_with_arch(manifest_with("{}", R"("schemaVersion":"2")"), "x64")
                  .error()
                  .text.find(" at line 1 column "),
              std::string::npos);
}

TEST(MirrorManifest, ThePackageAddressMustNameTheRelease) {
    MirrorWindowsRelease release;
    release.package_moniker = "OpenAI.Codex_2.0.0.0_x64";
    EXPECT_TRUE(check_release_package_address(release, "https://m.example/latest/win-x64"));
    EXPECT_TRUE(check_release_package_address(release, "https://m.example/dl/openai.codex_2.0.0.0_X64.MSIX/?t=1"));
    const auto other = check_release_package_address(release, "https://m.example/dl/OpenAI.Codex_1.0.0.0_x64.msix");
    ASSERT_FALSE(other);
    EXPECT_EQ(fmt_win_engine_error(other.error()), "failed to parse manifest: package address "
                                                   "OpenAI.Codex_1.0.0.0_x64.msix does not match packageMoniker "
                                                   "OpenAI.Codex_2.0.0.0_x64");
    release.package_identity = "OpenAI.CodexBeta";
    EXPECT_EQ(check_release_package_address(release, "https://m.example/latest/win").error().text,
              "unexpected packageIdentity OpenAI.CodexBeta; expected OpenAI.Codex");
}

TEST(MirrorManifest, ArchitectureNames) {
    EXPECT_EQ(normalize_windows_arch(" X86_64\t"), "x64");
    EXPECT_EQ(normalize_windows_arch("AArch64"), "arm64");
    EXPECT_FALSE(normalize_windows_arch("x86"));
    EXPECT_FALSE(normalize_windows_arch(""));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
