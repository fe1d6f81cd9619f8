// The one WebSocket to the server: JSON messages in the envelope
// {"type", "payload"}, a heartbeat while open, and reconnection with a
// growing delay when the connection is lost.

const HEARTBEAT_MS = 15000;
// Nothing at all heard for this long (not even a heartbeat answer): the
// connection is taken for dead and opened again.
const SILENCE_MS = 40000;
const FIRST_RETRY_MS = 500;
const MAX_RETRY_MS = 10000;
// The server closes a connection with this code when another connection of
// the same account took its seat: reconnecting would only take it back.
export const CLOSE_LOGGED_IN_ELSEWHERE = 4001;
// An operator ended the connection (4004) or banned the account (4005):
// coming straight back is not what they asked for.
const CLOSED_BY_OPERATOR = [4004, 4005];

export class Connection {
  // onMessage(type, payload), onBinary(ArrayBuffer), onOpen(),
  // onStatus(state, detail) with state "connecting" | "open" | "retrying" |
  // "closed" | "replaced", onClose(code) before any reconnection.
  constructor({ onMessage, onBinary, onOpen, onStatus, onClose }) {
    this.onMessage = onMessage;
    this.onClose = onClose;
    this.onBinary = onBinary;
    this.onOpen = onOpen;
    this.onStatus = onStatus;
    this.ws = null;
    this.attempt = 0;
    this.timer = null;
    this.heartbeat = null;
    this.lastHeard = 0;
    this.stopped = false;
  }

  url() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    return `${scheme}//${location.host}/ws`;
  }

  open() {
    this.stopped = false;
    clearTimeout(this.timer);
    this.onStatus("connecting", this.attempt);
    const ws = new WebSocket(this.url());
    ws.binaryType = "arraybuffer";
    this.ws = ws;
    ws.onopen = () => {
      if (this.ws !== ws) return;
      this.attempt = 0;
      this.lastHeard = Date.now();
      this.startHeartbeat();
      // Said at once, not after the first period: a full server may close a
      // connection that has said nothing for a few seconds to make room.
      this.send("heartbeat");
      this.onStatus("open");
      this.onOpen();
    };
    ws.onmessage = (event) => {
      if (this.ws !== ws) return;
      this.lastHeard = Date.now();
      // Binary frames are other players' voice.
      if (typeof event.data !== "string") {
        if (this.onBinary) this.onBinary(event.data);
        return;
      }
      let msg;
      try {
        msg = JSON.parse(event.data);
      } catch {
        return;
      }
      if (!msg || typeof msg.type !== "string") return;
      this.onMessage(msg.type, msg.payload && typeof msg.payload === "object" ? msg.payload : {});
    };
    ws.onclose = (event) => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.stopHeartbeat();
      if (this.onClose) this.onClose(event.code);
      if (event.code === CLOSE_LOGGED_IN_ELSEWHERE) {
        this.stopped = true;
        this.onStatus("replaced");
        return;
      }
      if (this.stopped || CLOSED_BY_OPERATOR.includes(event.code)) {
        this.stopped = true;
        this.onStatus("closed");
        return;
      }
      this.scheduleRetry();
    };
  }

  scheduleRetry() {
    // 0.5 s, 1 s, 2 s ... up to 10 s, each with some jitter so that a
    // restarted server is not met by every client in the same instant.
    const base = Math.min(MAX_RETRY_MS, FIRST_RETRY_MS * 2 ** this.attempt);
    const delay = Math.round(base * (0.75 + Math.random() * 0.5));
    this.attempt += 1;
    this.onStatus("retrying", { attempt: this.attempt, delay });
    this.timer = setTimeout(() => this.open(), delay);
  }

  startHeartbeat() {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => {
      if (Date.now() - this.lastHeard > SILENCE_MS) {
        this.drop();
        return;
      }
      this.send("heartbeat");
    }, HEARTBEAT_MS);
  }

  stopHeartbeat() {
    clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  isOpen() {
    return this.ws !== null && this.ws.readyState === WebSocket.OPEN;
  }

  // False when the message could not be sent (not connected).
  send(type, payload) {
    if (!this.isOpen()) return false;
    const msg = payload === undefined ? { type } : { type, payload };
    this.ws.send(JSON.stringify(msg));
    return true;
  }

  sendBinary(buffer) {
    if (this.isOpen()) this.ws.send(buffer);
  }

  // Closes the connection; a new one follows after the usual delay.
  drop() {
    if (this.ws) this.ws.close();
  }
}
