import type en from "./en";
const ko: typeof en = {
  app: { title: "QuvixHub", description: "AI 코딩 클라이언트의 공급자와 설정을 한곳에서 관리" },
  common: {
    save: "저장", saving: "저장 중...", cancel: "취소", confirm: "확인", close: "닫기", settings: "설정",
    about: "정보", version: "버전", loading: "불러오는 중...", success: "성공", error: "오류", unknown: "알 수 없음",
    back: "뒤로", more: "더 보기", retry: "다시 시도", notBuilt: "QuvixHub의 이 부분은 아직 만들어지지 않았습니다.",
  },
  provider: { addProvider: "공급자 추가", searchButtonTip: "공급자 검색 ({{shortcut}})", empty: "아직 공급자가 없습니다", current: "현재" },
  notifications: {
    saveFailedGeneric: "저장하지 못했습니다. 다시 시도하세요", settingsSaved: "설정을 저장했습니다",
    settingsSaveFailed: "설정을 저장하지 못했습니다: {{error}}", windowControlFailed: "창 조작에 실패했습니다: {{error}}",
  },
  settings: {
    language: "언어", languageOptionChinese: "简体中文", languageOptionTraditionalChinese: "繁體中文",
    languageOptionEnglish: "English", languageOptionJapanese: "日本語", languageOptionKorean: "한국어",
    languageOptionRussian: "Русский", languageOptionTurkish: "Türkçe",
    saveFailedGeneric: "저장하지 못했습니다. 다시 시도하세요", autoSaveFailed: "저장하지 못했습니다. 다시 시도하세요",
    appearance: "모양", theme: "라이트와 다크", themeSystem: "시스템", themeLight: "달의 밝은 면", themeDark: "달의 어두운 면",
    density: "밀도", densityCompact: "촘촘하게", densityComfortable: "여유 있게", zoom: "확대/축소",
    zoomHint: "{{key}}와 + / − / 0으로도 확대/축소할 수 있습니다.", quotaDisplay: "할당량 표시", quotaLeft: "남은 양", quotaUsed: "사용한 양",
    sidebarAndHeader: "사이드바와 헤더", showProviderSearch: "공급자 검색 표시", showProfileSwitcher: "프로젝트 전환기 표시",
    newVersions: "앱의 새 버전", checkToolUpdatesOnStartup: "시작할 때 앱의 새 버전 확인",
    windowAndTerminal: "창과 터미널", launchOnStartup: "로그인 시 실행", silentStartup: "조용히 시작",
    minimizeToTrayOnClose: "닫을 때 트레이로 최소화", useAppWindowControls: "앱 자체 창 버튼 사용",
    preferredTerminal: "선호 터미널", appsInSidebar: "사이드바에 표시할 앱", openApps: "앱 열기", configDirectory: "설정 디렉터리",
    sections: { general: "일반", appConfig: "앱 설정", network: "네트워크", data: "데이터", about: "정보" },
  },
  dbUpgrade: {
    title: "데이터베이스 버전이 너무 새롭습니다",
    description: "이 데이터베이스는 더 새로운 버전의 QuvixHub로 만들어졌습니다. 계속하려면 앱을 업그레이드하세요. 업그레이드해도 데이터는 삭제되지 않습니다.",
    versionInfo: "데이터베이스 v{{db}} · 앱 지원 v{{supported}}", dbPath: "데이터베이스 파일",
    checking: "사용 가능한 업데이트를 확인하는 중…", updateAvailable: "v{{version}}을 사용할 수 있습니다. 업그레이드하면 계속할 수 있습니다.",
    incompatibleTitle: "업그레이드로는 해결되지 않습니다",
    incompatibleDescription: "이미 최신 버전이지만 데이터베이스(v{{db}})가 이 앱이 지원하는 버전(v{{supported}})보다 여전히 새롭습니다. 타사 클라이언트나 더 새로운 빌드가 만든 것으로 보이며, 공식 앱을 업그레이드해도 호환되지 않습니다.",
    openReleases: "릴리스 페이지 열기", openConfigDir: "설정 폴더 열기", quit: "종료",
  },
  errors: {
    configLoadFailedTitle: "설정을 불러오지 못했습니다", frontendCrashTitle: "화면에 문제가 생겼습니다",
    frontendCrashMessage: "오류를 앱 진단 로그에 기록하려고 시도했습니다. 화면을 다시 불러오고, 문제가 계속되면 문의할 때 로그를 첨부하세요.",
    reloadInterface: "화면 다시 불러오기",
  },
  nav: {
    collapseSidebar: "사이드바 접기", expandSidebar: "사이드바 펼치기", mcp: "MCP", skills: "스킬", prompts: "프롬프트",
    sessions: "세션", usage: "사용 기록", apps: "앱", settings: "설정", back: "뒤로", skipToContent: "본문으로 건너뛰기",
  },
  usageLogs: {
    title: "Quvix 웹사이트에서 사용 기록 보기", description: "Quvix 키의 요청, 토큰, 비용은 웹사이트에 나와 있습니다.",
    open: "사용 기록 열기", copy: "링크 복사", copied: "링크를 복사했습니다", copyFailed: "링크를 복사하지 못했습니다: {{error}}",
    openFailed: "브라우저를 열지 못했습니다: {{error}}", why: "사용량은 요청을 처리하는 곳에서 기록되므로 웹사이트에 전체 내용이 있습니다.",
  },
  appPage: { more: "더 보기", viewSessions: "세션 보기", configDirectory: "설정 디렉터리", installAndUpgrade: "설치 및 업그레이드", hideFromSidebar: "사이드바에서 숨기기" },
  quvixEntry: { title: "Quvix · Route", hint: "Quvix 계정의 모델과 키" },
  migration: {
    success: "설정을 옮겼습니다",
    skillsSuccess: "스킬 {{count}}개를 통합 관리로 자동으로 가져왔습니다",
    skillsFailed: "스킬을 자동으로 가져오지 못했습니다",
    skillsFailedDescription: "스킬 페이지에서 \"기존 항목 가져오기\"를 눌러 직접 가져오세요(또는 다시 시작한 뒤 다시 시도하세요).",
  },
};
export default ko;
