/*
 * Finds where a tool's launcher lies and builds the command that runs it. The Windows search works
 * on path texts and reaches the file system through the callbacks of a WindowsLocateHost, while
 * other hosts use filesystem paths directly. Search folders are gathered in order of priority
 * without repeats, each folder yields possible launcher names, and the tool's facts may refuse a
 * candidate. resolve_tool_on_path answers what PATH alone would run, through where.exe on Windows;
 * locate_tool_executable falls back on the wider folder list when that finds nothing.
 * build_tool_command starts a program directly, or through cmd when it is a batch file.
 */
#include "services/tools/tool_locate.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "platform/folder_checks.h"
#include "platform/fs.h"
#include "platform/host_platform.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/launch/launch_cwd.h"
#include "services/launch/merged_path.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/windows_path.h"

namespace quvix::services::tools {

namespace {

bool on_windows() { return platform::host_os() == platform::HostOs::Windows; }

// Folders in the order they were added. A repeat is ignored, so the earliest rule that names a
// folder fixes its priority. Paths are compared as written, without following links: a folder and
// a link to it both stay.
class OrderedDirs {
  public:
    void add(const std::filesystem::path& dir) {
        if (dir.empty() || std::find(m_dirs.begin(), m_dirs.end(), dir) != m_dirs.end()) return;
        m_dirs.push_back(dir);
    }
    // Each entry of `parent` joined with `sub`, when that exists.
    void add_version_scan(const std::filesystem::path& parent, const std::filesystem::path& sub) {
        // Two error codes are kept apart: `ec` ends the walk when the listing fails, while a
        // candidate that cannot be checked is merely skipped. A missing parent adds nothing. The
        // order among the entries is whatever the directory iteration gives, so it carries no
        // version ranking.
        std::error_code ec;
        std::filesystem::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            auto candidate = it->path() / sub;
            std::error_code exists_ec;
            if (std::filesystem::is_directory(candidate, exists_ec)) add(candidate);
        }
    }
    void add_env(std::string_view name, std::string_view sub = {}) {
        auto value = platform::env_var_os(name);
        if (!value || value->empty()) return;
        add(sub.empty() ? *value : *value / core::text::path_from_text(sub));
    }
    std::vector<std::filesystem::path> take() { return std::move(m_dirs); }

