#include "platform/folder_checks.h"

#include <system_error>

#include "core/text/unicode.h"

namespace quvix::platform {
namespace {

// Windows keeps its own calls: a folder known to be there, each name asked by its whole path.
class WholePathFolder final : public FolderChecks {
  public:
    bool is_file(std::string_view, const std::string& path) const override {
        std::error_code ec;
        return std::filesystem::is_regular_file(core::text::path_from_text(path), ec);
    }
};

} // namespace

std::shared_ptr<const FolderChecks> open_folder_for_checks(const std::string& path) {
    static const auto whole_paths = std::make_shared<const WholePathFolder>();
    std::error_code ec;
    const auto status = std::filesystem::status(core::text::path_from_text(path), ec);
    // Only a folder known to be absent, or a file where it would be, holds no file; a folder
    // that cannot be examined may still let a path through it be opened.
    if (status.type() == std::filesystem::file_type::not_found ||
        (!ec && status.type() != std::filesystem::file_type::directory))
        return nullptr;
    return whole_paths;
}

std::string_view folder_name_separators() { return "\\/"; }

bool may_run_file(const std::filesystem::path&) { return true; }

} // namespace quvix::platform
