#pragma once
// The folder a client reads skills from, as the skill service reaches it through
// ClientModule::skills(). Every client names one, Claude Desktop included: it takes no skills,
// but the listing of unmanaged skills still looks there.

#include <cstdint>
#include <filesystem>

#include "core/result.h"

namespace quvix::clients {

// How the skill service treats the entries of a client's skills directory.
enum class SkillDirKind : std::uint8_t {
    // The client takes no skills (Claude Desktop).
    None,
    // An entry named like a managed skill is the service's own; a resynchronisation removes
    // what should no longer be there.
    Managed,
    // Skills are placed on request, but the client has no enable flag and is never
    // resynchronised (OpenClaw).
    Unflagged,
    // The client keeps skills of its own there under the same names: the service changes an
    // entry only when it is provably its own copy, and never cleans the directory.
    Native,
    // Native, and the enable flag is the presence of the skill's folder rather than a stored
    // column (Pi, Oh My Pi); never resynchronised.
    NativeByPresence,
};

class SkillsFolder {
  public:
    virtual ~SkillsFolder() = default;

    // The folder the client reads skills from, only resolved, never created or checked. Most
    // clients answer skills_dir_under(config_dir()).
    virtual Result<std::filesystem::path> skills_dir() const = 0;
    virtual SkillDirKind skill_dir_kind() const = 0;
    // Switching a skill on or off parks the previous entry and puts it back when recording
    // the flag fails, so the folder never disagrees with the row.
    virtual bool toggles_skills_as_one_step() const { return false; }
    // The skill store of the older layout may have been this folder itself (Pi): a move of the
    // store puts the client's copies back only after every client is resynchronised, and
    // refills the folder when the store was there. Asked of NativeByPresence folders only.
    virtual bool may_hold_skill_store() const { return false; }
};

// `skills` under a client's base directory; fails only where the base's own resolution failed.
inline Result<std::filesystem::path> skills_dir_under(Result<std::filesystem::path> base) {
    if (!base) return std::unexpected(std::move(base).error());
    return *base / "skills";
}

// ---- a client's skills folder as a row --------------------------------------------------------

// The skills folder of a client, stated once by its module (`rows.skills`); RowSkillsFolder answers every SkillsFolder
// question from it.
struct SkillsRow {
    SkillDirKind kind = SkillDirKind::Managed;
    // The folder; none: `skills` under the client's configuration folder.
    Result<std::filesystem::path> (*dir)() = nullptr;
    // SkillsFolder's members of the same names.
    bool toggles_skills_as_one_step = false;
    bool may_hold_skill_store = false;
};

// The skills facet of a module that states its folder as a SkillsRow; `config_dir` is the
// client's configuration folder.
class RowSkillsFolder final : public SkillsFolder {
  public:
    constexpr RowSkillsFolder(const SkillsRow& row, Result<std::filesystem::path> (*config_dir)())
        : m_row(row), m_config_dir(config_dir) {}

    Result<std::filesystem::path> skills_dir() const override {
        if (m_row.dir) return m_row.dir();
        if (!m_config_dir) return AppError::message("This client names no configuration folder");
        return skills_dir_under(m_config_dir());
    }
    SkillDirKind skill_dir_kind() const override { return m_row.kind; }
    bool toggles_skills_as_one_step() const override { return m_row.toggles_skills_as_one_step; }
    bool may_hold_skill_store() const override { return m_row.may_hold_skill_store; }

  private:
    const SkillsRow& m_row;
    Result<std::filesystem::path> (*m_config_dir)();
};

} // namespace quvix::clients
