// The documented nginx configuration, on loopback with a certificate made here, in front of
// two instances: pages load over https, open wss, and their sessions reach both instances;
// under the path prefix it documents, the page and its session work the same.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import net from "node:net";
import { after, before, describe, it } from "node:test";
import {
  documentedNginx, eventually, launchChromium, makeTempDir, openHandbook, startServer, waitForText,
} from "./harness.mjs";

function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

describe("behind nginx", () => {
  let temp;
  let instances;
  let nginx;
  let nginxExited;
  let httpsPort;
  let chromium;

  before(async () => {
    temp = makeTempDir();
    instances = [await startServer(), await startServer()];
    httpsPort = await freePort();
    const httpPort = await freePort();
    // The upstream's machines are the two instances here.
    const machines = instances.map((instance) => `server 127.0.0.1:${instance.port};`);
    nginx = spawn("nginx", documentedNginx(temp.dir, {
      host: "127.0.0.1", machines, http: `127.0.0.1:${httpPort}`,
      https: `127.0.0.1:${httpsPort}`, workerConnections: 128,
    }), { stdio: "ignore" });
    nginxExited = new Promise((resolve) => nginx.on("exit", resolve));
    await eventually(() => accepts(httpsPort), "nginx listens");
    chromium = await launchChromium();
  });

  after(async () => {
    await chromium?.close();
    if (nginx && nginx.exitCode === null) {
      nginx.kill("SIGTERM");
      await nginxExited;
    }
    for (const instance of instances ?? []) assert.equal((await instance.stop()).code, 0);
    temp?.remove();
  });

  it("serves pages over https whose sessions reach both instances", async () => {
    const context = await chromium.newContext({ ignoreHTTPSErrors: true });
    const url = `https://127.0.0.1:${httpsPort}/`;
    // least_conn counts the page's own requests too, so which instance takes a session
    // depends on what is still loading; a few pages are bound to reach both.
    const sessions = () => instances.reduce((sum, instance) => sum + instance.sessions().length, 0);
    const pages = [];
    while (pages.length < 6 && !instances.every((instance) => instance.sessions().length > 0)) {
      pages.push(await openHandbook(context, url));
      await eventually(() => sessions() === pages.length, `session ${pages.length} starts`);
    }
    assert.ok(instances.every((instance) => instance.sessions().length > 0),
      `${pages.length} pages reached both instances`);
    for (const page of pages) {
      assert.equal(await page.evaluate(() => location.protocol), "https:");
      await page.keyboard.press("Enter");
      await waitForText(page, "PRESS <RETURN> ALONE TO QUIT. SELECT?");
    }
    await context.close();
    await eventually(() => instances.every((instance) => instance.sessions().length === 0),
      "the sessions end with their pages");
  });

  it("serves the page and its session under a path prefix", async () => {
    const context = await chromium.newContext({ ignoreHTTPSErrors: true });
    const origin = `https://127.0.0.1:${httpsPort}`;
    const requests = [];
    context.on("request", (request) => requests.push(new URL(request.url()).pathname));
    context.on("page", (opened) => opened.on("websocket", (socket) => requests.push(
      new URL(socket.url()).pathname)));
    // The prefix without its slash is sent on to the page's own address.
    const page = await openHandbook(context, `${origin}/handbook`);
    assert.equal(page.url(), `${origin}/handbook/`);
    await page.keyboard.press("Enter");
    await waitForText(page, "PRESS <RETURN> ALONE TO QUIT. SELECT?");
    await page.waitForFunction(() => document.title === "General topics — Student handbook");
    // After the first, which was sent on, every file and the WebSocket came from under
    // the prefix.
    assert.ok(requests.includes("/handbook/session"), requests.join(" "));
    assert.ok(requests.includes("/handbook/screen.js"), requests.join(" "));
    for (const request of requests.slice(1)) assert.match(request, /^\/handbook\//);
    await context.close();
  });
});
