// Reading an MSIX package's manifest: identity, dependencies, entry executable, the
// framework rule, the PowerShell form and the identity check, from packages the test makes.

#include <gtest/gtest.h>

#include <fstream>

#include "services/desktop_app_manager/win_engine/msix_fixture.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

// The fixture's default manifest is taken through each reader in turn, so the expected values
// below follow from the text that appx_manifest() builds.
TEST(MsixManifest, PackageIdentityAndDependenciesAreReadFromTheArchive) {
    test::TempDir dir;
    const auto package = dir.path() / "Codex.msix";
    test::write_codex_msix(package);
    const auto identity = read_msix_manifest(package);
    ASSERT_TRUE(identity) << fmt_win_engine_error(identity.error());
    // The last field is the resource id. The fixture's Identity has no ResourceId, so the field is
    // empty, and the JSON form below leaves the key out instead of writing null.
    EXPECT_EQ(*identity, (MsixPackageIdentity{"OpenAI.Codex", "CN=Example Publisher", "2.0.0.0", "x64", std::nullopt}));
    EXPECT_EQ(
        msix_package_identity_json(*identity).dump(),
        R"({"name":"OpenAI.Codex","publisher":"CN=Example Publisher","version":"2.0.0.0","processorArchitecture":"x64"})");
    // The caller asks for AMD64 while the package says x64. The check has to treat both spellings
    // as one architecture, or a package that fits the machine would be refused.
    EXPECT_TRUE(verify_msix_package_identity(*identity, "2.0.0.0", std::string("AMD64")));

    const auto dependencies = read_msix_dependencies(package);
    ASSERT_TRUE(dependencies);
    // The fixture writes three PackageDependency elements. The one whose name is two spaces is
    // dropped, which leaves two, and the spaces around 14.0.30704.0 are gone from the version
    // compared below.
    ASSERT_EQ(dependencies->size(), 2u);
    EXPECT_EQ((*dependencies)[0], (MsixDependency{"Microsoft.VCLibs.140.00.UWPDesktop", "14.0.30704.0",
                                                  "CN=Microsoft Corporation", std::nullopt}));
    // Example.Other is a valid dependency but has no framework prefix, so the two entries shrink
    // to one here.
    const auto frameworks = select_framework_dependencies(*dependencies);
    ASSERT_EQ(frameworks.size(), 1u);
    // An architecture the manifest doesn't give is written as $null and not as an empty quoted
    // text, while the values that are present are put in single quotes.
    EXPECT_EQ(format_dependency_hashtable(frameworks[0]),
              "@{ Name = 'Microsoft.VCLibs.140.00.UWPDesktop'; Publisher = 'CN=Microsoft Corporation'; MinVersion = "
              "'14.0.30704.0'; ProcessorArchitecture = $null }");
    // The fixture lists two applications. The first one's Executable is taken, other.exe is
    // ignored, and the backslash stays as the manifest has it.
    EXPECT_EQ(parse_manifest_entry_executable(test::appx_manifest()), "app\\Codex.exe");
}

