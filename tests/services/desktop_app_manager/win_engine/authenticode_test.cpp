// The signature verdict from a scripted PowerShell, the strict reading of its one JSON
// document, and the staged-package check that gates every install.

#include <gtest/gtest.h>

#include "services/desktop_app_manager/win_engine/fake_powershell.h"
#include "services/desktop_app_manager/win_engine/msix_fixture.h"
#include "services/desktop_app_manager/win_engine/staged_verification.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

using Kind = PowerShellScriptKind;

// Feeds canned PowerShell answers to the signature check and follows them upward: first the report
// made from the JSON, then the errors when there is no report, then the decision whether a staged
// package may be installed. The fake runner is keyed by script kind and records each script and
// deadline, so the tests can check what was asked as well as what was concluded. The last test
// covers the quoting, encoding and error texts underneath. This signer is written in lower case
// while the certificates in the tables use mixed case, so matching has to ignore case.
const AuthenticodeExpectation kSigner{"cn=12345678-90ab-cdef-1234-567890abcdef", "cn=microsoft marketplace ca",
                                      "o=microsoft corporation"};

// Builds the object that the signature script prints. The message and thumbprint are constant
// because the verdict does not depend on them here, and dumping through Json escapes whatever the
// arguments contain.
std::string signature_json(const std::string& status, const std::string& subject, const std::string& issuer) {
    return Json{
        {"status", status}, {"statusMessage", "m"}, {"subject", subject}, {"issuer", issuer}, {"thumbprint", "AB"}}
        .dump();
}

TEST(Authenticode, VerdictTable) {
    const std::string good_issuer = "CN=Microsoft Marketplace CA G 021, O=Microsoft Corporation, L=Redmond, C=US";
    struct Case {
        const char* name;
        std::string output;
        bool trusted;
        bool publisher;
    };
    // The two flags are judged separately. Status ignores case but not blanks: "valid" is trusted,
    // " Valid" is not, though its publisher still matches. The subject must match as a whole, so
    // an added O=x fails it. The issuer is compared attribute by attribute: order, blanks and an
    // empty item between commas do not matter, CA G 021 and G 022 both fit the expected beginning,
    // and the organisation is required. Null, a number or a document that is not an object still
    // give a report, with both flags false.
    const Case cases[] = {
        {"expected", signature_json("Valid", "CN=12345678-90AB-CDEF-1234-567890ABCDEF", good_issuer), true, true},
        {"blanks and order",
         signature_json("valid", "  cn=12345678-90ab-cdef-1234-567890abcdef ",
                        "C=US,   o=Microsoft Corporation ,, CN=Microsoft Marketplace CA G 022"),
         true, true},
        {"extra subject attribute",
         signature_json("Valid", "CN=12345678-90ab-cdef-1234-567890abcdef, O=x", good_issuer), true, false},
        {"other publisher", signature_json("Valid", "CN=Somebody Else", good_issuer), true, false},
        {"no organisation",
         signature_json("Valid", "CN=12345678-90ab-cdef-1234-567890abcdef", "CN=Microsoft Marketplace CA G 021"), true,
         false},
        {"padded status", signature_json(" Valid", "CN=12345678-90ab-cdef-1234-567890abcdef", good_issuer), false,
         true},
        {"unsigned", R"({"status":"NotSigned","statusMessage":"x","subject":null,"issuer":7,"thumbprint":""})", false,
         false},
        {"not an object", "[1,2]", false, false},
    };
    for (const auto& c : cases) {
        test::FakePowerShell shell;
        shell.answer(Kind::Authenticode, c.output);
        test::TargetLogCapture log("codex_win_engine::authenticode");
        // The apostrophe in the path is there for the script check below, where it must arrive
        // doubled.
        const auto report = verify_authenticode_signature("C:/cache/it's.msix", shell, kSigner);
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->trusted, c.trusted) << c.name;
        EXPECT_EQ(report->publisher_is_openai, c.publisher) << c.name;
        // Success is logged only when both flags hold. A valid signature from another publisher is
        // logged as an error, with a status of Valid in its text.
        const std::string verdict = c.trusted && c.publisher
                                        ? "info Authenticode verification passed signer=" + report->subject
                                        : "error Authenticode verification failed error=status=" + report->status +
                                              " subject=" + report->subject;
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"info Authenticode verification start", verdict})) << c.name;
        ASSERT_EQ(shell.runs.size(), 1u);
        // The line break in the searched text shows that the path is the last argument on its
        // line. LiteralPath keeps PowerShell from treating brackets in a file name as wildcards.
        EXPECT_NE(shell.runs[0].script.find("Get-AuthenticodeSignature -LiteralPath 'C:/cache/it''s.msix'\n"),
                  std::string::npos);
        EXPECT_EQ(shell.runs[0].deadline, std::chrono::seconds(45));
    }
    // The dumped text is compared, so the order of the keys is fixed as well: the two flags come
    // first, although they are the last members of the struct.
    EXPECT_EQ(
        authenticode_report_json(AuthenticodeReport{"NotSigned", "m", "", "", "", false, false}).dump(),
        R"({"trusted":false,"publisherIsOpenai":false,"status":"NotSigned","statusMessage":"m","subject":"","issuer":"","thumbprint":""})");
}

