#pragma once
// The manager's error value and the {code, message} record the page receives for it.
//
// When to use which case: `Engine` for a failed install, download, signature or update step
// and for every plain-message failure of the manager's services (its code is classified from
// the text); `StaleExpectation` when what the page confirmed no longer holds; `OperationBusy`
// for every refusal of the operation lock; `Internal` for the rest (shown unchanged).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::services::desktop_app_manager {

class ManagerError {
  public:
    enum class Kind : std::uint8_t { UnsupportedPlatform, Engine, StaleExpectation, OperationBusy, Internal };

    static ManagerError unsupported_platform() { return ManagerError(Kind::UnsupportedPlatform, {}); }
    static ManagerError engine(std::string text) { return ManagerError(Kind::Engine, std::move(text)); }
    static ManagerError stale_expectation(std::string text) {
        return ManagerError(Kind::StaleExpectation, std::move(text));
    }
    static ManagerError operation_busy(std::string text) { return ManagerError(Kind::OperationBusy, std::move(text)); }
    static ManagerError internal(std::string text) { return ManagerError(Kind::Internal, std::move(text)); }

    Kind kind() const { return m_kind; }
    const std::string& text() const { return m_text; }
    std::string display() const;
    bool operator==(const ManagerError&) const = default;

  private:
    ManagerError(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    std::string m_text;
};

template <class T> using ManagerResult = std::expected<T, ManagerError>;

struct ManagerCommandError {
    std::string code;
    std::string message;
    bool operator==(const ManagerCommandError&) const = default;
};

// {"code","message"} in this order.
Json manager_command_error_json(const ManagerCommandError& error);

// The text the page shows for an error (the same as ManagerError::display).
std::string display_manager_error(const ManagerError& error);
ManagerCommandError to_manager_command_error(const ManagerError& error);
// One of the eleven classification codes, from an engine failure's own text.
std::string classify_engine_error(std::string_view text);
// The number after the last "exit=", when it is a run of digits fitting 32 bits.
std::optional<std::int32_t> parse_exit_code(std::string_view text);

} // namespace quvix::services::desktop_app_manager
