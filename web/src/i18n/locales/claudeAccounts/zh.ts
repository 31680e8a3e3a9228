// 授权中心的 Claude 分区、删除对话框和 Claude 账号选择器。
export default {
  title: "Claude",
  empty: "还没有 Claude 账号",
  added: "添加于 {{date}}",
  pending: {
    openPage: "打开登录页面",
    copyLink: "复制链接",
    cancel: "取消",
    notReturned: "授权后没有回到这里？",
  },
  pasteSubmit: "提交",
  remove: {
    title: "删除这个 Claude 账号？",
    lead: "这会删除 QuvixHub 为这个账号保存的登录凭据，且无法撤销。",
    broken: "这些供应商使用这个账号，将无法工作：",
    moved: "这些供应商跟随 Claude Code 的登录，将使用它当前登录的账号：",
    none: "没有供应商使用这个账号。",
    cancel: "取消",
  },
  picker: {
    follow: "跟随 Claude Code 登录",
    manage: "添加或管理 Claude 账号",
    missing: "保存的账号不在这台电脑上",
  },
};
