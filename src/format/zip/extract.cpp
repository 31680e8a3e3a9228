/*
 * Unpacks a ZIP archive into a destination folder while charging one shared ExtractionBudget for
 * what it puts on disk. extract_archive filters and splits entry names, then writes folders and
 * files as it meets them, but only collects link entries. After the last entry,
 * materialize_archive_links replaces those links with copies of files and trees that are by then
 * on disk. Content passes through a ChargedWriter, which stores the reason for a stop that
 * finish() later reports, so finish() has to run after the last piece. The first hard failure ends
 * the run and leaves what was already written in place; unsuitable names and links are skipped.
 */
#include "format/zip/extract.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::format::zip {

namespace fs = std::filesystem;

namespace {

ExtractFailure io_failure(const fs::path& path, const std::error_code& ec) {
    return ExtractFailure::failed(app_error_io(path, IoError::from_error_code(ec)));
}

ExtractFailure too_large() { return ExtractFailure::of(ExtractFailureKind::TooLarge); }

// The error code is dropped, so only the type in the returned status decides: not_found and none
// count as absent, anything else as present.
bool exists_no_follow(const fs::path& p) {
    std::error_code ec;
    return fs::exists(platform::entry_status(p, ec));
}

// Whether `inner` is `outer` or lies below it, compared component by component.
bool lies_under(const fs::path& inner, const fs::path& outer) {
    // Comparing whole components keeps "/d/ab" from counting as below "/d/a", which a plain string
    // prefix test would accept. Equal paths count as lying under each other.
    auto i = inner.begin();
    for (const fs::path& o : outer) {
        if (o.empty()) continue; // a trailing separator
        if (i == inner.end() || *i != o) return false;
        ++i;
    }
    return true;
}

// Matches "C:" as well as "C:name". OR-ing 0x20 folds upper case onto lower case, so 'C' (0x43)
// becomes 'c' (0x63).
bool is_drive_prefix(std::string_view component) {
    return component.size() >= 2 && component[1] == ':' &&
           ((component[0] | 0x20) >= 'a' && (component[0] | 0x20) <= 'z');
}

// Writes pieces to an open file, charging each before it lands.
class ChargedWriter {
  public:
    // Owns neither the file nor the budget; both must outlive the writer.
    ChargedWriter(std::FILE* file, ExtractionBudget& budget) : m_file(file), m_budget(budget) {}

    // Never returns an error, only true or false. False makes the reader stop early without a
    // failure of its own, and the cause waits in m_over or m_write_error until finish() is called.
    // A piece the budget refuses is not written at all.
    Result<bool> operator()(std::string_view bytes) {
        if (!m_budget.charge(bytes.size())) {
            m_over = true;
            return false;
        }
        m_charged += bytes.size();
        // The platform's write keeps the system's own code and words (on Windows the C runtime
        // gives a full disk as its own number).
        if (auto written = platform::write_c_file(m_file, bytes); !written) {
            m_write_error = std::move(written).error();
            return false;
        }
        return true;
    }

    // The rest of the 4 KiB minimum, once the content is written.
    ExtractResult<void> finish(const fs::path& target) {
        // The stored causes come before the top-up, so a stopped file is reported for what stopped
        // it and is charged no further.
        if (m_over) return std::unexpected(too_large());
        if (m_write_error) return std::unexpected(ExtractFailure::failed(app_error_io(target, *m_write_error)));
        // A file of 100 bytes is charged another 3,996 here and an empty one the full 4,096; from
        // 4,096 bytes upwards nothing is added. The comparison also keeps the subtraction from
        // wrapping.
        if (m_charged < kMinFileCharge && !m_budget.charge(kMinFileCharge - m_charged))
            return std::unexpected(too_large());
        return {};
    }

  private:
    std::FILE* m_file;
    ExtractionBudget& m_budget;
    std::uint64_t m_charged = 0;
    bool m_over = false;
    std::optional<IoError> m_write_error;
};

// unique_ptr runs this only for a non-null pointer. The result of fclose is lost here, which is
// why finished output goes through close_file instead.
struct StdioCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, StdioCloser>;

ExtractResult<File> create_file(const fs::path& target) {
    auto made = platform::create_c_file(target);
    if (!made) {
        // The flag separates a target that could not be created from one that failed while being
        // written, as both carry the same kind of error.
        auto failure = ExtractFailure::failed(app_error_io(target, made.error()));
        failure.creating = true;
        return std::unexpected(std::move(failure));
    }
    return File(*made);
}

ExtractResult<void> close_file(File file, const fs::path& target) {
    // release() gives up ownership first, so the deleter cannot close the file a second time.
    // fclose flushes what stdio still buffers, so a full disk may show up only here.
    if (std::fclose(file.release()) != 0)
        return std::unexpected(io_failure(target, std::error_code(errno, std::generic_category())));
    return {};
}

} // namespace

