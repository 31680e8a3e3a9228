// The Antigravity section of the accounts centre: Google accounts with their Cloud Code quota.
import type en from "./en";
import type { Bundle } from "../bundle";

const texts: Bundle<typeof en> = {
  help: "Antigravity 用戶端使用的 Google 帳號。每個帳號顯示其 Cloud Code 額度；設為預設即讓用戶端用它登入。",
  empty: "還沒有 Google 帳號",
};
export default texts;
