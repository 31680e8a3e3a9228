// 授权中心的 Kimi Code、DeepSeek Harness 和 Antigravity 部分。
export default {
  "signedIn": "已登录",
  "signInAgain": "重新登录",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code 登录使用的 Kimi 账号，分为中国大陆和国际两个区域。",
    "empty": "还没有 Kimi 账号",
    "region": "区域",
    "regionMainland": "中国大陆",
    "regionGlobal": "国际",
    "continue": "继续",
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness 使用的 DeepSeek 平台账号。",
    "empty": "未登录",
    "signIn": "登录",
    "usage": "用量",
    "topUp": "充值",
    "signOutTitle": "退出 DeepSeek 登录？",
    "signOutFailed": "无法退出登录",
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity 客户端使用的 Google 账号。",
    "used": "{{name}}：已用 {{percent}}%",
    "noQuota": "暂无额度信息，请先用 agy 登录。"
  }
};
