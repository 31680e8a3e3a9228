// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const ko: Bundle<typeof en> = {
  actions: "계정 작업",
  deleteAll: "{{service}} 계정 모두 삭제",
  remove: {
    titleAll: "{{service}} 계정을 모두 삭제할까요?",
    leadAll: "QuvixHub가 보관 중인 모든 {{service}} 계정의 로그인 자격 증명을 삭제합니다. 되돌릴 수 없습니다.",
    brokenAll: "다음 공급자는 이 계정들을 사용하며 다시 로그인할 때까지 작동하지 않습니다:",
    noneAll: "이 계정들을 사용하는 공급자가 없습니다.",
    confirmAll: "모든 계정 삭제",
  },
};

export default ko;
