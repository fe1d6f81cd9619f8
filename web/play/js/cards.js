// What each card does, for the player reading their hand. Names and points
// come from the server with every card; these texts only explain them.

const CARDS = {
  student_council_president: {
    name: "学生会长",
    skill: "特技：无效果。持有者第一个行动。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  class_monitor: {
    name: "班长",
    skill: "特技：选择两名玩家（可以是自己），两人各选一张手牌交换。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  honor_student: {
    name: "优等生",
    skill: "特技：持有「犯人」的人必须吐舌头，持有「外星人」的人可以装作吐舌头，你会看到结果。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  discipline_committee_member: {
    name: "风纪委员",
    skill: "特技：查看一名玩家的全部手牌。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  library_committee_member: {
    name: "图书委员",
    skill: "特技：查看调和区的所有牌。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  health_committee_member: {
    name: "保健委员",
    skill: "特技：把一张已使用的特技牌加入手牌。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  young_lady: {
    name: "大小姐",
    skill: "特技：随机抽取一名玩家的一张手牌，再选一张手牌反面还给他。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  newspaper_club: {
    name: "新闻部",
    skill: "特技：所有人同时选一张手牌传给左手边的玩家。",
    role: "身份：调和成功时获胜（第4层）。",
  },
  go_home_club: {
    name: "归宅部",
    skill: "特技：用一张手牌与调和区的一张牌交换。",
    role: "身份：前面各层都无人获胜时获胜（第5层）。",
  },
  infected_person: {
    name: "感染者",
    skill: "特技：你的下个回合开始时，从调和区拿一张牌加入手牌。",
    role: "身份：调和失败时获胜（第2层）。",
  },
  accomplice: {
    name: "共犯",
    skill: "特技：把一张质疑区的牌转移到另一名玩家面前。",
    role: "身份：犯人获胜时一同获胜（第3层）。",
  },
  culprit: {
    name: "犯人",
    skill: "无法使用。",
    role: "身份：未被收监时获胜（第3层）。",
  },
  alien: {
    name: "外星人",
    skill: "特技：无效果。",
    role: "身份：被收监时独自获胜（第1层）。",
  },
};

export function cardName(typeID) {
  return (CARDS[typeID] && CARDS[typeID].name) || typeID || "";
}

export function cardText(typeID) {
  const c = CARDS[typeID];
  return c ? `${c.skill} ${c.role}` : "";
}

export function isUnusable(typeID) {
  return typeID === "culprit";
}
