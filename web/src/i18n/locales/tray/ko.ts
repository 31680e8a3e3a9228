import type { Bundle } from "../bundle";
import type en from "./en";

const tray: Bundle<typeof en> = {
  loading: "불러오는 중…",
  readFailed: "트레이 데이터를 읽지 못했습니다",
  noProviders: "아직 공급자가 없습니다",
};
export default tray;
