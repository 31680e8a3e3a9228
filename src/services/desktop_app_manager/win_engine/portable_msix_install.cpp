#include "services/desktop_app_manager/win_engine/portable_msix_install.h"

#include <random>
#include <variant>

#include <spdlog/spdlog.h>

#include "core/log/logging.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "core/text/uuid.h"
#include "format/zip/extract.h"
#include "format/zip/zip_archive.h"
#include "platform/file_read.h"
#include "platform/fs.h"
#include "services/desktop_app_manager/win_engine/msix_manifest.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace fs = std::filesystem;
namespace {

auto portable_install_log() { return core::log::log_target("codex_win_engine::portable"); }

std::unexpected<WinEngineError> msix_error(std::string text) {
    return engine_error(WinEngineErrorKind::MsixManifest, std::move(text));
}

bool path_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(platform::entry_status(path, ec));
}

// The entry's place below the extracted directory: "." dropped, inner ".." resolved; none
// for a name that must not be written (see extract_msix_payload).
std::optional<std::vector<std::string>> payload_components(std::string_view name) {
    // An empty name neither climbs nor roots: it names the extracted directory itself.
    if (name.empty()) return std::vector<std::string>();
    auto components = format::zip::safe_entry_components(name);
    if (!components) return std::nullopt;
    std::vector<std::string> resolved;
    for (auto& part : *components) {
        if (part == "..") {
            if (resolved.empty()) return std::nullopt;
            resolved.pop_back();
            continue;
        }
        // A ":" makes a drive or an alternate data stream on Windows, where joining such a
        // component would leave the extracted directory.
        if (part.find(':') != std::string::npos) return std::nullopt;
        resolved.push_back(std::move(part));
    }
    return resolved;
}

std::string extract_failure_text(const format::zip::ExtractFailure& failure) {
    switch (failure.kind) {
    case format::zip::ExtractFailureKind::TooLarge:
        return "the package payload is larger than 4 GiB";
    case format::zip::ExtractFailureKind::TooManyEntries:
        return "the package has too many entries";
    default:
        if (!failure.error) return "extraction failed";
        // A failed file-system step names the step, then what the system said: the path is
        // already the step's own and the reader's wording is not the engine's.
        if (const auto* io = std::get_if<IoError>(&failure.error->cause())) return io->text();
        return failure.error->display();
    }
}

} // namespace

EngineResult<void> write_portable_manifest(const fs::path& payload, const std::string& manifest_text) {
    const fs::path target = payload / "AppxManifest.xml";
    const auto failed = [](const IoError& error) {
        return engine_error(WinEngineErrorKind::Io, "write portable AppxManifest.xml: " + error.text());
    };
    // The copy of the application folder may hold the package's manifest already; it is this
    // install's own copy, and the written one takes its place. The platform's calls keep the
    // system's own code and words, which the C runtime rewords on Windows.
    if (auto removed = platform::remove_file(target); !removed) {
        const auto* io = std::get_if<IoError>(&removed.error().cause());
        return failed(io ? *io : IoError::custom(removed.error().display()));
    }
    if (auto written = platform::write_new_file(target, manifest_text, std::nullopt); !written)
        return failed(written.error());
    return {};
}

// A returned report is a success: "success" is always true.
Json portable_install_report_json(const PortableInstallReport& report) {
    static const core::codec::RecordCodec<PortableInstallReport> codec = [] {
        using R = PortableInstallReport;
        core::codec::RecordCodec<R> c("PortableInstallResult");
        c.custom("success", core::codec::Presence::Required, nullptr,
                 [](const R&) -> std::optional<Json> { return Json(true); })
            .required("installRoot", &R::install_root)
            .optional("executablePath", &R::executable_path)
            .required("version", &R::version)
            .optional("backupPath", &R::backup_path)
            .required("shortcutCreated", &R::shortcut_created)
            .required("uninstallEntryCreated", &R::uninstall_entry_created)
            .required("relaunched", &R::relaunched)
            .required("message", &R::message)
            .required("notes", &R::notes);
        return c;
    }();
    return codec.write(report);
}

