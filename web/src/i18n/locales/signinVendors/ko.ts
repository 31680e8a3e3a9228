// The GitHub Copilot and xAI sections of the accounts centre.
import type { Bundle } from "../bundle";
import type en from "./en";

const texts: Bundle<typeof en> = {
  copilot: {
    title: "GitHub Copilot",
    help: "Copilot을 구독한 GitHub 계정입니다. 계정에 연결된 공급자는 해당 계정의 Copilot 모델과 사용량을 씁니다.",
    empty: "아직 GitHub 계정이 없습니다",
    enterpriseDomain: "Enterprise 도메인",
    enterpriseDomainPlaceholder: "github.example.com",
    continue: "계속",
  },
  xai: {
    title: "xAI",
    help: "Grok 공급자가 쓰는 xAI 계정입니다. 계정마다 Grok Build 크레딧을 보여 줍니다.",
    empty: "아직 xAI 계정이 없습니다",
  },
  pending: {
    copyCode: "코드 복사",
    copyLink: "링크 복사",
    openFailed: "이 컴퓨터에서 로그인 페이지를 열 수 없습니다. 이 링크를 직접 여세요:", enterCodeByHand: "그런 다음 그 페이지에 이 코드를 입력하세요:",
    openPage: "페이지 열기",
    cancel: "취소",
  },
  failure: {
    openApps: "앱 페이지 열기",
    toolMissing: "이 컴퓨터에 {{tool}}이(가) 설치되어 있지 않습니다. 앱 페이지에서 설치한 뒤 {{vendor}} 계정을 다시 추가하세요.",
    unreachable: "{{vendor}}에 연결할 수 없습니다. 주소를 찾을 수 없습니다. 네트워크 연결이나 프록시를 확인한 뒤 다시 시도하세요.",
    refused: "{{vendor}}이(가) 연결을 거부했습니다. 프록시 설정이나 방화벽을 확인한 뒤 다시 시도하세요.",
    timedOut: "{{vendor}}이(가) 제시간에 응답하지 않았습니다. 네트워크 연결을 확인한 뒤 다시 시도하세요.",
    cancelled: "{{vendor}} 로그인이 취소되었습니다. 준비되면 다시 시작하세요.",
  },
};
export default texts;
