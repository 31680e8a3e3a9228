#include "services/desktop_app_manager/win_engine/engine_records.h"

#include "core/error.h"
#include "core/text/unicode.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace engine_records_detail {
core::codec::ReadResult<InstalledWindowsCodex> read_installed(const Json& v);
Json write_installed(const InstalledWindowsCodex& r);
} // namespace engine_records_detail
} // namespace quvix::services::desktop_app_manager::win_engine

namespace quvix::core::codec {
template <> struct Codec<quvix::services::desktop_app_manager::win_engine::InstalledWindowsCodex> {
    static ReadResult<quvix::services::desktop_app_manager::win_engine::InstalledWindowsCodex> read(const Json& v) {
        return quvix::services::desktop_app_manager::win_engine::engine_records_detail::read_installed(v);
    }
    static Json write(const quvix::services::desktop_app_manager::win_engine::InstalledWindowsCodex& r) {
        return quvix::services::desktop_app_manager::win_engine::engine_records_detail::write_installed(r);
    }
};
} // namespace quvix::core::codec

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

using core::codec::Presence;
using core::codec::ReadError;
using core::codec::RecordCodec;

const RecordCodec<InstalledWindowsCodex>& installed_codec() {
    static const RecordCodec<InstalledWindowsCodex> codec = [] {
        using R = InstalledWindowsCodex;
        RecordCodec<R> c("InstalledWindowsCodex");
        c.required("path", &R::path)
            .required("version", &R::version)
            .optional("arch", &R::arch)
            .required("source", &R::source)
            .optional("packageFamilyName", &R::package_family_name)
            // May be left off in the positional form too: the scripts never print it.
            .custom(
                "installedAt", Presence::Defaulted,
                [](R& r, const Json& v) -> std::optional<ReadError> {
                    if (v.is_null()) {
                        r.installed_at = std::nullopt;
                        return std::nullopt;
                    }
                    auto n = core::codec::Codec<std::uint64_t>::read(v);
                    if (!n) return std::move(n).error();
                    r.installed_at = *n;
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> {
                    return r.installed_at ? Json(*r.installed_at) : Json(nullptr);
                },
                [](R& r) { r.installed_at = std::nullopt; });
        return c;
    }();
    return codec;
}

// Whether the value after this top-level key is one the reader takes: "version" or "name",
// also when written with escapes ("\u0076ersion"). A key whose escapes do not decode is
// left to the reader, which refuses the document for it anyway.
bool names_read_member(std::string_view key_token) {
    if (key_token == R"("version")" || key_token == R"("name")") return true;
    if (key_token.find('\\') == std::string_view::npos) return false;
    const auto decoded = core::codec::read_text_as<std::string>(key_token);
    return !decoded || *decoded == "version" || *decoded == "name";
}

// A package.json as its reader decodes it: the top-level keys and the values of "version" and
// "name" are text that must be UTF-8; every other string is only stepped over, so a stray
// byte in a description or a nested script is made valid here rather than cost the version.
std::string with_skipped_strings_valid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    int depth = 0;
    bool top_array = false;
    bool expect_key = false;
    bool value_read = false;
    std::string_view key;
    for (std::size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c != '"') {
            if (c == '{' || c == '[') {
                if (++depth == 1) {
                    top_array = c == '[';
                    expect_key = c == '{';
                }
            } else if (c == '}' || c == ']') {
                --depth;
            } else if (depth == 1 && c == ',') {
                expect_key = !top_array;
            } else if (depth == 1 && c == ':') {
                expect_key = false;
                value_read = names_read_member(key);
            }
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        for (bool escaped = false; end < bytes.size(); ++end) {
            if (escaped)
                escaped = false;
            else if (bytes[end] == '\\')
                escaped = true;
            else if (bytes[end] == '"')
                break;
        }
        end = std::min(end + 1, bytes.size());
        const std::string_view token = bytes.substr(i, end - i);
        const bool is_key = depth == 1 && expect_key;
        if (is_key) key = token;
        if (is_key || (depth == 1 && (top_array || value_read)))
            out.append(token);
        else
            out += core::text::to_valid_utf8(token);
        i = end;
    }
    return out;
}

template <class R> std::expected<R, std::string> read_record_text(std::string_view text, const RecordCodec<R>& codec) {
    auto record = core::codec::read_record_skipping_any_value(text, codec);
    if (!record) return std::unexpected(record.error().text());
    return std::move(*record);
}

} // namespace