PortableInstallPaths portable_install_paths(const fs::path& install_root, const std::string& install_id) {
    PortableInstallPaths paths;
    paths.install_root = install_root;
    // A root written with a trailing separator or "." ("C:\Apps\Codex\") names the same folder:
    // its parent is the folder above it, never the root itself, or the backup would have to be
    // moved into the very folder it is moved out of.
    fs::path named = install_root;
    while (named.has_relative_path() && (named.filename().empty() || named.filename() == "."))
        named = named.parent_path();
    paths.install_parent = named.has_parent_path() && named.parent_path() != named ? named.parent_path() : install_root;
    paths.staging =
        paths.install_parent / ".didev-uda-zarovid-staging" / core::text::path_from_text(("portable-" + install_id));
    paths.extracted = paths.staging / "extracted";
    paths.payload = paths.staging / "payload";
    paths.rollback_place = paths.install_parent / core::text::path_from_text(("Codex.rollback-" + install_id));
    return paths;
}

std::string random_install_id() {
    std::random_device device;
    std::array<unsigned char, 16> bytes{};
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
    return core::text::uuid_v4_from_random_bytes(bytes);
}

EngineResult<std::string> read_extracted_manifest(const fs::path& manifest) {
    // The extraction's own budget already bounds the file; the platform's reader keeps the
    // system's text of a failed open or read, given with its number as every other failed
    // step of the install gives it.
    auto text = platform::read_regular_file(manifest, kMaxPortablePayloadBytes);
    if (!text)
        return engine_error(WinEngineErrorKind::Io, "read extracted AppxManifest.xml: " + text.error().io.text());
    // The manifest is read as text: bytes that are no UTF-8 are no manifest of ours.
    if (!utf8_is_valid(*text))
        return engine_error(WinEngineErrorKind::Io,
                            "read extracted AppxManifest.xml: stream did not contain valid UTF-8");
    return std::move(*text);
}

EngineResult<std::string> extract_msix_payload(const fs::path& msix, const fs::path& extracted) {
    // The platform's opener, not the C runtime's: on Windows the runtime turns a held package
    // (a sharing violation) into "permission denied", losing the system's own code and words.
    auto file = platform::open_regular_file(msix);
    if (!file) return engine_error(WinEngineErrorKind::Io, "open MSIX: " + file.error().io.text());
    auto archive = format::zip::ZipArchive::open_stream(*file);
    if (!archive) return msix_error("open zip: " + archive.error().display());
    if (archive->entry_count() > kMaxPortableEntries) return msix_error("open zip: the package has too many entries");
    format::zip::ExtractionBudget budget(kMaxPortablePayloadBytes);
    std::optional<std::string> manifest_text;
    for (std::size_t index = 0; index < archive->entry_count(); ++index) {
        auto entry = archive->entry(index);
        if (!entry) return msix_error("read zip entry " + std::to_string(index) + ": " + entry.error().display());
        const auto components = payload_components(entry->name);
        if (!components || entry->name_has_nul) {
            portable_install_log()->warn("skipping unsafe MSIX entry index={}", index);
            continue;
        }
        // An entry marked as a link is written like any file, its stored target text as its
        // bytes: no link is ever made, so no later write can be sent outside the folder.
        fs::path target = extracted;
        for (const auto& part : *components) target /= core::text::path_from_text(part);
        // Only the trailing separator makes a directory: a file entry whose name comes to the
        // extracted directory itself ("a/..", ".") fails at its creation like any file over a
        // folder, instead of the package passing with that entry quietly dropped.
        const bool is_dir = entry->name.ends_with('/') || entry->name.ends_with('\\');
        if (is_dir) {
            if (auto made = format::zip::create_dirs_charged(target, budget); !made) {
                if (made.error().kind == format::zip::ExtractFailureKind::Failed)
                    return std::unexpected(WinEngineError{
                        WinEngineErrorKind::Io, "create extracted dir: " + extract_failure_text(made.error())});
                return msix_error(extract_failure_text(made.error()));
            }
            continue;
        }
        if (auto made = format::zip::create_dirs_charged(target.parent_path(), budget); !made) {
            if (made.error().kind == format::zip::ExtractFailureKind::Failed)
                return std::unexpected(WinEngineError{WinEngineErrorKind::Io, "create extracted parent: " +
                                                                                  extract_failure_text(made.error())});
            return msix_error(extract_failure_text(made.error()));
        }
        if (auto written = format::zip::write_entry_charged(*archive, index, target, budget); !written) {
            if (written.error().kind == format::zip::ExtractFailureKind::Failed) {
                const std::string step = written.error().creating ? "create extracted file: " : "extract file: ";
                return std::unexpected(
                    WinEngineError{WinEngineErrorKind::Io, step + extract_failure_text(written.error())});
            }
            return msix_error(extract_failure_text(written.error()));
        }
        if (components->size() == 1) {
            std::string lowered = components->front();
            lowered = core::text::ascii_lower(lowered);
            if (lowered == "appxmanifest.xml") {
                auto text = read_extracted_manifest(target);
                if (!text) return std::unexpected(std::move(text).error());
                manifest_text = std::move(*text);
            }
        }
    }
    if (!manifest_text) return msix_error("MSIX missing AppxManifest.xml");
    return std::move(*manifest_text);
}