  private:
    std::vector<std::filesystem::path> m_dirs;
};

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// Windows paths as texts, C:\a/b equal to C:\a\b: the leading separators (a UNC or rooted
// path stays apart from a relative one), then the components between separators joined with
// one "\\". A drive's root is a component of its own: C:\ is that drive's root folder, C:
// the drive's current folder. Equal keys, equal paths.
std::string windows_component_key(std::string_view path) {
    std::string key;
    key.reserve(path.size() + 1);
    std::size_t at = 0;
    if (path.size() >= 2 && core::text::is_ascii_letter(path[0]) && path[1] == ':') {
        key.append(path.substr(0, 2));
        at = 2;
        if (at < path.size() && is_windows_separator(path[at])) key += '\\';
        while (at < path.size() && is_windows_separator(path[at])) ++at;
    }
    // After a drive the separators are already consumed and this loop does nothing. Otherwise it
    // copies the leading ones one for one, so \\server\share keeps two and \a keeps one.
    for (; at < path.size() && is_windows_separator(path[at]); ++at) key += '\\';
    bool separated = false;
    for (; at < path.size(); ++at) {
        if (is_windows_separator(path[at])) {
            separated = true;
            continue;
        }
        if (separated) key += '\\';
        separated = false;
        key += path[at];
    }
    return key;
}

bool same_windows_path(std::string_view a, std::string_view b) {
    return windows_component_key(a) == windows_component_key(b);
}

std::size_t windows_last_separator(std::string_view path) { return path.find_last_of("\\/"); }

std::string_view windows_file_name(std::string_view path) {
    const auto at = windows_last_separator(path);
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The separator is cut off with the name: C:\x.exe gives C:, and windows_path_join puts the
// separator back when something is joined to it. A bare name, or a name directly under a leading
// separator, has no parent here.
std::optional<std::string> windows_parent(std::string_view path) {
    const auto at = windows_last_separator(path);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    return std::string(path.substr(0, at));
}

// A dot after the first character: a leading one starts a hidden name, not an extension.
bool has_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0;
}

// Lower case, forward slashes: the form the look-alike rules read.
std::string windows_lowered_slashes(std::string_view path) {
    std::string out = core::text::ascii_lower(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The Windows counterpart of OrderedDirs, working on texts. Repeats are recognised by component
// key, but the spelling added first is the one returned. It is also the interface through which a
// tool's facts add their own folders. The host is held by reference and must outlive the object.
class WindowsOrderedDirs final : public clients::WindowsToolDirs {
  public:
    explicit WindowsOrderedDirs(const WindowsLocateHost& host) : m_host(host) {}
    const std::optional<std::string>& home() const override { return m_host.home; }
    const std::optional<std::string>& local_data() const override { return m_host.local_data; }
    const std::optional<std::string>& roaming_data() const override { return m_host.roaming_data; }
    std::optional<std::string> join(const std::optional<std::string>& base, std::string_view part) const override {
        if (!base) return std::nullopt;
        return windows_path_join(*base, part);
    }
    void add_env_list(std::string_view name, std::string_view part) override {
        if (auto value = env(name))
            for (const auto& entry : split_windows_path_list(*value)) add(windows_path_join(entry, part));
    }
    void add(std::string dir) {
        if (dir.empty() || !m_keys.insert(windows_component_key(dir)).second) return;
        m_dirs.push_back(std::move(dir));
    }
    // The variable's value (set and not empty), with `part` joined when given.
    void add_env(std::string_view name, std::string_view part = {}) override {
        if (auto value = env(name)) add(part.empty() ? *value : windows_path_join(*value, part));
    }
    void add_under(const std::optional<std::string>& base, std::string_view part) override {
        if (base) add(windows_path_join(*base, part));
    }
    // Each entry of `folder` joined with `sub`, when that exists.
    void add_version_scan(const std::optional<std::string>& folder, std::string_view sub) override {
        // Without a callback to list the folder, or one to confirm a candidate, nothing is added:
        // the version folders cannot be guessed.
        if (!folder || !m_host.entries) return;
        for (const auto& name : m_host.entries(*folder)) {
            auto candidate = windows_path_join(windows_path_join(*folder, name), sub);
            if (m_host.exists && m_host.exists(candidate)) add(std::move(candidate));
        }
    }
    // The folder itself, then each of its entries.
    void add_with_entries(const std::optional<std::string>& folder) {
        // Unlike add_version_scan, this adds the entries without checking them, so plain files in
        // the folder become search folders too and simply yield no launcher. It suits nvm for
        // Windows, which keeps each Node version directly under its home folder with the launchers
        // at the top of it.
        if (!folder) return;
        add(*folder);
        if (!m_host.entries) return;
        for (const auto& name : m_host.entries(*folder)) add(windows_path_join(*folder, name));
    }
    std::optional<std::string> env(std::string_view name) const override {
        if (!m_host.env) return std::nullopt;
        auto value = m_host.env(name);
        if (!value || value->empty()) return std::nullopt;
        return value;
    }
    std::vector<std::string> take() { return std::move(m_dirs); }

  private:
    const WindowsLocateHost& m_host;
    std::vector<std::string> m_dirs;
    std::unordered_set<std::string> m_keys;
};

std::optional<std::string> joined_if(const std::optional<std::string>& base, std::string_view part) {
    if (!base) return std::nullopt;
    return windows_path_join(*base, part);
}

constexpr std::chrono::seconds kWhereDeadline{10};

std::string where_program() {
    const auto root = platform::env_var_lossy("SystemRoot");
    const std::string base = root && !root->empty() ? *root : std::string("C:\\Windows");
    return windows_path_join(windows_path_join(base, "System32"), "where.exe");
}

} // namespace

std::expected<std::optional<std::string>, std::string>
resolve_on_windows_path_value(std::string_view tool_id, std::string_view path_value,
                              std::chrono::milliseconds deadline) {
    platform::SpawnOptions options;
    options.program = core::text::path_from_text(where_program());
    // The `$PATH:` prefix limits where.exe to the folders of that variable; a bare name would make
    // it look in the current folder as well. It reads the variable from its own environment, which
    // is why the value to search is set as the child's PATH.
    options.args = {fmt::format("$PATH:{}", tool_id)};
    options.env_set["PATH"] = std::string(path_value);
    options.stdin_data = std::string();
    options.timeout = deadline;
    // Only a failed start names the tool; a failed wait is the wait's own error.
    auto child = platform::spawn_process(options);
    if (!child) return std::unexpected(fmt::format("Failed to locate {}: {}", tool_id, error_text(child.error())));
    auto run = (*child)->wait(options.timeout);
    if (!run) return std::unexpected(error_text(run.error()));
    // Whole seconds, at least one: a deadline of 1500 ms is told as 1s, and 500 ms, which
    // truncates to 0, as 1s too.
    if (run->timed_out)
        return std::unexpected(
            fmt::format("Command timed out after {}s",
                        std::max<long long>(std::chrono::duration_cast<std::chrono::seconds>(deadline).count(), 1)));
    // where.exe exits with a non-zero code when nothing matches, so this is the answer "not found"
    // and not an error. Callers can tell it from a failure to ask, which comes back as the
    // unexpected text.
    if (!run->success()) return std::optional<std::string>();
    const auto host = windows_locate_host();
    const auto hit = pick_where_hit(tool_id, platform::decode_process_output(run->stdout_data), host);
    if (!hit) return std::optional<std::string>();
    // The file system's own name for the hit (links and short names resolved), so that it
    // compares with the candidates' names in the same form.
    const auto real = platform::final_path_of(core::text::path_from_text(*hit));
    if (!real) return std::optional<std::string>();
    return std::optional<std::string>(core::text::path_to_utf8(*real));
}

namespace {

// Keys compared as texts, so that a lookup needs no string of its own.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
template <typename Value> using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

// The file checks of one lookup. Every tool asks about the same folders (the PATH above all),
// so each folder is looked up once: a missing one answers for all its names, an opened one is
// asked about a name without its path being walked again.
class LookupChecks {
  public:
    explicit LookupChecks(const WindowsLocateHost& host)
        : m_exists(host.exists), m_is_file(host.is_file), m_entries(host.entries), m_open_folder(host.open_folder),
          m_separators(host.folder_separators) {}

    bool exists(const std::string& path) {
        return remembered(m_exists_answers, path, [&] { return m_exists(path); });
    }

    bool is_file(const std::string& path) {
        // The path is split so that the folder is settled once for all names in it: when C:\n is
        // missing, C:\n\x.cmd and C:\n\x.exe are both answered by one look at C:\n. A path without
        // a separator, or with its only one at the start, has no folder text to ask about and is
        // checked and remembered whole.
        const auto at = last_separator(path);
        if (at == std::string_view::npos || at == 0)
            return remembered(m_file_answers, path, [&] { return m_is_file(path); });
        const KnownFolder& folder = folder_of(std::string_view(path).substr(0, at));
        if (!folder.present) return false;
        const std::string_view name = std::string_view(path).substr(at + 1);
        {
            std::lock_guard lock(m_mutex);
            if (auto known = folder.files.find(name); known != folder.files.end()) return known->second;
        }
        const bool answer = folder.opened ? folder.opened->is_file(name, path) : m_is_file(path);
        std::lock_guard lock(m_mutex);
        folder.files.try_emplace(std::string(name), answer);
        return answer;
    }

    std::vector<std::string> entries(const std::string& folder) {
        {
            std::lock_guard lock(m_mutex);
            if (auto known = m_listings.find(folder); known != m_listings.end()) return known->second;
        }
        auto names = m_entries(folder);
        std::lock_guard lock(m_mutex);
        return m_listings.try_emplace(folder, std::move(names)).first->second;
    }

  private:
    // What is known of one folder. `present` and `opened` are fixed before the entry enters the
    // map, so they are read without the lock. `files` keeps growing through const references,
    // hence mutable, and must only be touched while `m_mutex` is held.
    struct KnownFolder {
        bool present = false;
        std::shared_ptr<const WindowsLocateHost::Folder> opened; // none: each name asked by its path
        mutable TextMap<bool> files;
    };

    // Folders one lookup holds open at most: a long PATH must not use up the descriptors.
    static constexpr std::size_t kOpenFolderLimit = 128;

    // The lock is released while the file system is asked, so one slow path does not hold up other
    // threads. Two threads may then ask the same question; the answer stored first stays.
    template <typename Ask> bool remembered(TextMap<bool>& answers, const std::string& path, Ask&& ask) {
        {
            std::lock_guard lock(m_mutex);
            if (auto known = answers.find(path); known != answers.end()) return known->second;
        }
        const bool answer = ask();
        std::lock_guard lock(m_mutex);
        answers.try_emplace(path, answer);
        return answer;
    }

    // With an empty separator set no path splits, and is_file then checks every path whole.
    std::size_t last_separator(std::string_view path) const {
        // A plain loop: a search of the separators for every character costs a call each.
        for (std::size_t at = path.size(); at-- > 0;)
            for (const char separator : m_separators)
                if (path[at] == separator) return at;
        return std::string_view::npos;
    }

    // Map nodes stay where they are, so the reference outlives the lock. The candidates of
    // one folder come one after another: the folder asked about last is known without a
    // search.
    const KnownFolder& folder_of(std::string_view path) {
        // The map is read under the lock, the folder is opened outside it, and the result is
        // stored under it again. When two threads open the same folder, the entry stored first is
        // kept, the second handle goes away with `fresh`, and only the stored one counts towards
        // the limit.
        bool may_open = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_last_folder && m_last_folder->first == path) return m_last_folder->second;
            if (auto known = m_folders.find(path); known != m_folders.end()) {
                m_last_folder = &*known;
                return known->second;
            }
            may_open = m_open_folder && m_opened < kOpenFolderLimit;
        }
        KnownFolder fresh;
        const std::string text(path);
        // When opening is allowed, a null handle means the folder is absent and every name in it
        // is answered false. With an opener but the limit reached, the folder is taken as present
        // and each name is asked by its full path. Without an opener, `exists` decides if the host
        // has it. That call takes `m_mutex` itself, so this block must stay outside the lock.
        if (may_open) {
            fresh.opened = m_open_folder(text);
            fresh.present = fresh.opened != nullptr;
        } else {
            // Past the limit every path is asked as it is.
            fresh.present = m_open_folder || !m_exists || exists(text);
        }
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_folders.try_emplace(text, std::move(fresh));
        if (inserted && it->second.opened) ++m_opened;
        m_last_folder = &*it;
        return it->second;
    }

    const std::function<bool(const std::string&)> m_exists, m_is_file;
    const std::function<std::vector<std::string>(const std::string&)> m_entries;
    const std::function<std::shared_ptr<const WindowsLocateHost::Folder>(const std::string&)> m_open_folder;
    const std::string m_separators;
    std::mutex m_mutex;
    TextMap<bool> m_exists_answers, m_file_answers;
    TextMap<KnownFolder> m_folders;
    // Points into `m_folders`. It stays valid because entries are never erased and a rehash does
    // not move the nodes of an unordered_map. Read and written under the lock.
    const std::pair<const std::string, KnownFolder>* m_last_folder = nullptr;
    TextMap<std::vector<std::string>> m_listings;
    std::size_t m_opened = 0;
};

} // namespace

