// 授权中心的 Kimi Code、DeepSeek Harness 和 Antigravity 部分。
export default {
  "addAccount": "添加账号",
  "loading": "正在加载账号…",
  "signedIn": "已登录",
  "needsSignIn": "需要登录",
  "signInAgain": "重新登录",
  "removeAccount": "删除账号",
  "openPage": "打开页面",
  "cancel": "取消",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code 登录使用的 Kimi 账号，分为中国大陆和国际两个区域。",
    "empty": "还没有 Kimi 账号",
    "region": "区域",
    "regionMainland": "中国大陆",
    "regionGlobal": "国际",
    "inUse": "使用中",
    "use": "在 Kimi Code 中使用",
    "primaryHidden": "Kimi Code 自己的登录已从列表中隐藏。",
    "enterCode": "在打开的页面中输入此代码：",
    "ended": {
      "expired": "代码已过期，请重试。",
      "denied": "登录被拒绝。",
      "cancelled": "登录已取消。"
    }
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness 使用的 DeepSeek 平台账号。",
    "empty": "未登录",
    "signIn": "登录",
    "signOut": "退出登录",
    "account": "DeepSeek 账号",
    "expired": "平台已不再接受此登录，请重新登录。",
    "balance": "余额",
    "bonus": "赠送余额",
    "usage": "用量",
    "topUp": "充值",
    "waiting": "等待你在浏览器中授权…",
    "shared": "供 DeepSeek Harness 使用",
    "signOutTitle": "退出 DeepSeek 登录？",
    "signOutConfirm": "DeepSeek Harness 将不再使用这个账号登录。",
    "signOutFailed": "无法退出登录",
    "signedInToast": "已登录 DeepSeek"
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity 客户端使用的 Google 账号。",
    "used": "{{name}}：已用 {{percent}}%",
    "noQuota": "暂无额度信息，请先用 agy 登录。"
  }
};
