// Addresses of the maker's service that the Quvix page opens in the browser.
export {
  MAKER_SITE as QUVIX_WEBSITE,
  MAKER_REGISTER_URL as QUVIX_REGISTER_URL,
  MAKER_CONSOLE_URL as QUVIX_WEB_CONSOLE_URL,
  MAKER_CONSOLE_LOG_URL as QUVIX_USAGE_LOG_URL,
} from "../lib/makerSite";
