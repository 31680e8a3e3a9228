import type { Bundle } from "../bundle";
import type en from "./en";

const bundle: Bundle<typeof en> = {
  dashboard: {
    tool: {
      healthy: "{{name}} {{version}} · {{env}}", updateAvailable: "{{name}} を {{current}} から {{latest}} に更新できます", update: "更新",
      checking: "{{name}} を確認中…", finalizing: "{{name}} を仕上げ中…", updating: "{{name}} を処理中…", title: "{{name}} のセットアップ",
      notInstalled: "このコンピューターには {{name}} がインストールされていません。", askInstall: "今すぐインストールすると、これらのプロバイダーをターミナルで使えます。", install: "インストール",
      stages: { preparing: "準備中", success: "完了" },
      installSuccess: "{{name}} をインストールしました", updateSuccess: "{{name}} を更新しました",
      installFailed: "{{name}} をインストールできませんでした", updateFailed: "{{name}} を更新できませんでした", verificationFailed: "操作後にツールが応答しませんでした",
    },
    account: { login: "サインイン", loginSuccess: "サインインしました", loginFailed: "サインインに失敗しました", email: "メール", password: "パスワード" },
  },
  deployment: {
    wizard: {
      account: { title: "Quvix にサインイン", description: "サインインすると管理グループをすぐに使えます。" },
      environment: { inspectFailed: "ローカル環境を確認できませんでした" },
    },
  },
};
export default bundle;