WinEngineError rollback_portable_install(const fs::path& install_root, const fs::path& rollback_place,
                                         bool had_previous, const PortableStepObserver& observer,
                                         const WinEngineError& cause, const PortableFsSeams& fs_seams) {
    const std::string cause_text = fmt_win_engine_error(cause);
    auto event = [&](PortableInstallStep step) {
        return PortableInstallEvent{
            step, had_previous, core::text::path_to_utf8(install_root), core::text::path_to_utf8(rollback_place), {}};
    };
    const auto intent = observer(event(PortableInstallStep::RollbackIntent));
    std::optional<WinEngineError> step_failure;
    if (had_previous && !path_exists(rollback_place)) {
        step_failure = WinEngineError{WinEngineErrorKind::Install, "portable rollback backup is missing: " +
                                                                       core::text::path_to_utf8(rollback_place)};
    } else {
        if (path_exists(install_root))
            if (auto ec = retry_portable_path_operation("remove failed portable install", install_root, fs_seams))
                step_failure = io_step_error("remove failed portable install", ec);
        if (!step_failure && had_previous)
            if (auto ec = retry_portable_move_operation("restore portable rollback backup", rollback_place,
                                                        install_root, fs_seams))
                step_failure = io_step_error("restore portable rollback backup", ec);
    }
    if (step_failure)
        return {WinEngineErrorKind::Install, cause_text + "; rollback failed: " + fmt_win_engine_error(*step_failure)};
    const std::string outcome =
        had_previous ? "previous install was restored" : "new install was removed and the absent state was restored";
    const auto evidence = observer(event(PortableInstallStep::RollbackEvidence));
    if (!evidence)
        return {WinEngineErrorKind::Install,
                cause_text + "; " + outcome +
                    ", but recording rollback evidence failed: " + fmt_win_engine_error(evidence.error())};
    if (!intent)
        return {WinEngineErrorKind::Install, cause_text + "; " + outcome + ", but recording rollback intent failed: " +
                                                 fmt_win_engine_error(intent.error())};
    return {WinEngineErrorKind::Install, cause_text + "; " + outcome};
}