// Each case writes one damaged package and expects the error of the step that meets the damage:
// opening the file, opening the ZIP, reading the entry, decoding it, or parsing the XML.
TEST(MsixManifest, BrokenPackagesGiveTheirStepsError) {
    test::TempDir dir;
    struct Case {
        const char* name;
        // Creates the package at the given path. The missing file case deliberately creates
        // nothing.
        std::function<void(const std::filesystem::path&)> make;
        // This is the start of the expected text, compared with starts_with, because some errors
        // end in a lower layer's own words.
        std::string display;
    };
    const Case cases[] = {
        {"missing file", [](const std::filesystem::path&) {},
         "io error: open MSIX: No such file or directory (os error 2)"},
        {"not a zip", [](const std::filesystem::path& p) { std::ofstream(p) << "not a zip"; },
         "failed to parse MSIX manifest: open MSIX zip: "},
        {"truncated",
         [](const std::filesystem::path& p) {
             test::write_codex_msix(p);
             // A ZIP reader looks for the end-of-central-directory record at the end of the file.
             // That record takes at least 22 bytes, so cutting off 30 destroys it and the archive
             // can't be opened at all.
             std::filesystem::resize_file(p, std::filesystem::file_size(p) - 30);
         },
         "failed to parse MSIX manifest: open MSIX zip: "},
        {"no manifest", [](const std::filesystem::path& p) { test::ZipBuilder().file("app/Codex.exe", "MZ").write(p); },
         "failed to parse MSIX manifest: read AppxManifest.xml: "},
        {"other case",
         [](const std::filesystem::path& p) {
             // Entry names are matched with their case, so a perfectly good manifest under a
             // lower-case name counts as absent.
             test::ZipBuilder().file("appxmanifest.xml", test::appx_manifest()).write(p);
         },
         "failed to parse MSIX manifest: read AppxManifest.xml: "},
        {"unknown compression",
         [](const std::filesystem::path& p) {
             const std::string manifest = test::appx_manifest();
             // The 6 is the compression method that the expected error repeats in brackets.
             test::ZipBuilder().raw("AppxManifest.xml", 6, manifest, manifest.size(), 0).write(p);
         },
         "failed to parse MSIX manifest: read AppxManifest.xml: ZIP entry uses an unsupported compression method (6)"},
        // A manifest is a few kilobytes: an entry that says or turns out to be larger is not
        // held in memory.
        {"huge entry",
         [](const std::filesystem::path& p) {
             // 9u << 20 is 9,437,184 bytes, over the limit of 8,388,608. The entry states its true
             // size here, so it is turned down at the read step, before any decoding.
             test::ZipBuilder().deflated("AppxManifest.xml", std::string(9u << 20, ' ')).write(p);
         },
         "failed to parse MSIX manifest: read AppxManifest.xml: the entry is larger than 8 MiB"},
        {"entry larger than it says",
         [](const std::filesystem::path& p) {
             const std::string content(9u << 20, ' ');
             // The entry claims 100 bytes but inflates to 9 MiB. The stated size passes, so the
             // limit must also be applied to the inflated bytes; the error says decode where the
             // case above says read.
             test::ZipBuilder().raw("AppxManifest.xml", 8, test::ZipBuilder::deflate_raw(content), 100, 0).write(p);
         },
         "failed to parse MSIX manifest: decode AppxManifest.xml: the entry is larger than 8 MiB"},
        {"not UTF-8",
         [](const std::filesystem::path& p) { test::ZipBuilder().file("AppxManifest.xml", "<a x='\xFF'/>").write(p); },
         "failed to parse MSIX manifest: decode AppxManifest.xml: "},
        {"external entity",
         [](const std::filesystem::path& p) {
             // The refusal names the document type declaration itself, so it doesn't depend on
             // whether the entity is used or can be resolved.
             test::ZipBuilder()
                 .file("AppxManifest.xml", "<!DOCTYPE P [<!ENTITY e SYSTEM 'file:///etc/passwd'>]><P>&e;</P>")
                 .write(p);
         },
         "failed to parse MSIX manifest: AppxManifest.xml: document type declarations are refused"},
    };
    // The counter gives each case its own file, p0.msix, p1.msix and so on, so no case can read a
    // package left by the one before.
    int n = 0;
    for (const auto& c : cases) {
        const auto package = dir.path() / ("p" + std::to_string(n++) + ".msix");
        c.make(package);
        const auto result = read_msix_manifest(package);
        // This has to be an ASSERT: error() may not be called on a result that holds a value.
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(fmt_win_engine_error(result.error()).starts_with(c.display))
            << c.name << ": " << fmt_win_engine_error(result.error());
    }
}

