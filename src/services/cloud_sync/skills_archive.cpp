#include "services/cloud_sync/skills_archive.h"

#include <zip.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <random>

#include "core/log/logging.h"
#include "core/text/random.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "format/zip/extract.h"
#include "format/zip/zip_archive.h"
#include "platform/fs.h"
#include "services/skill/store.h"

namespace quvix::services::cloud_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kArchiveLogTarget = "quvix_lib::services::webdav_sync::archive";

void archive_warn(const std::string& text) { core::log::log_target(kArchiveLogTarget)->warn("{}", text); }

AppError archive_error(std::string_view key, std::string_view zh, std::string_view en, std::string_view detail) {
    return app_error_localized(key, fmt::format(fmt::runtime(zh), detail), fmt::format(fmt::runtime(en), detail));
}

AppError io_at(const fs::path& path, const std::error_code& ec) {
    return app_error_io(core::text::path_to_utf8(path), IoError::from_error_code(ec));
}

std::string restore_suffix() { return core::text::unique_random_alphanumeric(6); }

Result<bool> mark_dir_visited(const fs::path& dir, std::set<fs::path>& visited) {
    std::error_code ec;
    auto canonical = platform::canonical_path(dir, ec);
    if (ec) return io_at(dir, ec);
    return visited.insert(canonical).second;
}

Result<std::string> read_whole_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return app_error_io(core::text::path_to_utf8(path), IoError::custom("cannot open file"));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return app_error_io(core::text::path_to_utf8(path), IoError::custom("read failed"));
    return bytes;
}

// The archive under construction; the file contents live until the central directory is
// written, as the writer reads them only then.
struct SkillsZipWriter {
    zip_t* zip = nullptr;
    std::deque<std::string> contents;
    std::size_t entries = 0;

    std::string last_error() const { return zip ? zip_strerror(zip) : "archive not open"; }

    Result<void> add_dir(const std::string& name) {
        const zip_int64_t idx = zip_dir_add(zip, name.c_str(), ZIP_FL_ENC_UTF_8);
        if (idx < 0)
            return archive_error("webdav.sync.zip_add_directory_failed", "写入 ZIP 目录失败: {}",
                                 "Failed to write ZIP directory entry: {}", last_error());
        zip_file_set_dostime(zip, static_cast<zip_uint64_t>(idx), 0, 0x21, 0);
        ++entries;
        return {};
    }

    Result<void> add_file(const std::string& name, std::string bytes) {
        contents.push_back(std::move(bytes));
        const std::string& kept = contents.back();
        zip_source_t* source = zip_source_buffer(zip, kept.data(), kept.size(), 0);
        if (!source)
            return archive_error("webdav.sync.zip_start_file_failed", "写入 ZIP 文件头失败: {}",
                                 "Failed to start ZIP file entry: {}", last_error());
        const zip_int64_t idx = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            zip_source_free(source);
            return archive_error("webdav.sync.zip_start_file_failed", "写入 ZIP 文件头失败: {}",
                                 "Failed to start ZIP file entry: {}", last_error());
        }
        zip_set_file_compression(zip, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0);
        zip_file_set_dostime(zip, static_cast<zip_uint64_t>(idx), 0, 0x21, 0);
        ++entries;
        return {};
    }
};

bool lies_under(const fs::path& root, const fs::path& path) {
    auto rel = path.lexically_relative(root);
    return !rel.empty() && *rel.begin() != "..";
}

Result<std::string> zip_relative_name(const fs::path& root, const fs::path& path) {
    if (!lies_under(root, path))
        return archive_error("webdav.sync.zip_relative_path_failed", "生成 ZIP 相对路径失败: {}",
                             "Failed to build relative ZIP path: {}", "prefix not found");
    // The native name as UTF-8 (U+FFFD for what is no valid text), its separators made "/".
    std::string text = core::text::path_to_text(path.lexically_relative(root));
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

Result<void> zip_skills_dir(const fs::path& root, const fs::path& dir, SkillsZipWriter& writer,
                            std::set<fs::path>& visited) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return io_at(dir, ec);
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io_at(dir, ec);
        entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
    for (const auto& entry : entries) {
        if (entry.filename().native().starts_with('.')) continue;
        std::error_code cec;
        fs::path real = platform::canonical_path(entry, cec);
        if (cec) {
            real = entry;
        } else if (!lies_under(root, real)) {
            archive_warn(
                fmt::format("[WebDAV] Skipping symlink outside skills root: {}", core::text::path_to_utf8(entry)));
            continue;
        }
        std::error_code sec;
        const bool is_dir = fs::is_directory(real, sec);
        if (is_dir) {
            const bool fresh = TRY(mark_dir_visited(real, visited));
            if (!fresh) {
                archive_warn(
                    fmt::format("[WebDAV] Skipping already visited directory: {}", core::text::path_to_utf8(real)));
                continue;
            }
            TRY_VOID(writer.add_dir(TRY(zip_relative_name(root, real)) + "/"));
            TRY_VOID(zip_skills_dir(root, real, writer, visited));
        } else {
            auto bytes = TRY(read_whole_file(real));
            TRY_VOID(writer.add_file(TRY(zip_relative_name(root, entry)), std::move(bytes)));
        }
    }
    return {};
}

