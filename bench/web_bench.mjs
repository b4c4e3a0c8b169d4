// The web figures for bench/run: the handbook's web front end beside ttyd, wetty and
// shellinabox, each serving build/handbook on the same handbook (bench/peers/web). Prints
// the rows of bench/run's table (figure, measure, ours, compared with, target, result) and,
// for the side-by-side table, rows starting "peers" (measure, then one cell per peer).
// Every figure is the median of 5 runs, with the spread (min-max).
//
//   node bench/web_bench.mjs HANDBOOK_APP HBFILE.RND BENCH_DRIVER PEERS_DIR [FIGURE...]
//
// FIGURE is navigation, memory, burst, latency or bytes; all of them when none is given.
// The npm packages are the web tests' own (tests/web/js) and wetty (bench/peers/web),
// which bench/run installs.

import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { childPids, launchChromium } from "../tests/web/js/harness.mjs";
import { descendants, makePeers, sleep, treePssKb, within } from "./peers/web/peers.mjs";

const [app, handbook, driver, peersDir, ...chosen] = process.argv.slice(2);
if (!app || !handbook || !driver || !peersDir) {
  console.error("usage: node bench/web_bench.mjs HANDBOOK_APP HBFILE.RND BENCH_DRIVER PEERS_DIR [FIGURE...]");
  process.exit(2);
}
const RUNS = 5;
const peers = makePeers({ app, handbook, peersDir });
const ours = peers[0];

function row(number, measure, value, compared, target, result) {
  console.log([number, measure, value, compared, target, result].join("\t"));
}
// A row of the side-by-side table: by peer, its cell.
const sideBySide = [];
function peersRow(measure, cells) {
  sideBySide.push(["peers", measure, ...peers.map((peer) => cells[peer.name] ?? "-")].join("\t"));
}

const sorted = (values) => [...values].sort((a, b) => a - b);
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const percentile = (values, share) =>
  sorted(values)[Math.min(values.length - 1, Math.floor(values.length * share))];
// "12.3 (11.0-14.1)": the median of the runs and their spread.
function spread(values, digits = 0, unit = "") {
  const text = (v) => v.toFixed(digits);
  return `${text(median(values))}${unit} (${text(Math.min(...values))}-` +
    `${text(Math.max(...values))})`;
}
const verdict = (met) => (met ? "MET" : "MISS");

function tempDir() {
  const dir = mkdtempSync(path.join(tmpdir(), "hb-web-bench-"));
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// Runs `body(server)` against a fresh server of `peer`, stopped after it.
async function withServer(peer, options, body) {
  const { dir, remove } = tempDir();
  const server = await peer.start({ dir, ...options });
  try {
    return await body(server, dir);
  } finally {
    await server.stop();
    remove();
  }
}

// Each peer's figure from RUNS runs of `once(peer)`, or why it could not be had.
async function eachPeer(what, once) {
  const results = {};
  for (const peer of peers) {
    const missing = peer.missing();
    if (missing) {
      results[peer.name] = { missing };
      continue;
    }
    try {
      const runs = [];
      for (let i = 0; i < RUNS; ++i) runs.push(await once(peer));
      results[peer.name] = { runs };
    } catch (failure) {
      results[peer.name] = { missing: `${what} failed: ${failure.message}`.slice(0, 160) };
    }
  }
  return results;
}

const cell = (result, text) => (result.missing ? `not measured: ${result.missing}` : text(result.runs));
const othersText = (results, text) => peers.slice(1)
  .map((peer) => `${peer.label} ${cell(results[peer.name], text)}`).join("; ");

// ---------------------------------------------------------------------------------------
// Page load to first screen: headless Chromium, a fresh context for each load, timed in the
// page from the start of navigation to the first animation frame at which the title page's
// text is in the page's screen (its DOM, or xterm.js's buffer).

async function pageLoad(browser, peer) {
  return withServer(peer, {}, async (server) => {
    const load = async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      page.setDefaultTimeout(15000);
      await page.goto(server.url);
      const shown = await page.waitForFunction(
        `(() => { const text = (${peer.screenText})();
           return text.includes("PRESS ANY KEY") && performance.now(); })()`,
        null, { polling: "raf" });
      const ms = await shown.jsonValue();
      await context.close();
      return ms;
    };
    await load(); // warms the server and the page's files in the system's caches
    return load();
  });
}