TEST(MsixManifest, IdentityTextRules) {
    const auto blank_resource = parse_manifest_identity(
        "<Package><Identity Name=' OpenAI.Codex' Publisher='P' Version='1' ProcessorArchitecture='x64' "
        "ResourceId='  '/></Package>");
    ASSERT_TRUE(blank_resource);
    // The leading space is kept. Identity texts stay exactly as written, unlike the dependency
    // fields, which are trimmed, so a padded name can't pass for the expected one later.
    EXPECT_EQ(blank_resource->name, " OpenAI.Codex");
    // A ResourceId of nothing but spaces counts as none, and the JSON form then has no such key.
    EXPECT_FALSE(blank_resource->resource_id);
    EXPECT_FALSE(msix_package_identity_json(*blank_resource).contains("resourceId"));

    struct Case {
        const char* text;
        const char* message;
    };
    // The second case lacks both Publisher and ProcessorArchitecture, and the error names
    // Publisher, so the order in which the attributes are checked shows in the message.
    const Case cases[] = {
        {"<Package/>", "AppxManifest.xml missing Identity"},
        {"<Package><Identity Name='n' Version='1'/></Package>", "Identity missing Publisher"},
        {"<Package><Identity Name='n' Publisher='p' Version='1'/></Package>", "Identity missing ProcessorArchitecture"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_manifest_identity(c.text).error(),
                  (WinEngineError{WinEngineErrorKind::MsixManifest, c.message}));
    EXPECT_FALSE(parse_manifest_entry_executable("not xml"));
    // The first Application decides even when it has no Executable: the result is empty and the
    // second one's y is not used as a substitute.
    EXPECT_FALSE(parse_manifest_entry_executable("<P><Application Id='x'/><Application Executable='y'/></P>"));
}

TEST(MsixManifest, IdentityCheckTable) {
    struct Case {
        const char* name;
        const char* version;
        const char* arch;
        const char* expected_version;
        // When this is empty, the package's architecture is not checked.
        std::optional<std::string> expected_arch;
        const char* message; // empty: accepted
    };
    const Case cases[] = {
        {"OpenAI.Codex", "2.0.0.0", "x64", "2.0.0.0", std::nullopt, ""},
        {"OpenAI.Codex", "2.0.0.0", "Neutral", "2.0.0.0", "AMD64", ""},
        {"OpenAI.Codex", "2.0.0.0", "ARM64", "2.0.0.0", "aarch64", ""},
        {"OpenAI.Codex", "2.0.0.0", "X86", "2.0.0.0", "x86", ""},
        {"OpenAI.Codex", "2.0.0.0", "neutral", "2.0.0.0", "x86", "unexpected architecture neutral; expected x86"},
        {"OpenAI.Codex", "2.0.0.0", "arm64", "2.0.0.0", "x64", "unexpected architecture arm64; expected x64"},
        {"openai.codex", "2.0.0.0", "x64", "2.0.0.0", std::nullopt,
         "unexpected package identity openai.codex; expected OpenAI.Codex"},
        {"OpenAI.Codex", "2.0.0.0", "x64", "2.0.0", std::nullopt, "unexpected package version 2.0.0.0; expected 2.0.0"},
    };
    for (const auto& c : cases) {
        const auto result = verify_msix_package_identity({c.name, "P", c.version, c.arch, std::nullopt},
                                                         c.expected_version, c.expected_arch);
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(result) << c.arch;
        } else {
            ASSERT_FALSE(result) << c.message;
            EXPECT_EQ(result.error(), (WinEngineError{WinEngineErrorKind::MsixManifest, c.message}));
        }
    }
}

TEST(MsixManifest, DependenciesAreTrimmedAndNamelessOnesSkippedWherever) {
    const auto dependencies = parse_manifest_dependencies(
        "<P><PackageDependency Name=' a ' MinVersion=' 1.0 ' Publisher='  '/><PackageDependency/>"
        "<PackageDependency Name='  '/><x><y:PackageDependency xmlns:y='urn:y' Name='b' "
        "ProcessorArchitecture='x64'/></x></P>");
    ASSERT_TRUE(dependencies) << fmt_win_engine_error(dependencies.error());
    // The two elements without a usable name are gone, the blank Publisher became an empty
    // optional, and b was found although it is nested and carries a namespace prefix.
    EXPECT_EQ(*dependencies, (std::vector<MsixDependency>{{"a", "1.0", std::nullopt, std::nullopt},
                                                          {"b", std::nullopt, std::nullopt, "x64"}}));

    // A mismatch is logged with the display text of the error it returns.
    test::TargetLogCapture log("codex_win_engine::msix");
    EXPECT_FALSE(verify_msix_package_identity({"OpenAI.Codex", "P", "2.0.0.0", "x64", std::nullopt}, "2.0.0.1", {}));
    // The whole list is compared, so a second line for the same mismatch would fail the test as
    // well.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error MSIX identity mismatch error=failed to parse MSIX manifest: "
                                                    "unexpected package version 2.0.0.0; expected 2.0.0.1"});
}

// The match ignores case and covers the start of the name. The dot after VCLibs belongs to the
// prefix, so the bare Microsoft.VCLibs is not a framework.
TEST(MsixManifest, FrameworkPrefixes) {
    EXPECT_TRUE(is_framework_dependency("microsoft.vclibs.x"));
    EXPECT_TRUE(is_framework_dependency("Microsoft.NET.Native.Runtime.2.2"));
    EXPECT_FALSE(is_framework_dependency("Microsoft.VCLibs"));
    EXPECT_FALSE(is_framework_dependency("Microsoft.Other"));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