// The end-of-central-directory record alone: the archive of an absent Skills folder (the
// writer removes an archive that ends up without entries).
Result<void> write_empty_zip(const fs::path& path) {
    static constexpr char kEmpty[22] = {'P', 'K', 5, 6};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(kEmpty, sizeof kEmpty);
    out.close();
    if (!out) return app_error_io(core::text::path_to_utf8(path), IoError::custom("write failed"));
    return {};
}

Result<fs::path> skills_root_or_error() {
    auto root = skill::skills_store_root();
    if (!root)
        return archive_error("webdav.sync.skills_ssot_dir_failed", "获取 Skills SSOT 目录失败: {}",
                             "Failed to resolve Skills SSOT directory: {}", root.error().display());
    return *root;
}

AppError skills_rename_error(const fs::path& from, const fs::path& to, const std::error_code& ec) {
    return AppError::io_context(
        fmt::format("移动 Skills 目录失败（{} → {}） (Failed to move skills directory ({} -> {}))",
                    core::text::path_to_utf8(from), core::text::path_to_utf8(to), core::text::path_to_utf8(from),
                    core::text::path_to_utf8(to)),
        IoError::from_error_code(ec));
}

bool path_present(const fs::path& p) {
    std::error_code ec;
    return platform::entry_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// One entry's name as the components it is written under, ".." taken back lexically; none
// when it is not enclosed: empty, absolute, with a drive, a NUL, or climbing above its start.
std::optional<std::vector<std::string>> enclosed_components(std::string_view name) {
    auto parts = format::zip::safe_entry_components(name);
    if (!parts) return std::nullopt;
    std::vector<std::string> kept;
    for (auto& p : *parts) {
        if (p != "..") {
            kept.push_back(std::move(p));
        } else if (kept.empty()) {
            return std::nullopt;
        } else {
            kept.pop_back();
        }
    }
    return kept;
}

} // namespace

Result<SyncWorkDir> SyncWorkDir::create(std::string_view zh_context, std::string_view en_context) {
    auto context = fmt::format("{} ({})", zh_context, en_context);
    auto tmp = TRY(database::system_temp_dir(context));
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path candidate = tmp / core::text::path_from_text(("quvix-sync-" + restore_suffix()));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) return SyncWorkDir(candidate);
        if (ec && ec != std::errc::file_exists) return AppError::io_context(context, IoError::from_error_code(ec));
    }
    return AppError::io_context(context, IoError::custom("no free name"));
}

SyncWorkDir::~SyncWorkDir() {
    if (m_path.empty()) return;
    std::error_code ec;
    ec = platform::remove_tree_not_following_links(m_path);
}

fs::path SyncWorkDir::release() {
    fs::path p = std::move(m_path);
    m_path.clear();
    return p;
}