namespace {

// The install's folders under `install_root`, its staging folder made empty (never through a
// link planted in its place).
EngineResult<PortableInstallPaths> make_portable_staging(const fs::path& install_root,
                                                         const PortableInstallSeams& seams) {
    std::error_code ec;
    // The platform's folder maker: on Windows the library words every refusal as a C runtime
    // number, losing the system's own code and text.
    const auto first = portable_install_paths(install_root, "x");
    if (auto made = platform::create_directory_tree(first.install_parent))
        return std::unexpected(io_step_error("create install parent", made));
    const auto paths = portable_install_paths(install_root, seams.new_install_id());
    // A link planted as the staging folder would send the extraction, and the deletion of a
    // stale staging tree, somewhere else.
    if (const auto staging_root = paths.staging.parent_path();
        platform::is_link(platform::entry_status(staging_root, ec)) || platform::is_directory_link(staging_root))
        return std::unexpected(
            io_step_error("create portable staging", std::make_error_code(std::errc::too_many_symbolic_link_levels)));
    if (path_exists(paths.staging))
        if (auto error = remove_tree_without_following_links(paths.staging))
            return std::unexpected(io_step_error("clear portable staging", error));
    if (auto made = platform::create_directory_tree(paths.staging))
        return std::unexpected(io_step_error("create portable staging", made));
    // A fresh id makes these two absent; should one be there, it is the leftover of this very
    // staging folder and goes before the extraction.
    if (path_exists(paths.extracted))
        if (auto error = remove_tree_without_following_links(paths.extracted))
            return std::unexpected(io_step_error("clear extracted dir", error));
    if (path_exists(paths.payload))
        if (auto error = remove_tree_without_following_links(paths.payload))
            return std::unexpected(io_step_error("clear payload dir", error));
    if (auto made = platform::create_directory_tree(paths.extracted))
        return std::unexpected(io_step_error("create extracted dir", made));
    return paths;
}

// The application's entry executable in the extracted payload: the one the manifest declares
// (which must be there), else the one a search finds.
EngineResult<fs::path> find_payload_entry_executable(const std::string& manifest_text, const fs::path& extracted) {
    std::error_code ec;
    if (auto declared = parse_manifest_entry_executable(manifest_text)) {
        // The declared path is relative to the package whatever it starts with: a leading
        // separator only adds an empty step, so "\app\ChatGPT.exe" names the package's app folder.
        std::string_view relative = *declared;
        while (!relative.empty() && (relative.front() == '\\' || relative.front() == '/')) relative.remove_prefix(1);
        auto components = payload_components(relative);
        fs::path candidate = extracted;
        if (components && !components->empty())
            for (const auto& part : *components) candidate /= core::text::path_from_text(part);
        if (!components || components->empty() || !fs::is_regular_file(platform::entry_status(candidate, ec)))
            return msix_error("MSIX manifest declares entry executable '" + *declared +
                              "' but it is missing from the payload");
        return candidate;
    }
    auto found = search_entry_executable(extracted);
    if (!found) return std::unexpected(found.error());
    if (!*found) return msix_error("MSIX did not contain an app entry executable (ChatGPT.exe / Codex.exe)");
    return **found;
}

// The application folder as the install's payload, with the package's manifest beside it.
EngineResult<void> lay_out_portable_payload(const fs::path& executable, const fs::path& payload,
                                            const std::string& manifest_text) {
    if (!executable.has_parent_path()) return msix_error("app entry executable had no parent directory");
    // Copied, not moved: the extracted tree stays whole until the staging folder goes, so a
    // failed install leaves the package's own layout behind to look at.
    if (auto copied = copy_directory_tree(executable.parent_path(), payload); !copied)
        return std::unexpected(copied.error());
    return write_portable_manifest(payload, manifest_text);
}

// The report of an install whose payload is in place and healthy: the shortcut, the
// uninstall entry and the removal of the previous install's backup are tried, each failure a
// note; the staging folder goes.
PortableInstallReport finish_portable_install(const fs::path& install_root, const PortableInstallPaths& paths,
                                              bool had_previous, const std::string& package_version, bool relaunched,
                                              const PortableInstallSeams& seams) {
    PortableInstallReport report;
    report.install_root = core::text::path_to_utf8(install_root);
    report.relaunched = relaunched;
    if (auto shortcut = seams.create_shortcut(install_root); shortcut) {
        report.shortcut_created = *shortcut;
    } else {
        report.notes.push_back("Start menu shortcut was not created: " + fmt_win_engine_error(shortcut.error()));
    }
    if (auto entry = seams.create_uninstall_entry(install_root, package_version, directory_size_kib(install_root));
        entry) {
        report.uninstall_entry_created = *entry;
    } else {
        report.notes.push_back("Apps & Features uninstall entry was not created: " +
                               fmt_win_engine_error(entry.error()));
    }
    if (had_previous && path_exists(paths.rollback_place)) {
        if (auto error =
                retry_portable_path_operation("remove portable rollback backup", paths.rollback_place, seams.fs)) {
            // The system's wording with its number, as every other failed step gives it.
            report.notes.push_back("Portable rollback backup could not be removed after successful install: " +
                                   IoError::from_error_code(error).text());
            report.backup_path = core::text::path_to_utf8(paths.rollback_place);
        }
    }
    (void)remove_tree_without_following_links(paths.staging);
    report.version = seams.read_installed_version(install_root).value_or(package_version);
    if (auto found = find_portable_entry_executable(install_root))
        report.executable_path = core::text::path_to_utf8(*found);
    report.message = "Portable Codex install completed.";
    return report;
}

} // namespace