bool ExtractionBudget::charge(std::uint64_t bytes) {
    // The sum saturates instead of wrapping, so a huge charge cannot come out as a small total.
    // With a limit of 100 and a total of 90, a charge of 10 is taken, while 11 is refused and the
    // total stays at 90.
    const std::uint64_t next = bytes > UINT64_MAX - m_total ? UINT64_MAX : m_total + bytes;
    if (next > m_limit) return false;
    m_total = next;
    return true;
}

std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.front() == '/' || name.front() == '\\') return std::nullopt;
    std::vector<std::string> parts;
    // The number of folders below the start at this point of the name. "a/../b" goes 1, 0, 1 and
    // comes back as "a", "..", "b"; "a/../../b" reaches -1 and is refused.
    int depth = 0;
    std::size_t start = 0;
    // Runs one step past the last character so that the final component, which has no separator
    // after it, is handled too.
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        std::string_view part = name.substr(start, i - start);
        start = i + 1;
        // Pieces that are empty or "." add nothing to parts, so "./C:/x" is still tested here and
        // refused just as "C:/x" is.
        if (parts.empty() && depth == 0 && is_drive_prefix(part)) return std::nullopt;
        // Dropping these makes "a//./b" the same as "a/b". A name such as "./" therefore gives an
        // empty list, which is not the same as a refused name.
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (--depth < 0) return std::nullopt;
        } else {
            ++depth;
        }
        parts.emplace_back(part);
    }
    return parts;
}

ExtractResult<std::optional<std::string>> read_link_entry_target(const ZipArchive& archive, std::size_t index,
                                                                 ExtractionBudget& budget) {
    std::string text;
    auto read = archive.read_entry(index, [&](std::string_view bytes) -> Result<bool> {
        // Keeps at most one byte more than the limit, 4,097 in all. That extra byte is how an
        // overlong target is told from one of exactly 4,096, and the read stops as soon as it
        // arrives, so the subtraction cannot go below zero.
        text.append(bytes.substr(0, std::min(bytes.size(), kMaxLinkTargetBytes + 1 - text.size())));
        return text.size() <= kMaxLinkTargetBytes;
    });
    if (!read) return std::unexpected(ExtractFailure::failed(std::move(read).error()));
    if (text.size() > kMaxLinkTargetBytes) return std::optional<std::string>();
    // The charge comes before the UTF-8 test, so a target rejected for its encoding still counts
    // against the budget, while an overlong one does not.
    if (!budget.charge(text.size())) return std::unexpected(too_large());
    if (!utf8_is_valid(text)) return std::optional<std::string>();
    // Surrounding white space of every kind: a target written with a no-break space or an
    // ideographic space at its end still names the file.
    return std::optional<std::string>(std::string(core::text::trim_white_space(text)));
}

ExtractResult<void> create_dirs_charged(const fs::path& path, ExtractionBudget& budget) {
    std::uint64_t missing = 0;
    // Climbs from the path towards the root until a level exists. With "/d" present, "/d/a/b"
    // counts two missing levels and costs 8,192 bytes.
    for (fs::path level = path; !level.empty() && !exists_no_follow(level); level = level.parent_path()) {
        ++missing;
        // A root is its own parent; without this stop, a root that does not exist would keep the
        // loop going forever.
        if (level == level.parent_path()) break;
    }
    if (missing == 0) {
        // Every level is there; a file standing where the folder should be is no folder made.
        std::error_code ec;
        if (!fs::is_directory(path, ec))
            return std::unexpected(io_failure(path, std::make_error_code(std::errc::not_a_directory)));
        return {};
    }
    // Charged in one sum before anything is created, so a refusal leaves no part of the chain
    // behind.
    if (!budget.charge(missing * kDirLevelCharge)) return std::unexpected(too_large());
    // The platform's folder maker: on Windows the library words every refusal as a C runtime
    // number, losing the system's own code and text.
    if (const auto ec = platform::create_directory_tree(path)) return std::unexpected(io_failure(path, ec));
    return {};
}

