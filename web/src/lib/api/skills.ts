// The skill commands: the installed list, discovery, repositories, installs, backups and storage.
import { nativeDialog } from "../files";
import { invoke } from "../transport";
import type {
  DiscoverableSkill, DiscoverResult, InstalledSkill, MigrationResult, ResyncEntry, SearchResult, SkillApps, SkillBackup,
  SkillRepo, UninstallResult, UnmanagedSkill, UpdateCheckResult, ZipInstallResult,
} from "../../skills/logic";

/** The entry `name` in the folder that holds `file`, written with the file's own separator. */
export function besideFile(file: string, name: string): string {
  const cut = Math.max(file.lastIndexOf("/"), file.lastIndexOf("\\"));
  return cut < 0 ? name : file.slice(0, cut + 1) + name;
}

export const skillsApi = {
  getInstalled: () => invoke<InstalledSkill[]>("get_installed_skills"),
  refreshLocalMetadata: () => invoke<number>("refresh_local_skill_metadata"),
  toggleApp: (id: string, app: string, enabled: boolean) => invoke<boolean>("toggle_skill_app", { id, app, enabled }),
  checkUpdates: () => invoke<UpdateCheckResult>("check_skill_updates"),
  update: (id: string) => invoke<InstalledSkill>("update_skill", { id }),
  uninstall: (id: string) => invoke<UninstallResult>("uninstall_skill_unified", { id }),
  scanUnmanaged: () => invoke<UnmanagedSkill[]>("scan_unmanaged_skills"),
  importFromApps: (imports: { directory: string; apps: SkillApps & { openclaw?: boolean } }[]) => invoke<InstalledSkill[]>("import_skills_from_apps", { imports }),
  openZipFileDialog: () => nativeDialog(() => invoke<string | null>("open_zip_file_dialog")),
  installFromZip: (filePath: string, currentApp: string) => invoke<ZipInstallResult>("install_skills_from_zip", { filePath, currentApp }),
  /** The archive's own bytes, from a browser's file chooser (no native picker here). */
  installFromZipBytes: (fileName: string, contentBase64: string, currentApp: string) =>
    invoke<ZipInstallResult>("install_skills_from_zip", { fileName, contentBase64, currentApp }),
  getBackups: () => invoke<SkillBackup[]>("get_skill_backups"),
  /** The backups folder the uninstalls and updates really use: "skill-backups" in the data folder, wherever the user moved it. */
  getBackupsFolder: async () => besideFile(await invoke<string>("get_app_config_path"), "skill-backups"),
  restoreBackup: (backupId: string, currentApp: string) => invoke<InstalledSkill>("restore_skill_backup", { backupId, currentApp }),
  deleteBackup: (backupId: string) => invoke<boolean>("delete_skill_backup", { backupId }),
  resync: () => invoke<ResyncEntry[]>("resync_skills_to_apps"),
  migrateStorage: (target: "quvix" | "unified") => invoke<MigrationResult>("migrate_skill_storage", { target }),
  getAppSkillsDir: () => invoke<string>("get_tandro_skills_dir"),
  openAppSkillsDir: () => invoke<boolean>("open_tandro_skills_dir"),
  openSkillDir: (directory: string) => invoke<boolean>("open_skill_dir", { directory }),
  discover: (forceRefresh: boolean) => invoke<DiscoverResult>("discover_available_skills", { forceRefresh }),
  discoverRepo: (owner: string, name: string) => invoke<DiscoverResult>("discover_repo_skills", { owner, name }),
  getRepos: () => invoke<SkillRepo[]>("get_skill_repos"),
  addRepo: (repo: SkillRepo) => invoke<boolean>("add_skill_repo", { repo }),
  removeRepo: (owner: string, name: string) => invoke<boolean>("remove_skill_repo", { owner, name }),
  install: (skill: DiscoverableSkill, currentApp: string) => invoke<InstalledSkill>("install_skill_unified", { skill, currentApp }),
  searchDirectory: (query: string, limit: number, offset: number) => invoke<SearchResult>("search_skills_sh", { query, limit, offset }),
};
