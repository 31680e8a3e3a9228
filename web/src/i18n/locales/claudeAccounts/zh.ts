// 授权中心的 Claude 分区。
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
};