ExtractResult<void> write_entry_charged(const ZipArchive& archive, std::size_t index, const fs::path& target,
                                        ExtractionBudget& budget) {
    File file = TRY(create_file(target));
    ChargedWriter writer(file.get(), budget);
    // std::function copies what it is given. Without std::ref the counters and stored errors would
    // change in a copy, and finish() below would see a writer that had done nothing.
    auto read = archive.read_entry(index, std::ref(writer));
    if (!read) return std::unexpected(ExtractFailure::failed(std::move(read).error()));
    auto finished = writer.finish(target);
    // The file is closed even when finish() failed, and that earlier failure is the one returned,
    // since a close error would only hide the cause.
    auto closed = close_file(std::move(file), target);
    if (!finished) return finished;
    return closed;
}

ExtractResult<void> copy_file_charged(const fs::path& from, const fs::path& to, ExtractionBudget& budget) {
    File in(platform::open_c_file(from, "rb"));
    if (!in) return std::unexpected(io_failure(from, std::error_code(errno, std::generic_category())));
    File out = TRY(create_file(to));
    ChargedWriter writer(out.get(), budget);
    std::vector<char> buffer(kInflateChunk);
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
        // fread returns 0 both at the end and on an error; ferror tells them apart, so a failed
        // read is not taken for a complete copy.
        if (n == 0) {
            if (std::ferror(in.get()))
                return std::unexpected(io_failure(from, std::error_code(EIO, std::generic_category())));
            break;
        }
        // The writer always returns a value, so it can be dereferenced unchecked. On false the
        // loop just ends and finish() names the reason.
        if (!*writer(std::string_view(buffer.data(), n))) break;
    }
    auto finished = writer.finish(to);
    auto closed = close_file(std::move(out), to);
    if (!finished) return finished;
    return closed;
}

