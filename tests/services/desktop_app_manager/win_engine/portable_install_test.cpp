// The portable route on real files: extraction of hostile packages, the journaled moves with
// the observer failing at each step, rollback texts, and the retried file operations.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "format/xml/xml_reader.h"
#include "services/desktop_app_manager/win_engine/msix_fixture.h"
#include "services/desktop_app_manager/win_engine/portable_msix_install.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps line ends as stored, so a comparison is byte for byte. A path that cannot be
// opened gives an empty string instead of an exception, and an expectation of non-empty text then
// fails on it.
std::string read_portable_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Makes the missing parent folders first, since opening a stream does not, and replaces the
// content of an existing file. The stream is a temporary that closes at the end of its statement,
// so the bytes are on disk when the function returns.
void write_portable_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Gives the paths relative to root with forward slashes, so that one expected set can describe a
// whole tree. Folders are left out, which means that an empty folder left behind does not show in
// the result.
std::set<std::string> portable_files_below(const fs::path& root) {
    std::set<std::string> out;
    // is_directory() looks through a link, so a link to a folder would be dropped without the
    // is_symlink() test. The iterator does not descend into linked folders by default, so such a
    // link is listed as one entry.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        if (!it->is_directory() || it->is_symlink()) out.insert(fs::relative(it->path(), root).generic_string());
    return out;
}

TEST(PortableExtraction, HostileEntriesWriteNothingOutsideTheExtractedFolder) {
    test::TempDir dir;
    const auto msix = dir.path() / "pkg.msix";
    auto zip = test::codex_msix_entries();
    // Entries with the content "x" must all be dropped, and the extraction must still succeed. The
    // explicit length 12 keeps the NUL inside the name; a plain literal would end at "nul". The
    // last entry has dots too but stays inside: app/./sub/../kept.txt comes to app/kept.txt, so
    // dots alone are no reason to drop a name.
    zip.file("../escape.txt", "x")
        .file("/absolute.txt", "x")
        .file("\\backslash-root.txt", "x")
        .file("C:/drive.txt", "x")
        .file("D:drive-relative.txt", "x")
        .file("app/../../climb.txt", "x")
        .file("app\\..\\..\\climb-back.txt", "x")
        .file(std::string("nul\0name.txt", 12), "x")
        .file("app/stream.txt:hidden", "x")
        .symlink("app/link-out", "../../../escape-target")
        .symlink("app/link-abs", "/etc/passwd")
        .file("app/./sub/../kept.txt", "kept");
    zip.write(msix);
    const auto extracted = dir.path() / "stage" / "extracted";
    fs::create_directories(extracted);
    const auto manifest = extract_msix_payload(msix, extracted);
    ASSERT_TRUE(manifest) << fmt_win_engine_error(manifest.error());
    EXPECT_EQ(*manifest, test::appx_manifest());

    // The listing starts at the temporary folder, two levels above the extracted one, so an entry
    // that climbed out is seen as an extra name. For example, app/../../climb.txt would land at
    // stage/climb.txt, and writing through app/link-out would reach escape-target beside pkg.msix.
    EXPECT_EQ(portable_files_below(dir.path()),
              (std::set<std::string>{
                  "pkg.msix", "stage/extracted/AppxManifest.xml", "stage/extracted/[Content_Types].xml",
                  "stage/extracted/AppxBlockMap.xml", "stage/extracted/AppxSignature.p7x",
                  "stage/extracted/app/Codex.exe", "stage/extracted/app/resources/app.asar",
                  "stage/extracted/app/resources/package.json", "stage/extracted/app/locales/en-US.pak",
                  "stage/extracted/app/kept.txt", "stage/extracted/app/link-out", "stage/extracted/app/link-abs"}));
    // A link entry is a plain file of its stored bytes, however far out its target points.
    EXPECT_EQ(read_portable_file(extracted / "app" / "link-out"), "../../../escape-target");
    EXPECT_EQ(read_portable_file(extracted / "app" / "link-abs"), "/etc/passwd");
    // The listing above names links and plain files alike, so the absence of links needs its own
    // walk.
    for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it)
        EXPECT_FALSE(it->is_symlink()) << it->path();
}