async function navigation(browser) {
  const results = await eachPeer("page load", (peer) => pageLoad(browser, peer));
  const text = (runs) => spread(runs, 0, " ms");
  const mine = results[ours.name];
  row("10", "page load to first screen, Chromium on loopback (median of 5, min-max)",
    cell(mine, (runs) => spread(runs, 1, " ms")), othersText(results, text), "< 150 ms",
    mine.missing ? "MISS" : verdict(median(mine.runs) < 150));
  peersRow("page load to first screen (median)", Object.fromEntries(peers.map((peer) =>
    [peer.name, cell(results[peer.name], text)])));
}

// ---------------------------------------------------------------------------------------
// Memory: the Pss of the server and everything below it with the sessions open, less its
// Pss before the first, per session. Sessions are raw clients, each at the title page;
// opened at once, they come from many loopback addresses.

async function openAll(peer, port, count, atOnce, ms) {
  const sessions = [];
  let failures = 0;
  if (atOnce) {
    // As many users would: from 250 loopback addresses, a few sessions each (the server
    // caps the connections one address may have waiting for their first request).
    for (let i = 0; i < count; ++i) sessions.push(peer.open(port, `127.0.0.${2 + (i % 250)}`));
    const done = await Promise.allSettled(sessions.map((s) => within(ms, s.ready, "title page")));
    failures = done.filter((d) => d.status === "rejected").length;
  } else {
    for (let i = 0; i < count; ++i) {
      const session = peer.open(port);
      sessions.push(session);
      try {
        await within(ms, session.ready, "title page");
      } catch (failure) {
        // A server that has stopped opening sessions would take this long for each.
        if (++failures > 3) throw new Error(`sessions fail to open: ${failure.message}`);
      }
    }
  }
  return { sessions, failures };
}

async function pssPerSession(peer, count, atOnce) {
  return withServer(peer, { sessions: count + 10 }, async (server) => {
    await sleep(300);
    const before = treePssKb(server.pid);
    const { sessions, failures } = await openAll(peer, server.port, count, atOnce,
      atOnce ? 120000 : 15000);
    await sleep(500); // every session settles at its first wait
    const total = treePssKb(server.pid);
    const children = descendants(server.pid).length;
    // Every session answers a key: the title page's, which brings the menu.
    let silent = 0;
    if (atOnce) {
      const answers = sessions.map((s) => {
        const answered = s.waitOutput(60000);
        s.send(" ");
        return answered;
      });
      silent = (await Promise.allSettled(answers)).filter((a) => a.status === "rejected").length;
    }
    for (const session of sessions) session.close();
    return { kb: (total - before) / count, failures, silent, children };
  });
}

let onebyone = null; // ours, for the goal on bytes

async function memory() {
  const count = 200;
  const results = await eachPeer("memory", (peer) => pssPerSession(peer, count, false));
  const text = (runs) => spread(runs.map((r) => r.kb), 0, " kB");
  const mine = results[ours.name];
  if (!mine.missing) onebyone = median(mine.runs.map((r) => r.kb));
  const failed = mine.missing ? 0 : Math.max(...mine.runs.map((r) => r.failures));
  row("11", `Pss per session, ${count} opened one by one (server and sessions; median of 5)`,
    cell(mine, text) + (failed ? `, ${failed} failed` : ""), othersText(results, text),
    "<= 120 kB", mine.missing ? "MISS" : verdict(onebyone <= 120 && failed === 0));
  peersRow(`Pss per session (${count} opened one by one)`, Object.fromEntries(peers.map((peer) =>
    [peer.name, cell(results[peer.name], text)])));
}

