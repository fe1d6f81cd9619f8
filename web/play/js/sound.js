// A few short tones for the moments a player should not miss: their turn,
// a question for them, a card arriving, the end of the match. Made with the
// Web Audio API (nothing to download), off with the mute switch, which the
// page remembers.

const MUTE_KEY = "quorlane.muted";

const CUES = {
  turn: [[660, 0, 0.12], [880, 0.13, 0.16]],
  prompt: [[520, 0, 0.1], [520, 0.15, 0.1]],
  card: [[1040, 0, 0.06]],
  end: [[523, 0, 0.15], [659, 0.16, 0.15], [784, 0.32, 0.3]],
};

let context = null;

export function muted() {
  return localStorage.getItem(MUTE_KEY) === "1";
}

export function setMuted(on) {
  localStorage.setItem(MUTE_KEY, on ? "1" : "0");
}

// Browsers let a page make sound once it has been touched: the context is
// made then.
export function unlockSound() {
  if (context || typeof AudioContext === "undefined") return;
  try {
    context = new AudioContext();
  } catch {
    context = null;
  }
}

export function cue(name) {
  const tones = CUES[name];
  if (!tones || muted() || !context || context.state !== "running") return;
  const now = context.currentTime;
  for (const [freq, at, length] of tones) {
    const osc = context.createOscillator();
    const gain = context.createGain();
    osc.frequency.value = freq;
    gain.gain.setValueAtTime(0.0001, now + at);
    gain.gain.exponentialRampToValueAtTime(0.15, now + at + 0.01);
    gain.gain.exponentialRampToValueAtTime(0.0001, now + at + length);
    osc.connect(gain).connect(context.destination);
    osc.start(now + at);
    osc.stop(now + at + length + 0.02);
  }
}
