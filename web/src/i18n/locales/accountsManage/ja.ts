// The accounts centre's row menu and the removal of all accounts of a vendor.
import type { Bundle } from "../bundle";
import type en from "./en";

const ja: Bundle<typeof en> = {
  actions: "アカウントの操作",
  deleteAll: "{{service}} のアカウントをすべて削除",
  remove: {
    titleAll: "{{service}} のアカウントをすべて削除しますか？",
    leadAll: "QuvixHub が保存しているすべての {{service}} アカウントのサインイン情報を削除します。元に戻せません。",
    brokenAll: "次のプロバイダーはこれらのアカウントを使用しており、再度サインインするまで動作しません：",
    noneAll: "これらのアカウントを使用しているプロバイダーはありません。",
    confirmAll: "すべてのアカウントを削除",
  },
};

export default ja;