// Sessions opened all at once (ours alone): each must come, and answer a key.
async function burst() {
  for (const count of [200, 1000]) {
    const runs = [];
    let missing = null;
    try {
      for (let i = 0; i < RUNS; ++i) runs.push(await pssPerSession(ours, count, true));
    } catch (failure) {
      missing = failure.message;
    }
    if (missing) {
      row("11", `Pss per session, ${count} opened at once`, "not measured", missing.slice(0, 120),
        "-", "MISS");
      continue;
    }
    const kb = median(runs.map((r) => r.kb));
    const failures = Math.max(...runs.map((r) => r.failures));
    const silent = Math.max(...runs.map((r) => r.silent));
    const goal = count === 1000;
    row("11", `Pss per session, ${count} opened at once (median of 5, min-max)`,
      spread(runs.map((r) => r.kb), 0, " kB"),
      `${failures} failed to open, ${silent} did not answer a key (the most in a run); ` +
        `one by one ${onebyone === null ? "-" : onebyone.toFixed(0) + " kB"}`,
      goal ? "<= 120 kB, 0 failed, all answer" : "-",
      goal ? verdict(kb <= 120 && failures === 0 && silent === 0) : "info");
  }
}

// ---------------------------------------------------------------------------------------
// A key to its frame on the wire, server side: strace's timestamps of the server's read of
// each key from its socket and its write of the frame that answers it, for 100 echoes at
// the menu. The process traced is the one that holds the client's socket: for ours the
// session's own, for the others the server. strace slows both calls, so the figures err
// high, for every peer alike.

async function keyToFrame(peer) {
  return withServer(peer, {}, async (server, dir) => {
    const session = peer.open(server.port);
    await within(15000, session.ready, "title page");
    const answered = session.waitOutput();
    session.send("\r"); // the title page's key: on to the menu
    await answered;
    await sleep(300);
    // Ours: the session, the server's one child of its name (the spawner and the process
    // waiting for the next session go by another).
    const traced = peer === ours ? childPids(server.pid, "handbook")[0] : server.pid;
    if (!traced) throw new Error("no session process");
    // Its sockets, and those it accepts meanwhile (strace's own -yy would cost a look-up in
    // /proc at every call, and slow the very calls it times).
    const sockets = new Set();
    for (const fd of readdirSync(`/proc/${traced}/fd`)) {
      try {
        if (readlinkSync(`/proc/${traced}/fd/${fd}`).startsWith("socket:")) sockets.add(fd);
      } catch {
        // closed meanwhile
      }
    }
    const trace = path.join(dir, "trace");
    const strace = spawn("strace", ["-p", String(traced), "-ttt", "-s", "512", "-e",
      "trace=read,readv,recvfrom,recvmsg,write,writev,sendto,sendmsg,accept,accept4", "-o",
      trace], { stdio: ["ignore", "ignore", "pipe"] });
    await within(10000, new Promise((resolve) => strace.stderr.on("data", (text) => {
      if (String(text).includes("attached")) resolve();
    })), "strace did not attach");
    for (let i = 0; i < 100; ++i) {
      const echo = session.waitOutput();
      session.send(i % 2 === 0 ? "1" : "\b");
      await echo;
      await sleep(5);
    }
    strace.kill("SIGINT");
    await within(10000, new Promise((resolve) => strace.on("exit", resolve)), "strace did not end")
      .catch((failure) => {
        strace.kill("SIGKILL");
        throw failure;
      });
    session.close();
    const deltas = [];
    let keyAt = null;
    for (const line of readFileSync(trace, "utf8").split("\n")) {
      const accepted = /^\d+\.\d+ accept4?\(.*\) = (\d+)$/.exec(line);
      if (accepted) sockets.add(accepted[1]);
      const call = /^(\d+\.\d+) (\w+)\((\d+), (.*)\) = (\d+)$/.exec(line);
      if (!call) continue;
      const [, time, name, fd, text, count] = call;
      if (!sockets.has(fd) || Number(count) === 0) continue;
      if (/^(read|readv|recvfrom|recvmsg)$/.test(name)) {
        if (!peer.isKeyRead || peer.isKeyRead(text)) keyAt = Number(time);
      } else if (keyAt !== null && (!peer.isFrameWrite || peer.isFrameWrite(text))) {
        deltas.push((Number(time) - keyAt) * 1000);
        keyAt = null;
      }
    }
    if (deltas.length < 90) throw new Error(`${deltas.length} frames seen for 100 keys`);
    return { median: median(deltas), p99: percentile(deltas, 0.99) };
  });
}

