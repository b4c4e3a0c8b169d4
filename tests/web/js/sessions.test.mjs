// Sessions side by side: each page its own process, independent of the others, ended by
// the idle limit, by a crash, or by the server's stop, and always reaped.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  buildHandbook, ENDED, eventually, launchChromium, makeTempDir, notice, openHandbook,
  processExists, rows, startServer, startsAfresh, waitForState, waitForText,
} from "./harness.mjs";

describe("sessions", () => {
  let chromium;
  let temp;
  before(async () => {
    chromium = await launchChromium();
    temp = makeTempDir();
  });
  after(async () => {
    await chromium?.close();
    temp?.remove();
  });

  it("runs two tabs as two independent sessions", async () => {
    const server = await startServer();
    const context = await chromium.newContext();
    const first = await openHandbook(context, server.url);
    const second = await openHandbook(context, server.url);
    assert.equal(server.sessions().length, 2);
    await first.keyboard.press("Enter");
    await first.keyboard.type("4");
    await waitForText(first, "SELECT? 4");
    assert.ok((await rows(second)).some((row) => row.includes("PRESS ANY KEY TO CONTINUE.")));
    await second.keyboard.press("Enter");
    await waitForText(second, "SELECT? ═");
    assert.ok((await rows(first)).some((row) => row.includes("SELECT? 4")));
    await context.close();
    await eventually(() => server.sessions().length === 0, "both sessions end with their tabs");
    assert.equal((await server.stop()).code, 0);
  });

  it("shows hostile records as their characters, never as markup", async () => {
    const hostile = [
      "<script>alert(1)</script>",
      "<img src=x onerror=alert(2)>",
      "&lt;b&gt;not bold&lt;/b&gt; &amp;",
    ];
    const handbook = buildHandbook(temp.dir, ["@title", "", ...hostile.map((line) => "        " + line)]);
    const server = await startServer({ handbook });
    const page = await openHandbook(chromium, server.url);
    const screen = await rows(page);
    for (const line of hostile) {
      assert.ok(screen.some((row) => row.includes(line)), `"${line}" shown as it is`);
    }
    const markup = await page.evaluate(() => ({
      images: document.images.length,
      scripts: document.scripts.length,
      elementsInRows: [...document.querySelectorAll("#screen span")]
        .filter((span) => [...span.children].some((child) => child.tagName !== "SPAN")).length,
    }));
    assert.deepEqual(markup, { images: 0, scripts: 1, elementsInRows: 0 });
    // The reading view, and the words said, take them as text too.
    await page.click("#view-toggle");
    const words = await page.evaluate(() => ({
      reading: document.getElementById("reading-text").textContent,
      said: document.getElementById("announce").textContent,
      elements: document.querySelectorAll("#reading-text img, #reading-text script, #reading-text b").length,
    }));
    for (const line of hostile) {
      assert.ok(words.reading.includes(line), `"${line}" read as it is`);
      assert.ok(words.said.includes(line), `"${line}" said as it is`);
    }
    assert.equal(words.elements, 0);
    assert.equal(page.dialogSeen, undefined);
    await page.close();
    assert.equal((await server.stop()).code, 0);
  });

  it("ends a session that has no key within the idle limit", async () => {
    const server = await startServer({ args: ["--idle-timeout", "2s"] });
    const page = await openHandbook(chromium, server.url);
    await waitForState(page, "ended");
    assert.equal(await notice(page), "No key came for 2 seconds. " + ENDED);
    assert.ok((await rows(page)).some((row) => row.includes("PRESS ANY KEY TO CONTINUE.")));
    await eventually(() => server.sessions().length === 0, "the idle session is reaped");
    await startsAfresh(page);
    await page.close();
    assert.equal((await server.stop()).code, 0);
  });

  it("keeps a session going when another one's process is killed", async () => {
    const server = await startServer();
    const victim = await openHandbook(chromium, server.url);
    const [victimPid] = server.sessions();
    const survivor = await openHandbook(chromium, server.url);
    assert.equal(server.sessions().length, 2);
    process.kill(victimPid, "SIGSEGV");
    await waitForState(victim, "ended");
    assert.equal(await notice(victim), ENDED);
    assert.ok((await rows(victim)).some((row) => row.includes("CORVANE LEARNING NETWORK")));
    await eventually(() => !server.sessions().includes(victimPid), "the dead session is reaped");
    await startsAfresh(victim);
    await survivor.keyboard.press("Enter");
    await waitForText(survivor, "PRESS <RETURN> ALONE TO QUIT. SELECT?");
    assert.equal(await survivor.locator("body").getAttribute("data-state"), "running");
    await victim.close();
    await survivor.close();
    assert.equal((await server.stop()).code, 0);
  });

  it("ends every session and leaves no child when the server gets SIGTERM", async () => {
    const server = await startServer();
    const pages = [await openHandbook(chromium, server.url), await openHandbook(chromium, server.url)];
    const sessions = server.sessions();
    assert.equal(sessions.length, 2);
    assert.deepEqual(await server.stop(), { code: 0, signal: null });
    for (const page of pages) {
      await waitForState(page, "ended");
      assert.equal(await notice(page), "The server is stopping. " + ENDED);
    }
    // With no server, the notice's button finds none, and offers to try again.
    await pages[0].click("#restart");
    await waitForState(pages[0], "busy");
    assert.equal(await pages[0].locator("#restart").textContent(), "Try again");
    // The server back on its port: a new session on the same page.
    const again = await startServer({ port: server.port });
    await startsAfresh(pages[0]);
    // A server that serves another build of the page, as after an upgrade: the button
    // loads that page, whose session it then is.
    await pages[1].route("**/protocol.js", async (route) => {
      const response = await route.fetch();
      const text = (await response.text()).replace(/PAGE_BUILD = "\w+"/, 'PAGE_BUILD = "another"');
      await route.fulfill({ response, body: text });
    });
    const loaded = pages[1].waitForEvent("load");
    await pages[1].click("#restart");
    await loaded;
    await waitForState(pages[1], "running");
    assert.equal((await again.stop()).code, 0);
    for (const pid of sessions) assert.equal(processExists(pid), false, `session ${pid} is gone`);
    for (const page of pages) await page.close();
  });
});
