#pragma once
// What an import's staging database must pass before it may replace the live one: the
// exact shape this version gives its own database, and rows that its record readers read.

#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

// Where the staging copy came from, which the refusals name.
enum class StagingSource : std::uint8_t { SqlImport, Backup };

// Compares, after the upgrade, every table this version has with the same table of a
// database made by this version's own schema code: columns (name, declared type, NOT NULL,
// default, collation, generated), keys (primary key, AUTOINCREMENT, rowid, strictness),
// constraints (CHECK, ON CONFLICT, foreign keys), indexes and triggers. Column order is
// not compared: a database upgraded from an older version has its later columns at the
// end. Tables and views this version does not have are dropped from the staging copy.
Result<void> check_staging_schema(Connection& staging, StagingSource source = StagingSource::SqlImport);

// Reads every row of the record tables back through the record readers, over a
// connection of its own to the staging file (which holds no open transaction).
Result<void> check_staging_rows(const std::filesystem::path& staging_file,
                                StagingSource source = StagingSource::SqlImport);

// A backup file brings its triggers and views along, and a trigger runs inside our own
// statements from the first write on (the upgrade of the copy included). Before anything is
// written to the copy, the usage sums' own objects are dropped (derived data, rebuilt from the
// request log) and any other trigger or view refuses the backup: this version makes none.
Result<void> check_backup_triggers_and_views(Connection& staging);

} // namespace quvix::database
