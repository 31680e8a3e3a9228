// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const ja: Bundle<typeof en> = {
  actions: "アカウントの操作",
  deleteAll: "{{service}} のアカウントをすべて削除",
};

export default ja;
