#pragma once
// Failures of the live engine. Each names the client file and, where it matters, the key
// path; commands see them converted to AppError with their keyed bilingual texts.

#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "core/error.h"

namespace quvix::format {

struct LiveParseError {
    std::string path;
    std::size_t line = 0;   // 1-based
    std::size_t column = 0; // 1-based, in characters
    std::string message;
    bool operator==(const LiveParseError&) const = default;
};

struct LiveShapeError {
    std::string path;
    std::vector<std::string> key_path;
    std::string expected; // "表", "对象"
    bool operator==(const LiveShapeError&) const = default;
};

struct LiveIoError {
    std::string path;
    IoError source;
    bool operator==(const LiveIoError&) const = default;
};

struct LiveConflictError {
    std::string path;
    bool operator==(const LiveConflictError&) const = default;
};

struct LiveEditConflictError {
    std::string path;
    std::vector<std::string> keys; // dotted key paths
    bool operator==(const LiveEditConflictError&) const = default;
};

// A refusal by a client's own rule (the Codex profile that would route elsewhere): the client
// makes the keyed error the page shows and the line its logs write; the engine carries both.
struct LiveRefusalError {
    AppError error;
    std::string display;
    bool operator==(const LiveRefusalError&) const = default;
};

struct LiveError {
    std::variant<LiveParseError, LiveShapeError, LiveIoError, LiveConflictError, LiveEditConflictError,
                 LiveRefusalError>
        detail;

    static LiveError parse(std::string path, std::size_t line, std::size_t column, std::string message) {
        return {LiveParseError{std::move(path), line, column, std::move(message)}};
    }
    static LiveError shape(std::string path, std::vector<std::string> key_path, std::string expected) {
        return {LiveShapeError{std::move(path), std::move(key_path), std::move(expected)}};
    }
    static LiveError io(std::string path, IoError source) { return {LiveIoError{std::move(path), std::move(source)}}; }
    static LiveError conflict(std::string path) { return {LiveConflictError{std::move(path)}}; }
    static LiveError edit_conflict(std::string path, std::vector<std::string> keys) {
        return {LiveEditConflictError{std::move(path), std::move(keys)}};
    }
    static LiveError refusal(AppError error, std::string display) {
        return {LiveRefusalError{std::move(error), std::move(display)}};
    }

    template <class T> const T* as() const { return std::get_if<T>(&detail); }
    bool operator==(const LiveError&) const = default;
};

// A key path for messages: segments joined by "."; "<root>" for the empty path.
std::string display_key_path(const std::vector<std::string>& key_path);

AppError live_error_to_app_error(const LiveError& error);

// The error's own one-line Chinese text, as a log line writes it out (the page gets the keyed
// AppError above instead).
std::string live_error_display(const LiveError& error);

} // namespace quvix::format

namespace quvix::format {

template <class T> using LiveResult = std::expected<T, LiveError>;

} // namespace quvix::format