TEST(PortableExtraction, BrokenPackages) {
    test::TempDir dir;
    // make puts a package at the given path, or leaves the path empty for the case of a missing
    // file. display is matched as a prefix, because some messages go on with text from the zip
    // reader or the system.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string display;
    };
    const Case cases[] = {
        {"no manifest", [](const fs::path& p) { test::ZipBuilder().file("app/Codex.exe", "MZ").write(p); },
         "failed to parse MSIX manifest: MSIX missing AppxManifest.xml"},
        {"truncated",
         [](const fs::path& p) {
             test::write_codex_msix(p);
             // A zip keeps its central directory and end record at the end of the file, so cutting
             // off the second half makes the package fail at opening, before an entry is read.
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         "failed to parse MSIX manifest: open zip: "},
        {"not a file", [](const fs::path&) {}, "io error: open MSIX: "},
        {"manifest not UTF-8",
         [](const fs::path& p) {
             // The byte 0xFF occurs nowhere in valid UTF-8. The entry itself can be extracted like
             // any other; the refusal comes when the manifest is read back as text, hence an io
             // error and not a parse error.
             test::ZipBuilder()
                 .file("AppxManifest.xml", "<Package>\xFF</Package>")
                 .file("app/Codex.exe", "MZ")
                 .write(p);
         },
         "io error: read extracted AppxManifest.xml: stream did not contain valid UTF-8"},
        // Entries that collide with earlier ones: a file where a folder was made, a file below
        // an earlier file, a folder where a file was made.
        {"file over a folder",
         [](const fs::path& p) { test::ZipBuilder().file("app/sub/a.txt", "a").file("app/sub", "b").write(p); },
         "io error: create extracted file: " + IoError::from_errno(EISDIR).text()},
        {"file below a file",
         [](const fs::path& p) { test::ZipBuilder().file("app/one", "a").file("app/one/b.txt", "b").write(p); },
         "io error: create extracted parent: " + IoError::from_errno(ENOTDIR).text()},
        {"folder over a file",
         [](const fs::path& p) { test::ZipBuilder().file("app/one", "a").dir("app/one/").write(p); },
         "io error: create extracted dir: " + IoError::from_errno(ENOTDIR).text()},
        // A file entry whose name comes to the extracted folder itself is a file over that folder.
        {"file named by its folder's parent",
         [](const fs::path& p) { test::codex_msix_entries().file("app/..", "x").write(p); },
         "io error: create extracted file: " + IoError::from_errno(EISDIR).text()},
        {"file without a name", [](const fs::path& p) { test::codex_msix_entries().file("", "x").write(p); },
         "io error: create extracted file: " + IoError::from_errno(EISDIR).text()},
        // More entries than any package holds: the package is refused, not unpacked.
        {"too many entries",
         [](const fs::path& p) {
             // The loop ends when the builder holds kMaxPortableEntries + 1 entries, one above the
             // limit. Repeating the name "d/" is enough because it is the number of entries that
             // counts, not the number of different folders.
             auto zip = test::codex_msix_entries();
             while (zip.size() <= kMaxPortableEntries) zip.dir("d/");
             zip.zip64_end().write(p);
         },
         "failed to parse MSIX manifest: open zip: the package has too many entries"},
    };
    // Each case gets its own pair, p0.msix with x0, then p1.msix with x1. The number is raised in
    // the second use, so the two names stay in step, and files left by a failed extraction cannot
    // collide with the entries of the next case.
    int n = 0;
    for (const auto& c : cases) {
        const auto msix = dir.path() / ("p" + std::to_string(n) + ".msix");
        const auto extracted = dir.path() / ("x" + std::to_string(n++));
        fs::create_directories(extracted);
        c.make(msix);
        // The extracted folder exists before the call, as it does in the successful extraction
        // above, so a failure here comes from the package and not from a missing target.
        const auto result = extract_msix_payload(msix, extracted);
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(fmt_win_engine_error(result.error()).starts_with(c.display))
            << c.name << ": " << fmt_win_engine_error(result.error());
    }
}

// The manifest read back after its extraction: a read that fails says what the system said,
// with its number.
TEST(PortableExtraction, AManifestThatCannotBeReadBackGivesTheSystemsText) {
    test::TempDir dir;
    // Two different failures: a path below a folder that does not exist, and a path that is a
    // folder, which cannot be read as a file. The system's number is kept beside the path so that
    // the expected text can be built from it.
    const struct {
        fs::path path;
        int error;
    } cases[] = {{dir.path() / "missing" / "AppxManifest.xml", ENOENT}, {dir.path(), EISDIR}};
    for (const auto& c : cases) {
        const auto read = read_extracted_manifest(c.path);
        ASSERT_FALSE(read) << c.path;
        EXPECT_EQ(fmt_win_engine_error(read.error()),
                  "io error: read extracted AppxManifest.xml: " + std::string(std::strerror(c.error)) + " (os error " +
                      std::to_string(c.error) + ")");
    }
    // The success case uses the same function, so the failures above cannot be explained by a
    // reader that refuses every path. The temporary stream has closed by the time the file is
    // read.
    std::ofstream(dir.path() / "AppxManifest.xml", std::ios::binary) << test::appx_manifest();
    EXPECT_EQ(read_extracted_manifest(dir.path() / "AppxManifest.xml").value(), test::appx_manifest());
}

// An install into a throwaway root with scripted system steps and an observer that fails
// at one chosen step.
struct PortableRun {
    // dir has to stay the first member: msix and root are initialised from its path, and members
    // are initialised in the order of declaration. The folder "apps" is not made here; either
    // previous_install() or the install itself makes it.
    test::TempDir dir;
    fs::path msix = dir.path() / "Codex.msix";
    fs::path root = dir.path() / "apps" / "Codex";
    // When empty, it equals no step, so the observer lets each step pass. A test sets it before
    // run() to make the observer return an error at that one step.
    std::optional<PortableInstallStep> fail_at;
    std::optional<WinEngineError> health_error;
    // Holds the events in the order in which the observer received them, including the one it
    // answered with an error. It stays empty when an install ends before its first journal step.
    std::vector<PortableInstallEvent> events;
    PortableInstallSeams seams;

