// アカウントセンターの Claude セクション、削除ダイアログ、Claude アカウントの選択欄。
export default {
  title: "Claude",
  empty: "Claude アカウントはまだありません",
  added: "{{date}} に追加",
  pending: {
    openPage: "サインインページを開く",
    copyLink: "リンクをコピー",
    cancel: "キャンセル",
    notReturned: "認可後にここへ戻らなかった場合",
  },
  pasteSubmit: "送信",
  remove: {
    title: "この Claude アカウントを削除しますか？",
    lead: "QuvixHub がこのアカウント用に保存しているサインイン情報を削除します。元に戻せません。",
    broken: "次のプロバイダーはこのアカウントを使っており、動作しなくなります:",
    moved: "次のプロバイダーは Claude Code のログインに従い、サインイン中のアカウントを使います:",
    none: "このアカウントを使うプロバイダーはありません。",
    cancel: "キャンセル",
  },
  picker: {
    follow: "Claude Code のログインに従う",
    manage: "Claude アカウントを追加・管理",
    missing: "保存されたアカウントはこのコンピューターにありません",
  },
};
