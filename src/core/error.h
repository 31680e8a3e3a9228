#pragma once
// The one error record of the application. Every service returns either its result or an
// AppError; commands hand the error's display text to the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

namespace quvix {

// The key a full disk's text carries ("... (os error 28, io.disk_full)").
inline constexpr std::string_view kDiskFullKey = "io.disk_full";

// An operating-system I/O failure. Its text is the system message followed by
// " (os error N)", or a plain message when the failure did not come from the system.
struct IoError {
    int code = 0; // errno (or the Windows error code); 0 when not an OS error
    std::string message;

    static IoError from_errno(int err);
    static IoError from_error_code(const std::error_code& ec);
    static IoError custom(std::string message) { return IoError{0, std::move(message)}; }
    // The disk (or the user's quota on it) is full: ENOSPC or EDQUOT, and on Windows
    // ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL.
    bool is_disk_full() const;
    // The file to be created exclusively is already there: EEXIST, and on Windows
    // ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS.
    bool is_already_exists() const;
    // A full disk adds kDiskFullKey after the code, so that the page, whatever the system's
    // wording and language, can say so in its own.
    std::string text() const;
    std::string debug() const; // Os { code: 2, message: "..." } or Custom { error: "..." }
    bool operator==(const IoError&) const = default;
};

// A failure of the JSON reader or writer: the message, and its position when known.
struct JsonError {
    std::string message;
    std::size_t line = 0; // 1-based; 0 when there is no position
    std::size_t column = 0;
    std::string text() const;
    std::string debug() const; // Error("message", line: L, column: C)
    bool operator==(const JsonError&) const = default;
};

// A TOML parse failure, already in its final text.
struct TomlError {
    std::string message;
    std::string text() const { return message; }
    std::string debug() const;
    bool operator==(const TomlError&) const = default;
};

// The underlying cause an error carries, if any.
using ErrorCause = std::variant<std::monostate, IoError, JsonError, TomlError>;

class AppError {
  public:
    // Variants, in their fixed order; the names appear in the debug form.
    enum class Kind : std::uint8_t {
        Config,
        InvalidInput,
        Conflict,
        Io,
        IoContext,
        Json,
        JsonSerialize,
        Toml,
        Lock,
        McpValidation,
        Message,
        HttpStatus,
        Localized,
        Database,
        OmoConfigNotFound,
        AllProvidersCircuitOpen,
        NoProvidersConfigured,
    };

    static AppError config(std::string text) { return AppError(Kind::Config, std::move(text)); }
    static AppError invalid_input(std::string text) { return AppError(Kind::InvalidInput, std::move(text)); }
    static AppError conflict(std::string text) { return AppError(Kind::Conflict, std::move(text)); }
    static AppError lock(std::string text) { return AppError(Kind::Lock, std::move(text)); }
    static AppError mcp_validation(std::string text) { return AppError(Kind::McpValidation, std::move(text)); }
    static AppError message(std::string text) { return AppError(Kind::Message, std::move(text)); }
    static AppError database(std::string text) { return AppError(Kind::Database, std::move(text)); }
    static AppError io(std::string path, IoError source);
    static AppError io_context(std::string context, IoError source);
    static AppError json(std::string path, JsonError source);
    static AppError json_serialize(JsonError source);
    static AppError toml(std::string path, TomlError source);
    static AppError http_status(std::uint16_t status, std::string body);
    static AppError localized(std::string_view key, std::string_view zh, std::string_view en);
    static AppError omo_config_not_found() { return AppError(Kind::OmoConfigNotFound, {}); }
    static AppError all_providers_circuit_open() { return AppError(Kind::AllProvidersCircuitOpen, {}); }
    static AppError no_providers_configured() { return AppError(Kind::NoProvidersConfigured, {}); }

    // Defined in error.cpp: an error is copied, moved, compared and destroyed in most files
    // of the program, and the cause's variant made every batch compile its own copy of each.
    AppError(const AppError&);
    AppError(AppError&&) noexcept;
    AppError& operator=(const AppError&);
    AppError& operator=(AppError&&) noexcept;
    ~AppError();

    Kind kind() const { return m_kind; }
    // The variant's text field: the text of the one-text variants, the path of Io/Json/Toml,
    // the context of IoContext, the body of HttpStatus, the Chinese text of Localized.
    const std::string& text() const { return m_text; }
    const std::string& key() const { return m_key; }    // Localized only
    const std::string& english() const { return m_en; } // Localized only
    std::uint16_t status() const { return m_status; }   // HttpStatus only
    const ErrorCause& cause() const { return m_cause; }

    // The display text the page receives.
    std::string display() const;
    // The debug form: variant name and its fields by name.
    std::string debug() const;

    bool operator==(const AppError&) const;

  private:
    AppError(Kind kind, std::string text);

    Kind m_kind;
    std::string m_text;
    std::string m_key;
    std::string m_en;
    std::uint16_t m_status = 0;
    ErrorCause m_cause;
};

std::string format_app_error(const AppError& error);
std::string_view app_error_kind_name(AppError::Kind kind);

// True when `text` is well-formed UTF-8.
bool utf8_is_valid(std::string_view text);
// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal
// ill-formed part, as the standard conversion does).
std::string utf8_lossy(std::string_view text);
// The text of a string as the debug form shows it: in double quotes, with the quote, the
// backslash and control characters escaped ("a\"b\n").
std::string debug_quoted(std::string_view text);

// Text of a file-system path for messages: ill-formed UTF-8 becomes U+FFFD, and so does
// an unpaired UTF-16 surrogate (whether encoded in the bytes, as Windows paths carried as
// 8-bit text hold it, or given as UTF-16).
std::string path_display(std::string_view raw_path);
std::string path_display(std::u16string_view utf16_path);
std::string path_display(std::wstring_view wide_path);

AppError app_error_io(std::string_view path, IoError source);
AppError app_error_json(std::string_view path, JsonError source);
// The same from a path object (std::filesystem::path or anything with native()), whose
// native form may be bytes or UTF-16.
template <class Path>
requires requires(const Path& p) { path_display(p.native()); }
AppError app_error_io(const Path& path, IoError source) {
    return AppError::io(path_display(path.native()), std::move(source));
}
template <class Path>
requires requires(const Path& p) { path_display(p.native()); }
AppError app_error_json(const Path& path, JsonError source) {
    return AppError::json(path_display(path.native()), std::move(source));
}
AppError app_error_toml(std::string_view path, TomlError source);
AppError app_error_localized(std::string_view key, std::string_view zh, std::string_view en);
// The display text of a localized error made on the spot ("zh (en)"); the key is not part of it.
std::string localized_error_text(std::string_view key, std::string zh, std::string en);
// The conversion the command layer uses: the error becomes its display text.
std::string error_text(AppError error);

// The system's own words for a failure that came from it (an I/O error's text, with its code),
// without the wrappers of our own variants; any other error's display text.
std::string system_text(const AppError& error);

} // namespace quvix
