// 인증 센터의 Kimi Code, DeepSeek Harness, Antigravity 섹션.
export default {
  "addAccount": "계정 추가",
  "loading": "계정을 불러오는 중…",
  "signedIn": "로그인됨",
  "needsSignIn": "로그인 필요",
  "signInAgain": "다시 로그인",
  "removeAccount": "계정 삭제",
  "openPage": "페이지 열기",
  "cancel": "취소",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code가 로그인에 사용하는 Kimi 계정(중국 본토 또는 국제).",
    "empty": "아직 Kimi 계정이 없습니다",
    "region": "지역",
    "regionMainland": "중국 본토",
    "regionGlobal": "국제",
    "inUse": "사용 중",
    "use": "Kimi Code에서 사용",
    "primaryHidden": "Kimi Code 자체 로그인은 목록에서 숨겨져 있습니다.",
    "enterCode": "열린 페이지에 이 코드를 입력하세요:",
    "ended": {
      "expired": "코드가 만료되었습니다. 다시 시도하세요.",
      "denied": "로그인이 거부되었습니다.",
      "cancelled": "로그인이 취소되었습니다."
    }
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness가 사용하는 DeepSeek 플랫폼 계정.",
    "empty": "로그인하지 않음",
    "signIn": "로그인",
    "signOut": "로그아웃",
    "account": "DeepSeek 계정",
    "expired": "플랫폼이 더 이상 이 로그인을 받지 않습니다. 다시 로그인하세요.",
    "balance": "잔액",
    "bonus": "보너스",
    "usage": "사용량",
    "topUp": "충전",
    "waiting": "브라우저에서 승인을 기다리는 중…",
    "shared": "DeepSeek Harness에서 사용",
    "signOutTitle": "DeepSeek에서 로그아웃할까요?",
    "signOutConfirm": "DeepSeek Harness가 더 이상 이 계정으로 로그인하지 않습니다.",
    "signOutFailed": "로그아웃하지 못했습니다",
    "signedInToast": "DeepSeek에 로그인했습니다"
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity 클라이언트가 사용하는 Google 계정.",
    "used": "{{name}}: {{percent}}% 사용",
    "noQuota": "할당량 정보가 없습니다. 먼저 agy로 로그인하세요."
  }
};