Result<void> write_skills_zip_of(const fs::path& skills_root, const fs::path& archive_path) {
    std::error_code ec;
    if (archive_path.has_parent_path()) fs::create_directories(archive_path.parent_path(), ec);
    if (ec) return io_at(archive_path, ec);
    // The file is made (or emptied) first, so a place that cannot take it is told as such
    // before the folder is read; the writer fills it when it closes.
    if (!std::ofstream(archive_path, std::ios::binary | std::ios::trunc))
        return app_error_io(core::text::path_to_utf8(archive_path), IoError::custom("cannot create file"));
    // A Skills folder whose metadata cannot be read (none, or a link to nothing) has nothing to
    // archive.
    if (fs::status(skills_root, ec).type() == fs::file_type::not_found || ec) return write_empty_zip(archive_path);
    fs::path root = platform::canonical_path(skills_root, ec);
    if (ec) root = skills_root;
    std::set<fs::path> visited;
    TRY(mark_dir_visited(root, visited));

    int error = 0;
    SkillsZipWriter writer;
    writer.zip = zip_open(core::text::path_to_utf8(archive_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!writer.zip) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, error);
        std::string text = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return app_error_io(core::text::path_to_utf8(archive_path), IoError::custom(text));
    }
    auto built = zip_skills_dir(root, root, writer, visited);
    if (!built) {
        zip_discard(writer.zip);
        return built;
    }
    if (writer.entries == 0) {
        zip_discard(writer.zip);
        return write_empty_zip(archive_path);
    }
    if (zip_close(writer.zip) != 0) {
        std::string text = writer.last_error();
        // The writer puts the entries' data into the file only as it closes: a failed write
        // there is the write of the files' content, told by the system's own words.
        const zip_error_t* ze = zip_get_error(writer.zip);
        const bool write_failed = zip_error_code_zip(ze) == ZIP_ER_WRITE && zip_error_code_system(ze) != 0;
        const std::string io_text = write_failed ? IoError::from_errno(zip_error_code_system(ze)).text() : "";
        zip_discard(writer.zip);
        if (write_failed)
            return archive_error("webdav.sync.zip_write_file_failed", "写入 ZIP 文件内容失败: {}",
                                 "Failed to write ZIP file content: {}", io_text);
        return archive_error("webdav.sync.skills_zip_write_failed", "写入 skills.zip 失败: {}",
                             "Failed to write skills.zip: {}", text);
    }
    return {};
}

Result<void> write_skills_zip(const fs::path& archive_path) {
    auto root = TRY(skills_root_or_error());
    return write_skills_zip_of(root, archive_path);
}

Result<void> extract_skills_zip_into(std::string_view bytes, const fs::path& target, const SkillsZipLimits& limits) {
    auto work = TRY(SyncWorkDir::create("创建 skills 解压临时目录失败",
                                        "Failed to create temporary directory for skills extraction"));
    const fs::path zip_path = work.path() / "skills.zip";
    {
        std::ofstream out(zip_path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) return app_error_io(core::text::path_to_utf8(zip_path), IoError::custom("write failed"));
    }
    auto archive = format::zip::ZipArchive::open(zip_path);
    if (!archive)
        return archive_error("webdav.sync.skills_zip_parse_failed", "解析 skills.zip 失败: {}",
                             "Failed to parse skills.zip: {}", archive.error().display());
    const fs::path out_root = work.path() / "skills-extracted";
    std::error_code ec;
    fs::create_directories(out_root, ec);
    if (ec) return io_at(out_root, ec);

    const std::size_t count = archive->entry_count();
    if (count > limits.max_entries)
        return app_error_localized(
            "webdav.sync.skills_zip_too_many_entries",
            fmt::format("skills.zip 条目数过多（{}），上限 {}", count, limits.max_entries),
            fmt::format("skills.zip has too many entries ({}), limit is {}", count, limits.max_entries));

    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        auto info = archive->entry(i);
        if (!info)
            return archive_error("webdav.sync.skills_zip_entry_read_failed", "读取 ZIP 项失败: {}",
                                 "Failed to read ZIP entry: {}", info.error().display());
        // A name that would leave the extraction folder is passed over; the rest still comes.
        auto parts = enclosed_components(info->name);
        if (!parts || info->name_has_nul) continue;
        fs::path out = out_root;
        for (const auto& p : *parts) out /= fs::u8path(p);
        if (info->name.ends_with('/') || info->name.ends_with('\\')) {
            fs::create_directories(out, ec);
            if (ec) return io_at(out, ec);
            continue;
        }
        // An entry that names the folder itself ("./") has no file to write.
        if (parts->empty()) continue;
        fs::create_directories(out.parent_path(), ec);
        if (ec) return io_at(out.parent_path(), ec);
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        if (!file) return app_error_io(core::text::path_to_utf8(out), IoError::custom("cannot create file"));
        bool too_large = false, started = false;
        std::optional<AppError> write_failed;
        auto read = archive->read_entry(i, [&](std::string_view chunk) -> Result<bool> {
            started = true;
            if (chunk.size() > limits.max_bytes - total) {
                too_large = true;
                return false;
            }
            total += chunk.size();
            file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
            if (!file) {
                write_failed = app_error_io(core::text::path_to_utf8(out), IoError::custom("write failed"));
                return false;
            }
            return true;
        });
        if (too_large)
            return app_error_localized(
                "webdav.sync.skills_zip_too_large",
                fmt::format("skills.zip 解压后体积超过上限（{} MB）", limits.max_bytes >> 20),
                fmt::format("skills.zip extracted size exceeds limit ({} MB)", limits.max_bytes >> 20));
        if (write_failed) return *write_failed;
        // An entry that could not be opened is the archive's failure; data that break off or
        // fail their check once reading began are a failed copy into the output file.
        if (!read && !started)
            return archive_error("webdav.sync.skills_zip_entry_read_failed", "读取 ZIP 项失败: {}",
                                 "Failed to read ZIP entry: {}", read.error().display());
        if (!read) return app_error_io(core::text::path_to_utf8(out), IoError::custom(read.error().display()));
        file.close();
        if (!file) return app_error_io(core::text::path_to_utf8(out), IoError::custom("write failed"));
    }
    return replace_skills_dir_with_rollback(out_root, target);
}

