"use strict";
// The status page: logs in, then asks the server every second for the samples it has not seen
// and draws the last ten minutes of them.

const HISTORY = 600;
const state = { token: "", seq: -1, samples: [], cards: new Map(), timer: 0 };

const $ = (id) => document.getElementById(id);

function show(section) {
  for (const id of ["login", "status", "rebooting"]) $(id).hidden = id !== section;
  $("logout").hidden = section !== "status";
}

async function request(method, path, body) {
  const headers = {};
  if (state.token) headers["X-Statusd-Token"] = state.token;
  if (body !== undefined) headers["Content-Type"] = "application/x-www-form-urlencoded";
  const response = await fetch(path, { method, headers, body, credentials: "same-origin", cache: "no-store" });
  let data = {};
  try { data = await response.json(); } catch (e) { data = {}; }
  return { status: response.status, data };
}

// Powers of two, like the panel's rate rows.
const PREFIXES = [[1073741824, "G"], [1048576, "M"], [1024, "k"], [1, ""]];

function rate(value, unit) {
  for (const [size, prefix] of PREFIXES.slice(0, 3))
    if (value > size) return (value / size).toFixed(1) + " " + prefix + unit;
  return Math.round(value) + " " + unit;
}

// 1, 2 or 5 times a power of ten, the first that is at least value.
function nice(value) {
  const power = Math.pow(10, Math.floor(Math.log10(value)));
  for (const step of [1, 2, 5, 10]) if (step * power >= value * (1 - 1e-9)) return step * power;
  return 10 * power;
}

function number(value) {
  return String(+value.toPrecision(3));
}

// The top of a rate plot: a round figure of the rate rows' prefixes and unit at or above the
// largest rate, so that the grid's lines read as round figures too.
function rateScale(peak, unit) {
  const top = Math.max(peak, 1);
  let index = PREFIXES.findIndex(([size]) => top > size);
  if (index < 0) index = PREFIXES.length - 1;
  let [size, prefix] = PREFIXES[index];
  let value = nice(top / size);
  // 1000 kB/s and more reads better as the next prefix's 1 or 2.
  if (value >= 1000 && index > 0) {
    [size, prefix] = PREFIXES[index - 1];
    value = nice(top / size);
  }
  return { max: value * size, label: (v) => (v === 0 ? "0" : number(v * value) + " " + prefix + unit) };
}

function duration(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24;
  const m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return (d ? d + " d " : "") + String(h).padStart(2, "0") + ":" + String(m).padStart(2, "0") +
    ":" + String(s).padStart(2, "0");
}

// Draws the series on the canvas against the scale that scaleOf(peak) gives ({ max, label }),
// and writes the scale's labels beside it: the top, the middle and zero, and the time axis.
function plot(canvas, series, scaleOf) {
  const ctx = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, pad = 4;
  ctx.clearRect(0, 0, w, h);
  ctx.strokeStyle = "#e4e7eb";
  ctx.lineWidth = 1;
  const y = (share) => h - pad - (h - 2 * pad) * share;
  for (let i = 0; i <= 4; i++) {
    ctx.beginPath(); ctx.moveTo(0, y(i / 4)); ctx.lineTo(w, y(i / 4)); ctx.stroke();
  }
  // A line every minute, counted back from the newest sample at the right edge.
  for (let minute = 1; minute < HISTORY / 60; minute++) {
    const x = w - (minute * 60 * w) / (HISTORY - 1);
    ctx.beginPath(); ctx.moveTo(x, 0); ctx.lineTo(x, h); ctx.stroke();
  }
  let peak = 0;
  for (const s of series) for (const v of s.values) if (v > peak) peak = v;
  const scale = scaleOf(peak);
  const max = scale.max;
  const frame = canvas.closest(".plot-frame");
  frame.querySelector(".y-max").textContent = scale.label(1);
  frame.querySelector(".y-mid").textContent = scale.label(0.5);
  frame.querySelector(".y-zero").textContent = scale.label(0);
  let points = 0;
  for (const s of series) {
    const n = s.values.length;
    if (n === 0) continue;
    ctx.strokeStyle = s.color;
    ctx.lineWidth = 2;
    ctx.beginPath();
    s.values.forEach((v, i) => {
      const x = w - ((n - 1 - i) * w) / (HISTORY - 1);
      const at = y(Math.max(0, v) / max);
      if (i === 0) ctx.moveTo(x, at); else ctx.lineTo(x, at);
    });
    ctx.stroke();
    points += n;
  }
  canvas.dataset.points = String(points);
  canvas.dataset.max = String(max);
  canvas.dataset.peak = String(peak);
}

