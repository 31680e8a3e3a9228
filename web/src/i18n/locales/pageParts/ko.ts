import type { Bundle } from "../bundle";
import type en from "./en";

const pageParts: Bundle<typeof en> = {
  env: {
    warning: {
      title: "환경 변수 충돌이 감지되었습니다",
      description: "이 환경 변수들은 QuvixHub가 클라이언트 파일에 쓰는 설정을 덮어씁니다({{count}}개). 필요 없는 변수를 삭제하세요.",
    },
    actions: {
      expand: "자세히 보기", collapse: "자세히 숨기기", selectAll: "모두 선택", clearSelection: "선택 해제",
      deleteSelected: "선택 항목 삭제({{count}})", deleting: "삭제 중…",
    },
    field: { value: "값:", source: "출처:" },
    source: { userRegistry: "사용자 환경 변수(레지스트리)", systemRegistry: "시스템 환경 변수(레지스트리)", systemEnv: "시스템 환경" },
    delete: { success: "환경 변수를 삭제했습니다", error: "환경 변수를 삭제할 수 없습니다" },
    backup: { location: "백업 저장 위치:" },
    confirm: {
      title: "환경 변수를 삭제할까요?",
      message: "선택한 변수({{count}}개)가 환경에서 제거됩니다. 이후에 시작하는 프로그램은 더 이상 이 변수를 보지 못합니다.",
      backupNotice: "삭제하기 전에 값을 백업하므로 다시 되돌릴 수 있습니다.",
      confirm: "삭제",
    },
    error: { noSelection: "삭제할 변수를 하나 이상 선택하세요." },
  },
  codexCompression: {
    title: "오래된 Codex 세션 압축",
    usage: "현재 세션 사용량: {{size}}",
    failed: "Codex 세션 압축 설정을 변경할 수 없습니다",
  },
  about: { portable: "포터블 모드: 업데이트는 직접 다운로드해야 합니다." },
  appsList: {
    lastChecked: "마지막 확인 {{time}}",
    notChecked: "아직 업데이트를 확인하지 않았습니다",
    installed: "설치됨 · {{count}}",
    notInstalled: "설치 안 됨 · {{count}}",
    desktopUnsupported: "이 시스템에서는 지원되지 않습니다",
    desktopConnected: "연결됨",
    desktopNotConnected: "연결 안 됨",
    desktopHelp: "Claude Desktop은 데스크톱 앱이라 여기서 설치하거나 업그레이드할 수 없습니다. QuvixHub는 설정 파일을 통해 연결합니다.",
    moreActions: "{{name}} 추가 작업",
    nativeHint: "위 명령에 나열된 파일만 제거되며 폴더는 제거되지 않습니다. 설정과 세션 데이터는 유지됩니다.",
    hermesWindowsHint: "Windows에서는 제거하는 동안 Hermes가 실행 중인 Python이 잠기므로 일부 프로그램 파일이 남을 수 있습니다. 명령이 끝나면 원래 설치 폴더에 남은 파일이 있는지 확인하세요. 정리할 때 설정과 세션 데이터는 남겨 두세요.",
  },
  claudeHelp: {
    claudeHelp: "Claude 구독 계정입니다. 계정에 연결된 Claude 공식 공급자를 적용하면 Claude Code가 그 계정으로 로그인합니다.",
    claudeHelpWsl: "Claude Code의 설정 폴더가 WSL 안에 있어 QuvixHub에서 로그인을 전환할 수 없습니다. 계정은 목록에 남습니다. 다른 계정으로 로그인하려면 WSL 안에서 claude /login을 실행하세요.",
    claudeHelpTerminal: "여기서는 Claude Code가 자체 설정 폴더를 사용하므로 QuvixHub가 로그인을 전환하지 않습니다. 계정은 목록에 남습니다. 다른 계정으로 로그인하려면 터미널에서 claude /login을 실행하세요.",
  },
};
export default pageParts;
