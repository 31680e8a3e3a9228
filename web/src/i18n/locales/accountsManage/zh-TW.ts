// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const zhTW: Bundle<typeof en> = {
  actions: "帳號操作",
  deleteAll: "刪除全部 {{service}} 帳號",
  remove: {
    titleAll: "刪除全部 {{service}} 帳號？",
    leadAll: "這將刪除 QuvixHub 為每個 {{service}} 帳號保存的登入憑證，且無法復原。",
    brokenAll: "以下供應商使用這些帳號，重新登入前將無法使用：",
    noneAll: "沒有供應商使用這些帳號。",
    confirmAll: "刪除全部帳號",
  },
};

export default zhTW;