// The callbacks work on any host, but the three base folders are filled on Windows only; elsewhere
// the rules built on them add nothing. `merged_path` is not set here: a caller that wants the PATH
// folders searched must fill it in, as tool_search_dirs does.
WindowsLocateHost windows_locate_host() {
    WindowsLocateHost host;
    if (on_windows()) {
        const auto text_of = [](const std::optional<std::filesystem::path>& dir) -> std::optional<std::string> {
            if (!dir || dir->empty()) return std::nullopt;
            return core::text::path_to_utf8(*dir);
        };
        host.home = text_of(platform::profile_dir());
        host.local_data = text_of(platform::local_app_data_known_folder());
        host.roaming_data = text_of(platform::user_config_dir());
    }
    host.env = [](std::string_view name) { return platform::env_var_lossy(name); };
    host.exists = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(core::text::path_from_text(path), ec);
    };
    host.is_file = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(core::text::path_from_text(path), ec);
    };
    host.entries = [](const std::string& folder) {
        std::vector<std::string> out;
        std::error_code ec;
        std::filesystem::directory_iterator it(core::text::path_from_text(folder), ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code status_ec;
            (void)it->status(status_ec);
            if (!status_ec) out.push_back(core::text::path_to_utf8(it->path().filename()));
        }
        return out;
    };
    host.folder_separators = platform::folder_name_separators();
    host.open_folder = platform::open_folder_for_checks;
    return host;
}

