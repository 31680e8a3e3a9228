// The mirror manifest: the package chosen per architecture, the fallbacks between the
// chosen entry and the default package, and the manifests that are refused.

#include <gtest/gtest.h>

#include "platform/host_platform.h"
#include "services/desktop_app_manager/win_engine/mirror_manifest.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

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

    // An update manifest without a store id leaves the package's own product id standing.
    const auto identity_only =
        parse_windows_manifest_with_arch(manifest_with(R"({"version":"1","packageMoniker":"M","productId":"9P",
        "updateManifest":{"packageIdentity":"OpenAI.Codex"}})"),
                                         std::string("x64"));
    ASSERT_TRUE(identity_only);
    EXPECT_EQ(identity_only->store_product_id, "9P");
    EXPECT_EQ(identity_only->package_identity, "OpenAI.Codex");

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
        {"fractional schema", manifest_with("{}", R"("schemaVersion":2.5)"), "x64", "json: invalid type"},
        {"no sources", R"({"schemaVersion":2})", "x64", "json: missing field `sources`"},
        {"nothing", R"({})", "x64", "json: missing field `schemaVersion`"},
        {"no windows", R"({"schemaVersion":2,"sources":{}})", "x64", "json: missing field `windows`"},
        {"null windows", R"({"schemaVersion":2,"sources":{"windows":null}})", "x64", "json: invalid type"},
        {"duplicate", manifest_with(R"({"version":"1","version":"2"})"), "x64", "json: duplicate field `version`"},
        {"null architectures", manifest_with(R"({"architectures":null})"), "x64", "json: invalid type"},
        {"trailing", manifest_with(R"({"version":"1","packageMoniker":"M"})") + " {}", "x64", "json: trailing"},
        {"form feed after", manifest_with(R"({"version":"1","packageMoniker":"M"})") + "\f", "x64", "json: trailing"},
        // A record written as too short an array names the record and its field count.
        {"short array", manifest_with(R"(["1"])"), "x64",
         "json: invalid length 1, expected struct WindowsSource with 10 elements"},
        {"short document", "[2]", "x64", "json: invalid length 1, expected struct MirrorManifest with 4 elements"},
        {"short sources", R"({"schemaVersion":2,"sources":[]})", "x64",
         "json: invalid length 0, expected struct Sources with 1 element "},
        {"short entry", manifest_with(R"({"architectures":{"x64":["1","2","M","x64",5,"t","e"]}})"), "x64",
         "json: invalid length 7, expected struct WindowsArchitectureSource with 8 elements"},
        {"short update manifest", manifest_with(R"({"updateManifest":["s"]})"), "x64",
         "json: invalid length 1, expected struct WindowsUpdateManifest with 2 elements"},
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

// A member no record knows is skipped whatever well-formed value it holds, at every level; the
// same values in a member the manifest reads are still refused.
TEST(MirrorManifest, UnknownMembersAreSkippedWhateverTheyHold) {
    for (const std::string odd : {"1e999", "-1e999", R"("\udc00")", R"(["\ud800x",{"n":1e400}])"}) {
        const std::string skipped = R"({"schemaVersion":2,"x":)" + odd + R"(,"sources":{"y":)" + odd +
                                    R"(,"windows":{"version":"1","packageMoniker":"M","z":)" + odd +
                                    R"(,"updateManifest":{"w":)" + odd + R"(},"architectures":{"x64":{"v":)" + odd +
                                    R"(,"packageMoniker":"X"}}}}})";
        const auto release = parse_windows_manifest_with_arch(skipped, std::string("x64"));
        ASSERT_TRUE(release) << odd << ": " << release.error().text;
        EXPECT_EQ(release->package_moniker, "X") << odd;
    }
    for (const std::string kept : {R"({"version":"1","packageMoniker":"M","etag":"\udc00"})",
                                   R"({"version":"1","packageMoniker":"M","contentLength":1e999})"}) {
        const auto refused = parse_windows_manifest_with_arch(manifest_with(kept), std::string("x64"));
        ASSERT_FALSE(refused) << kept;
        EXPECT_TRUE(refused.error().text.starts_with("json: ")) << refused.error().text;
        EXPECT_NE(refused.error().text.find(" at line 1 column "), std::string::npos) << refused.error().text;
    }
}

