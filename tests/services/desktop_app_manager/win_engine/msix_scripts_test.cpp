// The engine's PowerShell scripts as text: a table of hostile values (quotes of both kinds,
// subexpressions, backticks, line breaks) reaches every script only inside single-quoted
// literals, and the elevated helper travels only inside an -EncodedCommand argument.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "services/desktop_app_manager/win_engine/authenticode.h"
#include "services/desktop_app_manager/win_engine/msix_scripts.h"
#include "services/desktop_app_manager/win_engine/portable_uninstall.h"
#include "services/desktop_app_manager/win_engine/powershell.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;

// A single quote as PowerShell reads it: the ASCII one and U+2018 to U+201B.
std::size_t quote_length_at(std::string_view s, std::size_t i) {
    if (s[i] == '\'') return 1;
    if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80) {
        const auto third = static_cast<unsigned char>(s[i + 2]);
        if (third >= 0x98 && third <= 0x9B) return 3;
    }
    return 0;
}

struct ScriptParts {
    std::string outside;               // everything PowerShell would parse as code or expand
    std::vector<std::string> literals; // the values of the single-quoted literals
    bool unterminated = false;
};

// Splits a script the way PowerShell's tokenizer treats quotes: a single-quoted literal ends
// at a quote that is not doubled; a double-quoted string is code (it expands $(...)), and a
// single quote inside it starts nothing.
ScriptParts split_script(std::string_view s) {
    ScriptParts parts;
    for (std::size_t i = 0; i < s.size();) {
        if (std::size_t q = quote_length_at(s, i)) {
            std::string value;
            i += q;
            bool closed = false;
            while (i < s.size()) {
                if (std::size_t a = quote_length_at(s, i)) {
                    if (i + a < s.size())
                        if (std::size_t b = quote_length_at(s, i + a)) {
                            value.append(s.substr(i + a, b));
                            i += a + b;
                            continue;
                        }
                    i += a;
                    closed = true;
                    break;
                }
                value += s[i++];
            }
            parts.unterminated = parts.unterminated || !closed;
            parts.outside += "<literal>";
            parts.literals.push_back(std::move(value));
        } else if (s[i] == '"') {
            parts.outside += s[i++];
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '`' && i + 1 < s.size()) parts.outside += s[i++];
                parts.outside += s[i++];
            }
            if (i < s.size()) parts.outside += s[i++];
        } else {
            parts.outside += s[i++];
        }
    }
    return parts;
}

constexpr std::string_view kMarker = "HOSTILE";

// The marker appears in no code of `script`: only inside literals, and inside a literal that
// holds a script of its own (a watchdog) again only inside that script's literals.
void expect_only_in_literals(const std::string& script, const std::string& where, int depth = 0) {
    const auto parts = split_script(script);
    EXPECT_FALSE(parts.unterminated) << where;
    EXPECT_EQ(parts.outside.find(kMarker), std::string::npos) << where << ":\n" << parts.outside;
    if (depth < 2)
        for (const auto& literal : parts.literals)
            if (literal.find(kMarker) != std::string::npos && literal.find('\n') != std::string::npos &&
                literal.find("$ErrorActionPreference") != std::string::npos)
                expect_only_in_literals(literal, where + " (nested)", depth + 1);
}

bool has_literal(const std::string& script, const std::string& value) {
    const auto parts = split_script(script);
    return std::find(parts.literals.begin(), parts.literals.end(), value) != parts.literals.end();
}

const std::vector<std::string> kHostileValues = {
    "it's HOSTILE",
    "a'b\xE2\x80\x99"
    "c\xE2\x80\x98"
    "d HOSTILE",
    "$(Remove-Item -Recurse C:\\) HOSTILE",
    "`$env:USERPROFILE` HOSTILE `",
    "line\nbreak\r\n; Stop-Computer HOSTILE",
    "\"double\" ; & | > < @{x=1} %TEMP% HOSTILE '",
};