WindowsLocateHost with_cached_file_checks(WindowsLocateHost host) {
    // Must be built before the callbacks are replaced: it copies the host's plain checks, and
    // copying the wrapped ones would make the cache ask itself. Each lambda shares ownership, so
    // the cache lives as long as any copy of the returned host, and its answers are never
    // refreshed in that time.
    auto checks = std::make_shared<LookupChecks>(host);
    if (host.exists) host.exists = [checks](const std::string& path) { return checks->exists(path); };
    if (host.is_file) host.is_file = [checks](const std::string& path) { return checks->is_file(path); };
    if (host.entries) host.entries = [checks](const std::string& folder) { return checks->entries(folder); };
    // The lookup opens the folders itself, once each.
    host.open_folder = nullptr;
    return host;
}

// Adds a backslash only when the base does not end in a separator: C:\a and b give C:\a\b, C:/ and
// b give C:/b. An empty base gives the part alone. The part is appended as it is, so it should be
// relative.
std::string windows_path_join(std::string_view base, std::string_view part) {
    if (base.empty()) return std::string(part);
    std::string out(base);
    if (!out.ends_with('\\') && !out.ends_with('/')) out += '\\';
    out += part;
    return out;
}

// This folder holds the execution aliases Windows keeps for packaged apps, which can open an app
// or the Store instead of a command-line tool. Only the end of the path is compared, without
// regard to case or slash direction: C:/Users/u/AppData/Local/Microsoft/WindowsApps/ matches,
// D:\WindowsApps does not.
bool is_windows_apps_dir(std::string_view path) {
    // Compared in place: every PATH entry of every tool's search comes through here.
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
    constexpr std::string_view kTail = "\\microsoft\\windowsapps";
    if (path.size() < kTail.size()) return false;
    const auto tail = path.substr(path.size() - kTail.size());
    for (std::size_t i = 0; i < kTail.size(); ++i) {
        const char c = tail[i] == '/' ? '\\' : core::text::ascii_lower(tail[i]);
        if (c != kTail[i]) return false;
    }
    return true;
}

