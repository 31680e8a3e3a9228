// The app matrix's texts (ko).
export default {
  columnAria: "{{app}}: {{total}}개 중 {{enabled}}개에서 사용",
  searchStatus_other: "결과 {{count}}개",
  undo: "실행 취소",
  clearSearch: "검색 지우기",
  pop: {
    count: "{{noun}} {{total}}개 중 {{enabled}}개에서 사용",
    failCount_other: "쓰기 {{count}}건 실패",
    enableRest: "나머지 {{count}}개에서 사용",
    enableAll: "모두 사용",
    disableAll: "모두 사용 안 함",
    scopeSearch: "검색 결과에 적용",
    scopeFilter: "필터링된 목록에 적용",
    scopeAll: "전체 목록에 적용",
  },
  toast: {
    enabled_other: "{{app}}에서 {{count}}개 항목을 사용하도록 설정했습니다",
    disabled_other: "{{app}}에서 {{count}}개 항목을 사용 안 함으로 설정했습니다",
    partial: "{{total}}개 중 {{failed}}개를 {{app}}에 쓰지 못했습니다",
    undone: "변경을 취소했습니다",
  },
  cell: { on: "{{app}}에서 사용", off: "{{app}}에서 사용 안 함", fail: "{{app}}에 쓰기 실패" },
  ompDiscovery: {
    title: "Oh My Pi는 서버를 스스로 찾습니다",
    help: "Oh My Pi는 검색 공급자를 통해 다른 클라이언트의 폴더도 읽습니다. 이를 끄면 QuvixHub가 쓴 내용만 사용합니다.",
    docsLink: "검색을 끄는 방법",
  },
};