async function latency() {
  const results = await eachPeer("key to frame", keyToFrame);
  const text = (runs) => `${spread(runs.map((r) => r.median), 3)} / ` +
    `${median(runs.map((r) => r.p99)).toFixed(3)} ms`;
  const mine = results[ours.name];
  row("12", "a key to its frame on the wire, server side, 100 echoes (median (min-max) / p99, " +
    "under strace)", cell(mine, text), othersText(results, text), "< 1 ms median",
  mine.missing ? "MISS" : verdict(median(mine.runs.map((r) => r.median)) < 1));
  peersRow("key to frame, median / p99 (under strace)", Object.fromEntries(peers.map((peer) =>
    [peer.name, cell(results[peer.name], text)])));
}

// ---------------------------------------------------------------------------------------
// Bytes down for the walk: Chromium loads each peer's page through a counting proxy on
// loopback and types the walk's 73 keys, each once the one before has been answered (no
// bytes down for 40 ms). Counted: every byte from the server to the browser, on the TCP
// connection (WebSocket frames with their headers, or HTTP replies), from when the title
// page shows to the end; the page's own files before it are not.

function countingProxy(target) {
  const counter = { down: 0, last: 0, closed: 0, sockets: new Set() };
  const server = net.createServer((client) => {
    const upstream = net.connect(target, "127.0.0.1");
    counter.sockets.add(client).add(upstream);
    upstream.on("data", (chunk) => {
      counter.down += chunk.length;
      counter.last = Date.now();
    });
    upstream.pipe(client);
    client.pipe(upstream);
    const end = () => {
      counter.closed++;
      client.destroy();
      upstream.destroy();
    };
    client.on("error", end).on("close", end);
    upstream.on("error", end).on("close", end);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    counter,
    port: server.address().port,
    close: () => {
      for (const socket of counter.sockets) socket.destroy();
      return new Promise((done) => server.close(done));
    },
  })));
}

// Waits until bytes have come down since `mark` and then none for `quiet` ms.
async function answered(counter, mark, quiet, ms, what) {
  const deadline = Date.now() + ms;
  while (Date.now() < deadline) {
    if (counter.down > mark && Date.now() - counter.last >= quiet) return true;
    await sleep(5);
  }
  if (counter.down > mark) return true;
  throw new Error(`${what}: no answer in ${ms} ms`);
}

// The walk's keys and what each brings, as bench_driver lays the journey out.
function walkKeys() {
  const names = { Space: " ", Return: "\r", Backspace: "\b" };
  const lines = execFileSync(driver, ["journey", "walk", handbook]).toString().trim().split("\n");
  return lines.slice(2).map((line) => {
    const [, key, type] = line.split("\t");
    return { key: names[key] ?? key, type };
  });
}

const pressed = { " ": "Space", "\r": "Enter", "\b": "Backspace" };

async function walkBytes(browser, peer, keys) {
  return withServer(peer, {}, async (server) => {
    const proxy = await countingProxy(server.port);
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    try {
      const page = await context.newPage();
      page.setDefaultTimeout(15000);
      await page.goto(`http://127.0.0.1:${proxy.port}/`);
      await page.waitForFunction(`(${peer.screenText})().includes("PRESS ANY KEY")`);
      await peer.focus(page);
      await answered(proxy.counter, 0, 300, 5000, "the title page");
      const start = proxy.counter.down;
      const perKey = [];
      for (let i = 0; i < keys.length; ++i) {
        const mark = proxy.counter.down;
        await page.keyboard.press(pressed[keys[i].key] ?? keys[i].key);
        const last = i + 1 === keys.length;
        if (last) {
          // The last key ends the session: what comes down until it is gone.
          await answered(proxy.counter, mark, 300, 3000, `key ${i + 1}`).catch(() => {});
        } else {
          await answered(proxy.counter, mark, 40, 5000, `key ${i + 1}`);
        }
        perKey.push(proxy.counter.down - mark);
      }
      return { total: proxy.counter.down - start, perKey };
    } finally {
      await context.close();
      await proxy.close();
    }
  });
}

