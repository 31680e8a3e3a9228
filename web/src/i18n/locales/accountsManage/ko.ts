// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const ko: Bundle<typeof en> = {
  actions: "계정 작업",
  deleteAll: "{{service}} 계정 모두 삭제",
};

export default ko;
