// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ko: Bundle<typeof en> = {
  beta: "Beta",
  linkCopiedNote: "로그인 링크를 복사했습니다. 브라우저에서 여세요.",
  pageOpened: "브라우저에서 로그인 페이지를 열었습니다.",
  reopen: "다시 열기",
  signInAgain: "다시 로그인",
  chatgpt: {
    title: "ChatGPT",
    help: "Codex용 ChatGPT 계정입니다. 계정에 연결된 Codex 공급자는 전환할 때 그 계정의 로그인을 Codex의 auth.json에 씁니다.",
    empty: "아직 ChatGPT 계정이 없습니다",
    duplicate: "이 ChatGPT 계정은 이미 추가되었습니다. 기존 계정을 사용하세요.",
  },
};
export default ko;
