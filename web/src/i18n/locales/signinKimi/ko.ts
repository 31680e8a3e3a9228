// 인증 센터의 Kimi Code, DeepSeek Harness, Antigravity 섹션.
export default {
  "signedIn": "로그인됨",
  "signInAgain": "다시 로그인",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code가 로그인에 사용하는 Kimi 계정(중국 본토 또는 국제).",
    "empty": "아직 Kimi 계정이 없습니다",
    "region": "지역",
    "regionMainland": "중국 본토",
    "regionGlobal": "국제",
    "continue": "계속",
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness가 사용하는 DeepSeek 플랫폼 계정.",
    "empty": "로그인하지 않음",
    "signIn": "로그인",
    "usage": "사용량",
    "topUp": "충전",
    "signOutTitle": "DeepSeek에서 로그아웃할까요?",
    "signOutFailed": "로그아웃하지 못했습니다",
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity 클라이언트가 사용하는 Google 계정.",
    "used": "{{name}}: {{percent}}% 사용",
    "noQuota": "할당량 정보가 없습니다. 먼저 agy로 로그인하세요."
  }
};
