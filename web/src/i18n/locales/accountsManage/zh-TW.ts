// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const zhTW: Bundle<typeof en> = {
  actions: "帳號操作",
  deleteAll: "刪除全部 {{service}} 帳號",
};

export default zhTW;
