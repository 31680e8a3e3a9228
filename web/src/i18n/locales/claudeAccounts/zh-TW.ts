// 授權中心的 Claude 分區、刪除對話框和 Claude 帳號選擇器。
export default {
  title: "Claude",
  empty: "還沒有 Claude 帳號",
  added: "新增於 {{date}}",
  pending: {
    openPage: "開啟登入頁面",
    copyLink: "複製連結",
    cancel: "取消",
    notReturned: "授權後沒有回到這裡？",
  },
  pasteSubmit: "送出",
  remove: {
    title: "刪除這個 Claude 帳號？",
    lead: "這會刪除 QuvixHub 為這個帳號保存的登入憑證，且無法復原。",
    broken: "這些供應商使用這個帳號，將無法運作：",
    moved: "這些供應商跟隨 Claude Code 的登入，將使用它目前登入的帳號：",
    none: "沒有供應商使用這個帳號。",
    cancel: "取消",
  },
  picker: {
    follow: "跟隨 Claude Code 登入",
    manage: "新增或管理 Claude 帳號",
    missing: "保存的帳號不在這台電腦上",
  },
};