    // Replaces the system steps with scripted answers but leaves seams.fs as it was built, so
    // files are really moved, copied and deleted unless a test overrides that part.
    PortableRun() {
        test::write_codex_msix(msix);
        seams.close_processes = [](int, const fs::path&) -> EngineResult<void> { return {}; };
        // The seam captures this, so a PortableRun must stay where it was made: a copy or a moved
        // object would still read health_error from the first one.
        seams.check_health = [this](const fs::path& r, bool, bool relaunch) -> EngineResult<bool> {
            // The check has to run after the payload has moved in, when the new executable is
            // already in the install root. Its returned value becomes the report's relaunched
            // field, so handing back the flag lets a test follow it through.
            EXPECT_TRUE(fs::exists(r / "Codex.exe"));
            if (health_error) return std::unexpected(*health_error);
            return relaunch;
        };
        seams.create_shortcut = [](const fs::path&) -> EngineResult<bool> { return false; };
        seams.create_uninstall_entry = [](const fs::path&, const std::string& version,
                                          std::uint64_t) -> EngineResult<bool> {
            EXPECT_EQ(version, "2.0.0.0");
            return engine_error(WinEngineErrorKind::Install, "powershell failed: registry");
        };
        seams.read_installed_version = [](const fs::path&) { return std::optional<std::string>("26.1.0"); };
        // A fixed id makes the names of the backup folder and the staging folder predictable, so
        // that tests can spell them out.
        seams.new_install_id = [] { return std::string("11111111-2222-4333-8444-555555555555"); };
    }
    // The backup stands beside the install root, not in it. This helper needs a root without a
    // trailing separator: for "apps/Codex/" parent_path() gives "apps/Codex", and the result would
    // point inside the install.
    fs::path rollback_place() const {
        return root.parent_path() / "Codex.rollback-11111111-2222-4333-8444-555555555555";
    }
    // The content "old" differs from the "MZ codex" of the package, so reading Codex.exe tells
    // which of the two installs is at a place.
    void previous_install() { write_portable_file(root / "Codex.exe", "old"); }
    EngineResult<PortableInstallReport> run(bool relaunch = false) {
        return install_portable_codex_from_msix(
            msix, root, true, relaunch,
            [this](const PortableInstallEvent& e) -> EngineResult<void> {
                // The event is recorded before the failure is decided, so the failing step is in
                // events as well.
                events.push_back(e);
                if (fail_at == e.step) return engine_error(WinEngineErrorKind::Io, "journal full");
                return {};
            },
            seams);
    }
};

TEST(PortableInstall, ReplacesThePreviousInstallAndCleansUp) {
    PortableRun run;
    run.previous_install();
    const auto report = run.run(true);
    ASSERT_TRUE(report) << fmt_win_engine_error(report.error());
    // The content of the package's app folder becomes the root itself: app/Codex.exe ends up as
    // Codex.exe. The manifest lies outside that folder in the package and has to be put beside the
    // executable separately.
    EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "MZ codex");
    EXPECT_EQ(read_portable_file(run.root / "AppxManifest.xml"), test::appx_manifest());
    EXPECT_TRUE(fs::exists(run.root / "resources" / "app.asar"));
    EXPECT_FALSE(fs::exists(run.rollback_place()));
    EXPECT_FALSE(fs::exists(run.root.parent_path() / ".didev-uda-zarovid-staging" /
                            "portable-11111111-2222-4333-8444-555555555555"));
    const Json json = portable_install_report_json(*report);
    EXPECT_EQ(json["executablePath"], (run.root / "Codex.exe").string());
    EXPECT_EQ(json["version"], "26.1.0");
    EXPECT_EQ(json["relaunched"], true);
    EXPECT_EQ(json["shortcutCreated"], false);
    EXPECT_EQ(json["backupPath"], nullptr);
    EXPECT_EQ(
        json["notes"],
        Json::array({"Apps & Features uninstall entry was not created: install error: powershell failed: registry"}));
    // Without a rollback there are four events: before and after the old install moves, then
    // around the move of the new one. The size is asserted first because the lines below index up
    // to 3.
    ASSERT_EQ(run.events.size(), 4u);
    EXPECT_TRUE(run.events[0].had_previous);
    EXPECT_EQ(run.events[3].step, PortableInstallStep::AfterMoveNew);
    // Comparing the whole object also catches a key that was added or renamed, which the single
    // lookups above would miss. notes is taken from the report itself since its content has just
    // been checked.
    EXPECT_EQ(json, (Json{{"success", true},
                          {"installRoot", run.root.string()},
                          {"executablePath", (run.root / "Codex.exe").string()},
                          {"version", "26.1.0"},
                          {"backupPath", nullptr},
                          {"shortcutCreated", false},
                          {"uninstallEntryCreated", false},
                          {"relaunched", true},
                          {"message", "Portable Codex install completed."},
                          {"notes", json["notes"]}}));

    // Without the relaunch flag the test instance is not left running.
    PortableRun again;
    const auto closed = again.run(false);
    ASSERT_TRUE(closed) << fmt_win_engine_error(closed.error());
    EXPECT_FALSE(closed->relaunched);

    // A previous install's backup that cannot be removed stays, named in the report with the
    // system's reason and its number.
    PortableRun kept;
    kept.previous_install();
    // Refuses to delete the backup folder and hands each other path to the real removal, so the
    // rest of the cleanup goes on as usual. A backup that cannot be deleted does not turn a
    // finished install into a failure.
    kept.seams.fs.remove_tree = [&kept](const fs::path& p) {
        if (p == kept.rollback_place()) return std::make_error_code(std::errc::io_error);
        return remove_tree_without_following_links(p);
    };
    const auto backup = kept.run(false);
    ASSERT_TRUE(backup) << fmt_win_engine_error(backup.error());
    EXPECT_TRUE(fs::exists(kept.rollback_place() / "Codex.exe"));
    EXPECT_EQ(backup->backup_path, kept.rollback_place().string());
    // The first note is the uninstall entry that the scripted seam refuses in every run, so the
    // note about the backup is the second one.
    ASSERT_EQ(backup->notes.size(), 2u);
    EXPECT_EQ(backup->notes[1], "Portable rollback backup could not be removed after successful install: " +
                                    std::string(std::strerror(EIO)) + " (os error " + std::to_string(EIO) + ")");
}

