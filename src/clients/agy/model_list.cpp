#include "clients/agy/model_list.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/text/unicode.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace quvix::clients::agy {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kMlListingTimeout{20};
constexpr std::string_view kMlNotFound = "Antigravity CLI not found; install agy first";

bool model_list_is_id_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_';
}

// The throwaway profile: removed with everything in it however the listing ends.
class MlTempProfile {
  public:
    MlTempProfile() = default;
    MlTempProfile(const MlTempProfile&) = delete;
    MlTempProfile& operator=(const MlTempProfile&) = delete;
    ~MlTempProfile() {
        if (m_path.empty()) return;
        std::error_code ignored;
        ignored = platform::remove_tree_not_following_links(m_path);
    }

    // A new folder under the system's temporary directory; the error is the system's text.
    Result<void> create() {
        static std::atomic<std::uint64_t> counter{0};
        std::error_code ec;
        fs::path base = fs::temp_directory_path(ec);
        if (ec) return AppError::message(ec.message());
        for (int attempt = 0; attempt < 16; ++attempt) {
            auto nanos = std::chrono::steady_clock::now().time_since_epoch().count();
            fs::path candidate =
                base / core::text::path_from_text(fmt::format(
                           "quvix-agy-models-{}-{}-{}", platform::current_process_id(), nanos, counter.fetch_add(1)));
            if (fs::create_directory(candidate, ec)) {
                m_path = candidate;
                return {};
            }
            if (ec) return AppError::message(ec.message());
        }
        return AppError::message(std::make_error_code(std::errc::file_exists).message());
    }

    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

Result<void> model_list_write_profile_settings(const fs::path& root) {
    const fs::path dir = root / "antigravity-cli";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return AppError::message(ec.message());
    std::ofstream out(dir / "settings.json", std::ios::binary | std::ios::trunc);
    if (!out) return AppError::message(std::error_code(errno, std::generic_category()).message());
    out << R"({"modelProvider":"gemini"})";
    out.close();
    if (!out) return AppError::message(std::error_code(errno, std::generic_category()).message());
    return {};
}

} // namespace

std::vector<std::pair<std::string, std::string>> parse_agy_model_list(std::string_view text) {
    std::map<std::string, std::string> models;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::text::trim_white_space(line);
        auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string_view id = line.substr(0, tab);
        std::string_view name = core::text::trim_white_space(line.substr(tab + 1));
        if (id.empty() || !std::all_of(id.begin(), id.end(), model_list_is_id_char)) continue;
        if (name.empty() || core::text::has_control_character(name)) continue;
        models.try_emplace(std::string(id), std::string(name));
    }
    return {models.begin(), models.end()};
}

Result<std::vector<std::pair<std::string, std::string>>>
run_agy_model_listing(const fs::path& program, const std::optional<std::string>& api_key,
                      const std::optional<std::string>& base_url) {
    platform::SpawnOptions options;
    options.program = program;
    options.env_remove = {"GEMINI_API_KEY", "GOOGLE_GEMINI_BASE_URL"};
    MlTempProfile profile;
    if (api_key) {
        TRY_VOID(profile.create());
        TRY_VOID(model_list_write_profile_settings(profile.path()));
        options.args.push_back("--gemini_dir=" + config::path_to_text(profile.path()));
        options.cwd = profile.path();
        // The key (and endpoint) reach the child alone; removal would win over setting.
        options.env_remove = {"GOOGLE_GEMINI_BASE_URL"};
        options.env_set["GEMINI_API_KEY"] = *api_key;
        if (base_url) {
            options.env_remove.clear();
            options.env_set["GOOGLE_GEMINI_BASE_URL"] = *base_url;
        }
    }
    options.args.push_back("models");
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kMlListingTimeout);
    auto run = platform::run_process(options);
    if (!run) return AppError::message(std::string(kMlNotFound));
    if (run->timed_out) return AppError::message("Antigravity model discovery timed out");
    if (!run->exit_code || *run->exit_code != 0)
        return AppError::message("Antigravity could not list models. Check the API key and endpoint, or "
                                 "sign in with agy for official models.");
    return parse_agy_model_list(core::text::to_valid_utf8(run->stdout_data));
}

} // namespace quvix::clients::agy
