// The maker's addresses the page opens or shows, all built from one site, the same the
// program writes into its own links and the built-in provider (its endpoint table).
export const MAKER_SITE = "https://quvixhub.com";

export const MAKER_USAGE_LOGS_URL = `${MAKER_SITE}/usage-logs`;
export const MAKER_REGISTER_URL = `${MAKER_SITE}/register`;
export const MAKER_CONSOLE_URL = `${MAKER_SITE}/console`;
export const MAKER_CONSOLE_LOG_URL = `${MAKER_SITE}/console/log`;
export const MAKER_DOWNLOAD_PAGE = `${MAKER_SITE}/download`;
// The releases that carry the Windows packages, and the source of the desktop-client engine.
export const MAKER_RELEASE_REPOSITORY = "https://github.com/quvixhub/quvixhub";
// The newest release's page, with its downloads.
export const MAKER_RELEASES_PAGE = `${MAKER_RELEASE_REPOSITORY}/releases/latest`;
// The maker's mirror of the desktop clients' packages (a host of its own).
export const MAKER_CLIENT_MIRROR_PAGE = "https://codex-mirror.quvixhub.com/";
