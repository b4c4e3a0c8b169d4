// The web front end's figures for bench/run, each printed as one row of its table:
//   node bench/web_bench.mjs navigation HANDBOOK_APP HBFILE.RND
//   node bench/web_bench.mjs memory     HANDBOOK_APP HBFILE.RND SESSIONS
//   node bench/web_bench.mjs latency    HANDBOOK_APP HBFILE.RND
// The npm packages are the web tests' own (tests/web/js), which `make bench` installs.

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchChromium, startServer } from "../tests/web/js/harness.mjs";

const require = createRequire(new URL("../tests/web/js/package.json", import.meta.url));
const WebSocket = require("ws");

const [figure, app, handbook, extra] = process.argv.slice(2);

function row(number, measure, ours, compared, target, result) {
  console.log([number, measure, ours, compared, target, result].join("\t"));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const serve = (args = []) => startServer({ app, handbook, args });

function pssKb(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)[1]);
}

// A raw session: resolves once its first frame (the title page) has come.
function openSession(port) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/session`);
  socket.binaryType = "nodebuffer";
  return new Promise((resolve, reject) => {
    socket.once("message", () => resolve(socket));
    socket.on("error", reject);
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Navigation to a painted title page: a fresh context each time (nothing cached), timed in
// the page from the start of navigation to the first animation frame after the title page
// has been drawn.
async function navigation() {
  const server = await serve();
  const browser = await launchChromium();
  const times = [];
  try {
    for (let i = 0; i < 21; ++i) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(server.url);
      const painted = await page.waitForFunction(
        () => document.body.dataset.state === "running" && performance.now(), null,
        { polling: "raf" });
      times.push(await painted.jsonValue());
      await context.close();
    }
  } finally {
    await browser.close();
    await server.stop();
  }
  const result = median(times);
  row("10", "navigation to a painted title page, Chromium on loopback, median of 21",
    `${result.toFixed(1)} ms`, `fastest ${Math.min(...times).toFixed(1)} ms, slowest ` +
    `${Math.max(...times).toFixed(1)} ms (fresh context each)`, "< 150 ms",
    result < 150 ? "MET" : "MISS");
}

// Pss per session: SESSIONS raw clients, each at the title page, their processes' Pss summed.
async function memory() {
  const count = Number(extra || 200);
  const server = await serve(["--max-sessions", String(count + 10)]);
  const sockets = [];
  try {
    for (let i = 0; i < count; ++i) sockets.push(await openSession(server.port));
    await sleep(500); // let every child settle at its first wait
    const children = server.sessions();
    if (children.length !== count) throw new Error(`${children.length} sessions, not ${count}`);
    const total = children.reduce((sum, pid) => sum + pssKb(pid), 0);
    const perSession = total / count;
    row("11", `Pss per session, ${count} sessions at the title page (raw WebSocket clients)`,
      `${perSession.toFixed(0)} kB`, `server process ${pssKb(server.pid)} kB`, "<= 300 kB",
      perSession <= 300 ? "MET" : "MISS");
  } finally {
    for (const socket of sockets) socket.terminate();
    await server.stop();
  }
}

// A key to its frame on the wire, server side: strace's timestamps of the session
// process's read of each key and its write of the frame that answers it. strace slows
// both calls, so the figure errs high. The client's round trip is shown beside it.
async function latency() {
  const server = await serve();
  const socket = await openSession(server.port);
  const [child] = server.sessions();
  const trace = path.join(mkdtempSync(path.join(tmpdir(), "hb-bench-")), "trace");
  const strace = spawn("strace", ["-p", String(child), "-ttt", "-e",
    "trace=recvmsg,recvfrom,read,sendmsg,sendto,write,writev", "-o", trace],
  { stdio: ["ignore", "ignore", "pipe"] });
  await new Promise((resolve) => strace.stderr.on("data", (text) => {
    if (String(text).includes("attached")) resolve();
  }));
  const frame = () => new Promise((resolve) => socket.once("message", resolve));
  const roundTrips = [];
  const send = async (key) => {
    const start = process.hrtime.bigint();
    const answered = frame();
    socket.send(Buffer.from([key & 0xff, key >> 8]));
    await answered;
    roundTrips.push(Number(process.hrtime.bigint() - start) / 1e6);
  };
  await send(13); // the title page's key: on to the menu
  for (let i = 0; i < 100; ++i) await send(i % 2 === 0 ? 0x31 : 8);
  strace.kill("SIGINT");
  await new Promise((resolve) => strace.on("exit", resolve));
  socket.terminate();
  await server.stop();

  const deltas = [];
  let keyAt = null;
  for (const line of readFileSync(trace, "utf8").split("\n")) {
    const call = /^(\d+\.\d+) (\w+)\(3,.*\) = (\d+)/.exec(line);
    if (!call) continue;
    const [, time, name] = call;
    if (/^(recvmsg|recvfrom|read)$/.test(name)) keyAt = Number(time);
    else if (keyAt !== null) {
      deltas.push((Number(time) - keyAt) * 1000);
      keyAt = null;
    }
  }
  rmSync(path.dirname(trace), { recursive: true, force: true });
  const echoes = deltas.slice(1); // the first answers the title page's key with a whole menu
  const result = median(echoes);
  row("12", `a key to its frame on the wire, server side, median of ${echoes.length} echoes`,
    `${result.toFixed(3)} ms (under strace)`, `client round trip ${median(roundTrips.slice(1))
      .toFixed(3)} ms`, "< 1 ms", result < 1 ? "MET" : "MISS");
}

const figures = { navigation, memory, latency };
if (!figures[figure] || !app || !handbook) {
  console.error("usage: node bench/web_bench.mjs navigation|memory|latency HANDBOOK_APP HBFILE.RND [SESSIONS]");
  process.exit(2);
}
figures[figure]().catch((failure) => {
  console.error(`web_bench ${figure}: ${failure.message}`);
  process.exit(1);
});
