// 授權中心的 Kimi Code、DeepSeek Harness 與 Antigravity 部分。
export default {
  "addAccount": "新增帳號",
  "loading": "正在載入帳號…",
  "signedIn": "已登入",
  "needsSignIn": "需要登入",
  "signInAgain": "重新登入",
  "removeAccount": "刪除帳號",
  "openPage": "開啟頁面",
  "cancel": "取消",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code 登入使用的 Kimi 帳號，分為中國大陸與國際兩個區域。",
    "empty": "還沒有 Kimi 帳號",
    "region": "區域",
    "regionMainland": "中國大陸",
    "regionGlobal": "國際",
    "inUse": "使用中",
    "use": "在 Kimi Code 中使用",
    "primaryHidden": "Kimi Code 自己的登入已從清單中隱藏。",
    "enterCode": "在開啟的頁面中輸入此代碼：",
    "ended": {
      "expired": "代碼已過期，請重試。",
      "denied": "登入被拒絕。",
      "cancelled": "登入已取消。"
    }
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness 使用的 DeepSeek 平台帳號。",
    "empty": "未登入",
    "signIn": "登入",
    "signOut": "登出",
    "account": "DeepSeek 帳號",
    "expired": "平台已不再接受此登入，請重新登入。",
    "balance": "餘額",
    "bonus": "贈送餘額",
    "usage": "用量",
    "topUp": "儲值",
    "waiting": "等待你在瀏覽器中授權…",
    "shared": "供 DeepSeek Harness 使用",
    "signOutTitle": "登出 DeepSeek？",
    "signOutConfirm": "DeepSeek Harness 將不再使用這個帳號登入。",
    "signOutFailed": "無法登出",
    "signedInToast": "已登入 DeepSeek"
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity 用戶端使用的 Google 帳號。",
    "used": "{{name}}：已用 {{percent}}%",
    "noQuota": "暫無額度資訊，請先用 agy 登入。"
  }
};