// The direct reader takes the common manifests itself and gives up on everything else, and
// where it gives a manifest the generic reader gives the same one.
TEST(MirrorManifest, DirectReaderAgreesWithTheGenericOne) {
    struct Case {
        const char* name;
        std::string text;
        bool direct; // the direct reader is expected to take it
    };
    const std::string deep = std::string(200, '[') + std::string(200, ']');
    const Case cases[] = {
        {"full", kFull, true},
        {"blanks everywhere", " \n{ \"schemaVersion\" : 2 ,\r\n\t\"sources\" : { \"windows\" : { } } }\n ", true},
        {"nulls",
         manifest_with(R"({"version":null,"contentLength":null,"updateManifest":null,"etag":"e"})",
                       R"("schemaVersion":2,"codexVersion":null)"),
         true},
        {"unknown values of every kind",
         manifest_with(R"({"x":[1,-2,3.5e3,true,null,{"a":[[]]},"s\u00e9\n"],"version":"1","y":{}})"), true},
        {"escapes and unicode in kept strings", manifest_with(R"({"version":"1\"\\\/\ud83d\ude00","etag":"é"})"), true},
        {"repeated architecture name", manifest_with(R"({"architectures":{"x64":{"etag":"a"},"x64":{"etag":"b"}}})"),
         true},
        {"repeated unknown key", manifest_with(R"({"z":1,"z":2})"), true},
        {"schema 1 reads", manifest_with("{}", R"("schemaVersion":1)"), true},
        {"record as an array", manifest_with(R"(["1"])"), false},
        {"full array form", manifest_with(R"(["1","2","M","x64",5,"t","e","p",["s","OpenAI.Codex"],{"x64":["3"]}])"),
         false},
        {"duplicate field", manifest_with(R"({"version":"1","version":"2"})"), false},
        {"duplicate in an entry", manifest_with(R"({"architectures":{"x64":{"etag":"a","etag":"b"}}})"), false},
        {"shadowed entry of the wrong type", manifest_with(R"({"architectures":{"x64":1,"x64":{}}})"), false},
        {"no sources", R"({"schemaVersion":2})", false},
        {"null windows", R"({"schemaVersion":2,"sources":{"windows":null}})", false},
        {"null architectures", manifest_with(R"({"architectures":null})"), false},
        {"entry of the wrong type", manifest_with(R"({"architectures":{"x64":"a"}})"), false},
        {"number as text", manifest_with(R"({"version":2})"), false},
        {"negative length", manifest_with(R"({"contentLength":-1})"), false},
        {"fractional length", manifest_with(R"({"contentLength":1.0})"), false},
        {"length past 64 bits", manifest_with(R"({"contentLength":18446744073709551616})"), false},
        {"string as flag", manifest_with(R"({"architectures":{"x64":{"downloadable":"no"}}})"), false},
        {"update manifest of the wrong type", manifest_with(R"({"updateManifest":"s"})"), false},
        {"trailing comma", manifest_with(R"({"version":"1",})"), false},
        {"missing comma", manifest_with(R"({"version":"1" "etag":"e"})"), false},
        {"bad escape in a skipped value", manifest_with(R"({"x":"\q"})"), false},
        {"lone surrogate", manifest_with(R"({"etag":"\udc00"})"), false},
        {"control character", manifest_with("{\"etag\":\"a\tb\"}"), false},
        {"bad number in a skipped value", manifest_with(R"({"x":01})"), false},
        {"huge exponent", manifest_with(R"({"x":1e999})"), false},
        {"too deep", manifest_with("{\"x\":" + deep + "}"), false},
        {"trailing text", manifest_with("{}") + " {}", false},
        {"unterminated", manifest_with("{}").substr(0, 40), false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        const auto direct = read_mirror_manifest_directly(c.text);
        const auto generic = read_mirror_manifest_generically(c.text);
        EXPECT_EQ(direct.has_value(), c.direct) << c.name;
        if (direct) {
            ASSERT_TRUE(generic) << c.name << ": " << generic.error().text();
            EXPECT_TRUE(*direct == *generic) << c.name;
        }
        // Whatever path it takes, the outcome is the generic reader's, error texts included.
        const auto release = parse_windows_manifest_with_arch(c.text, std::string("x64"));
        if (!generic) {
            ASSERT_FALSE(release) << c.name;
            EXPECT_EQ(release.error().text, "json: " + generic.error().text()) << c.name;
        }
    }
    const auto full = read_mirror_manifest_directly(kFull);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->sources.windows.architectures.size(), 2u);
    EXPECT_EQ(full->sources.windows.updateManifest->storeProductId, "9Q");
    EXPECT_EQ(full->sources.windows.architectures.at("x64").contentLength, 20u);
    const auto repeated =
        read_mirror_manifest_directly(manifest_with(R"({"architectures":{"x64":{"etag":"a"},"x64":{"etag":"b"}}})"));
    EXPECT_EQ(repeated->sources.windows.architectures.at("x64").etag, "b");

    // For the choice: the members that name an architecture and one other, every one checked.
    const auto keys = [](const std::string& architectures) {
        std::vector<std::string> names;
        const auto read = read_mirror_manifest_directly(
            manifest_with(R"({"version":"1","packageMoniker":"D","architectures":)" + architectures + "}"),
            ArchitectureEntries::ForChoice);
        if (read)
            for (const auto& [name, entry] : read->sources.windows.architectures) names.push_back(name);
        return names;
    };
    EXPECT_EQ(keys(R"({"zz":{},"x64":{"etag":"e"},"extra":{}," Arm64 ":{},"zz":{}})"),
              (std::vector<std::string>{" Arm64 ", "x64", "zz"}));
    EXPECT_EQ(keys(R"({"b":{},"a":{}})"), std::vector<std::string>{"b"});
    EXPECT_TRUE(keys(R"({"b":{},"a":{"etag":1}})").empty()); // a dropped member is still checked
    const std::string others = manifest_with(R"({"version":"1","packageMoniker":"D","architectures":{"b":{},"a":{}}})");
    EXPECT_EQ(parse_windows_manifest_with_arch(others, std::string("arm64")).error().text,
              "Windows arm64 package is not available in the current mirror manifest");
    EXPECT_EQ(parse_windows_manifest_with_arch(others, std::string("x64"))->package_moniker, "D");
}