std::vector<std::string> windows_tool_search_dirs(std::string_view tool_id, const WindowsLocateHost& host) {
    using Step = clients::WindowsToolDirs::Step;
    // The order of the lines below is the search priority: a folder named twice keeps its first
    // place, so moving a line can change which copy of a tool is found first. The tool's facts
    // insert their own folders at four fixed points; an id outside the catalogue gets the shared
    // folders alone.
    WindowsOrderedDirs dirs(host);
    const auto& home = host.home;
    const auto& local = host.local_data;
    const auto& roaming = host.roaming_data;
    const clients::ToolFacts* tool = find_tool(tool_id);
    auto own = [&](Step step) {
        if (tool) tool->add_windows_own_dirs(dirs, step);
    };
    own(Step::First);
    for (const char* part : {".local/bin", ".npm-global/bin", "n/bin", ".volta/bin"}) dirs.add_under(home, part);
    dirs.add_under(joined_if(home, ".local/share/mise"), "shims");
    dirs.add_version_scan(joined_if(joined_if(joined_if(home, ".local/share/mise"), "installs"), "node"), "bin");
    own(Step::AfterVersionManagers);
    dirs.add_under(roaming, "npm");
    own(Step::AfterRoamingNpm);
    dirs.add("C:\\Program Files\\nodejs");
    dirs.add_env("PNPM_HOME");
    dirs.add_env("VOLTA_HOME", "bin");
    dirs.add_env("NVM_SYMLINK");
    dirs.add_env("SCOOP", "shims");
    dirs.add_env("SCOOP_GLOBAL", "shims");
    dirs.add_with_entries(dirs.env("NVM_HOME"));
    dirs.add_with_entries(joined_if(roaming, "nvm"));
    dirs.add_under(joined_if(home, "scoop"), "shims");
    dirs.add_under(local, "pnpm");
    dirs.add_under(joined_if(local, "Volta"), "bin");
    dirs.add_under(joined_if(local, "Yarn"), "bin");
    dirs.add(
        windows_path_join(windows_path_join(dirs.env("ProgramData").value_or("C:\\ProgramData"), "scoop"), "shims"));
    dirs.add_version_scan(joined_if(home, ".local/state/fnm_multishells"), "bin");
    dirs.add_version_scan(joined_if(home, ".nvm/versions/node"), "bin");
    own(Step::BeforePath);
    // PATH comes last, so an entry already named by a rule above keeps the higher place it got
    // there.
    for (auto& entry : split_windows_path_list(host.merged_path))
        if (!is_windows_apps_dir(entry)) dirs.add(std::move(entry));
    return dirs.take();
}

std::optional<std::string> resolve_extensionless(std::string_view path, const WindowsLocateHost& host) {
    // npm puts a shell script without extension beside its .cmd launcher, and Windows cannot start
    // that script. So C:\npm\foo becomes C:\npm\foo.cmd when that file exists, else
    // C:\npm\foo.exe. Any later dot counts as an extension: foo-1.2 is left alone.
    if (has_extension(windows_file_name(path)) || !host.is_file) return std::nullopt;
    for (const char* extension : {".cmd", ".exe"})
        if (auto sibling = std::string(path) + extension; host.is_file(sibling)) return sibling;
    return std::nullopt;
}

namespace {

// The found file as a tool's facts see it, over the host's own file checks.
class HostFoundFile final : public clients::WindowsFoundFile {
  public:
    // Keeps a view of the path and a reference to the host, so it is made for a single call into
    // the tool's facts and must not outlive it.
    HostFoundFile(std::string_view path, const WindowsLocateHost& host) : m_path(path), m_host(host) {}
    std::string_view path() const override { return m_path; }
    std::string lower_name() const override { return core::text::ascii_lower(windows_file_name(m_path)); }
    std::string lower_slashes() const override { return windows_lowered_slashes(m_path); }
    // For a bare file name there is no parent, and the result is `relative` itself.
    std::string beside(std::string_view relative) const override {
        return windows_path_join(windows_parent(m_path).value_or(""), relative);
    }
    bool is_file(const std::string& path) const override { return m_host.is_file && m_host.is_file(path); }

  private:
    std::string_view m_path;
    const WindowsLocateHost& m_host;
};

} // namespace