async function bytes(browser) {
  const keys = walkKeys();
  const results = await eachPeer("the walk", (peer) => walkBytes(browser, peer, keys));
  const text = (runs) => spread(runs.map((r) => r.total), 0, " B");
  const mine = results[ours.name];
  const ttyd = results.ttyd;
  const theirs = ttyd && !ttyd.missing ? median(ttyd.runs.map((r) => r.total)) : null;
  const goal = theirs === null ? 15500 : Math.min(15500, 0.9 * theirs);
  const total = mine.missing ? null : median(mine.runs.map((r) => r.total));
  row("13", `bytes down for the ${keys.length}-key walk after the title page, WebSocket on the ` +
    "wire, Chromium (median of 5, min-max)",
  cell(mine, text) + (total !== null && theirs ? ` (${(total / theirs).toFixed(2)}x ttyd)` : ""),
  othersText(results, text), `<= 0.9x ttyd (<= ${goal.toFixed(0)} B) while a session <= 120 kB`,
  total === null ? "MISS" : verdict(total <= goal && onebyone !== null && onebyone <= 120));
  peersRow(`bytes down for the ${keys.length}-key walk after the title page`,
    Object.fromEntries(peers.map((peer) => [peer.name, cell(results[peer.name], text)])));

  // The echo frames: one per echoed key, its WebSocket message with the header. A second
  // digit is where the terminal sends the digit alone.
  if (!mine.missing) {
    const sizes = new Map();
    let seconds = 0;
    let secondsOver = 0;
    keys.forEach(({ type }, i) => {
      if (type !== "echoed key") return;
      const size = median(mine.runs.map((r) => r.perKey[i]));
      sizes.set(size, (sizes.get(size) ?? 0) + 1);
      if (i > 0 && keys[i - 1].type === "echoed key") {
        ++seconds;
        if (size > 3) ++secondsOver;
      }
    });
    const echoes = [...sizes.values()].reduce((a, b) => a + b, 0);
    const shape = [...sizes.entries()].sort((a, b) => a[0] - b[0])
      .map(([size, n]) => `${n} of ${size} B`).join(", ");
    row("13", `echo frames of the walk on the wire (${echoes})`, shape,
      `${seconds} are a second digit, where the terminal sends the digit alone (1 B); ` +
        `${secondsOver} of them over 3 B`,
      "<= 3 B each for those (2 B header, 1 B)", verdict(secondsOver === 0));
  }
}

// ---------------------------------------------------------------------------------------

const figures = { navigation, memory, burst, latency, bytes };
const wanted = chosen.length ? chosen : Object.keys(figures);
for (const name of wanted) {
  if (!figures[name]) {
    console.error(`web_bench: no figure ${name}`);
    process.exit(2);
  }
}
let browser = null;
try {
  for (const name of wanted) {
    try {
      if ((name === "navigation" || name === "bytes") && !browser) browser = await launchChromium();
      await figures[name](browser);
    } catch (failure) {
      row(name === "navigation" ? "10" : name === "latency" ? "12" : name === "bytes" ? "13" : "11",
        name, "not measured", String(failure.message).replace(/\s+/g, " ").slice(0, 120), "-",
        "MISS");
    }
  }
} finally {
  if (browser) await browser.close();
}
for (const line of sideBySide) console.log(line);
console.log(["peers", "measure", ...peers.map((peer) => peer.label)].join("\t"));
process.exit(0);
