// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ko: Bundle<typeof en> = {
  title: "계정",
  description: "공급업체 계정에 한 번 로그인하면, 그 계정에 연결된 공급자가 해당 계정의 모델과 할당량을 사용합니다.",
  beta: "Beta",
  openBrowserDescription: "끄면 대신 로그인 링크를 복사합니다. 원하는 브라우저나 프로필에서 열 수 있습니다.",
  linkCopied: "로그인 링크를 복사했습니다.",
  linkCopiedNote: "로그인 링크를 복사했습니다. 브라우저에서 여세요.",
  pageOpened: "브라우저에서 로그인 페이지를 열었습니다.",
  reopen: "다시 열기",
  pendingReauth: "{{service}}에 다시 로그인하는 중 · 승인을 기다리는 중…",
  reauthed: "{{service}} 계정에 다시 로그인했습니다.",
  signInAgain: "다시 로그인",
  busyHint: "진행 중인 로그인이 끝날 때까지 기다리세요",
  chatgpt: {
    title: "ChatGPT",
    help: "Codex용 ChatGPT 계정입니다. 계정에 연결된 Codex 공급자는 전환할 때 그 계정의 로그인을 Codex의 auth.json에 씁니다.",
    empty: "아직 ChatGPT 계정이 없습니다",
    reauthNote: "저장된 로그인에 ID 토큰이 없습니다. 다시 로그인하세요",
    loginMethod: "로그인 방법",
    browserLogin: "브라우저",
    deviceCodeLogin: "기기 코드",
    duplicate: "이 ChatGPT 계정은 이미 추가되었습니다. 기존 계정을 사용하세요.",
  },
};
export default ko;
