// The server as its operator runs it: a logfmt line per session and per refusal, the
// client's address through a trusted proxy, /healthz, and the Prometheus metrics, read by
// Prometheus's own promtool.

import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, renameSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import {
  eventually, handbookApp, makeTempDir, openSession, sampleHandbook, startServer,
} from "./harness.mjs";

const ENTER = 13;
const SPACE = 32;
const digit = (n) => 0x30 + n;
const BACKSPACE = 8;

// Types a number at a menu and takes it.
async function choose(session, number) {
  for (const c of String(number)) await session.key(digit(Number(c)));
  await session.key(ENTER);
}

const sessionLines = (server) => server.events().filter((e) => e.session || e.event === "refused");

// A session opened, with the pid of the process that runs it.
async function newSession(server) {
  const before = new Set(server.sessions());
  const session = await openSession(server.url);
  let pid;
  await eventually(() => (pid = server.sessions().find((p) => !before.has(p))), "its process");
  return { session, pid };
}

async function get(url, method = "GET") {
  const response = await fetch(url, { method });
  return { status: response.status, body: await response.text(), type: response.headers.get("content-type") };
}

describe("the log", () => {
  it("has a line per session from its start to its end, and one per refusal", async () => {
    const server = await startServer({ args: ["--max-sessions", "2"] });
    // A session's place is free once the server has reaped it, which its end line tells.
    const ended = (n) => eventually(
      () => server.events().filter((e) => e.event === "end").length === n, `${n} ends`);
    // closed, after a topic and a program: the page goes away.
    const reader = await openSession(server.url);
    await reader.key(ENTER);
    await reader.key(digit(1));
    await reader.key(BACKSPACE);  // typed and taken back: no trace of it but the count
    await choose(reader, 4);
    await reader.key(SPACE);      // on to the degree-programs menu
    await choose(reader, 1);
    await eventually(() => server.events().some((e) => e.menu === "programs"), "the program's view");
    // error: a choice past the largest number a menu takes is a run-time error.
    const erring = await openSession(server.url);
    await erring.key(ENTER);
    for (const c of "40000") await erring.key(digit(Number(c)));
    erring.socket.send(Buffer.from([ENTER, 0]));
    await erring.closed;
    await ended(1);
    // lost, once the server is full and has refused one, and refused another origin.
    const { pid: victimPid, session: victim } = await newSession(server);
    await assert.rejects(openSession(server.url), /answered 503/);
    await assert.rejects(openSession(server.url, { origin: "http://evil.example" }), /answered 403/);
    process.kill(victimPid, "SIGKILL");
    await victim.closed;
    reader.socket.close();
    await ended(3);
    // quit: Return alone at the first menu, then the closing screen's key.
    const quitter = await openSession(server.url);
    await quitter.key(ENTER);
    await quitter.key(ENTER);
    quitter.socket.send(Buffer.from([SPACE, 0]));
    await quitter.closed;
    await ended(4);
    // stopped: the server stops.
    const stopped = await openSession(server.url);
    await stopped.key(ENTER);
    assert.equal((await server.stop()).code, 0);
    await stopped.closed;

    const events = server.events();
    const sessions = new Map();
    for (const e of events.filter((e) => e.event === "start")) {
      assert.match(e.session, /^[0-9a-f]{32}$/);
      assert.equal(e.client, "127.0.0.1");
      sessions.set(e.session, { views: [] });
    }
    assert.equal(sessions.size, 5);
    for (const e of events.filter((e) => e.event === "view")) {
      assert.deepEqual(Object.keys(e), ["event", "session", "menu", "entry"]);  // no client
      sessions.get(e.session).views.push(`${e.menu} ${e.entry}`);
    }
    for (const e of events.filter((e) => e.event === "end")) {
      assert.equal(e.client, "127.0.0.1");
      assert.match(e.duration, /^\d+\.\d{3}$/);
      sessions.get(e.session).end = e;
    }
    const ends = [...sessions.values()].map(({ end, views }) => ({
      reason: end.reason, keys: end.keys, error: end.error, signal: end.signal, views,
    }));
    assert.deepEqual(ends, [
      { reason: "closed", keys: "8", error: undefined, signal: undefined,
        views: ["general 4", "programs 1"] },
      { reason: "error", keys: "7", error: "6", signal: undefined, views: [] },
      { reason: "lost", keys: "0", error: undefined, signal: "SIGKILL", views: [] },
      { reason: "quit", keys: "3", error: undefined, signal: undefined, views: [] },
      { reason: "stopped", keys: "1", error: undefined, signal: undefined, views: [] },
    ]);
    assert.deepEqual(events.filter((e) => e.event === "refused").map((e) => `${e.client} ${e.reason}`),
      ["127.0.0.1 busy", "127.0.0.1 origin"]);
    assert.deepEqual(events.filter((e) => !e.session && e.event !== "refused").map((e) => e.event),
      ["listening", "stopping"]);
    // One line each, and no byte in them that a terminal would act on.
    assert.doesNotMatch(server.stderr(), /[\x00-\x09\x0b-\x1f\x7f]/);
    assert.ok(server.stderr().split("\n").every((line) => line === "" || line.startsWith("event=")));
  });

  it("says nothing of sessions with --quiet, and all of the service", async () => {
    const server = await startServer({ args: ["--quiet", "--max-sessions", "1"] });
    const session = await openSession(server.url);
    await session.key(ENTER);
    await choose(session, 2);
    await assert.rejects(openSession(server.url), /answered 503/);
    session.socket.close();
    await eventually(() => server.sessions().length === 0, "the session ends");
    assert.equal((await server.stop()).code, 0);
    assert.deepEqual(sessionLines(server), []);
    assert.deepEqual(server.events().map((e) => e.event), ["listening", "stopping"]);
  });
});

