// The server's texts a player can meet that are not in Chinese, each with
// what the page shows instead. Every other text is shown as it came: the
// server words its other refusals for players already. A test reads the
// server's sources and fails when a text it can send is missing here.

export const SERVER_TEXTS = {
  "Cannot join room": "无法加入房间：房间号不存在、房间已满或正在游戏中",
  "Only host can start": "只有房主可以开始游戏",
  "Need 3+ players": "至少需要 3 名玩家（可以添加机器人）",
  "cannot select card now": "现在不能选牌",
  "not playing": "对局已经结束",
  "not your turn": "还没轮到你",
  "card not in hand": "这张牌不在你的手中",
  "no card selected": "请先选择一张牌",
  "unknown action": "未知的用法",
  "invalid challenge target": "不能质疑自己",
  "target not found": "找不到要质疑的玩家",
  "no active effect": "没有正在结算的效果",
  "not waiting for your response": "现在不需要你作答",
  "invalid target": "这个选择无效，请重新选择",
  "card not found": "找不到这张牌，请重新选择",
};

// What the page shows for a text from the server.
export function serverText(text) {
  const s = String(text ?? "");
  return Object.hasOwn(SERVER_TEXTS, s) ? SERVER_TEXTS[s] : s;
}
