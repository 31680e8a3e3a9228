import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "불러오는 중…",
  readFailed: "트레이 데이터를 읽지 못했습니다",
  noProviders: "아직 공급자가 없습니다",
  crashTitle: "화면에 문제가 생겼습니다",
  crashMessage: "오류를 앱 진단 로그에 기록하려고 시도했습니다. 화면을 다시 불러오고, 문제가 계속되면 문의할 때 로그를 첨부하세요.",
  reloadInterface: "화면 다시 불러오기",
};
export default tray;