describe("a client behind a proxy", () => {
  it("is the address X-Forwarded-For gives, from a trusted proxy only, read from the right", async () => {
    const cases = [
      { trust: ["--trusted-proxy", "127.0.0.1"], forwarded: "192.0.2.7", client: "192.0.2.7" },
      { trust: ["--trusted-proxy", "127.0.0.0/8"], forwarded: "203.0.113.66, 192.0.2.7",
        client: "192.0.2.7" },
      { trust: ["--trusted-proxy", "127.0.0.1", "--trusted-proxy", "10.0.0.0/8"],
        forwarded: "203.0.113.66, 192.0.2.7, 10.1.2.3", client: "192.0.2.7" },
      { trust: [], forwarded: "192.0.2.7", client: "127.0.0.1" },
      { trust: ["--trusted-proxy", "10.0.0.0/8"], forwarded: "192.0.2.7", client: "127.0.0.1" },
    ];
    for (const c of cases) {
      const server = await startServer({ args: c.trust });
      const session = await openSession(server.url, { headers: { "X-Forwarded-For": c.forwarded } });
      session.socket.close();
      await eventually(() => server.events().some((e) => e.event === "end"), "the session ends");
      assert.equal((await server.stop()).code, 0);
      assert.deepEqual(server.events().filter((e) => e.client).map((e) => `${e.event} ${e.client}`),
        [`start ${c.client}`, `end ${c.client}`], c.forwarded);
    }
  });

  it("does not count a trusted proxy's connections against one address's cap", async () => {
    // Past 64 connections from one address, the oldest that waits for its request makes
    // room; a trusted proxy's all count against the cap of all alone.
    for (const trusted of [false, true]) {
      const server = await startServer({ args: trusted ? ["--trusted-proxy", "127.0.0.1"] : [] });
      const sockets = [];
      for (let i = 0; i < 80; ++i) {
        const socket = net.connect(server.port, "127.0.0.1");
        socket.text = "";
        socket.on("data", (chunk) => (socket.text += chunk));
        socket.on("error", () => {});
        socket.ended = new Promise((resolve) => socket.on("close", resolve));
        await new Promise((resolve) => socket.on("connect", resolve));
        sockets.push(socket);
      }
      // Answered on a connection of its own, taken after all of them.
      assert.equal((await get(`${server.url}healthz`)).status, 200);
      // The first connection still takes a request, or was closed to make room.
      if (!sockets[0].destroyed) {
        sockets[0].write("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
      }
      await sockets[0].ended;
      assert.equal(/^HTTP\/1\.1 200 /.test(sockets[0].text), trusted, `trusted: ${trusted}`);
      for (const socket of sockets) socket.destroy();
      assert.equal((await server.stop()).code, 0);
    }
  });
});

describe("/healthz", () => {
  let temp;
  before(() => {
    temp = makeTempDir();
  });
  after(() => temp?.remove());

  it("answers ok while the handbook can be read, and 503 when it cannot; never as a session", async () => {
    const handbook = path.join(temp.dir, "HBFILE.RND");
    copyFileSync(sampleHandbook, handbook);
    const server = await startServer({ handbook });
    const health = `${server.url}healthz`;
    assert.deepEqual(await get(health), { status: 200, body: "ok\n", type: "text/plain; charset=utf-8" });
    assert.deepEqual(await get(health, "HEAD"), { status: 200, body: "", type: "text/plain; charset=utf-8" });
    renameSync(handbook, handbook + ".away");
    await eventually(async () => (await get(health)).status === 503, "503 without the handbook");
    assert.equal((await get(health)).body, "the handbook cannot be read\n");
    renameSync(handbook + ".away", handbook);
    await eventually(async () => (await get(health)).status === 200, "ok again");
    assert.equal((await server.stop()).code, 0);
    assert.deepEqual(server.events().map((e) => e.event), ["listening", "stopping"]);
  });

  it("answers 503 while the server stops, until its last session has ended", async () => {
    const server = await startServer();
    const session = await openSession(server.url);
    const [pid] = server.sessions();
    // A session that cannot end in order holds the stop for its grace period.
    process.kill(pid, "SIGSTOP");
    process.kill(server.pid, "SIGTERM");
    await eventually(() => server.events().some((e) => e.event === "stopping"), "stopping");
    assert.deepEqual(await get(`${server.url}healthz`), {
      status: 503, body: "stopping\n", type: "text/plain; charset=utf-8",
    });
    assert.equal((await get(server.url)).status, 503);
    assert.equal((await server.exited).code, 0);
    await session.closed;
    const end = server.events().find((e) => e.event === "end");
    assert.equal(end.reason, "stopped");
  });
});

describe("metrics", () => {
  it("are served on a listener of their own, in a form promtool takes", async () => {
    const server = await startServer({ args: ["--metrics", "127.0.0.1:0", "--max-sessions", "2"] });
    assert.match(server.metricsUrl, /^http:\/\/127\.0\.0\.1:\d+\/metrics$/);
    assert.notEqual(new URL(server.metricsUrl).port, String(server.port));
    const reader = await openSession(server.url);
    await reader.key(ENTER);
    await choose(reader, 3);
    const erring = await openSession(server.url);
    await erring.key(ENTER);
    for (const c of "40000") await erring.key(digit(Number(c)));
    erring.socket.send(Buffer.from([ENTER, 0]));
    await erring.closed;
    await assert.rejects(openSession(server.url, { origin: "http://evil.example" }), /answered 403/);
    const { pid, session: victim } = await newSession(server);
    process.kill(pid, "SIGKILL");
    await victim.closed;
    await eventually(() => server.sessions().length === 1, "the dead session is reaped");

    const scrape = await get(server.metricsUrl);
    assert.equal(scrape.status, 200);
    assert.equal(scrape.type, "text/plain; version=0.0.4; charset=utf-8");
    const lint = spawnSync("promtool", ["check", "metrics"], { input: scrape.body, encoding: "utf8" });
    assert.equal(lint.status, 0, lint.stdout + lint.stderr);
    const value = (sample) => {
      const line = scrape.body.split("\n").find((l) => l.startsWith(sample + " "));
      return line === undefined ? undefined : Number(line.slice(sample.length + 1));
    };
    const version = execFileSync(handbookApp, ["--version"]).toString().trim().split(" ")[1];
    const expected = {
      "handbook_sessions_active": 1,
      "handbook_sessions_started_total": 3,
      'handbook_sessions_ended_total{reason="error"}': 1,
      'handbook_sessions_ended_total{reason="lost"}': 1,
      'handbook_sessions_ended_total{reason="quit"}': 0,
      'handbook_sessions_refused_total{reason="origin"}': 1,
      'handbook_sessions_refused_total{reason="busy"}': 0,
      'handbook_session_duration_seconds_bucket{le="+Inf"}': 2,
      "handbook_session_duration_seconds_count": 2,
      'handbook_views_total{menu="general",entry="3"}': 1,
      'handbook_run_time_errors_total{error="6"}': 1,
      [`handbook_build_info{version="${version}"}`]: 1,
    };
    for (const [sample, count] of Object.entries(expected)) {
      assert.equal(value(sample), count, sample);
    }
    // Each listener serves only its own.
    assert.equal((await get(server.url + "metrics")).status, 404);
    assert.equal((await get(new URL("/", server.metricsUrl).href)).status, 404);
    reader.socket.close();
    assert.equal((await server.stop()).code, 0);
  });
});