// A root written with a trailing separator or "." is the same folder: the staging folder and
// the backup go beside it, and a root that is not there yet is no previous install.
TEST(PortableInstall, ARootWrittenWithATrailingSeparatorIsTheSameFolder) {
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // A plain parent_path() would not do here: for both "/base/Codex/" and "/base/Codex/." it
    // gives "/base/Codex", which would put the backup and the staging folder inside the install
    // that is about to be moved. install_root itself is handed back as it was written.
    for (const fs::path& written : {fs::path("/base/Codex/"), fs::path("/base/Codex/."), fs::path("/base/Codex")}) {
        const auto paths = portable_install_paths(written, id);
        EXPECT_EQ(paths.install_parent, fs::path("/base")) << written;
        EXPECT_EQ(paths.rollback_place, fs::path("/base") / ("Codex.rollback-" + id)) << written;
        EXPECT_EQ(paths.install_root, written);
    }
    for (const bool previous : {false, true}) {
        PortableRun run;
        const fs::path plain = run.root;
        if (previous) run.previous_install();
        // Appending an empty path adds the trailing separator. plain keeps the form without it,
        // since the checks below need the real parent folder.
        run.root = plain / "";
        const auto report = run.run();
        ASSERT_TRUE(report) << previous << ": " << fmt_win_engine_error(report.error());
        EXPECT_EQ(read_portable_file(plain / "Codex.exe"), "MZ codex");
        // Listing the parent folder proves more than the install's own files: a backup or staged
        // files left beside the root would appear as extra names.
        EXPECT_EQ(portable_files_below(plain.parent_path()),
                  (std::set<std::string>{"Codex/AppxManifest.xml", "Codex/Codex.exe", "Codex/locales/en-US.pak",
                                         "Codex/resources/app.asar", "Codex/resources/package.json"}));
        // The loop would pass without checking anything if no event had come, so that is ruled out
        // first.
        ASSERT_FALSE(run.events.empty());
        for (const auto& event : run.events) EXPECT_EQ(event.had_previous, previous);
    }
}

TEST(PortableInstall, ObserverFailureAtEachStepLeavesWhatTheJournalSays) {
    // What the install root holds after the failure: the previous files, the package's files, or
    // nothing at all.
    enum class Left { Old, New, Absent };
    struct Case {
        PortableInstallStep step;
        bool previous;
        Left root;
        bool rollback_place_kept;
        std::string message;
    };
    // Before the old install moves there is nothing to undo, so the observer's error comes back
    // bare. Right after that move it is undone, and the error is wrapped with the outcome. From
    // OnMoveNew on nothing is undone: the folders stay as they are and the backup is kept.
    // AfterMoveOld is also reported when there was no previous install, and the undo then ends
    // with an absent root.
    const Case cases[] = {
        {PortableInstallStep::BeforeMoveOld, true, Left::Old, false, "io error: journal full"},
        {PortableInstallStep::AfterMoveOld, true, Left::Old, false,
         "install error: io error: journal full; previous install was restored"},
        {PortableInstallStep::OnMoveNew, true, Left::Absent, true, "io error: journal full"},
        {PortableInstallStep::AfterMoveNew, true, Left::New, true, "io error: journal full"},
        {PortableInstallStep::AfterMoveOld, false, Left::Absent, false,
         "install error: io error: journal full; new install was removed and the absent state was restored"},
    };
    for (const auto& c : cases) {
        PortableRun run;
        if (c.previous) run.previous_install();
        run.fail_at = c.step;
        const auto result = run.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(fmt_win_engine_error(result.error()), c.message);
        if (c.root == Left::Old) {
            EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "old");
        } else if (c.root == Left::New) {
            EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "MZ codex");
        } else {
            EXPECT_FALSE(fs::exists(run.root));
        }
        EXPECT_EQ(fs::exists(run.rollback_place()), c.rollback_place_kept) << c.message;
        // The staging folder stays after these failures, and its extracted package stays whole:
        // the application folder was copied into the payload, not taken from it.
        EXPECT_EQ(read_portable_file(run.root.parent_path() / ".didev-uda-zarovid-staging" /
                                     "portable-11111111-2222-4333-8444-555555555555" / "extracted" / "app" /
                                     "Codex.exe"),
                  "MZ codex")
            << c.message;
        // A kept backup must still hold the previous files, since after these two steps it is the
        // sole copy of them.
        if (c.rollback_place_kept) {
            EXPECT_EQ(read_portable_file(run.rollback_place() / "Codex.exe"), "old");
        }
    }
}