std::string decode_encoded_command(std::string_view base64) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : base64) {
        if (c == '=') break;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
            const char32_t low =
                static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else if (unit < 0x10000) {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (unit >> 18));
            out += static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

TEST(EngineScripts, TheTokenizerOfThisTestSeesAValuePastItsQuotes) {
    // Without the doubling the value would close the literal early and run as code.
    const std::string naive = "$x = '" + kHostileValues[0] + "'";
    EXPECT_NE(split_script(naive).outside.find(kMarker), std::string::npos);
    EXPECT_EQ(split_script("$x = " + powershell_quote(kHostileValues[1])).outside.find(kMarker), std::string::npos);
}

TEST(EngineScripts, HostileValuesReachEveryScriptOnlyAsSingleQuotedLiterals) {
    for (const auto& value : kHostileValues) {
        const fs::path path = fs::path("C:\\Users") / value / "Codex.msix";
        const MsixDependency dependency{"Microsoft.VCLibs." + value, value, value, value};
        RecoveryHelperValues helper{
            value,        value,        value,         fs::path(value + ".restore"), value + ".s",
            value + ".d", value + ".t", 1798675200000, std::chrono::seconds(600)};
        PortableShellSeams shell;
        std::vector<std::string> shell_scripts;
        shell.run_powershell = [&](const std::string& script) -> EngineResult<std::string> {
            shell_scripts.push_back(script);
            return std::string("created");
        };
        shell.env = [&](std::string_view name) -> std::optional<std::string> {
            if (name == "APPDATA") return "C:\\Users\\" + value + "\\AppData\\Roaming";
            return std::nullopt;
        };
        const std::vector<std::pair<std::string, std::string>> scripts = {
            {"sideload", sideload_script(path)},
            {"app entry", app_entry_query_script(value)},
            {"conflict probe", conflict_probe_script(value)},
            {"precheck", framework_precheck_script({dependency}, value)},
            {"helper", recovery_helper_script(helper)},
            {"authenticode", authenticode_script(path)},
        };
        for (const auto& [name, script] : scripts) expect_only_in_literals(script, name + " / " + value);
        EXPECT_TRUE(has_literal(scripts[0].second, path.string())) << value;
        EXPECT_TRUE(has_literal(scripts[1].second, value)) << value;
        EXPECT_TRUE(has_literal(scripts[2].second, value)) << value;

        // The shortcut and the Apps & Features entry go through the portable steps' runner.
        test::TempDir dir;
        const fs::path root = dir.path() / value;
        fs::create_directories(root);
        std::ofstream(root / "Codex.exe") << "MZ";
        ASSERT_TRUE(create_portable_start_menu_shortcut(root, shell));
        const bool double_quote = value.find('"') != std::string::npos;
        // The Apps & Features command line holds its script in double quotes, which a root
        // with a double quote would end: such a root gets no entry.
        ASSERT_EQ(create_portable_uninstall_entry(root, value, 10, shell).has_value(), !double_quote) << value;
        ASSERT_EQ(shell_scripts.size(), double_quote ? 1u : 2u);
        for (const auto& script : shell_scripts) expect_only_in_literals(script, "shell entry / " + value);
        if (!double_quote) {
            EXPECT_TRUE(has_literal(shell_scripts[1], value)) << "the version reaches the registry intact";
            constexpr std::string_view prefix = "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"";
            const std::string command = portable_uninstall_command(root);
            ASSERT_TRUE(command.starts_with(prefix) && command.ends_with('"'));
            const std::string inner = command.substr(prefix.size(), command.size() - prefix.size() - 1);
            EXPECT_EQ(inner.find('"'), std::string::npos);
            expect_only_in_literals(inner, "uninstall command / " + value);
        }

        // The launcher carries the helper only inside its -EncodedCommand argument.
        const std::string helper_script = recovery_helper_script(helper);
        const std::string launcher = recovery_launcher_script(helper_script);
        expect_only_in_literals(launcher, "launcher / " + value);
        const auto parts = split_script(launcher);
        const auto argument = std::find_if(parts.literals.begin(), parts.literals.end(), [](const std::string& l) {
            return l.starts_with("-NoProfile -NonInteractive -EncodedCommand ");
        });
        ASSERT_NE(argument, parts.literals.end());
        EXPECT_EQ(decode_encoded_command(
                      argument->substr(std::string_view("-NoProfile -NonInteractive -EncodedCommand ").size())),
                  helper_script);
        // The runner hands the launcher to PowerShell as one "-Command" argument: it has to fit
        // the 32767 characters of a Windows command line, with room for the program and quoting.
        EXPECT_LT(launcher.size() + 2048, 32767u) << launcher.size();
    }
}

// A Windows with the status cmdlet but without the cache cmdlet (older builds) leaves the
// Delivery Optimization cache alone rather than judging an entry it could not clear.
TEST(EngineScripts, TheHelperTouchesTheDeliveryOptimizationCacheOnlyWithBothCmdlets) {
    const RecoveryHelperValues values{"m", "{a}", std::string(40, 'a'),     fs::path("r"), "s", "d",
                                      "t", 1,     std::chrono::seconds(600)};
    const std::string helper = recovery_helper_script(values);
    const auto gate = helper.find("Get-Command Get-DeliveryOptimizationStatus, Delete-DeliveryOptimizationCache");
    ASSERT_NE(gate, std::string::npos);
    const auto line_end = helper.find('\n', gate);
    EXPECT_NE(helper.substr(gate, line_end - gate).find(".Count -eq 2"), std::string::npos);
    // Both the owner check and the deletion sit behind that gate.
    EXPECT_GT(helper.find("Get-DeliveryOptimizationStatus -ErrorAction"), line_end);
    EXPECT_GT(helper.find("Delete-DeliveryOptimizationCache -FileId"), line_end);
}

// The watchdogs restart what they were given: both first ones the services found running,
// the one started at the AppX host its co-hosted services alone, which join the list.
TEST(EngineScripts, EachRestoreWatchdogIsGivenItsOwnServices) {
    const RecoveryHelperValues values{"m", "{a}", "", fs::path("r"), "s", "d", "t", 1, std::chrono::seconds(600)};
    const std::string helper = recovery_helper_script(values);
    const auto line_with = [&helper](std::string_view text) {
        const auto at = helper.find(text);
        if (at == std::string::npos) return std::string();
        const auto begin = helper.rfind('\n', at) + 1;
        return helper.substr(begin, helper.find('\n', at) - begin);
    };
    EXPECT_NE(line_with("function Start-Watchdog").find("($template, $names)"), std::string::npos);
    EXPECT_NE(line_with("'__SERVICES__'").find("(ServiceList $names)"), std::string::npos);
    EXPECT_EQ(line_with("Start-Watchdog $deadlineWatchdog"), "  Start-Watchdog $deadlineWatchdog $restoreList");
    EXPECT_EQ(line_with("Start-Watchdog $restoreWatchdog $restoreList"),
              "  Start-Watchdog $restoreWatchdog $restoreList");
    EXPECT_EQ(line_with("$cohosted.Count -gt 0"),
              "    if ($cohosted.Count -gt 0) { Start-Watchdog $restoreWatchdog $cohosted }");
    // Joining the list happens before the host is stopped, so a failure after it restores them too.
    EXPECT_LT(helper.find("$restoreList += $c"), helper.find("Stop-Process -Id ([int]$appx.ProcessId)"));
}

TEST(EngineScripts, OnlyNumbersAndFixedTokensAreInsertedBare) {
    EXPECT_NE(health_check_script(true).find("$keepRunning = $true\n"), std::string::npos);
    EXPECT_NE(health_check_script(false).find("$keepRunning = $false\n"), std::string::npos);
    EXPECT_NE(framework_precheck_script({}, std::nullopt).find("$mainArch = $null\n"), std::string::npos);
    // The scripts that name the package name it as a literal too.
    for (const auto& script : {detection_script(), registered_full_name_script(), removal_script(), launch_script(),
                               install_location_script(), health_check_script(false)})
        EXPECT_TRUE(has_literal(script, "OpenAI.Codex"));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
