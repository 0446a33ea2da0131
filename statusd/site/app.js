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

function rate(value, unit) {
  // Powers of two, like the panel's rate rows.
  const steps = [[1073741824, "G"], [1048576, "M"], [1024, "k"]];
  for (const [size, prefix] of steps)
    if (value > size) return (value / size).toFixed(1) + " " + prefix + unit;
  return Math.round(value) + " " + unit;
}

function duration(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds / 3600) % 24;
  const m = Math.floor(seconds / 60) % 60, s = seconds % 60;
  return (d ? d + " d " : "") + String(h).padStart(2, "0") + ":" + String(m).padStart(2, "0") +
    ":" + String(s).padStart(2, "0");
}

function plot(canvas, series) {
  const ctx = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, pad = 4;
  ctx.clearRect(0, 0, w, h);
  ctx.strokeStyle = "#e4e7eb";
  ctx.lineWidth = 1;
  for (let i = 1; i < 4; i++) {
    ctx.beginPath(); ctx.moveTo(0, (h * i) / 4); ctx.lineTo(w, (h * i) / 4); ctx.stroke();
  }
  let max = 1;
  for (const s of series) for (const v of s.values) if (v > max) max = v;
  if (series.fixedMax) max = series.fixedMax;
  let points = 0;
  for (const s of series) {
    const n = s.values.length;
    if (n === 0) continue;
    ctx.strokeStyle = s.color;
    ctx.lineWidth = 2;
    ctx.beginPath();
    s.values.forEach((v, i) => {
      const x = w - ((n - 1 - i) * w) / (HISTORY - 1);
      const y = h - pad - ((h - 2 * pad) * Math.max(0, v)) / max;
      if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
    });
    ctx.stroke();
    points += n;
  }
  canvas.dataset.points = String(points);
  canvas.dataset.max = String(max);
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
  utilization.fixedMax = 100;
  plot($("plot-utilization"), utilization);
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
    ]);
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