TEST(PortableInstall, HealthFailureRollsBackAndNamesEveryObserverFailure) {
    // previous defaults to true so that rows can leave it out; the last row turns it off. suffix
    // is the end of the message, which follows the health error that all rows share.
    struct Case {
        std::optional<PortableInstallStep> fail_at;
        std::string suffix;
        bool previous = true;
    };
    // An observer that fails during the rollback does not stop it: the previous install is back in
    // each of these rows, and the failure is added to the message, so that both the cause and the
    // gap in the journal can be read from it.
    const Case cases[] = {
        {std::nullopt, "previous install was restored"},
        {PortableInstallStep::RollbackIntent,
         "previous install was restored, but recording rollback intent failed: io error: journal full"},
        {PortableInstallStep::RollbackEvidence,
         "previous install was restored, but recording rollback evidence failed: io error: journal full"},
        {std::nullopt, "new install was removed and the absent state was restored", false},
    };
    for (const auto& c : cases) {
        PortableRun run;
        if (c.previous) run.previous_install();
        run.fail_at = c.fail_at;
        run.health_error = WinEngineError{WinEngineErrorKind::Install,
                                          "portable health check failed: entry executable exited immediately after "
                                          "launch (exit=1)"};
        const auto result = run.run();
        ASSERT_FALSE(result);
        // "install error: " stands twice because the health error is formatted with its own prefix
        // and then becomes the text of a new install error.
        EXPECT_EQ(fmt_win_engine_error(result.error()),
                  "install error: install error: portable health check failed: entry executable exited immediately "
                  "after launch (exit=1); " +
                      c.suffix);
        if (c.previous) {
            EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "old");
        } else
            EXPECT_FALSE(fs::exists(run.root));
        EXPECT_FALSE(fs::exists(run.rollback_place()));
        // The rollback events must carry the same had_previous as the ones before them, although
        // the root's content has changed in between.
        for (const auto& event : run.events) EXPECT_EQ(event.had_previous, c.previous);
        // The staging folder goes before a health-check rollback.
        EXPECT_FALSE(fs::exists(run.root.parent_path() / ".didev-uda-zarovid-staging" /
                                "portable-11111111-2222-4333-8444-555555555555"));
    }
}

// A move that fails: the previous install's own move ends the install with nothing moved;
// the payload's rolls back; a rollback that cannot finish says so and is not recorded as done.
TEST(PortableInstall, FailedMovesStopOrRollBackAsTheirStepSays) {
    using Step = PortableInstallStep;
    const std::string eio = std::string(std::strerror(EIO)) + " (os error " + std::to_string(EIO) + ")";
    // Which moves are refused: the old install's move aside, the payload's move in, or that one
    // and the restore as well. BackupGone refuses the payload's move too, and then the backup is
    // deleted before it can be restored.
    enum class Fail { OldAside, PayloadIn, PayloadInAndRestore, BackupGone };
    struct Case {
        Fail fail;
        std::string message;
        // The steps the observer must see, in order. RollbackEvidence is present only when the
        // restore succeeded; the two cases with a failed rollback end at RollbackIntent.
        std::vector<Step> steps;
        bool old_at_root;
    };
    const std::vector<Step> moved_in = {Step::BeforeMoveOld, Step::AfterMoveOld, Step::OnMoveNew};
    // Takes the list by value, so moved_in stays unchanged and can be extended anew for each row.
    const auto with = [](std::vector<Step> steps, std::initializer_list<Step> more) {
        steps.insert(steps.end(), more);
        return steps;
    };
    const std::string payload_failed = "install error: io error: install portable payload: " + eio;
    const Case cases[] = {
        {Fail::OldAside, "io error: move current install to rollback: " + eio, {Step::BeforeMoveOld}, true},
        {Fail::PayloadIn, payload_failed + "; previous install was restored",
         with(moved_in, {Step::RollbackIntent, Step::RollbackEvidence}), true},
        {Fail::PayloadInAndRestore,
         payload_failed + "; rollback failed: io error: restore portable rollback backup: " + eio,
         with(moved_in, {Step::RollbackIntent}), false},
        {Fail::BackupGone, "", with(moved_in, {Step::RollbackIntent}), false},
    };
    for (const auto& c : cases) {
        PortableRun run;
        run.previous_install();
        // The real rename is kept aside so that the scripted one can pass on each move it does not
        // refuse. The sleep does nothing, so a retry would cost no time.
        const auto rename = default_portable_fs_seams().rename;
        run.seams.fs.sleep = [](std::chrono::milliseconds) {};
        run.seams.fs.rename = [&](const fs::path& from, const fs::path& to) {
            // The payload and the restored backup both arrive at the install root, so the target
            // alone does not tell them apart: a move counts as the payload's when it does not come
            // from the backup's place.
            const bool aside = from == run.root, in = to == run.root && from != run.rollback_place();
            if ((c.fail == Fail::OldAside && aside) || (c.fail != Fail::OldAside && in) ||
                (c.fail == Fail::PayloadInAndRestore && from == run.rollback_place()))
                return std::make_error_code(std::errc::io_error);
            return rename(from, to);
        };
        std::vector<Step> steps;
        const auto result = install_portable_codex_from_msix(
            run.msix, run.root, true, false,
            [&](const PortableInstallEvent& e) -> EngineResult<void> {
                // This observer replaces the one in run(), because it has to change the disk in
                // the middle of an install. The steps therefore go to the local list and
                // run.events stays empty.
                steps.push_back(e.step);
                // The backup goes missing between the failed move and the rollback.
                if (c.fail == Fail::BackupGone && e.step == Step::RollbackIntent) fs::remove_all(run.rollback_place());
                return {};
            },
            run.seams);
        ASSERT_FALSE(result);
        const std::string message =
            c.fail == Fail::BackupGone
                ? payload_failed + "; rollback failed: install error: portable rollback backup is missing: " +
                      run.rollback_place().string()
                : c.message;
        EXPECT_EQ(fmt_win_engine_error(result.error()), message);
        EXPECT_EQ(steps, c.steps) << message;
        // The existence test comes first, so a root without an executable counts as "old install
        // not there" and is not read.
        EXPECT_EQ(fs::exists(run.root / "Codex.exe") && read_portable_file(run.root / "Codex.exe") == "old",
                  c.old_at_root)
            << message;
        // A rollback that could not put the previous install back leaves it where it was.
        if (c.fail == Fail::PayloadInAndRestore) {
            EXPECT_EQ(read_portable_file(run.rollback_place() / "Codex.exe"), "old");
        }
    }
}