TEST(Authenticode, RunnerFailuresAndUnreadableOutputsAreErrors) {
    struct Case {
        const char* name;
        std::expected<std::string, PowerShellError> answer;
        std::string display;
    };
    // The runner's leading "powershell" is replaced by the command's name, so "powershell failed:
    // denied" becomes "Get-AuthenticodeSignature failed: denied". Output that is empty, not JSON,
    // or two documents in a row is an error. That differs from the [1,2] of the verdict table,
    // which parses and yields an untrusted report.
    const Case cases[] = {
        {"exit code", std::unexpected(PowerShellError{PowerShellError::Kind::Failed, "powershell failed: denied"}),
         "Authenticode verification error: Get-AuthenticodeSignature failed: denied"},
        {"no start", std::unexpected(PowerShellError{PowerShellError::Kind::Failed, "powershell: spawn failed: x"}),
         "Authenticode verification error: Get-AuthenticodeSignature: spawn failed: x"},
        {"time-out", std::unexpected(PowerShellError{PowerShellError::Kind::TimedOut, "", false}),
         "Authenticode verification error: Get-AuthenticodeSignature: process exceeded total deadline"},
        {"empty", std::string(""), "Authenticode verification error: PowerShell JSON: "},
        {"two documents", std::string(R"({"status":"Valid"} {"status":"Valid"})"),
         "Authenticode verification error: PowerShell JSON: "},
        {"not JSON", std::string("WARNING: something"), "Authenticode verification error: PowerShell JSON: "},
    };
    for (const auto& c : cases) {
        test::FakePowerShell shell;
        // The entry is set directly because a case holds either an output or an error, and both
        // fit the one expected value.
        shell.answers.insert_or_assign(Kind::Authenticode, c.answer);
        test::TargetLogCapture log("codex_win_engine::authenticode");
        const auto report = verify_authenticode_signature("x.msix", shell, kSigner);
        ASSERT_FALSE(report) << c.name;
        // Only the beginning is compared, because the JSON cases end with the parser's own
        // wording.
        EXPECT_TRUE(fmt_win_engine_error(report.error()).starts_with(c.display))
            << c.name << ": " << fmt_win_engine_error(report.error());
        // Only a PowerShell that ran and failed is logged as a failed verification.
        std::vector<std::string> logged{"info Authenticode verification start"};
        // The error kind cannot make this choice: a PowerShell that did not start is also of kind
        // Failed, and the two differ only in their message.
        if (std::string_view(c.name) == "exit code")
            logged.push_back("error Authenticode verification failed error=" + fmt_win_engine_error(report.error()));
        EXPECT_EQ(log.lines(), logged) << c.name;
    }
}