std::optional<std::string> accept_located_executable(std::string_view tool_id, std::string_view path,
                                                     const WindowsLocateHost& host) {
    // The tool's facts come first because they may refuse the file or name another one to use; a
    // missing extension is then resolved on the path they return. An id outside the catalogue
    // skips the facts, which lets resolve_program_on_path look up ordinary programs the same way.
    std::string used(path);
    if (const clients::ToolFacts* tool = find_tool(tool_id)) {
        auto accepted = tool->accept_windows_located(HostFoundFile(path, host));
        if (!accepted) return std::nullopt;
        used = std::move(*accepted);
    }
    if (auto resolved = resolve_extensionless(used, host)) return resolved;
    return used;
}

std::vector<std::string> windows_launcher_candidates(std::string_view tool_id, std::string_view dir,
                                                     const WindowsLocateHost& host) {
    std::string bare = windows_path_join(dir, tool_id);
    const std::string cmd = bare + ".cmd";
    const std::string exe = bare + ".exe";
    // The bare name's own siblings are the two paths above: what `resolve_extensionless` would
    // ask, without building them again.
    const bool bare_has_sibling =
        !has_extension(windows_file_name(bare)) && host.is_file && (host.is_file(cmd) || host.is_file(exe));
    // The .cmd path is listed whether or not it exists, and the .exe path whenever the tool's
    // facts accept it, so callers must check the files themselves. The bare name joins them only
    // when neither sibling is there: a folder with foo and foo.cmd yields foo.cmd and foo.exe,
    // never foo.
    std::vector<std::string> out{cmd};
    if (auto accepted = accept_located_executable(tool_id, exe, host)) out.push_back(std::move(*accepted));
    if (!bare_has_sibling) out.push_back(std::move(bare));
    return out;
}

std::optional<std::string> pick_where_hit(std::string_view tool_id, std::string_view where_output,
                                          const WindowsLocateHost& host) {
    std::size_t start = 0;
    // The first acceptable line wins. For an id foo outside the catalogue, a first line in
    // ...\Microsoft\WindowsApps is skipped, and a second line C:\npm\foo comes back as
    // C:\npm\foo.cmd if that file exists. A last line without a newline is read too.
    while (start < where_output.size()) {
        auto end = where_output.find('\n', start);
        if (end == std::string_view::npos) end = where_output.size();
        std::string_view line = where_output.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::text::trim_white_space(line);
        if (line.empty()) continue;
        if (const auto parent = windows_parent(line); parent && is_windows_apps_dir(*parent)) continue;
        if (auto accepted = accept_located_executable(tool_id, line, host)) return accepted;
    }
    return std::nullopt;
}

std::expected<std::optional<std::string>, std::string>
resolve_tool_on_windows_path(std::string_view tool_id, std::chrono::milliseconds deadline) {
    return resolve_on_windows_path_value(tool_id, launch::merged_windows_path(), deadline);
}

std::expected<std::string, std::string>
choose_default_installation(std::string_view tool_id, const std::optional<std::string>& primary,
                            const std::vector<std::string>& candidates,
                            const std::function<std::optional<std::string>(const std::string&)>& canonical) {
    // Candidates without a canonical form are dropped here and cannot be chosen below.
    std::vector<std::pair<std::string, std::string>> readable; // candidate as listed, canonical form
    for (const auto& candidate : candidates)
        if (auto real = canonical(candidate)) readable.emplace_back(candidate, std::move(*real));
    // `primary` is compared with the canonical forms, so it must be canonical itself. The answer
    // is the matching candidate as it was listed, or `primary` unchanged when the list does not
    // hold it.
    if (primary) {
        for (const auto& [candidate, real] : readable)
            if (same_windows_path(*primary, real)) return candidate;
        return *primary;
    }
    // Without a primary, candidates that lead to the same real file count as one installation: two
    // links to one launcher give the first link. Two different real files are an error, since
    // nothing here says which of them is the default. The pointers refer into `readable`, which no
    // longer changes at this point.
    std::vector<const std::pair<std::string, std::string>*> distinct;
    for (const auto& entry : readable)
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&entry](const auto* known) { return same_windows_path(known->second, entry.second); }))
            distinct.push_back(&entry);
    if (distinct.empty()) return std::unexpected(fmt::format("{} is not installed", tool_id));
    if (distinct.size() > 1)
        return std::unexpected(fmt::format("{} is installed but its default installation is ambiguous", tool_id));
    return distinct.front()->first;
}

namespace {

// A launcher path on the interpreter's line: each "%" written four times so that `call`'s
// two expansions leave it one, in quotes when it holds a character the line would split at.
std::string quote_for_cmd(std::string_view path) {
    std::string escaped;
    for (const char c : path) escaped += c == '%' ? std::string_view("%%%%") : std::string_view(&c, 1);
    return path.find_first_of(" &(),;<>^|") == std::string_view::npos ? escaped : core::text::cmd_double_quote(escaped);
}

} // namespace