namespace engine_records_detail {
core::codec::ReadResult<InstalledWindowsCodex> read_installed(const Json& v) { return installed_codec().read(v); }
Json write_installed(const InstalledWindowsCodex& r) { return installed_codec().write(r); }
} // namespace engine_records_detail

Json write_installed_windows_codex(const InstalledWindowsCodex& installed) {
    return engine_records_detail::write_installed(installed);
}

std::expected<InstalledWindowsCodex, std::string> read_installed_windows_codex(std::string_view text) {
    return read_record_text(text, installed_codec());
}

namespace {
const RecordCodec<MsixSideloadReport>& msix_sideload_report_codec() {
    static const RecordCodec<MsixSideloadReport> codec = [] {
        using R = MsixSideloadReport;
        RecordCodec<R> c("MsixSideloadReport");
        c.required("success", &R::success)
            .required("message", &R::message)
            .optional("installed", &R::installed)
            .required("fallbackRecommended", &R::fallbackRecommended)
            .optional("rawError", &R::rawError);
        return c;
    }();
    return codec;
}
} // namespace

std::expected<MsixSideloadReport, std::string> read_msix_sideload_report(std::string_view text) {
    return read_record_text(text, msix_sideload_report_codec());
}

Json write_msix_sideload_report(const MsixSideloadReport& report) { return msix_sideload_report_codec().write(report); }

std::expected<RegisteredMsixApp, std::string> read_registered_msix_app(std::string_view text) {
    static const RecordCodec<RegisteredMsixApp> codec = [] {
        using R = RegisteredMsixApp;
        RecordCodec<R> c("RegisteredMsixApp");
        c.required("packageFamilyName", &R::packageFamilyName).required("appId", &R::appId);
        return c;
    }();
    return read_record_text(text, codec);
}

namespace {
const RecordCodec<MsixRemoveReport>& msix_remove_report_codec() {
    static const RecordCodec<MsixRemoveReport> codec = [] {
        using R = MsixRemoveReport;
        RecordCodec<R> c("MsixRemoveReport");
        c.required("success", &R::success)
            .required("message", &R::message)
            .optional("rawError", &R::raw_error)
            .defaulted("notes", &R::notes);
        return c;
    }();
    return codec;
}
} // namespace

std::expected<MsixRemoveReport, std::string> read_msix_remove_report(std::string_view text) {
    return read_record_text(text, msix_remove_report_codec());
}

Json write_msix_remove_report(const MsixRemoveReport& report) { return msix_remove_report_codec().write(report); }

std::expected<OfflineAppxConflictReport, std::string> read_offline_appx_conflict_report(std::string_view text) {
    static const RecordCodec<OfflineAppxConflictReport> codec = [] {
        using R = OfflineAppxConflictReport;
        RecordCodec<R> c("OfflineAppxConflictReport");
        c.required("active", &R::active)
            .optional("activityId", &R::activityId)
            .optional("fileId", &R::fileId)
            .required("message", &R::message);
        return c;
    }();
    return read_record_text(text, codec);
}

std::expected<ElevatedRecoveryLaunchReport, std::string> read_elevated_recovery_launch_report(std::string_view text) {
    static const RecordCodec<ElevatedRecoveryLaunchReport> codec = [] {
        using R = ElevatedRecoveryLaunchReport;
        RecordCodec<R> c("ElevatedRecoveryLaunchReport");
        c.required("started", &R::started).required("exitCode", &R::exitCode).required("error", &R::error);
        return c;
    }();
    return read_record_text(text, codec);
}

std::expected<PackageJson, std::string> read_package_json(std::string_view bytes) {
    static const RecordCodec<PackageJson> codec = [] {
        using R = PackageJson;
        RecordCodec<R> c("PackageJson");
        c.required("version", &R::version)
            .custom(
                "name", Presence::Defaulted,
                [](R& r, const Json& v) -> std::optional<ReadError> {
                    if (v.is_null()) return std::nullopt;
                    auto s = core::codec::Codec<std::string>::read(v);
                    if (!s) return std::move(s).error();
                    r.name = *s;
                    return std::nullopt;
                },
                [](const R& r) -> std::optional<Json> { return r.name ? Json(*r.name) : Json(nullptr); },
                [](R& r) { r.name = std::nullopt; });
        return c;
    }();
    const std::string text = with_skipped_strings_valid(bytes);
    if (!utf8_is_valid(text)) return std::unexpected("invalid unicode in package.json");
    return read_record_text(text, codec);
}

} // namespace quvix::services::desktop_app_manager::win_engine
