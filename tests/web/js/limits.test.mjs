// The server's limits and checks, seen from a raw client and from a page: the busy answer,
// the origin check, the fixed paths and their headers, requests that no server should
// take, the message cap, connection floods, a session that cannot be started, and an idle
// limit that only keys hold off.

import assert from "node:assert/strict";
import { chmodSync, copyFileSync, readFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import WebSocket from "ws";
import {
  eventually, framesOf, handbookApp, launchChromium, makeTempDir, notice, openHandbook,
  sampleHandbook, startServer, waitForState,
} from "./harness.mjs";

// Opens a WebSocket to the session path; resolves with the socket once open and the frames
// it brings (framesOf), or with the HTTP status the upgrade was answered with.
function upgrade(server, { origin, host } = {}) {
  const headers = {};
  if (host) headers.Host = host;
  const socket = new WebSocket(`ws://127.0.0.1:${server.port}/session`, { origin, headers });
  // Read from the first message: the compressed frames are one stream, and the title
  // page's may come with the answer to the upgrade, before "open" is seen.
  const frames = framesOf(socket);
  return new Promise((resolve, reject) => {
    socket.on("open", () => resolve({ status: 101, socket, frames }));
    socket.on("unexpected-response", (request, response) => {
      resolve({ status: response.statusCode, headers: response.headers });
      request.destroy();
    });
    socket.on("error", reject);
  });
}

function closed(socket) {
  return new Promise((resolve) =>
    socket.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
}

// A GET (or another method) with the path exactly as written, dot segments and escapes
// included; resolves with the status, the headers and the length of the body received.
function get(server, path, method = "GET") {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port: server.port, path, method }, (response) => {
      let length = 0;
      response.on("data", (chunk) => (length += chunk.length));
      response.on("end", () =>
        resolve({ status: response.statusCode, headers: response.headers, length }));
    });
    request.on("error", reject);
    request.end();
  });
}

