#pragma once
// The windows' places between runs: size, position and the maximized state of each window,
// kept in the data directory and put back when the window is made. The tray panel places
// itself at the tray icon and is never kept.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/native_window.h"

namespace quvix::shell {

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

using WindowStates = std::map<std::string, platform::WindowGeometry>;

std::filesystem::path window_state_file(const std::filesystem::path& data_dir);

// Whether a window's place is kept at all.
bool window_state_kept(std::string_view label);

// The kept places; a missing file is an empty map. Entries that do not read as a place
// (wrong types, sizes not positive, windows that are not kept) are left out.
Result<WindowStates> read_window_states(const std::filesystem::path& file);
Result<void> write_window_states(const std::filesystem::path& file, const WindowStates& states);

// Stores the places of every kept window of the host, merged over what the file holds for
// windows that are gone, and logs the outcome; never fails the caller.
void save_window_state_before_exit(platform::NativeWindowHost& host, const std::filesystem::path& file);

// Puts a window back where it was, never smaller than its minimum size. Nothing happens
// when no place is kept or the file cannot be read (that is logged).
void restore_window_state(platform::NativeWindowHost& host, const platform::NativeWindowOptions& options,
                          const std::filesystem::path& file);

// Pulls the main window back into the work area of its monitor (the primary monitor when it
// lies on none), shrinking it when it is larger; a maximized or full-screen window, or a host
// that knows neither monitor, is left as it is. Run on the loop thread before the window is shown: a place kept
// from a screen that is gone would otherwise open it where nobody can see it.
void fit_window_to_screen(platform::NativeWindowHost& host);

} // namespace quvix::shell
