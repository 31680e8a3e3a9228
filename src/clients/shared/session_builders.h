#pragma once
// Record builders the client session readers share: the content references of stored JSON
// parts and the list of a client that keeps sessions in a database and in files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "records/session.h"

namespace quvix::clients::shared {

// Where one stored JSON part lives: a part file, or a database row.
struct PartFileSource {
    std::string rel_path;
};
struct PartRowSource {
    std::string id;
    std::string pointer_prefix; // placed verbatim before every pointer
    std::string_view table;     // a fixed table name
};
using PartContentSource = std::variant<PartFileSource, PartRowSource>;

// A file reference (relPath, pointer), or a sqlite one on column "data" with the prefixed pointer.
ContentRef make_part_content_ref(const PartContentSource& source, std::string_view pointer);

// Bound to one session file's relative path: a JSON pointer to its file reference.
using FileContentRefFn = std::function<ContentRef(std::string pointer)>;
FileContentRefFn file_content_ref_for(std::string rel_path);

// A client that keeps sessions both in its database and as files: the database's entries,
// then each file session whose id the database does not hold.
std::vector<SessionListEntry> merge_database_and_file_sessions(std::vector<SessionListEntry> rows,
                                                               std::vector<SessionListEntry> files);

} // namespace quvix::clients::shared
