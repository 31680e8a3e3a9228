import type { Bundle } from "../bundle";
import type en from "./en";

const bundle: Bundle<typeof en> = {
  dashboard: {
    tool: {
      healthy: "{{name}} {{version}} · {{env}}", updateAvailable: "{{name}}을(를) {{current}}에서 {{latest}}(으)로 업데이트할 수 있습니다", update: "업데이트",
      checking: "{{name}} 확인 중…", finalizing: "{{name}} 마무리 중…", updating: "{{name}} 처리 중…", title: "{{name}} 설정",
      notInstalled: "이 컴퓨터에 {{name}}이(가) 설치되어 있지 않습니다.", askInstall: "지금 설치하면 터미널에서 이 공급자를 사용할 수 있습니다.", install: "설치",
      stages: { preparing: "준비 중", success: "완료" },
      installSuccess: "{{name}} 설치됨", updateSuccess: "{{name}} 업데이트됨",
      installFailed: "{{name}}을(를) 설치하지 못했습니다", updateFailed: "{{name}}을(를) 업데이트하지 못했습니다", verificationFailed: "작업 후 도구가 응답하지 않았습니다",
    },
    account: { login: "로그인", loginSuccess: "로그인했습니다", loginFailed: "로그인 실패", email: "이메일", password: "비밀번호" },
  },
  deployment: {
    wizard: {
      account: { title: "Quvix에 로그인", description: "로그인하면 관리 그룹을 바로 사용할 수 있습니다." },
      environment: { inspectFailed: "로컬 환경을 확인하지 못했습니다" },
    },
  },
};
export default bundle;
