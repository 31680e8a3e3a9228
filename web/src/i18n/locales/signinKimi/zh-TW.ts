// 授權中心的 Kimi Code、DeepSeek Harness 與 Antigravity 部分。
export default {
  "signedIn": "已登入",
  "signInAgain": "重新登入",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code 登入使用的 Kimi 帳號，分為中國大陸與國際兩個區域。",
    "empty": "還沒有 Kimi 帳號",
    "region": "區域",
    "regionMainland": "中國大陸",
    "regionGlobal": "國際",
    "continue": "繼續",
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness 使用的 DeepSeek 平台帳號。",
    "empty": "未登入",
    "signIn": "登入",
    "usage": "用量",
    "topUp": "儲值",
    "signOutTitle": "登出 DeepSeek？",
    "signOutFailed": "無法登出",
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity 用戶端使用的 Google 帳號。",
    "used": "{{name}}：已用 {{percent}}%",
    "noQuota": "暫無額度資訊，請先用 agy 登入。"
  }
};
