// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const zh: Bundle<typeof en> = {
  actions: "账号操作",
  deleteAll: "删除全部 {{service}} 账号",
};

export default zh;
