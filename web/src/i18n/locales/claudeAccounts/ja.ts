// アカウントセンターの Claude セクション。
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
};
