// The Antigravity section of the accounts centre: Google accounts with their Cloud Code quota.
import type en from "./en";
import type { Bundle } from "../bundle";

const texts: Bundle<typeof en> = {
  help: "Antigravity 客户端使用的 Google 账号。每个账号显示其 Cloud Code 额度；设为默认即让客户端用它登录。",
  empty: "还没有 Google 账号",
};
export default texts;
