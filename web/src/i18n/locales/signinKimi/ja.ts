// 認証センターの Kimi Code、DeepSeek Harness、Antigravity のセクション。
export default {
  "addAccount": "アカウントを追加",
  "loading": "アカウントを読み込み中…",
  "signedIn": "サインイン済み",
  "needsSignIn": "サインインが必要",
  "signInAgain": "再度サインイン",
  "removeAccount": "アカウントを削除",
  "openPage": "ページを開く",
  "cancel": "キャンセル",
  "kimi": {
    "title": "Kimi Code",
    "help": "Kimi Code がサインインに使う Kimi アカウント（中国本土または国際）。",
    "empty": "Kimi アカウントはまだありません",
    "region": "リージョン",
    "regionMainland": "中国本土",
    "regionGlobal": "国際",
    "inUse": "使用中",
    "use": "Kimi Code で使う",
    "primaryHidden": "Kimi Code 自身のサインインは一覧から非表示です。",
    "enterCode": "開いたページでこのコードを入力してください：",
    "ended": {
      "expired": "コードの有効期限が切れました。もう一度お試しください。",
      "denied": "サインインは拒否されました。",
      "cancelled": "サインインはキャンセルされました。"
    }
  },
  "dsh": {
    "title": "DeepSeek Harness",
    "help": "DeepSeek Harness が使う DeepSeek プラットフォームのアカウント。",
    "empty": "サインインしていません",
    "signIn": "サインイン",
    "signOut": "サインアウト",
    "account": "DeepSeek アカウント",
    "expired": "プラットフォームがこのサインインを受け付けなくなりました。再度サインインしてください。",
    "balance": "残高",
    "bonus": "ボーナス",
    "usage": "使用量",
    "topUp": "チャージ",
    "waiting": "ブラウザでの承認を待っています…",
    "shared": "DeepSeek Harness が使用",
    "signOutTitle": "DeepSeek からサインアウトしますか？",
    "signOutConfirm": "DeepSeek Harness はこのアカウントでサインインしなくなります。",
    "signOutFailed": "サインアウトできませんでした",
    "signedInToast": "DeepSeek にサインインしました"
  },
  "agy": {
    "title": "Antigravity",
    "help": "Antigravity クライアントが使う Google アカウント。",
    "used": "{{name}}: {{percent}}% 使用",
    "noQuota": "クォータがありません。先に agy でサインインしてください。"
  }
};