// The declared executable is relative to the package even when it starts with a separator:
// its folder becomes the install root.
TEST(PortableInstall, ADeclaredExecutableWithALeadingSeparatorIsFoundInThePackage) {
    // Joining a path with one that starts with "/" discards the left side, so "/app/Codex.exe"
    // taken as it is would name a file at the top of the system. The leading separators have to go
    // first, also when they are doubled or written as backslashes.
    for (const char* declared : {"\\app\\Codex.exe", "/app/Codex.exe", "\\\\app//Codex.exe"}) {
        PortableRun run;
        test::write_codex_msix(run.msix, test::appx_manifest("OpenAI.Codex", "2.0.0.0", "x64", declared));
        const auto report = run.run();
        ASSERT_TRUE(report) << declared << ": " << fmt_win_engine_error(report.error());
        EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "MZ codex") << declared;
        EXPECT_TRUE(fs::exists(run.root / "AppxManifest.xml")) << declared;
    }
}

TEST(PortableInstall, PackageProblemsEndBeforeAnythingMoves) {
    struct Case {
        const char* name;
        std::string manifest;
        std::string display;
    };
    // An executable path that climbs out of the package gets the same answer as one that is
    // missing, with the declared text quoted unchanged. The last row has neither an Identity nor
    // an executable, and the Identity is what the error names.
    const Case cases[] = {
        {"declared executable missing", test::appx_manifest("OpenAI.Codex", "2.0.0.0", "x64", "app\\Missing.exe"),
         "failed to parse MSIX manifest: MSIX manifest declares entry executable 'app\\Missing.exe' but it is missing "
         "from the payload"},
        {"declared executable climbs out", test::appx_manifest("OpenAI.Codex", "2.0.0.0", "x64", "..\\..\\Codex.msix"),
         "failed to parse MSIX manifest: MSIX manifest declares entry executable '..\\..\\Codex.msix' but it is "
         "missing from the payload"},
        {"no identity", "<Package/>", "failed to parse MSIX manifest: AppxManifest.xml missing Identity"},
    };
    for (const auto& c : cases) {
        PortableRun run;
        run.previous_install();
        test::write_codex_msix(run.msix, c.manifest);
        const auto result = run.run();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(fmt_win_engine_error(result.error()), c.display);
        EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "old");
        // No event at all means that the install ended before BeforeMoveOld, so there was no move
        // to journal or to undo.
        EXPECT_TRUE(run.events.empty());
    }

    // The application folder holds a folder where the install's manifest goes: the write
    // names the system's reason.
    PortableRun run;
    run.previous_install();
    // Extraction accepts this package, because the folder lies under app/ and does not collide
    // with the manifest at the top. The clash appears later, when app/ has become the payload and
    // the manifest is to be written into it.
    test::ZipBuilder()
        .file("AppxManifest.xml", test::appx_manifest())
        .file("app/Codex.exe", "MZ codex")
        .dir("app/AppxManifest.xml/")
        .write(run.msix);
    const auto result = run.run();
    ASSERT_FALSE(result);
    const std::string text = fmt_win_engine_error(result.error());
    EXPECT_EQ(text, "io error: write portable AppxManifest.xml: " + std::string(std::strerror(EISDIR)) + " (os error " +
                        std::to_string(EISDIR) + ")");
    EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "old");
    EXPECT_TRUE(run.events.empty());

    // An application folder at the top of the package brings the manifest along: the copy
    // gives way to the text that was read and checked.
    PortableRun top;
    // The executable at the top makes the whole package the application folder. The added line end
    // makes the manifest's bytes differ from the fixture's plain text, so the comparison below
    // shows that they arrive unchanged to the last byte.
    const std::string manifest = test::appx_manifest("OpenAI.Codex", "2.0.0.0", "x64", "Codex.exe") + "\r\n";
    test::ZipBuilder().file("AppxManifest.xml", manifest).file("Codex.exe", "MZ codex").write(top.msix);
    const auto installed = top.run();
    ASSERT_TRUE(installed) << fmt_win_engine_error(installed.error());
    EXPECT_EQ(read_portable_file(top.root / "AppxManifest.xml"), manifest);
    EXPECT_EQ(read_portable_file(top.root / "Codex.exe"), "MZ codex");
}

TEST(PortableInstall, AStagingFolderThatIsALinkIsRefused) {
    PortableRun run;
    // Besides the old executable this makes the folder "apps", which must exist before the link
    // can be placed in it.
    run.previous_install();
    const auto elsewhere = run.dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, run.root.parent_path() / ".didev-uda-zarovid-staging");
    const auto result = run.run();
    ASSERT_FALSE(result);
    EXPECT_TRUE(fmt_win_engine_error(result.error()).starts_with("io error: create portable staging: "));
    // An empty target shows that the refusal came before anything was written through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(read_portable_file(run.root / "Codex.exe"), "old");
}

// A file where the install's parent folder goes is the system's refusal to make the folder,
// in its own words ("File exists"), not the library's ("Not a directory").
TEST(PortableInstall, AFileInPlaceOfTheInstallParentIsTheSystemsRefusal) {
    // There is no previous_install() here: it would make "apps" as a folder, and that name has to
    // be taken by a file.
    PortableRun run;
    write_portable_file(run.dir.path() / "apps", "a file");
    const auto result = run.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(fmt_win_engine_error(result.error()),
              "io error: create install parent: " + std::string(std::strerror(EEXIST)) + " (os error " +
                  std::to_string(EEXIST) + ")");
    EXPECT_EQ(read_portable_file(run.dir.path() / "apps"), "a file");
    EXPECT_TRUE(run.events.empty());
}

