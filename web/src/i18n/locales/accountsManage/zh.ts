// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const zh: Bundle<typeof en> = {
  actions: "账号操作",
  deleteAll: "删除全部 {{service}} 账号",
  remove: {
    titleAll: "删除全部 {{service}} 账号？",
    leadAll: "这将删除 QuvixHub 为每个 {{service}} 账号保存的登录凭据，且无法撤销。",
    brokenAll: "以下供应商使用这些账号，重新登录前将无法使用：",
    noneAll: "没有供应商使用这些账号。",
    confirmAll: "删除全部账号",
  },
};

export default zh;