// The start of an answer: its status and its headers, lower-cased.
function parseAnswer(bytes) {
  const text = bytes.toString("latin1");
  const [head] = text.split("\r\n\r\n");
  const [statusLine, ...lines] = head.split("\r\n");
  const status = Number(/^HTTP\/1\.[01] (\d{3}) /.exec(statusLine)?.[1] ?? 0);
  const headers = {};
  for (const line of lines) {
    const colon = line.indexOf(":");
    headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return { status, headers };
}

// Bytes written on a connection of their own, as they are: `request` is sent at once, then
// `more` over and over until `moreBytes` are written or the server has had enough. Resolves
// with the answer once the server has closed the connection.
function exchange(server, request, { more, moreBytes = 0 } = {}) {
  return new Promise((resolve) => {
    const socket = net.connect(server.port, "127.0.0.1");
    const received = [];
    let written = 0;
    let done = false;
    const finish = () => {
      if (done) return;
      done = true;
      socket.destroy();
      resolve({ ...parseAnswer(Buffer.concat(received)), written });
    };
    socket.on("data", (chunk) => {
      received.push(chunk);
      // Like any client, stop sending once the answer is here.
      if (Buffer.concat(received).includes("\r\n\r\n")) moreBytes = 0;
    });
    socket.on("close", finish);
    socket.on("error", finish); // the server may close while the rest is still on its way
    socket.write(request);
    const pour = () => {
      while (!done && written < moreBytes) {
        written += more.length;
        // Between writes, a turn of the loop, to read what the server says meanwhile.
        if (!socket.write(more)) return socket.once("drain", () => setImmediate(pour));
      }
    };
    if (more) pour();
  });
}

function peakKb(pid) {
  return Number(/^VmHWM:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
}

describe("limits", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--allow-origin", "https://handbook.example.org"] });
  });
  after(async () => {
    assert.equal((await server.stop()).code, 0);
  });

  it("serves the page's files with their security headers, and nothing else", async () => {
    const cases = [
      { path: "/", status: 200, type: /^text\/html/ },
      { path: "/screen.js", status: 200, type: /^text\/javascript/ },
      { path: "/screen.css", status: 200, type: /^text\/css/ },
      { path: "/palette.css", status: 200, type: /^text\/css/ },
      { path: "/icon.svg", status: 200, type: /^image\/svg\+xml/ },
      { path: "/cp437.js?v=1", status: 200, type: /^text\/javascript/ },
      { path: "/index.html", status: 404 },
      { path: "/etc/passwd", status: 404 },
      { path: "/../../etc/passwd", status: 404 },
      { path: "/%2e%2e/%2e%2e/etc/passwd", status: 404 },
      { path: "/screen.js/../../HBFILE.RND", status: 404 },
      { path: "/%2E%2E%2Fweb%2Fpage%2Fscreen.js", status: 404 },
      { path: "/session", status: 426 },
    ];
    for (const c of cases) {
      const { status, headers, length } = await get(server, c.path);
      assert.equal(status, c.status, c.path);
      if (c.type) assert.match(headers["content-type"], c.type, c.path);
      assert.equal(headers["content-security-policy"], "default-src 'self'", c.path);
      assert.equal(headers["x-content-type-options"], "nosniff", c.path);
      assert.equal(Number(headers["content-length"]), length, c.path);
      if (status === 200) {
        const head = await get(server, c.path, "HEAD");
        assert.equal(head.status, 200, `HEAD ${c.path}`);
        assert.equal(head.headers["content-length"], headers["content-length"], `HEAD ${c.path}`);
        assert.equal(head.length, 0, `HEAD ${c.path}`);
      }
    }
  });

  it("answers requests that break the rules, and goes on serving", async () => {
    const host = `Host: 127.0.0.1:${server.port}\r\n`;
    const chunked = `POST / HTTP/1.1\r\n${host}Transfer-Encoding: chunked\r\n\r\n`;
    const upgrade = `GET /session HTTP/1.1\r\n${host}Connection: Upgrade\r\nUpgrade: websocket\r\n`;
    const cases = [
      { what: "a trailer of 65,534 bytes",
        request: `${chunked}0\r\nX-Pad: ${"a".repeat(65534)}\r\n\r\n`, status: 413 },
      { what: "a trailer of 20,000 bytes",
        request: `${chunked}0\r\nX-Pad: ${"a".repeat(20000)}\r\n\r\n`, status: 413 },
      { what: "a chunk with a long extension",
        request: `${chunked}1;${"x".repeat(100000)}\r\na\r\n0\r\n\r\n`, status: 413 },
      { what: "a body",
        request: `POST / HTTP/1.1\r\n${host}Content-Length: 5\r\n\r\nhello`, status: 413 },
      { what: "a header past 8 KiB",
        request: `GET / HTTP/1.1\r\n${host}X-Pad: ${"a".repeat(9000)}\r\n\r\n`, status: 431 },
      { what: "HTTP/1.1 without Host",
        request: "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", status: 400 },
      { what: "HTTP/1.1 with two Hosts",
        request: `GET / HTTP/1.1\r\n${host}${host}Connection: close\r\n\r\n`, status: 400 },
      { what: "HTTP/1.0 without Host", request: "GET / HTTP/1.0\r\n\r\n", status: 200 },
      { what: "no HTTP at all", request: "HELLO\r\n\r\n", status: 400 },
      { what: "a WebSocket of another version",
        request: `${upgrade}Sec-WebSocket-Version: 12\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n`,
        status: 426 },
      { what: "a WebSocket with a bad key",
        request: `${upgrade}Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: ${"A".repeat(32)}\r\n\r\n`,
        status: 400 },
    ];
    for (const c of cases) {
      const { status, headers } = await exchange(server, c.request);
      assert.equal(status, c.status, c.what);
      assert.equal(headers["content-security-policy"], "default-src 'self'", c.what);
      assert.equal(headers["x-content-type-options"], "nosniff", c.what);
      assert.equal((await get(server, "/")).status, 200, `the server still serves after ${c.what}`);
    }
  });

  it("reads no more than a small limit of an endless request", async () => {
    const chunked = `POST / HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n` +
      "Transfer-Encoding: chunked\r\n\r\n";
    const endless = Buffer.alloc(64 * 1024, "x");
    const cases = [
      { what: "an endless chunk extension", request: `${chunked}1;` },
      { what: "an endless trailer", request: `${chunked}0\r\nX-Pad: ` },
    ];
    for (const c of cases) {
      const { status } = await exchange(server, c.request, { more: endless, moreBytes: 64 << 20 });
      assert.equal(status, 413, c.what);
    }
    // A sanitizer's allocator keeps what is freed, so the bound is looked at without one.
    if (process.env.HANDBOOK_SANITIZED !== "1") {
      const peak = peakKb(server.pid);
      assert.ok(peak < 16 * 1024, `the server's peak memory stays small (${peak} kB)`);
    }
  });

  it("refuses a WebSocket from another origin, and allows one from no browser", async () => {
    const host = `127.0.0.1:${server.port}`;
    const cases = [
      { origin: undefined, status: 101 },
      { origin: `http://${host}`, status: 101 },
      { origin: `https://${host}`, status: 101 },
      { origin: "https://handbook.example.org", status: 101 },
      { origin: `http://localhost:${server.port}`, status: 403 },
      { origin: `http://127.0.0.1:${server.port + 1}`, status: 403 },
      { origin: `http://${host}.evil.example`, status: 403 },
      { origin: "http://evil.example", status: 403 },
      { origin: "null", status: 403 },
      { origin: `http://${host}`, host: `localhost:${server.port}`, status: 403 },
    ];
    for (const c of cases) {
      const { status, socket } = await upgrade(server, c);
      assert.equal(status, c.status, `Origin ${c.origin} with Host ${c.host ?? host}`);
      if (socket) {
        const end = closed(socket);
        socket.close();
        await end;
      }
    }
  });

  it("holds back keys that come faster than the session takes them", async () => {
    const { socket, frames } = await upgrade(server);
    const [session] = server.sessions();
    // 8 MB of Backspace, which the menu ignores: far faster than any session takes keys.
    const burst = Buffer.alloc(4096, 0).fill(Buffer.from([8, 0]));
    for (let i = 0; i < 2048; ++i) socket.send(burst);
    socket.send(Buffer.from([0x31, 0, 13, 0])); // then 1 and Enter: the first topic
    await eventually(() => frames.some((frame) => frame.includes("INTRODUCTION")),
      "the first topic is shown after the burst");
    // A sanitizer's allocator keeps what is freed, so the bound is looked at without one.
    if (process.env.HANDBOOK_SANITIZED !== "1") {
      const peak = peakKb(session);
      assert.ok(peak < 5 * 1024, `the session's peak memory stays small (${peak} kB)`);
    }
    const end = closed(socket);
    socket.close();
    await end;
  });

  it("ignores text messages, and closes on one that is not UTF-8 (1007)", async () => {
    const { socket, frames } = await upgrade(server);
    // Taken as keys, "1" and Enter would leave the title page for the closing screen, whose
    // key the Backspace below would be.
    socket.send(Buffer.from([0x31, 0, 13, 0]), { binary: false });
    socket.send(Buffer.from([8, 0, 0x31, 0, 13, 0])); // any key, then the first topic
    await eventually(() => frames.some((frame) => frame.includes("INTRODUCTION")),
      "the first topic is shown");
    const end = closed(socket);
    socket.send(Buffer.from([0xc3, 0x28]), { binary: false });
    assert.equal((await end).code, 1007);
  });

  it("closes a session whose page sends a message past the cap", async () => {
    const { socket } = await upgrade(server);
    const end = closed(socket);
    socket.send(Buffer.alloc(64 * 1024, 0x08));
    assert.equal((await end).code, 1009);
  });
});

