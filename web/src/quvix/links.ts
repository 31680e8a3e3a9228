// Addresses of the maker's service that the page opens in the browser: settings of the build.
export const QUVIX_WEBSITE = "https://quvixhub.com";
export const QUVIX_REGISTER_URL = `${QUVIX_WEBSITE}/register`;
export const QUVIX_WEB_CONSOLE_URL = `${QUVIX_WEBSITE}/console`;
export const QUVIX_USAGE_LOG_URL = `${QUVIX_WEBSITE}/console/log`;
