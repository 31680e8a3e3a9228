// 認証センターの Kimi Code、DeepSeek Harness、Antigravity のセクション。
export default {
  "signedIn": "サインイン済み",
  "signInAgain": "再度サインイン",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code がサインインに使う Kimi アカウント（中国本土または国際）。",
    "empty": "Kimi アカウントはまだありません",
    "region": "リージョン",
    "regionMainland": "中国本土",
    "regionGlobal": "国際",
    "continue": "続行",
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness が使う DeepSeek プラットフォームのアカウント。",
    "empty": "サインインしていません",
    "signIn": "サインイン",
    "usage": "使用量",
    "topUp": "チャージ",
    "signOutTitle": "DeepSeek からサインアウトしますか？",
    "signOutFailed": "サインアウトできませんでした",
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity クライアントが使う Google アカウント。",
    "used": "{{name}}: {{percent}}% 使用",
    "noQuota": "クォータがありません。先に agy でサインインしてください。"
  }
};
