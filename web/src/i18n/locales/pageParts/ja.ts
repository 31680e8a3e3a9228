import type { Bundle } from "../bundle";
import type en from "./en";

const pageParts: Bundle<typeof en> = {
  env: {
    warning: {
      title: "環境変数の競合が見つかりました",
      description: "これらの環境変数は、QuvixHub がクライアントのファイルに書き込む設定を上書きします（{{count}} 件）。不要なものを削除してください。",
    },
    actions: {
      expand: "詳細を表示", collapse: "詳細を隠す", selectAll: "すべて選択", clearSelection: "選択を解除",
      deleteSelected: "選択したものを削除（{{count}}）", deleting: "削除中…",
    },
    field: { value: "値：", source: "場所：" },
    source: { userRegistry: "ユーザー環境変数（レジストリ）", systemRegistry: "システム環境変数（レジストリ）", systemEnv: "システム環境" },
    delete: { success: "環境変数を削除しました", error: "環境変数を削除できませんでした" },
    backup: { location: "バックアップの保存先：" },
    confirm: {
      title: "環境変数を削除しますか？",
      message: "選択した変数（{{count}} 件）を環境から削除します。この後に起動するプログラムからは見えなくなります。",
      backupNotice: "削除の前に値をバックアップするので、元に戻せます。",
      confirm: "削除",
    },
    error: { noSelection: "削除する変数を 1 つ以上選択してください。" },
  },
  codexCompression: {
    title: "古い Codex セッションを圧縮",
    usage: "セッションの現在の使用量：{{size}}",
    failed: "Codex セッションの圧縮設定を変更できませんでした",
  },
  about: { portable: "ポータブルモード：更新は手動でダウンロードしてください。" },
  appsList: {
    lastChecked: "最終確認 {{time}}",
    notChecked: "まだ更新を確認していません",
    installed: "インストール済み · {{count}}",
    notInstalled: "未インストール · {{count}}",
    desktopUnsupported: "このシステムでは使用できません",
    desktopConnected: "接続済み",
    desktopNotConnected: "未接続",
    desktopHelp: "Claude Desktop はデスクトップアプリのため、ここではインストールも更新もできません。QuvixHub は設定ファイルを通じて接続します。",
    moreActions: "{{name}} のその他の操作",
    nativeHint: "上のコマンドに記載されたファイルだけが削除され、フォルダーは削除されません。設定とセッションのデータは残ります。",
    hermesWindowsHint: "Windows では、アンインストール中に Hermes が実行している Python がロックされるため、一部のプログラムファイルが残ることがあります。コマンドの完了後、元のインストール先フォルダーに残ったファイルがないか確認してください。片付ける際は設定とセッションのデータを残してください。",
  },
  claudeHelp: {
    claudeHelp: "Claude のサブスクリプションアカウント。アカウントに紐づいた Claude 公式プロバイダーを適用すると、Claude Code がそのアカウントでサインインします。",
    claudeHelpWsl: "Claude Code の設定フォルダーが WSL 内にあるため、QuvixHub ではサインインを切り替えられません。アカウントは一覧に残ります。別のアカウントには WSL 内で claude /login を実行してサインインしてください。",
    claudeHelpTerminal: "ここでは Claude Code が独自の設定フォルダーを使うため、QuvixHub はサインインを切り替えません。アカウントは一覧に残ります。別のアカウントにはターミナルで claude /login を実行してサインインしてください。",
  },
};
export default pageParts;