// A session refused as busy: the upgrade is answered 503 with Retry-After, and a page says
// to try again shortly.
async function assertBusy(server, chromium) {
  const raw = await upgrade(server);
  assert.equal(raw.status, 503);
  assert.ok(Number(raw.headers["retry-after"]) > 0);
  const page = await chromium.newPage();
  await page.goto(server.url);
  await waitForState(page, "busy");
  assert.equal(await notice(page),
    "The handbook is busy or out of reach. Please try again shortly.");
  await page.close();
}

describe("the busy answer", () => {
  let server;
  let chromium;
  before(async () => {
    server = await startServer({ args: ["--max-sessions", "1"] });
    chromium = await launchChromium();
  });
  after(async () => {
    await chromium?.close();
    assert.equal((await server.stop()).code, 0);
  });

  it("answers 503 past the limit, and the page says to try again shortly", async () => {
    const first = await openHandbook(chromium, server.url);
    await assertBusy(server, chromium);
    await first.close();
  });
});

// The CPU time a process has used, in clock ticks (100 a second).
function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

// A connection that sends nothing; `open` says whether the server still holds it.
function idleConnection(server, localAddress) {
  return new Promise((resolve) => {
    const socket = net.connect({ port: server.port, host: "127.0.0.1", localAddress });
    const held = { socket, open: true };
    socket.on("close", () => (held.open = false));
    socket.on("error", () => (held.open = false));
    socket.on("connect", () => resolve(held));
    socket.on("close", () => resolve(held));
  });
}

describe("a connection flood", () => {
  let server;
  let chromium;
  before(async () => {
    // A service's default descriptor limit, which the flood below is far past.
    server = await startServer({ prefix: ["prlimit", "--nofile=1024", "--"] });
    chromium = await launchChromium();
  });
  after(async () => {
    await chromium?.close();
    assert.equal((await server.stop()).code, 0);
  });

  it("holds one address to its share, and a page from another loads at once", async () => {
    const flood = [];
    for (let i = 0; i < 2000; i += 100) {
      flood.push(...await Promise.all(
        Array.from({ length: 100 }, () => idleConnection(server, "127.0.0.2"))));
    }
    await eventually(() => flood.filter((held) => held.open).length <= 64,
      "the server keeps at most 64 connections of one address");
    // No core spins on what it cannot accept: the server sleeps while the flood stands.
    const ticks = cpuTicks(server.pid);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.ok(cpuTicks(server.pid) - ticks < 50, "the server is idle while the flood stands");
    const started = Date.now();
    const page = await openHandbook(chromium, server.url);
    const took = Date.now() - started;
    assert.ok(took < 2000, `the page loads and starts its session at once (${took} ms)`);
    assert.ok(flood.some((held) => held.open), "the flood still stands");
    await page.close();
    // A connection that sends no request is not kept for long.
    await eventually(() => flood.every((held) => !held.open),
      "the server closes the idle connections");
  });
});