bool is_batch_file(std::string_view path) {
    // Looks at the file name alone, so a dot in a folder name does not count: C:\x.cmd\tool is no
    // batch file.
    const std::string name = core::text::ascii_lower(windows_file_name(path));
    // A leading dot starts a hidden name, not an extension: ".cmd" alone is no batch file.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(name).substr(dot);
    return extension == ".cmd" || extension == ".bat";
}

std::expected<platform::SpawnOptions, std::string> build_tool_command(const std::filesystem::path& program,
                                                                      const std::vector<std::string>& args,
                                                                      std::string_view path_value) {
    platform::SpawnOptions options;
    options.env_set["PATH"] = std::string(path_value);
    const std::string program_text = core::text::path_to_utf8(program);
    // Anything that is not a batch file starts without an interpreter, and its arguments need no
    // quoting rules or character limits. The choice rests on the name alone, not on the host or
    // the file's content.
    if (!is_batch_file(program_text)) {
        options.program = program;
        options.args = args;
        return options;
    }
    // The interpreter cannot start a verbatim path, and it reads the /C line itself: the line
    // is written for it and handed over as it stands.
    const std::string quoted_program = quote_for_cmd(core::winpath::strip_verbatim_prefix(program_text));
    std::string arguments;
    for (const auto& arg : args) {
        // Inside quotes the interpreter still expands "%" and "!", doubles "^" for `call`, and
        // a quote of the argument's own would end the quoting: the rest could run as commands.
        const bool plain = std::none_of(arg.begin(), arg.end(), [](char c) {
            return c == '"' || c == '%' || c == '!' || c == '^' || c == '\r' || c == '\n' || c == '\0';
        });
        if (!plain) return std::unexpected(fmt::format("argument not allowed for a batch launcher: {}", arg));
        arguments += fmt::format(" {}", core::text::cmd_double_quote(arg));
    }
    options.program = "cmd";
    // /D keeps cmd from running the registry's AutoRun commands first, /C ends it after the line,
    // and /S selects its simple quote rule, under which inner quotes survive. For C:\My
    // Tools\x.cmd with --version the line is: call "C:\My Tools\x.cmd" "--version".
    options.args = {"/D", "/S", "/C"};
    options.verbatim_tail = fmt::format("call {}{}", quoted_program, arguments);
    return options;
}

std::string tool_process_path() {
    // A tool installed after the program started is on the registry's PATH, not on ours yet.
    if (on_windows()) return launch::merged_windows_path();
    return platform::env_var_lossy("PATH").value_or("");
}

std::vector<std::filesystem::path> split_path_list(std::string_view value) {
    std::vector<std::filesystem::path> out;
    std::size_t start = 0;
    // Empty entries are dropped, so /a::/b gives /a and /b and never the working folder. Quotes
    // are removed because Windows PATH entries may be written in them. After the last entry
    // `start` lies one past the size, which ends the loop; an empty value passes through once and
    // gives nothing.
    while (start <= value.size()) {
        auto at = value.find(platform::path_list_separator(), start);
        if (at == std::string_view::npos) at = value.size();
        std::string entry(value.substr(start, at - start));
        std::erase(entry, '"');
        if (!entry.empty()) out.emplace_back(entry);
        start = at + 1;
    }
    return out;
}

std::vector<std::filesystem::path> tool_search_dirs(const clients::ToolFacts& tool, std::string_view path_value) {
    if (on_windows()) {
        // The cache lives for this one search, so a tool installed later is seen by the next call.
        // The given PATH travels as `merged_path`, which is where the Windows search reads it
        // from.
        auto host = with_cached_file_checks(windows_locate_host());
        host.merged_path = std::string(path_value);
        std::vector<std::filesystem::path> out;
        for (auto& dir : windows_tool_search_dirs(tool.tool_id(), host)) out.emplace_back(std::move(dir));
        return out;
    }
    // The same idea as on Windows: the tool's own folders, then those of package and version
    // managers, and PATH last. A folder that is also on PATH keeps its earlier place.
    OrderedDirs dirs;
    const std::filesystem::path home = config::resolve_home_dir();
    for (const auto& dir : tool.own_install_dirs(home)) dirs.add(dir);
    for (const char* part : {".local/bin", ".npm-global/bin", "n/bin", ".volta/bin", ".local/share/mise/shims"})
        dirs.add(home / part);
    dirs.add_version_scan(home / ".local/share/mise/installs/node", "bin");
    dirs.add_env("PNPM_HOME");
    dirs.add_env("VOLTA_HOME", "bin");
    dirs.add_env("NVM_BIN");
    dirs.add_version_scan(home / ".local/state/fnm_multishells", "bin");
    dirs.add_version_scan(home / ".nvm/versions/node", "bin");
    dirs.add(home / ".bun" / "bin");
    for (const auto& dir : split_path_list(path_value)) dirs.add(dir);
    return dirs.take();
}