EngineResult<PortableInstallReport> install_portable_codex_from_msix(const fs::path& msix, const fs::path& install_root,
                                                                     bool process_check, bool relaunch,
                                                                     const PortableStepObserver& observer,
                                                                     const PortableInstallSeams& seams) {
    auto staged = make_portable_staging(install_root, seams);
    if (!staged) return std::unexpected(staged.error());
    const PortableInstallPaths& paths = *staged;
    auto manifest_text = extract_msix_payload(msix, paths.extracted);
    if (!manifest_text) return std::unexpected(manifest_text.error());
    auto identity = parse_manifest_identity(*manifest_text);
    if (!identity) return std::unexpected(identity.error());
    auto executable = find_payload_entry_executable(*manifest_text, paths.extracted);
    if (!executable) return std::unexpected(executable.error());
    if (auto laid = lay_out_portable_payload(*executable, paths.payload, *manifest_text); !laid)
        return std::unexpected(laid.error());

    if (process_check)
        if (auto closed = seams.close_processes(30, install_root); !closed) return std::unexpected(closed.error());
    const bool had_previous = path_exists(install_root);
    auto event = [&](PortableInstallStep step) {
        return PortableInstallEvent{step, had_previous, core::text::path_to_utf8(install_root),
                                    core::text::path_to_utf8(paths.rollback_place),
                                    core::text::path_to_utf8(paths.payload)};
    };
    auto rollback = [&](const WinEngineError& cause) {
        return std::unexpected(
            rollback_portable_install(install_root, paths.rollback_place, had_previous, observer, cause, seams.fs));
    };

    if (auto observed = observer(event(PortableInstallStep::BeforeMoveOld)); !observed)
        return std::unexpected(observed.error());
    if (had_previous)
        if (auto error = retry_portable_move_operation("move current install to rollback", install_root,
                                                       paths.rollback_place, seams.fs))
            return std::unexpected(io_step_error("move current install to rollback", error));
    if (auto observed = observer(event(PortableInstallStep::AfterMoveOld)); !observed)
        return rollback(observed.error());
    // A failure here leaves the previous install at the rollback place and no install root:
    // the journal says so and the next start's recovery finishes the transaction.
    if (auto observed = observer(event(PortableInstallStep::OnMoveNew)); !observed)
        return std::unexpected(observed.error());
    if (auto error = retry_portable_move_operation("install portable payload", paths.payload, install_root, seams.fs))
        return rollback(io_step_error("install portable payload", error));
    if (auto observed = observer(event(PortableInstallStep::AfterMoveNew)); !observed) {
        portable_install_log()->error("portable observer failed after move-new: {}",
                                      fmt_win_engine_error(observed.error()));
        return std::unexpected(observed.error());
    }
    auto health = seams.check_health(install_root, process_check, relaunch && process_check);
    if (!health) {
        (void)remove_tree_without_following_links(paths.staging);
        return rollback(health.error());
    }

    return finish_portable_install(install_root, paths, had_previous, identity->version, *health, seams);
}

} // namespace quvix::services::desktop_app_manager::win_engine