ExtractResult<void> copy_tree_charged(const fs::path& from, const fs::path& to, ExtractionBudget& budget) {
    TRY(create_dirs_charged(to, budget));
    std::error_code ec;
    // The walk does not follow links (extraction never makes any), so it cannot loop; its
    // size is bounded by the budget, which every directory and file is charged against.
    fs::recursive_directory_iterator it(from, fs::directory_options::none, ec);
    if (ec) return std::unexpected(io_failure(from, ec));
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(io_failure(from, ec));
        // Rebuilds the entry's place below the new root: copying "/d/a" to "/d/l" sends "/d/a/x/y"
        // to "/d/l/x/y".
        const fs::path dest = to / fs::relative(it->path(), from);
        const fs::file_status status = platform::entry_status(it->path(), ec);
        if (ec) return std::unexpected(io_failure(it->path(), ec));
        // The library built for Windows takes a junction for a folder and would walk into it.
        if (platform::is_link(status)) it.disable_recursion_pending();
        // The walk reaches a folder before its contents, so the parent of each file exists when it
        // is copied. Entries that are neither folder nor regular file are left out.
        if (fs::is_directory(status)) {
            TRY(create_dirs_charged(dest, budget));
        } else if (fs::is_regular_file(status)) {
            TRY(copy_file_charged(it->path(), dest, budget));
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop exits with ec set.
    // Without this check a partly copied tree would be reported as complete.
    if (ec) return std::unexpected(io_failure(from, ec));
    return {};
}

ExtractResult<void> materialize_archive_links(const fs::path& destination, const std::vector<DeferredLink>& links,
                                              ExtractionBudget& budget, const WarnFn& warn) {
    std::error_code ec;
    // Resolved targets are canonical, so the root must be too. If the destination is reached
    // through a link, its unresolved spelling would not be a prefix of any target inside it.
    fs::path root = platform::canonical_path(destination, ec);
    if (ec) root = destination;
    const auto say = [&](std::string text) {
        if (warn) warn(text);
    };
    // Copies made for earlier links are on disk by the time later ones are resolved, so the list
    // order decides whether a link to another link finds something to copy.
    for (const DeferredLink& link : links) {
        const fs::path base = link.path.has_parent_path() ? link.path.parent_path() : destination;
        // Targets are relative to the link's folder: "/d/a/l" with target "../b" gives "/d/b". An
        // absolute target replaces the base when joined, and the containment test below then
        // judges it.
        const fs::path resolved = platform::canonical_path(base / core::text::path_from_text(link.target), ec);
        if (ec) {
            say(fmt::format("Symlink 目标不存在，跳过: {} -> {}", path_display(link.path.native()), link.target));
            continue;
        }
        if (!lies_under(resolved, root)) {
            say(fmt::format("Symlink 目标超出仓库范围，跳过: {} -> {}", path_display(link.path.native()),
                            path_display(resolved.native())));
            continue;
        }
        // Nothing exists at the link's own path, so its parent is resolved and the file name
        // added; failing that, the path is rebuilt below the root.
        fs::path own = platform::canonical_path(base, ec);
        own = ec ? root / fs::relative(link.path, destination) : own / link.path.filename();
        // A link "/d/a/l" with target "." resolves to "/d/a", which holds the link. Copying it
        // would make the walk run into its own output.
        if (lies_under(own, resolved)) {
            say(fmt::format("Symlink 目标包含链接自身，跳过（会导致递归自复制）: {} -> {}",
                            path_display(link.path.native()), path_display(resolved.native())));
            continue;
        }
        const fs::file_status status = fs::status(resolved, ec);
        if (fs::is_directory(status)) {
            TRY(copy_tree_charged(resolved, link.path, budget));
        } else if (fs::is_regular_file(status)) {
            // Link entries created no folders when they were collected, so the parent may be
            // missing. The tree copy needs no such step because it creates its own root with all
            // parents.
            if (link.path.has_parent_path()) TRY(create_dirs_charged(link.path.parent_path(), budget));
            TRY(copy_file_charged(resolved, link.path, budget));
        }
    }
    return {};
}

ExtractResult<std::uint64_t> extract_archive(const ZipArchive& archive, const fs::path& destination,
                                             const ExtractOptions& options) {
    const std::size_t count = archive.entry_count();
    if (count == 0) return std::unexpected(ExtractFailure::of(ExtractFailureKind::Empty));
    if (count > options.max_entries)
        return std::unexpected(ExtractFailure{ExtractFailureKind::TooManyEntries, count, {}});
    const auto warn = [&](std::string text) {
        if (options.warn) options.warn(text);
    };

    std::string top_folder;
    if (options.strip_top_folder) {
        auto first = archive.entry(0);
        if (!first) return std::unexpected(ExtractFailure::failed(std::move(first).error()));
        // "repo/src/x" gives "repo". With no slash in the name, find returns npos and the whole
        // name is taken.
        top_folder = first->name.substr(0, first->name.find('/'));
    }

    ExtractionBudget budget(options.max_bytes);
    std::vector<DeferredLink> links;
    for (std::size_t index = 0; index < count; ++index) {
        if (options.cancelled && options.cancelled())
            return std::unexpected(ExtractFailure::of(ExtractFailureKind::Cancelled));
        auto entry = archive.entry(index);
        if (!entry) return std::unexpected(ExtractFailure::failed(std::move(entry).error()));
        const std::string& name = entry->name;
        // The reader shows a stored NUL as a blank; the entry is refused as the NUL itself is.
        auto components = entry->name_has_nul ? std::nullopt : safe_entry_components(name);
        if (!components) {
            if (options.warn_unsafe_names) warn(fmt::format("跳过不安全的压缩包条目: {}", name));
            continue;
        }
        // A view into components, which has to stay alive while the parts are used.
        std::span<const std::string> relative(*components);
        if (options.strip_top_folder) {
            if (relative.empty() || relative.front() != top_folder) continue;
            relative = relative.subspan(1);
        }
        // The name check lets inner ".." through, as in "top/../x", which never climbs above its
        // start. Once "top" is stripped, "../x" remains and would leave the destination, so this
        // test must follow the stripping.
        if (std::find(relative.begin(), relative.end(), "..") != relative.end()) {
            warn(fmt::format("跳过越界的压缩包条目: {}", name));
            continue;
        }
        // Entries such as the top folder itself have nothing left to create.
        if (relative.empty()) continue;
        // Entry names come out of the reader as UTF-8; a narrow path would take them in the
        // code page on Windows and write every non-ASCII name wrongly.
        fs::path target = destination;
        for (const std::string& part : relative) target /= core::text::path_from_text(part);

        if (entry->is_symlink()) {
            auto link_target = TRY(read_link_entry_target(archive, index, budget));
            if (!link_target) {
                warn(fmt::format("跳过目标不合法的 symlink 条目: {}", name));
                continue;
            }
            // Kept for later because the target may be an entry further on in the archive.
            links.push_back({std::move(target), std::move(*link_target)});
        } else if (name.back() == '/' || name.back() == '\\') {
            // Reading the last character is valid here, since an empty name was already refused by
            // safe_entry_components.
            TRY(create_dirs_charged(target, budget));
        } else {
            // An archive need not list its folders, or may list them after their files, so the
            // parent is made on demand; levels that exist cost nothing.
            TRY(create_dirs_charged(target.parent_path(), budget));
            TRY(write_entry_charged(archive, index, target, budget));
        }
    }
    TRY(materialize_archive_links(destination, links, budget, options.warn));
    return budget.total();
}

} // namespace quvix::format::zip
