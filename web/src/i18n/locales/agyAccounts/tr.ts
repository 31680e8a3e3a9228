// The Antigravity section of the accounts centre: Google accounts with their Cloud Code quota.
import type en from "./en";
import type { Bundle } from "../bundle";

const texts: Bundle<typeof en> = {
  help: "Antigravity istemcisinin kullandığı Google hesapları. Her biri Cloud Code kotasını gösterir; varsayılan yapılan hesapla istemci oturum açar.",
  empty: "Henüz Google hesabı yok",
};
export default texts;
