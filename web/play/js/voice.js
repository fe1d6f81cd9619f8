// Push-to-talk voice between the browser clients of one room. While the
// talk button (or the T key) is held, the microphone is sent as binary
// frames of 16-bit little-endian mono PCM at 16 kHz, 1024 samples (64 ms) a
// frame; the server relays each to the room's other players, prefixed with
// the sender's ID. Frames from others are played as they come, each sender
// on a timeline of their own.

const RATE = 16000;
const CHUNK = 1024;
// A sender counts as talking this long after their last frame.
const TALKING_MS = 600;
// Audio further behind than this is dropped rather than played late.
const MAX_LAG_S = 0.5;

export class Voice {
  // sendBinary(ArrayBuffer) sends one frame; onChange() is called when who
  // is talking changes.
  constructor(sendBinary, onChange) {
    this.sendBinary = sendBinary;
    this.onChange = onChange;
    this.ctx = null;
    this.capture = null;
    this.talking = false;
    this.heard = new Map();   // sender ID -> time of the last frame
    this.playhead = new Map();  // sender ID -> when their next audio starts
  }

  // Browsers give the microphone only to pages from https or localhost.
  available() {
    return !!(window.isSecureContext && navigator.mediaDevices && navigator.mediaDevices.getUserMedia);
  }

  context() {
    if (!this.ctx) this.ctx = new AudioContext({ sampleRate: RATE });
    return this.ctx;
  }

  // Playback may start only after a click or key press on the page.
  unlock() {
    const ctx = this.context();
    if (ctx.state === "suspended") ctx.resume().catch(() => {});
  }

  async start() {
    this.unlock();
    this.talking = true;
    if (!this.capture) {
      const ctx = this.context();
      const stream = await navigator.mediaDevices.getUserMedia({
        audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
      });
      const source = ctx.createMediaStreamSource(stream);
      const processor = ctx.createScriptProcessor(CHUNK, 1, 1);
      // The processor runs only when connected to the output; silent there.
      const mute = ctx.createGain();
      mute.gain.value = 0;
      source.connect(processor);
      processor.connect(mute);
      mute.connect(ctx.destination);
      processor.onaudioprocess = (e) => {
        if (!this.talking) return;
        const samples = e.inputBuffer.getChannelData(0);
        const pcm = new Int16Array(samples.length);
        for (let i = 0; i < samples.length; i++) {
          const s = Math.max(-1, Math.min(1, samples[i]));
          pcm[i] = s < 0 ? s * 0x8000 : s * 0x7fff;
        }
        this.sendBinary(pcm.buffer);
      };
      this.capture = { stream, source, processor };
    }
  }

  stop() {
    this.talking = false;
  }

  // One relayed frame: [ID length, 2 bytes big-endian][ID][PCM].
  receive(buffer) {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < 2) return;
    const view = new DataView(buffer);
    const idLength = view.getUint16(0);
    if (buffer.byteLength < 2 + idLength) return;
    const sender = new TextDecoder().decode(new Uint8Array(buffer, 2, idLength));
    const wasTalking = this.isTalking(sender);
    this.heard.set(sender, Date.now());
    if (!wasTalking) this.onChange();
    this.play(sender, buffer.slice(2 + idLength));
  }

  play(sender, bytes) {
    const ctx = this.ctx;
    const count = Math.floor(bytes.byteLength / 2);
    if (!ctx || ctx.state !== "running" || count === 0) return;
    const pcm = new DataView(bytes);
    const audio = ctx.createBuffer(1, count, RATE);
    const out = audio.getChannelData(0);
    for (let i = 0; i < count; i++) out[i] = pcm.getInt16(i * 2, true) / 0x8000;
    let at = this.playhead.get(sender) || 0;
    if (at < ctx.currentTime || at > ctx.currentTime + MAX_LAG_S) at = ctx.currentTime + 0.05;
    const node = ctx.createBufferSource();
    node.buffer = audio;
    node.connect(ctx.destination);
    node.start(at);
    this.playhead.set(sender, at + audio.duration);
  }

  isTalking(sender) {
    return Date.now() - (this.heard.get(sender) || 0) < TALKING_MS;
  }

  // The IDs of everybody heard just now.
  talkers() {
    return [...this.heard.keys()].filter((id) => this.isTalking(id));
  }
}