// Without the native-machine query the environment Windows sets decides, its first variable
// that is set and readable; then the build.
TEST(MirrorManifest, TheMachineArchitectureFromTheEnvironment) {
    if (platform::native_machine_arch()) GTEST_SKIP() << "the native machine answers first here";
    struct Case {
        std::optional<std::string> wow64;
        std::optional<std::string> native;
        std::string answer;
    };
    const std::string build = normalize_windows_arch(
#if defined(__aarch64__) || defined(_M_ARM64)
                                  "arm64"
#else
                                  "x64"
#endif
                                  )
                                  .value();
    const Case cases[] = {
        {"ARM64", "AMD64", "arm64"},         {"AMD64", "ARM64", build},  // the first variable that is set decides
        {std::nullopt, " arm64 ", "arm64"},  {"\xFF", "ARM64", "arm64"}, // not text: the next variable is read
        {std::nullopt, std::nullopt, build},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        for (const auto& [name, value] :
             {std::pair{"PROCESSOR_ARCHITEW6432", c.wow64}, std::pair{"PROCESSOR_ARCHITECTURE", c.native}})
            if (value)
                env.set(name, *value);
            else
                env.unset(name);
        EXPECT_EQ(detect_windows_arch(), c.answer) << c.wow64.value_or("-") << " " << c.native.value_or("-");
    }
}

TEST(MirrorManifest, ArchitectureNames) {
    EXPECT_EQ(normalize_windows_arch(" X86_64\t"), "x64");
    EXPECT_EQ(normalize_windows_arch("AArch64"), "arm64");
    EXPECT_FALSE(normalize_windows_arch("x86"));
    EXPECT_FALSE(normalize_windows_arch(""));
    // Unicode white space (no-break, ideographic) is trimmed too, not only ASCII.
    EXPECT_EQ(normalize_windows_arch("\u00a0aarch64\u3000"), "arm64");
    EXPECT_FALSE(normalize_windows_arch("a\u00a0rm64"));
}

// What a support log shows: the start with the text's length, the chosen package, and a
// warning only for the faults of the document itself.
TEST(MirrorManifest, TheParseIsLogged) {
    test::TargetLogCapture log("codex_win_engine::manifest");
    const std::string plain = manifest_with(R"({"version":"1.0","packageMoniker":"M"})");
    ASSERT_TRUE(parse_windows_manifest_with_arch(plain, std::string("x64")));
    EXPECT_TRUE(log.has("debug parse Windows manifest start len=" + std::to_string(plain.size())));
    EXPECT_TRUE(log.has("debug parse Windows manifest succeeded version=1.0 package_version=1.0 package_moniker=M "
                        "arch=unknown"));

    ASSERT_FALSE(parse_windows_manifest_with_arch(
        manifest_with(R"({"version":"1","packageMoniker":"M"})", R"("schemaVersion":1)"), std::string("x64")));
    EXPECT_TRUE(log.has("warning parse Windows manifest failed error=failed to parse manifest: unsupported "
                        "schemaVersion 1"));

    const auto broken = parse_windows_manifest_with_arch(R"({"schemaVersion":2})", std::string("x64"));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(log.has("warning parse Windows manifest failed error=" + broken.error().text.substr(6)));

    const std::size_t before = log.lines().size();
    ASSERT_FALSE(parse_windows_manifest_with_arch(manifest_with("{}"), std::string("x64")));
    const auto after = log.lines();
    ASSERT_EQ(after.size(), before + 1); // the start line alone: a missing version is not logged here
    EXPECT_TRUE(after.back().starts_with("debug parse Windows manifest start len="));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
