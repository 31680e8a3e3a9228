// The Antigravity account picker of the provider form, joined into provider.form.agy.
export default {
  account: "Antigravity 계정",
  accountFollow: "agy의 현재 로그인 따르기",
  accountMissing: "저장된 계정이 이 컴퓨터에 없습니다. 다른 계정을 고르거나 agy의 로그인을 따르세요",
};