TEST(PortableFileOps, RetriesOnlyLockedPathsOnTheSchedule) {
    struct Case {
        // One error for each attempt; once the list is used up, the scripted rename succeeds. An
        // empty list is a move that works at the first try.
        std::vector<std::errc> failures;
        bool succeeds;
        std::vector<int> sleeps;
        std::vector<std::string> levels; // one per log line, in order
    };
    const std::errc busy = std::errc::device_or_resource_busy;
    const std::vector<std::string> eight_warnings(8, "warning");
    std::vector<std::string> locked_forever = eight_warnings;
    locked_forever.push_back("error");
    // Three busy answers give three pauses, and the fourth attempt succeeds with an info line. A
    // missing file is not retried: one attempt, one error line. Nine busy answers use up eight
    // pauses, 10650 ms in all, and the ninth failure is final. A tenth attempt would succeed and
    // so break the case. A move that works at once logs nothing.
    const Case cases[] = {
        {{busy, busy, busy}, true, {50, 100, 200}, {"warning", "warning", "warning", "info"}},
        {{std::errc::no_such_file_or_directory}, false, {}, {"error"}},
        {std::vector<std::errc>(9, busy), false, {50, 100, 200, 400, 800, 1600, 2500, 5000}, locked_forever},
        {{}, true, {}, {}},
    };
    for (const auto& c : cases) {
        test::TargetLogCapture log("codex_win_engine::portable");
        std::size_t attempt = 0;
        std::vector<int> sleeps;
        PortableFsSeams seams;
        seams.rename = [&](const fs::path&, const fs::path&) {
            // The counter moves on failures alone, so it cannot run past the end of the list.
            return attempt < c.failures.size() ? std::make_error_code(c.failures[attempt++]) : std::error_code{};
        };
        seams.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(static_cast<int>(d.count())); };
        const auto error = retry_portable_move_operation("install portable payload", "a", "b", seams);
        EXPECT_EQ(!error, c.succeeds);
        EXPECT_EQ(sleeps, c.sleeps);
        std::vector<std::string> levels;
        // The level is the text before the first space of a captured line.
        for (const auto& line : log.lines()) levels.push_back(line.substr(0, line.find(' ')));
        EXPECT_EQ(levels, c.levels);
    }
}

// A failed step names the system's wording with its number, in the error and in the log line.
TEST(PortableFileOps, FailuresCarryTheSystemErrorWithItsNumber) {
    test::TempDir dir;
    const std::string missing = std::string(std::strerror(ENOENT)) + " (os error " + std::to_string(ENOENT) + ")";
    const auto copied = copy_directory_tree(dir.path() / "absent", dir.path() / "copy");
    ASSERT_FALSE(copied);
    EXPECT_EQ(fmt_win_engine_error(copied.error()), "io error: read dir: " + missing);
    const auto searched = search_entry_executable(dir.path() / "absent");
    ASSERT_FALSE(searched);
    // The search reports its failure as an error whose text is compared directly, without the kind
    // prefix that the formatter would put before it.
    EXPECT_EQ(searched.error().text, "walk extracted MSIX: " + missing);

    test::TargetLogCapture log("codex_win_engine::portable");
    PortableFsSeams seams;
    seams.rename = [](const fs::path&, const fs::path&) {
        return std::make_error_code(std::errc::no_such_file_or_directory);
    };
    seams.sleep = [](std::chrono::milliseconds) {};
    // The function returns an error code, which is true when it failed, so ASSERT_TRUE expects the
    // failure here.
    ASSERT_TRUE(retry_portable_move_operation("install portable payload", "a", "b", seams));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].ends_with(" error=" + missing)) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(" raw_os_error=Some(" + std::to_string(ENOENT) + ") "), std::string::npos)
        << log.lines()[0];
    // Paths are shown as text: a name that is not UTF-8 gets a stand-in character, never raw bytes.
    ASSERT_TRUE(retry_portable_move_operation("install portable payload", "a\xff", "b\xff", seams));
    ASSERT_EQ(log.lines().size(), 2u);
    // The bytes EF BF BD are the UTF-8 form of U+FFFD, the replacement character; the single
    // invalid byte in each path becomes one of them.
    EXPECT_NE(log.lines()[1].find("source=a\xEF\xBF\xBD destination=b\xEF\xBF\xBD "), std::string::npos)
        << log.lines()[1];
    // A failure that is not the system's has no code to show.
    seams.rename = [](const fs::path&, const fs::path&) { return std::make_error_code(std::io_errc::stream); };
    ASSERT_TRUE(retry_portable_move_operation("install portable payload", "a", "b", seams));
    ASSERT_EQ(log.lines().size(), 3u);
    EXPECT_NE(log.lines()[2].find(" raw_os_error=None "), std::string::npos) << log.lines()[2];

    // A tree deletion has no destination: it is "none", never said to exist.
    const fs::path tree = dir.path() / "tree";
    // The folder really exists while the scripted removal reports a missing file.
    // source_exists=true in the line below therefore comes from looking at the disk, not from the
    // error.
    fs::create_directory(tree);
    seams.remove_tree = [](const fs::path&) { return std::make_error_code(std::errc::no_such_file_or_directory); };
    ASSERT_TRUE(retry_portable_path_operation("remove portable install", tree, seams));
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[3], "error portable filesystem operation failed operation=remove portable install attempts=1 "
                              "retryable=false raw_os_error=Some(" +
                                  std::to_string(ENOENT) + ") source_exists=true destination_exists=false source=" +
                                  tree.string() + " destination=none error=" + missing);
}

