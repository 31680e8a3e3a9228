// The accounts centre's frame (preference card, rows' users, removal dialog) and its ChatGPT section.
import type { Bundle } from "../bundle";
import type en from "./en";

const ko: Bundle<typeof en> = {
  title: "계정",
  description: "공급업체 계정에 한 번 로그인하면, 그 계정에 연결된 공급자가 해당 계정의 모델과 할당량을 사용합니다.",
  beta: "Beta",
  openBrowserTitle: "로그인할 때 브라우저 열기",
  openBrowserDescription: "끄면 대신 로그인 링크를 복사합니다. 원하는 브라우저나 프로필에서 열 수 있습니다.",
  helpTitle: "{{service}} 계정이 사용되는 방식",
  linkCopied: "로그인 링크를 복사했습니다.",
  linkCopiedNote: "로그인 링크를 복사했습니다. 브라우저에서 여세요.",
  pageOpened: "브라우저에서 로그인 페이지를 열었습니다.",
  reopen: "다시 열기",
  pendingReauth: "{{service}}에 다시 로그인하는 중 · 승인을 기다리는 중…",
  reauthed: "{{service}} 계정에 다시 로그인했습니다.",
  signInAgain: "다시 로그인",
  busyHint: "진행 중인 로그인이 끝날 때까지 기다리세요",
  usedBy_other: "공급자 {{count}}개가 사용 중",
  usedByTitle: "사용 중: {{names}}",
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
  remove: {
    titleOne: "{{login}}을(를) 삭제할까요?",
    leadOne: "QuvixHub가 이 계정에 대해 보관하는 로그인 자격 증명을 삭제합니다. 되돌릴 수 없습니다.",
    brokenOne: "다음 공급자는 이 계정을 사용하며, 다른 계정을 선택할 때까지 작동하지 않습니다:",
    moved: "다음 공급자는 기본 계정을 사용하며, 새 기본 계정으로 전환됩니다:",
    noneOne: "이 계정을 사용하는 공급자가 없습니다.",
    confirmOne: "계정 삭제",
    done: "계정을 삭제했습니다",
  },
};
export default ko;
