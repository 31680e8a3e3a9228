// 授權中心的 Claude 分區。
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
};