TEST(PortableFileOps, WalksNeverFollowLinks) {
    test::TempDir dir;
    const auto outside = dir.path() / "outside";
    write_portable_file(outside / "precious.txt", "keep");
    const auto tree = dir.path() / "tree";
    write_portable_file(tree / "a" / "Codex.exe", "codex");
    // This file lies four folders deep while Codex.exe lies one deep, so the search below must
    // prefer it by its name and not by its depth.
    write_portable_file(tree / "b" / "c" / "d" / "e" / "ChatGPT.exe", std::string(3000, 'x'));
    fs::create_directory_symlink(outside, tree / "a" / "dir-link");
    fs::create_symlink(outside / "precious.txt", tree / "file-link");
    // A link under the entry's own name is passed over: the copy drops links, so an install
    // laid out around it would have no executable.
    fs::create_symlink(outside / "precious.txt", tree / "ChatGPT.exe");

    // The size is rounded down: 5 + 3000 bytes are about 2.9 KiB and give 2.
    EXPECT_EQ(directory_size_kib(tree), 2u); // 3005 bytes; the link's 4 bytes behind it are not counted
    // Two dereferences: the first opens the result, which could hold an error, the second the
    // optional path, which could be empty.
    EXPECT_EQ(**search_entry_executable(tree), tree / "b" / "c" / "d" / "e" / "ChatGPT.exe");
    ASSERT_TRUE(copy_directory_tree(tree, dir.path() / "copy"));
    EXPECT_EQ(portable_files_below(dir.path() / "copy"), (std::set<std::string>{"a/Codex.exe", "b/c/d/e/ChatGPT.exe"}));

    // The returned error code is false on success. Both links to the outside folder are still in
    // the tree at this point, so a removal that followed them would delete precious.txt.
    EXPECT_FALSE(remove_tree_without_following_links(tree));
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(read_portable_file(outside / "precious.txt"), "keep");
    // A root that is itself a link goes, its target stays.
    fs::create_directory_symlink(outside, dir.path() / "root-link");
    EXPECT_FALSE(remove_tree_without_following_links(dir.path() / "root-link"));
    EXPECT_EQ(read_portable_file(outside / "precious.txt"), "keep");
}

TEST(PortableFileOps, EntryExecutableOfAnInstallRoot) {
    test::TempDir dir;
    const auto root = dir.path();
    // The steps below build on one another: each adds or replaces a file in the same root and asks
    // again, so their order matters.
    write_portable_file(root / "sub" / "ChatGPT.exe", "x");
    EXPECT_FALSE(find_portable_entry_executable(root)); // subfolders are not searched
    write_portable_file(root / "Codex.exe", "x");
    EXPECT_EQ(find_portable_entry_executable(root), root / "Codex.exe");
    write_portable_file(root / "AppxManifest.xml", test::appx_manifest("OpenAI.Codex", "1", "x64", "sub\\ChatGPT.exe"));
    // Codex.exe is still at the top, yet it is not taken: a readable manifest that declares
    // another executable rules out the guess by known names.
    EXPECT_FALSE(find_portable_entry_executable(root)); // declared but not at the top
    write_portable_file(root / "ChatGPT.exe", "x");
    // The declared path is sub\ChatGPT.exe, but the file name at the top of the root is what
    // counts. That suits an install, where the executable's own folder has become the root.
    EXPECT_EQ(find_portable_entry_executable(root), root / "ChatGPT.exe");
    // A manifest that is no UTF-8 text is unreadable: its declaration counts for nothing and
    // the top of the root is looked at as without one.
    std::string broken = test::appx_manifest("OpenAI.Codex", "1", "x64", "sub\\ChatGPT.exe");
    // The invalid byte goes into a comment before the root element, so the markup around it stays
    // well formed and the encoding is the one thing wrong.
    broken.insert(broken.find("<Package"), "<!-- \xFF -->");
    write_portable_file(root / "AppxManifest.xml", broken);
    // With ChatGPT.exe gone the two outcomes differ: an obeyed manifest would give nothing, an
    // ignored one gives Codex.exe.
    fs::remove(root / "ChatGPT.exe");
    EXPECT_EQ(find_portable_entry_executable(root), root / "Codex.exe");
    // A manifest as large as the XML reader takes is read, and its declaration (not at the top)
    // finds nothing; one byte more and it is not read at all, as if it were not there.
    const std::string manifest = test::appx_manifest("OpenAI.Codex", "1", "x64", "sub\\ChatGPT.exe");
    const std::pair<std::size_t, bool> sizes[] = {{format::xml::kMaxXmlBytes, false},
                                                  {format::xml::kMaxXmlBytes + 1, true}};
    for (const auto& [size, falls_back] : sizes) {
        std::string padded = manifest;
        // The comment marks take 4 + 3 = 7 bytes, which is why 7 is subtracted. For a manifest of
        // 500 bytes and a size of 1000, the filler is 493 characters and the sum is exactly 1000.
        padded.insert(padded.find("<Package"), "<!--" + std::string(size - manifest.size() - 7, 'x') + "-->");
        ASSERT_EQ(padded.size(), size);
        write_portable_file(root / "AppxManifest.xml", padded);
        EXPECT_EQ(find_portable_entry_executable(root),
                  falls_back ? std::optional<fs::path>(root / "Codex.exe") : std::nullopt)
            << size;
    }
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
