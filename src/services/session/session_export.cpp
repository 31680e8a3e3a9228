#include "services/session/session_export.h"

#include <algorithm>
#include <system_error>

#include "clients/registry.h"
#include "clients/shared/provider_launch_env.h"
#include "config/atomic_write.h"
#include "core/text/file_url.h"
#include "core/text/unicode.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/opener.h"
#include "platform/terminal.h"
#include "services/launch/launch_cwd.h"
#include "services/launch/provider_terminal.h"

namespace quvix::services::session {

std::optional<std::filesystem::path> local_path_from_file_url(std::string_view url) {
    auto parts = core::text::url_path_parts(url);
    if (!parts || !parts->file) return std::nullopt;
    // A URL naming another host is a network share: reaching it would hand the user's network
    // sign-in to whatever host a session's text names, so it is no local path.
    if (!parts->host.empty() && parts->host != "localhost") return std::nullopt;
    auto local = platform::local_path_of_url_segments(parts->segments);
    // A NUL would end the path early wherever the system reads it.
    if (!local || local->find('\0') != std::string::npos) return std::nullopt;
    return core::text::path_from_text(*local);
}

ContentResult<std::optional<std::string>> export_session_markdown(const std::string& default_name,
                                                                  std::string_view content) {
    auto chosen = platform::pick_save_file({platform::FileFilter{"Markdown", {"md"}}}, default_name);
    if (!chosen) return std::unexpected("打开保存对话框失败: " + chosen.error().display());
    if (!*chosen) return std::optional<std::string>{};
    std::filesystem::path target(core::text::path_from_text(**chosen));
    if (target.empty()) return std::unexpected(std::string("无效的保存路径: empty path"));
    if (auto written = config::write_file_with_parent_dirs(target, content); !written)
        return std::unexpected(written.error().display());
    return std::optional<std::string>(core::text::path_to_text(target));
}

ContentResult<bool> reveal_session_path(std::string_view text_path) {
    std::filesystem::path path;
    if (text_path.size() >= 7 && text_path.substr(0, 7) == "file://") {
        auto local = local_path_from_file_url(text_path);
        if (!local) return std::unexpected(std::string("路径无效"));
        path = *local;
    } else {
        path = core::text::path_from_text(std::string(text_path));
    }
    if (!path.is_absolute()) return std::unexpected(std::string("路径无效"));
    std::error_code ec;
    // Links resolved on every system: the file manager shows the file itself, where it lies.
    auto canonical = platform::canonical_path(path, ec);
    if (ec) return std::unexpected(std::string("路径不存在"));
    if (!platform::reveal_path(canonical)) return std::unexpected(std::string("无法在文件管理器中显示该路径"));
    return true;
}

ContentResult<std::optional<std::pair<Provider, std::string>>> find_provider_profile_resume(const app::AppState& state,
                                                                                            std::string_view command) {
    auto db = app::require_database(state);
    if (!db) return std::unexpected(db.error().display());
    // The client that keeps conversations in private provider profiles, if any does.
    const auto keepers = clients::clients_with(&clients::ClientModule::profile_resume);
    if (keepers.empty()) return std::nullopt;
    auto match = keepers.front()->profile_resume()->find_profile_resume(**db, command);
    if (!match) return std::unexpected(match.error().display());
    return std::move(*match);
}

ContentResult<std::vector<std::string>> split_resume_command(std::string_view command) {
    std::string_view trimmed = core::text::trim_white_space(command);
    if (trimmed.empty()) return std::unexpected(std::string("Resume command is empty"));
    const auto refused = [] { return std::unexpected(std::string("Resume command is not a plain command line")); };
    // A line break would end the terminal's line wherever it stood, quoted or not.
    for (char c : trimmed)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return refused();
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const std::size_t end = trimmed.find('\'', i + 1);
            if (end == std::string_view::npos) return refused();
            word.append(trimmed.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < trimmed.size() && trimmed[j] != '"'; ++j) {
                if (trimmed[j] == '\\' && j + 1 < trimmed.size() &&
                    std::string_view("\"\\$`").find(trimmed[j + 1]) != std::string_view::npos)
                    ++j;
                word.push_back(trimmed[j]);
            }
            if (j == trimmed.size()) return refused();
            i = j;
        } else if (c == '\\') {
            if (i + 1 == trimmed.size()) return refused();
            word.push_back(trimmed[++i]);
        } else {
            word.push_back(c);
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

bool resume_command_ends_with_session(const std::vector<std::string>& words) {
    if (words.size() < 2) return false;
    std::string_view last = words.back();
    if (last.starts_with('-')) {
        const std::size_t eq = last.find('=');
        if (eq == std::string_view::npos) return false;
        last.remove_prefix(eq + 1);
    }
    return !last.empty() && !last.starts_with('-');
}

bool resume_command_runs_a_client(const std::vector<std::string>& words) {
    // Leading NAME=value words set the client's environment (Oh My Pi's commands carry its profile).
    auto program = std::find_if(words.begin(), words.end(), [](const std::string& word) {
        const auto eq = word.find('=');
        return eq == std::string::npos || eq == 0 || !clients::shared::is_env_identifier(word.substr(0, eq));
    });
    if (program == words.end()) return false;
    // Only the tool of a client whose sessions this program lists: the command comes from the
    // page, and a terminal must never run whatever else it names.
    for (const auto* client : clients::clients_with(&clients::ClientModule::sessions))
        if (const auto* tool = client->tool(); tool != nullptr && tool->tool_id() == *program) return true;
    return false;
}

ContentResult<bool> plain_resume_in_terminal(std::string_view command, const std::optional<std::string>& cwd) {
    auto words = split_resume_command(command);
    if (!words) return std::unexpected(std::move(words).error());
    if (!resume_command_runs_a_client(*words))
        return std::unexpected(std::string("Resume command does not start a coding client"));
    if (!resume_command_ends_with_session(*words))
        return std::unexpected(std::string("Resume command does not end with a session id"));
    // The folder is never spliced into the command line: a quote in it would change what the
    // line runs. The POSIX launcher changes to it first (clients find a session by its project
    // folder); Windows' batch launcher starts where it stands.
    std::optional<std::filesystem::path> folder;
    if (platform::host_os() != platform::HostOs::Windows) {
        auto normalized = launch::normalize_launch_cwd(cwd);
        if (!normalized) return std::unexpected(std::move(normalized).error());
        folder = *normalized;
    }
    if (auto launched = launch::launch_command_in_terminal(*words, "session-resume", folder); !launched)
        return std::unexpected(std::move(launched).error());
    return true;
}

} // namespace quvix::services::session