TEST(StagedPackageCheck, InstallNeedsATrustedSignerAndTheExpectedIdentity) {
    test::TempDir dir;
    const auto package = dir.path() / "OpenAI.Codex_2.0.0.0_x64.msix";
    test::write_codex_msix(package);
    const std::string trusted = signature_json("Valid", "CN=12345678-90ab-cdef-1234-567890abcdef",
                                               "CN=Microsoft Marketplace CA G 021, O=Microsoft Corporation");
    struct Case {
        const char* name;
        std::string signature;
        std::string version;
        std::optional<std::string> arch;
        std::string refusal; // empty: accepted
    };
    // A status of Valid is not enough: the package signed by CN=Other is refused with the same
    // wording as a broken signature. The version and architecture cases carry the trusted
    // signature, so their refusal comes from the manifest.
    const Case cases[] = {
        {"accepted", trusted, "2.0.0.0", "x64", ""},
        {"untrusted", signature_json("HashMismatch", "CN=12345678-90ab-cdef-1234-567890abcdef", ""), "2.0.0.0", "x64",
         "package signature is not trusted (status=HashMismatch, subject=CN=12345678-90ab-cdef-1234-567890abcdef)"},
        {"other signer", signature_json("Valid", "CN=Other", ""), "2.0.0.0", "x64",
         "package signature is not trusted (status=Valid, subject=CN=Other)"},
        {"other version", trusted, "2.0.0.1", "x64",
         "failed to parse MSIX manifest: unexpected package version 2.0.0.0; expected 2.0.0.1"},
        {"other architecture", trusted, "2.0.0.0", "arm64",
         "failed to parse MSIX manifest: unexpected architecture x64; expected arm64"},
    };
    for (const auto& c : cases) {
        test::FakePowerShell shell;
        shell.answer(Kind::Authenticode, c.signature);
        const auto check = check_staged_package(package, c.version, c.arch, shell, kSigner);
        // A refusal is part of a successful result, not an error. A caller that tests only whether
        // the check returned a value would go on with a refused package.
        ASSERT_TRUE(check) << c.name;
        if (c.refusal.empty()) {
            EXPECT_FALSE(check->refusal) << *check->refusal;
            EXPECT_TRUE(check->identity_verified);
        } else {
            EXPECT_EQ(check->refusal, c.refusal) << c.name;
            // The identity counts as verified only for an accepted package, so it is also false
            // when the signature was what failed.
            EXPECT_FALSE(check->identity_verified);
        }
    }
    // The default signer is a placeholder no real certificate carries: unconfigured, nothing installs.
    test::FakePowerShell shell;
    shell.answer(Kind::Authenticode, trusted);
    // The signature, the version and the file are those of the accepted case and no architecture
    // is demanded, which leaves the signer as the ground for refusal.
    EXPECT_TRUE(check_staged_package(package, "2.0.0.0", std::nullopt, shell, AuthenticodeExpectation{})->refusal);
}

TEST(PowerShellRunnerHelpers, QuotingErrorsAndEncodedCommands) {
    // Inside single quotes PowerShell expands nothing, and a doubled quote stands for one quote.
    EXPECT_EQ(powershell_quote("it's"), "'it''s'");
    // An absent value becomes the bare word $null; quoted, it would be a string of five
    // characters.
    EXPECT_EQ(powershell_quote_or_null(std::nullopt), "$null");
    // The byte FF is not valid UTF-8 and is replaced by U+FFFD, whose three bytes are EF BF BD, so
    // the script text stays valid.
    EXPECT_EQ(powershell_quote("bad\xFF"), "'bad\xEF\xBF\xBD'");
    // The third member picks the time-out text: true for a stall, false for the total deadline.
    EXPECT_EQ(powershell_error_text({PowerShellError::Kind::TimedOut, "", true}),
              "powershell: process made no progress within stall timeout");
    EXPECT_EQ(fmt_win_engine_error(powershell_install_error({PowerShellError::Kind::Failed, "powershell failed: e"})),
              "install error: powershell failed: e");
    // "Get-Date" as UTF-16LE in base64, as powershell.exe -EncodedCommand reads it.
    EXPECT_EQ(powershell_encoded_command("Get-Date"), "RwBlAHQALQBEAGEAdABlAA==");
    // A character above U+FFFF needs a surrogate pair. U+1F600 becomes D83D DE00, stored as 3D D8
    // 00 DE, which is PdgA3g== in base64.
    EXPECT_EQ(powershell_encoded_command("\xF0\x9F\x98\x80"), "PdgA3g==");

    test::FakePowerShell shell;
    shell.fail(Kind::Detection, {PowerShellError::Kind::TimedOut, "", false});
    const auto query = run_powershell_query(shell, Kind::Detection, "Get-AppxPackage");
    ASSERT_FALSE(query);
    EXPECT_EQ(fmt_win_engine_error(query.error()),
              "capability probe error: powershell: process exceeded total deadline");
    // The fake records a run even when it answers with an error, so the deadline can be read after
    // the failure.
    EXPECT_EQ(shell.runs.back().deadline, std::chrono::seconds(45));

    // The portable scripts get 180 s, and their caller sees the runner's own error.
    shell.answer(Kind::PortableShell, "removed");
    ASSERT_EQ(run_portable_powershell(shell, "Remove-Item x"), "removed");
    EXPECT_EQ(shell.runs.back().kind, Kind::PortableShell);
    EXPECT_EQ(shell.runs.back().script, "Remove-Item x");
    EXPECT_EQ(shell.runs.back().deadline, std::chrono::seconds(180));
    // This replaces the answer set for the same kind above, so the next call fails although the
    // script is the same.
    shell.fail(Kind::PortableShell, {PowerShellError::Kind::TimedOut, "", false});
    const auto portable = run_portable_powershell(shell, "Remove-Item x");
    ASSERT_FALSE(portable);
    // The error kind survives here, so the caller can tell a time-out from a failure. The query
    // above hands back an engine error instead.
    EXPECT_EQ(portable.error().kind, PowerShellError::Kind::TimedOut);
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
