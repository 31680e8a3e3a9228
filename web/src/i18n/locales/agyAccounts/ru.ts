// The Antigravity section of the accounts centre: Google accounts with their Cloud Code quota.
import type en from "./en";
import type { Bundle } from "../bundle";

const texts: Bundle<typeof en> = {
  help: "Аккаунты Google для клиента Antigravity. У каждого видна квота Cloud Code; аккаунт по умолчанию становится входом клиента.",
  empty: "Аккаунтов Google пока нет",
};
export default texts;
