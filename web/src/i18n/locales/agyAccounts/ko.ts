// The Antigravity section of the accounts centre: Google accounts with their Cloud Code quota.
import type en from "./en";
import type { Bundle } from "../bundle";

const texts: Bundle<typeof en> = {
  help: "Antigravity 클라이언트가 사용하는 Google 계정입니다. 각 계정의 Cloud Code 할당량을 표시하며, 기본값으로 지정하면 클라이언트가 그 계정으로 로그인합니다.",
  empty: "아직 Google 계정이 없습니다",
};
export default texts;