describe("out of descriptors", () => {
  // A sanitizer's checks open descriptors of their own, and take a failure to as a fault.
  const sanitized = process.env.HANDBOOK_SANITIZED === "1";
  it("waits for one to come free, and never spins", { skip: sanitized }, async () => {
    // Twelve descriptors, most of which the server needs for itself: a few connections take
    // the rest, so that accepting fails.
    const server = await startServer({ prefix: ["prlimit", "--nofile=12", "--"] });
    const idle = await Promise.all(
      Array.from({ length: 10 }, () => idleConnection(server, "127.0.0.1")));
    const ticks = cpuTicks(server.pid);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.ok(cpuTicks(server.pid) - ticks < 50, "the server is idle while it cannot accept");
    assert.match(server.stderr(), /cannot accept a connection: Too many open files/);
    for (const held of idle) held.socket.destroy();
    await eventually(async () => (await get(server, "/")).status === 200,
      "the server serves again once descriptors are free");
    assert.equal((await server.stop()).code, 0);
  });
});

describe("a session that cannot be started", () => {
  let temp;
  let server;
  let chromium;
  before(async () => {
    if (process.getuid() !== 0) return;
    // The server as a user of its own that may have no process but it, in a directory
    // that user can reach wherever the checkout is.
    temp = makeTempDir();
    chmodSync(temp.dir, 0o755);
    const app = path.join(temp.dir, "handbook");
    const handbook = path.join(temp.dir, "HBFILE.RND");
    copyFileSync(handbookApp, app);
    copyFileSync(sampleHandbook, handbook);
    chmodSync(app, 0o755);
    chmodSync(handbook, 0o644);
    const uid = String(61000 + (process.pid % 4000));
    // LeakSanitizer's check at exit needs a process of its own, which this limit forbids.
    const noLeakCheck = process.env.HANDBOOK_SANITIZED === "1"
      ? ["env", `ASAN_OPTIONS=${process.env.ASAN_OPTIONS ?? ""}:detect_leaks=0`] : [];
    server = await startServer({
      app, handbook,
      prefix: ["prlimit", "--nproc=1", "--", "setpriv", `--reuid=${uid}`, `--regid=${uid}`,
        "--clear-groups", "--", ...noLeakCheck],
    });
    chromium = await launchChromium();
  });
  after(async () => {
    await chromium?.close();
    if (server) assert.equal((await server.stop()).code, 0);
    temp?.remove();
  });

  it("is answered 503, and the page says to try again shortly", async (t) => {
    if (!server) return t.skip("runs the server as another user, which needs root");
    for (let i = 0; i < 3; ++i) await assertBusy(server, chromium);
    assert.equal((await get(server, "/")).status, 200);
    // Each refusal is in the log as one the system made, not the server being full.
    const refused = server.events().filter((e) => e.event === "refused");
    assert.ok(refused.length >= 3 && refused.every((e) => e.reason === "fork"),
      server.stderr());
  });
});

describe("the idle limit", () => {
  let server;
  before(async () => {
    server = await startServer({ args: ["--idle-timeout", "3s"] });
  });
  after(async () => {
    assert.equal((await server.stop()).code, 0);
  });

  it("is not held off by pings", async () => {
    const { socket } = await upgrade(server);
    let pongs = 0;
    socket.on("pong", () => ++pongs);
    const pinging = setInterval(() => socket.ping(), 100);
    const end = await closed(socket);
    clearInterval(pinging);
    assert.deepEqual(end, { code: 1000, reason: "No key came for 3 seconds." });
    assert.ok(pongs > 0);
  });

  it("is held off by keys", async () => {
    const { socket } = await upgrade(server);
    let ended = null;
    closed(socket).then((end) => (ended = end));
    // Ctrl+A, a key the title page takes and the menu ignores, every 300 ms for 4.5 s.
    for (let i = 0; i < 15 && !ended; ++i) {
      socket.send(Buffer.from([1, 0]));
      await new Promise((resolve) => setTimeout(resolve, 300));
    }
    assert.equal(ended, null);
    socket.close();
  });
});