function color(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function card(name) {
  let entry = state.cards.get(name);
  if (entry) return entry;
  const node = $("interface-card").content.firstElementChild.cloneNode(true);
  node.id = "if-" + name;
  node.querySelector(".name").textContent = name;
  node.querySelector(".configured").textContent = state.configured[name] || "not configured";
  $("interfaces").appendChild(node);
  entry = { node, canvas: node.querySelector("canvas") };
  state.cards.set(name, entry);
  return entry;
}

function render(status) {
  $("uptime").textContent = duration(status.uptime);
  $("sampling-note").textContent = "Figures are sampled every second while someone is logged in; " +
    "the plots start at the first login.";
  const last = state.samples[state.samples.length - 1];
  if (!last) return;
  $("cpu").textContent = last.cpu === null ? "--" : last.cpu;
  $("mem").textContent = last.mem === null ? "--" : last.mem;
  const utilization = [
    { color: color("--cpu"), values: state.samples.map((s) => s.cpu ?? 0) },
    { color: color("--mem"), values: state.samples.map((s) => s.mem ?? 0) },
  ];
  plot($("plot-utilization"), utilization,
    () => ({ max: 100, label: (v) => number(100 * v) + " %" }));
  const names = new Set(last.if.map((i) => i.name));
  for (const [name, entry] of state.cards) {
    if (!names.has(name)) { entry.node.remove(); state.cards.delete(name); }
  }
  for (const i of last.if) {
    const entry = card(i.name);
    entry.node.querySelector(".address").textContent = status.addresses[i.name] || "0.0.0.0";
    entry.node.querySelector(".rxB").textContent = rate(i.rxB, "B/s");
    entry.node.querySelector(".txB").textContent = rate(i.txB, "B/s");
    entry.node.querySelector(".rxP").textContent = rate(i.rxP, "pkt/s");
    entry.node.querySelector(".txP").textContent = rate(i.txP, "pkt/s");
    const of = (s) => s.if.find((x) => x.name === i.name);
    plot(entry.canvas, [
      { color: color("--rx"), values: state.samples.map((s) => (of(s) || { rxB: 0 }).rxB) },
      { color: color("--tx"), values: state.samples.map((s) => (of(s) || { txB: 0 }).txB) },
    ], (peak) => rateScale(peak, "B/s"));
  }
}

async function poll() {
  const { status, data } = await request("GET", "/api/status?since=" + state.seq);
  if (status === 401) { stop(); show("login"); return; }
  if (status !== 200) return;
  if (data.seq < state.seq) state.samples = [];
  for (const s of data.samples) state.samples.push(s);
  if (state.samples.length > HISTORY) state.samples.splice(0, state.samples.length - HISTORY);
  state.seq = data.seq;
  render(data);
}

function stop() {
  if (state.timer) clearInterval(state.timer);
  state.timer = 0;
}

async function start() {
  const { status, data } = await request("GET", "/api/info");
  if (status !== 200) { show("login"); $("password").focus(); return; }
  state.token = data.token;
  state.configured = data.configured;
  $("product").textContent = data.product;
  $("model").textContent = data.model;
  $("firmware").textContent = data.firmware;
  $("host").textContent = data.hostname;
  $("hostname").textContent = data.hostname;
  $("support-web").textContent = data.supportWeb;
  $("support-phone").textContent = data.supportPhone;
  $("config").textContent = data.config.join("\n");
  $("config-errors").textContent = data.configErrors.length
    ? "Lines the box does not run:\n" + data.configErrors.join("\n") : "";
  show("status");
  await poll();
  stop();
  state.timer = setInterval(poll, 1000);
}

$("login-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const body = new URLSearchParams({ password: $("password").value }).toString();
  $("login-button").disabled = true;
  const { status, data } = await request("POST", "/login", body);
  $("login-button").disabled = false;
  $("password").value = "";
  if (status === 200) { $("login-message").textContent = ""; start(); return; }
  if (status === 429) $("login-message").textContent = "Too many wrong passwords: try again in " + data.retryAfter + " s.";
  else $("login-message").textContent = "Wrong password.";
});

$("logout").addEventListener("click", async () => {
  await request("POST", "/logout");
  stop();
  state.token = ""; state.seq = -1; state.samples = [];
  for (const entry of state.cards.values()) entry.node.remove();
  state.cards.clear();
  show("login");
});

$("reboot").addEventListener("click", () => $("reboot-question").showModal());
$("reboot-no").addEventListener("click", () => $("reboot-question").close());
$("reboot-yes").addEventListener("click", async () => {
  $("reboot-question").close();
  const { status } = await request("POST", "/reboot");
  if (status === 202) { stop(); show("rebooting"); }
  else alert("The reboot was refused (" + status + ").");
});

start();
