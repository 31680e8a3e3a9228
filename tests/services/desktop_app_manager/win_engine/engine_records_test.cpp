// The script records read strictly, and the error prefixes.

#include <limits>

#include <gtest/gtest.h>

#include "services/desktop_app_manager/win_engine/engine_error.h"
#include "services/desktop_app_manager/win_engine/engine_records.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

TEST(EngineRecords, ScriptDocumentsReadStrictly) {
    const auto reversed = read_msix_sideload_report(
        R"({"rawError":null,"fallbackRecommended":false,"installed":null,"message":"Add-AppxPackage succeeded","success":true,"status":{"nested":[1]}})");
    ASSERT_TRUE(reversed) << reversed.error();
    EXPECT_TRUE(reversed->success);
    EXPECT_FALSE(reversed->installed);
    EXPECT_EQ(reversed->message, "Add-AppxPackage succeeded");
    EXPECT_FALSE(reversed->fallbackRecommended);
    EXPECT_FALSE(reversed->rawError);

    // A skipped member may hold any well-formed value, a number beyond a double included,
    // at the top or inside the nested install.
    const auto huge_skipped = read_msix_sideload_report(
        R"({"success":true,"message":"m","fallbackRecommended":false,"elapsed":1e400,)"
        R"("installed":{"path":"p","version":"v","source":"msix","size":-123456789012345678901234567890e999}})");
    ASSERT_TRUE(huge_skipped) << huge_skipped.error();
    EXPECT_EQ(huge_skipped->installed->path, "p");

    // So may a text with a lone surrogate escape, a key included, wherever it is skipped.
    const auto lone_skipped = read_msix_remove_report(
        R"({"status":"\ud800","deep":{"\udc00":["\ud800\u0041","\ud83d\ude00\ud800"]},"success":true,)"
        R"("message":"\ud83d\ude00","notes":["a"]})");
    ASSERT_TRUE(lone_skipped) << lone_skipped.error();
    EXPECT_EQ(lone_skipped->message, "\xF0\x9F\x98\x80");
    EXPECT_EQ(read_package_json(R"({"description":"\udc00","version":"1"})")->version, "1");

    const auto positional =
        read_installed_windows_codex(R"(["C:\\Apps\\Codex","2.0.0.0",null,"msix","OpenAI.Codex_x"])");
    ASSERT_TRUE(positional) << positional.error();
    EXPECT_FALSE(positional->installed_at);
    // The whole unsigned 64-bit range is a time, not only what fits a signed one.
    const auto far = read_installed_windows_codex(
        R"({"path":"p","version":"v","source":"msix","installedAt":18446744073709551615})");
    ASSERT_TRUE(far) << far.error();
    EXPECT_EQ(far->installed_at, std::numeric_limits<std::uint64_t>::max());

    const auto removal = read_msix_remove_report(R"({"success":true,"message":"MSIX package was not installed"})");
    ASSERT_TRUE(removal);
    EXPECT_TRUE(removal->notes.empty());
    // Written back for the page, every key in its place: nothing known is null, no notes an empty list.
    EXPECT_EQ(write_msix_remove_report(*removal).dump(),
              R"({"success":true,"message":"MSIX package was not installed","rawError":null,"notes":[]})");
    EXPECT_EQ(
        write_msix_sideload_report(*reversed).dump(),
        R"({"success":true,"message":"Add-AppxPackage succeeded","installed":null,"fallbackRecommended":false,"rawError":null})");
    EXPECT_EQ(read_elevated_recovery_launch_report(R"({"started":false,"exitCode":-1,"error":"denied"})")->exitCode,
              -1);
    // The least exit code a process can have reads, with the four blanks around the document.
    EXPECT_EQ(read_elevated_recovery_launch_report(" \t{\"started\":true,\"exitCode\":-2147483648,\"error\":\"\"}\r\n")
                  ->exitCode,
              std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(read_package_json(R"({"name":"codex","version":"26.1.0","scripts":{}})")->version, "26.1.0");
    EXPECT_FALSE(read_package_json(R"({"version":"26.1.0"})")->name);
    // Only what is read must be UTF-8: a Latin-1 description or nested script is stepped over.
    const auto latin1 = read_package_json(
        "{\"description\":\"caf\xE9 \\\"x\\\"\",\"scripts\":{\"a\":[\"\xFF\"]},\"version\":\"26.1.0\"}");
    ASSERT_TRUE(latin1) << latin1.error();
    EXPECT_EQ(latin1->version, "26.1.0");
    // A key is the one its escapes spell: an unknown one's value is stepped over as well.
    const auto escaped_keys = read_package_json("{\"\\u0064escription\":\"caf\xE9\",\"\\u0076ersion\":\"26.1.0\"}");
    ASSERT_TRUE(escaped_keys) << escaped_keys.error();
    EXPECT_EQ(escaped_keys->version, "26.1.0");

    // A null time is an unknown one; written back, a portable install still has all six keys.
    const auto portable = read_installed_windows_codex(
        R"({"path":"D:\\Codex","version":"2.0.0.0","source":"portable","installedAt":null})");
    ASSERT_TRUE(portable) << portable.error();
    EXPECT_FALSE(portable->installed_at);
    EXPECT_EQ(write_installed_windows_codex(*portable), (Json{{"path", "D:\\Codex"},
                                                              {"version", "2.0.0.0"},
                                                              {"arch", nullptr},
                                                              {"source", "portable"},
                                                              {"packageFamilyName", nullptr},
                                                              {"installedAt", nullptr}}));
}

// The reader's message of a failed read, whatever the record.
struct RecordReadOutcome {
    std::optional<std::string> error;
    template <class T> RecordReadOutcome(const std::expected<T, std::string>& r) {
        if (!r) error = r.error();
    }
};

TEST(EngineRecords, RefusedDocuments) {
    struct Case {
        const char* name;
        RecordReadOutcome result;
        const char* message; // the start of the reader's message
    };
    const Case cases[] = {
        {"no fallbackRecommended", read_msix_sideload_report(R"({"success":true,"message":"m"})"),
         "missing field `fallbackRecommended`"},
        {"neither success nor message", read_msix_sideload_report(R"({"fallbackRecommended":true})"),
         "missing field `success`"},
        {"capital Success", read_msix_sideload_report(R"({"Success":true,"message":"m","fallbackRecommended":false})"),
         "missing field `success`"},
        {"empty installed",
         read_msix_sideload_report(R"({"success":true,"message":"m","fallbackRecommended":false,"installed":{}})"),
         "missing field `path`"},
        {"duplicate message",
         read_msix_sideload_report(R"({"success":true,"message":"m","message":"n","fallbackRecommended":false})"),
         "duplicate field `message`"},
        {"two documents",
         read_msix_remove_report("{\"success\":true,\"message\":\"m\"}\n{\"success\":true,\"message\":\"m\"}"),
         "trailing characters"},
        {"four elements", read_msix_sideload_report(R"([true,"m",null,false])"),
         "invalid length 4, expected struct MsixSideloadReport with 5 elements"},
        {"an element after the last field", read_registered_msix_app(R"(["F_x","App","extra"])"),
         "trailing characters"},
        // Only the install time may be left off an array: an optional family name keeps its place.
        {"detection array without its family name", read_installed_windows_codex(R"(["p","v",null,"msix"])"),
         "invalid length 4, expected struct InstalledWindowsCodex with 6 elements"},
        {"nested detection array too short",
         read_msix_sideload_report(R"([true,"m",["p","v",null,"msix"],false,null])"),
         "invalid length 4, expected struct InstalledWindowsCodex with 6 elements"},
        // Anything but an object or an array is refused by the record's own name.
        {"a text, not a record", read_msix_sideload_report(R"("x")"),
         "invalid type: string \"x\", expected struct MsixSideloadReport"},
        {"empty output", read_registered_msix_app(" \t\r\n"), ""},
        {"array of detections", read_installed_windows_codex(R"([{"path":"a"},{"path":"b"}])"), "invalid type"},
        {"null notes", read_msix_remove_report(R"({"success":true,"message":"m","notes":null})"), "invalid type"},
        {"lone note", read_msix_remove_report(R"({"success":true,"message":"m","notes":"x"})"), "invalid type"},
        {"exit code over i32",
         read_elevated_recovery_launch_report(R"({"started":true,"exitCode":2147483648,"error":""})"), "invalid value"},
        {"fractional exit code", read_elevated_recovery_launch_report(R"({"started":true,"exitCode":1.0,"error":""})"),
         "invalid type"},
        {"negative installedAt",
         read_installed_windows_codex(R"({"path":"p","version":"v","source":"msix","installedAt":-1})"),
         "invalid value"},
        {"non-string path", read_installed_windows_codex(R"({"path":7,"version":"v","source":"msix"})"),
         "invalid type"},
        // A text that is read must be one: a lone surrogate is refused wherever a text is read.
        {"lone surrogate message", read_msix_remove_report(R"({"success":true,"message":"\ud800"})"),
         "lone surrogate in hex escape"},
        {"lone surrogate note", read_msix_remove_report(R"({"success":true,"message":"m","notes":["\udc00"]})"),
         "lone surrogate in hex escape"},
        {"lone surrogate nested path",
         read_msix_sideload_report(R"([true,"m",["\ud800x","v",null,"msix",null],false,null])"),
         "lone surrogate in hex escape"},
        {"lone surrogate package name", read_package_json(R"({"version":"1","name":"\ud800\u0041"})"),
         "lone surrogate in hex escape"},
        {"package.json not UTF-8", read_package_json("{\"version\":\"\xFF\"}"), "invalid unicode"},
        {"package.json name not UTF-8", read_package_json("{\"name\":\"\xFF\",\"version\":\"1\"}"), "invalid unicode"},
        {"package.json key not UTF-8", read_package_json("{\"v\xFF\":1,\"version\":\"1\"}"), "invalid unicode"},
        {"escaped version key, value not UTF-8", read_package_json("{\"\\u0076ersion\":\"\xFF\"}"), "invalid unicode"},
        {"numeric package version", read_package_json(R"({"version":26})"), "invalid type"},
        {"exit code beyond a double",
         read_elevated_recovery_launch_report(R"({"started":true,"exitCode":1e400,"error":""})"), "invalid type"},
        {"install time beyond a double",
         read_installed_windows_codex(R"({"path":"p","version":"v","source":"msix","installedAt":1e400})"),
         "invalid type"},
        {"exit code with an exponent",
         read_elevated_recovery_launch_report(R"({"started":true,"exitCode":1e0,"error":""})"), "invalid type"},
        {"fractional installedAt",
         read_installed_windows_codex(R"({"path":"p","version":"v","source":"msix","installedAt":1.5})"),
         "invalid type"},
        // A byte-order mark is not white space, in front of a script's output or a package.json.
        {"marked script output", read_msix_remove_report("\xEF\xBB\xBF{\"success\":true,\"message\":\"m\"}"), ""},
        {"marked package.json", read_package_json("\xEF\xBB\xBF{\"version\":\"1\"}"), ""},
        // The nested install is read by the same rules: a repeated key in it is refused too.
        {"duplicate nested path",
         read_msix_sideload_report(
             R"({"success":true,"message":"m","fallbackRecommended":false,"installed":{"path":"a","path":"b","version":"v","source":"msix"}})"),
         "duplicate field `path`"},
        {"exit code under i32",
         read_elevated_recovery_launch_report(R"({"started":true,"exitCode":-2147483649,"error":""})"),
         "invalid value"},
        {"install time over u64",
         read_installed_windows_codex(
             R"({"path":"p","version":"v","source":"msix","installedAt":18446744073709551616})"),
         "invalid"},
        // Only space, tab, line feed and carriage return are white space around the document.
        {"form feed before", read_registered_msix_app("\f{\"packageFamilyName\":\"F\",\"appId\":\"A\"}"), ""},
        {"no-break space after", read_registered_msix_app("{\"packageFamilyName\":\"F\",\"appId\":\"A\"}\xC2\xA0"), ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.result.error) << c.name;
        EXPECT_TRUE(c.result.error->starts_with(c.message)) << c.name << ": " << *c.result.error;
    }
}

TEST(EngineRecords, ErrorPrefixes) {
    using K = WinEngineErrorKind;
    const std::pair<K, const char*> bare[] = {
        {K::Manifest, "failed to parse manifest: "},
        {K::Checksums, "failed to parse checksums: "},
        {K::MsixManifest, "failed to parse MSIX manifest: "},
        {K::Authenticode, "Authenticode verification error: "},
        {K::Capability, "capability probe error: "},
        {K::Install, "install error: "},
        {K::Io, "io error: "},
    };
    for (const auto& [kind, prefix] : bare) EXPECT_EQ(fmt_win_engine_error({kind, ""}), prefix);
    EXPECT_EQ(fmt_win_engine_error({WinEngineErrorKind::Capability, "x"}), "capability probe error: x");
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