std::vector<std::filesystem::path> launcher_candidates(const clients::ToolFacts& tool,
                                                       const std::filesystem::path& dir) {
    if (on_windows()) {
        std::vector<std::filesystem::path> out;
        for (auto& candidate :
             windows_launcher_candidates(tool.tool_id(), core::text::path_to_utf8(dir), windows_locate_host()))
            out.emplace_back(std::move(candidate));
        return out;
    }
    // Elsewhere the launcher has one possible name, the tool id without an extension.
    return {dir / core::text::path_from_text(std::string(tool.tool_id()))};
}

bool is_runnable_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A folder can carry execute permission as well, so the permission alone would not do.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    return platform::may_run_file(path);
}

std::optional<std::filesystem::path> resolve_tool_on_path(const clients::ToolFacts& tool, std::string_view path_value) {
    if (on_windows()) {
        // What `where.exe` answers is what the command interpreter would run; a failure to ask
        // counts as nothing found.
        auto found = resolve_on_windows_path_value(tool.tool_id(), path_value, kWhereDeadline);
        if (!found || !*found) return std::nullopt;
        return core::text::path_from_text(**found);
    }
    // Follows PATH order as a shell would, but a hit the tool's facts refuse does not end the
    // search: a program of the same name from another source is passed over and the next folder is
    // tried.
    for (const auto& dir : split_path_list(path_value))
        for (const auto& candidate : launcher_candidates(tool, dir))
            if (is_runnable_file(candidate) && tool.accepts_located(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> locate_tool_executable(const clients::ToolFacts& tool,
                                                            std::string_view path_value) {
    // What PATH runs is preferred; the wider folders serve a tool that is installed but not on
    // PATH. On Windows they also help when where.exe could not be asked, since
    // resolve_tool_on_path reports that as nothing found and the wider list includes the PATH
    // folders again.
    if (auto hit = resolve_tool_on_path(tool, path_value)) return hit;
    for (const auto& dir : tool_search_dirs(tool, path_value))
        for (const auto& candidate : launcher_candidates(tool, dir))
            if (is_runnable_file(candidate) && tool.accepts_located(candidate)) return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name, std::string_view path_value) {
    // The plain variant for programs that are not catalogue tools: no tool facts are asked and the
    // name is used exactly as given, with no extension added.
    for (const auto& dir : split_path_list(path_value))
        if (auto candidate = dir / core::text::path_from_text(std::string(name)); is_runnable_file(candidate))
            return candidate;
    return std::nullopt;
}

std::optional<std::filesystem::path> resolve_program_on_path(std::string_view name, std::string_view path_value,
                                                             std::chrono::milliseconds deadline) {
    // On Windows the lookup goes through where.exe, so WindowsApps entries are passed over and a
    // .cmd or .exe sibling is found for a bare name. A failed or timed-out lookup looks the same
    // to the caller as a missing program.
    if (!on_windows()) return find_program_on_path(name, path_value);
    auto found = resolve_on_windows_path_value(name, path_value, deadline);
    if (!found || !*found) return std::nullopt;
    return core::text::path_from_text(**found);
}

std::string path_with_dir_first(const std::filesystem::path& dir, std::string_view path_value) {
    // With /a and a PATH of /b:/c the result is /a:/b:/c. With an empty PATH outside Windows it is
    // /a alone.
    std::string out = core::text::path_to_utf8(dir);
    // Windows reads an empty entry as nothing, and the child gets "<dir>;<PATH>" whatever the
    // PATH; elsewhere an empty entry is the working folder, so none is written.
    if (!path_value.empty() || on_windows()) {
        out += platform::path_list_separator();
        out += path_value;
    }
    return out;
}

// The standard library's canonical form does neither on Windows (MinGW follows no link and
// keeps short names): the platform asks the system itself.
std::filesystem::path installation_real_path(const std::filesystem::path& path) {
    // When the system cannot name the file, the path as given serves as its identity, so
    // comparisons by real path still have a value to work with.
    return platform::final_path_of(path).value_or(path);
}

bool links_to_real_path(const std::filesystem::path& candidate, const std::filesystem::path& real) {
    // Only a link qualifies: a plain folder gives false even when it is `real` itself. A link
    // whose target cannot be resolved gives false as well. `real` must be in the form
    // final_path_of returns, because the two are compared as they stand.
    if (!platform::is_directory_link(candidate)) return false;
    const auto target = platform::final_path_of(candidate);
    return target && *target == real;
}

} // namespace quvix::services::tools