namespace {
Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to, std::set<fs::path>& visited) {
    std::error_code sec;
    if (fs::status(from, sec).type() == fs::file_type::not_found) return {};
    const bool fresh = TRY(mark_dir_visited(from, visited));
    if (!fresh) {
        archive_warn(fmt::format("[WebDAV] Skipping already visited copy path: {}", core::text::path_to_utf8(from)));
        return {};
    }
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return io_at(to, ec);
    fs::directory_iterator it(from, ec);
    if (ec) return io_at(from, ec);
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io_at(from, ec);
        const fs::path src = it->path();
        const fs::path dst = to / src.filename();
        std::error_code dec;
        if (fs::is_directory(src, dec)) {
            TRY_VOID(copy_dir_recursive(src, dst, visited));
        } else {
            fs::copy_file(src, dst, fs::copy_options::overwrite_existing, dec);
            if (dec) return io_at(dst, dec);
        }
    }
    return {};
}
} // namespace

Result<void> copy_dir_tree(const fs::path& from, const fs::path& to) {
    std::set<fs::path> visited;
    return copy_dir_recursive(from, to, visited);
}

void cleanup_skills_restore_dir(const fs::path& dir) {
    std::error_code ec;
    ec = platform::remove_tree_not_following_links(dir);
    if (ec)
        core::log::log_target(kArchiveLogTarget)
            ->warn("[Sync] Skills restore cleanup failed at {}: {}", core::text::path_to_utf8(dir), ec.message());
}

Result<void> replace_skills_dir_with_rollback(const std::optional<fs::path>& source, const fs::path& target) {
    std::error_code ec;
    if (source) {
        const bool dir = fs::is_directory(*source, ec);
        if (ec) return io_at(*source, ec);
        if (!dir)
            return app_error_io(core::text::path_to_utf8(*source), IoError::custom("Skills source is not a directory"));
    }
    if (!target.has_parent_path())
        return app_error_io(core::text::path_to_utf8(target), IoError::custom("Skills path has no parent"));
    const fs::path parent = target.parent_path();
    fs::path restore;
    for (int attempt = 0; attempt < 16 && restore.empty(); ++attempt) {
        fs::path candidate = parent / core::text::path_from_text((".skills-restore-" + restore_suffix()));
        if (fs::create_directory(candidate, ec))
            restore = candidate;
        else if (ec)
            return io_at(parent, ec);
    }
    if (restore.empty()) return app_error_io(core::text::path_to_utf8(parent), IoError::custom("no free name"));
    const fs::path fresh = restore / "new";
    const fs::path previous = restore / "previous";

    if (source) {
        if (auto copied = copy_dir_tree(*source, fresh); !copied) {
            cleanup_skills_restore_dir(restore);
            return copied;
        }
    }
    const bool had_target = path_present(target);
    if (had_target) {
        // A linked Skills folder moves as the link; what it points at is never touched.
        fs::rename(target, previous, ec);
        if (ec) {
            cleanup_skills_restore_dir(restore);
            return skills_rename_error(target, previous, ec);
        }
    }
    if (source) {
        fs::rename(fresh, target, ec);
        if (ec) {
            AppError first = skills_rename_error(fresh, target, ec);
            if (had_target) {
                std::error_code back;
                fs::rename(previous, target, back);
                if (back) {
                    AppError second = skills_rename_error(previous, target, back);
                    return app_error_localized(
                        "webdav.sync.skills_replace_and_rollback_failed",
                        fmt::format("替换 Skills 失败: {}; 回滚也失败: {}; 原 Skills 保留在 {}", first.display(),
                                    second.display(), core::text::path_to_utf8(previous)),
                        fmt::format("Skills replacement failed: {}; rollback also failed: {}; original skills "
                                    "retained at {}",
                                    first.display(), second.display(), core::text::path_to_utf8(previous)));
                }
            }
            cleanup_skills_restore_dir(restore);
            return first;
        }
    }
    // The old tree goes with the restore folder; a link kept there is removed as the link.
    cleanup_skills_restore_dir(restore);
    return {};
}

} // namespace quvix::services::cloud_sync
