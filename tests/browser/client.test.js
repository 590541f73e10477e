// The client library in a real browser against the simulated service: the
// built families, errors, time-outs, ordering, reconnect and the simulator
// control endpoint.
"use strict";
const { test, before, after, describe } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { Service, Browser, WEB } = require("./harness");

let service;
let browser;
let page;

// Runs fn(signpadlib) in the page, with a connected client as `c` and the
// simulator control as `sim`; errors come back as plain objects.
async function inPage(body, arg) {
  return page.evaluate(async ({ body, arg }) => {
    const fn = new Function("signpadlib", "c", "sim", "arg", "return (async () => {" + body + "})();");
    const c = window.__client || (window.__client = await signpadlib.connect());
    const sim = window.__sim || (window.__sim = await signpadlib.connectSimulator());
    try {
      return { value: await fn(signpadlib, c, sim, arg) };
    } catch (e) {
      return { error: { name: e.name, code: e.code, msg: e.msg, act: e.act, isSignpadError: e instanceof signpadlib.SignpadError } };
    }
  }, { body, arg });
}

async function freshPage() {
  if (page) await page.close();
  page = await browser.fixture();
}

before(async () => {
  browser = await new Browser().start();
});

after(async () => {
  if (browser) await browser.stop();
  if (service) await service.stop();
});

describe("without the service", () => {
  test("connect rejects with code connect and says the service is not running", async () => {
    await freshPage();
    const r = await page.evaluate(() => signpadlib.connect("ws://127.0.0.1:18868", { connectTimeout: 3000 })
      .then(() => null, (e) => ({ code: e.code, message: e.message, isError: e instanceof signpadlib.SignpadError })));
    assert.equal(r.code, "connect");
    assert.equal(r.isError, true);
    assert.match(r.message, /service running/);
  });
});

describe("with the simulated service", () => {
  before(async () => {
    service = await new Service().start();
    await freshPage();
  });

  test("a page opened from disk gets the global signpadlib from a classic script", async () => {
    assert.equal(await page.evaluate(() => typeof signpadlib.connect), "function");
  });

  test("guarded commands answer 端口未打开 before open, and open twice answers 端口未关闭", async () => {
    const r = await inPage(`
      const out = [];
      for (const f of [() => c.beep(), () => c.version(), () => c.cardRun(1, "00A4040000")]) {
        try { await f(); out.push("resolved"); } catch (e) { out.push([e.code, e.msg, e.act]); }
      }
      await c.open();
      try { await c.open(); } catch (e) { out.push([e.code, e.msg, e.act]); }
      return out;`);
    assert.deepEqual(r.value, [[-1, "端口未打开", "beep"], [-1, "端口未打开", "version"],
      [-1, "端口未打开", "cardRun"], [-1, "端口未关闭", "open"]]);
  });

  const contactCases = [
    { what: "version text", body: "return c.version()", expect: /^SIMREADER/ },
    { what: "beep", body: "return c.beep()", expect: undefined },
    { what: "cold reset of the user card gives its ATR", body: "return c.cardColdPowerOn(1)", expect: /^3B[0-9A-F]+$/ },
    { what: "warm reset", body: "return c.cardHotPowerOn(1)", expect: /^3B[0-9A-F]+$/ },
    { what: "GET CHALLENGE returns 8 bytes and 9000", body: "return c.cardRun(1, '0084000008')", expect: /^[0-9A-F]{16}9000$/ },
    { what: "a status word other than 9000 is still a reply", body: "return c.cardRun(1, '00A4000002DEAD')", expect: /^6A82$/ },
    { what: "the SAM answers in slot 11", body: "return c.cardColdPowerOn(11)", expect: /^3B/ },
    { what: "power off", body: "return c.cardPowerOff(1)", expect: undefined },
  ];
  for (const tc of contactCases) {
    test("reader and contact card: " + tc.what, async () => {
      const r = await inPage(tc.body);
      assert.equal(r.error, undefined, JSON.stringify(r.error));
      if (tc.expect instanceof RegExp) assert.match(r.value, tc.expect);
      else assert.equal(r.value, tc.expect);
    });
  }

  test("an empty slot fails with the reader's code and the command's message", async () => {
    const r = await inPage("return c.cardColdPowerOn(13)");
    assert.deepEqual(r.error, { name: "SignpadError", code: -4, msg: "CPU卡冷复位失败", act: "cardClodPowerOn", isSignpadError: true });
  });

  test("a helper refuses a missing APDU before sending anything", async () => {
    const r = await inPage("return c.cardRun(1)");
    assert.equal(r.error.code, "argument");
  });

  test("pipelined calls each get their own reply, in order", async () => {
    const r = await inPage(`return Promise.all([c.version(), c.cardColdPowerOn(1), c.cardRun(1, "0084000004"),
      c.cardColdPowerOn(13).catch(e => e.code), c.version()]);`);
    assert.match(r.value[0], /^SIMREADER/);
    assert.match(r.value[1], /^3B/);
    assert.match(r.value[2], /^[0-9A-F]{8}9000$/);
    assert.equal(r.value[3], -4);
    assert.equal(r.value[4], r.value[0]);
  });

  test("no-reply commands resolve at once and do not take the next command's reply", async () => {
    const r = await inPage(`
      const t0 = Date.now();
      const quiet = await Promise.all([c.mcardPowerOff(), c.collectFingerPrint(), c.ctnFingerPrint()]);
      return { quiet, ms: Date.now() - t0, next: await c.version() };`);
    assert.deepEqual(r.value.quiet, [undefined, undefined, undefined]);
    assert.ok(r.value.ms < 1000);
    assert.match(r.value.next, /^SIMREADER/);
  });

  test("ZCReadIDCard resolves on success 1 without a tag", async () => {
    const r = await inPage(`
      await c.setSignWindow(100, 50, 800, 600);
      return c.call("ZCReadIDCard", { x: 1, y: 2, width: 3, height: 4 });`);
    assert.deepEqual(r.value, { functionName: "ZCReadIDCard", msg: "", success: 1 });
  });

  test("an apostrophe in a value reaches the service intact instead of breaking the request", async () => {
    const r = await inPage(`return c.call("ZCReadIDCard", { x: "it's" });`);
    assert.equal(r.value && r.value.success, 1, JSON.stringify(r));
  });

  test("a command the service does not know rejects with code unknown", async () => {
    const r = await inPage(`return c.call("Open")`);
    assert.equal(r.error.code, "unknown");
    assert.equal(r.error.act, "Open");
  });

  test("a call that gets no reply in time rejects with timeout, and its late reply is not mistaken for the next", async () => {
    const r = await inPage(`
      await sim.busy(2);  // the APDU exchange waits about two seconds on the reader
      let timedOut = null;
      try { await c.call("cardRun", { slotNo: "1", apdu: "0084000008" }, { timeout: 300 }); } catch (e) { timedOut = e.code; }
      const next = await c.cardColdPowerOn(1);
      return { timedOut, next };`);
    assert.ok(r.value, JSON.stringify(r.error));
    assert.equal(r.value.timedOut, "timeout");
    assert.match(r.value.next, /^3B/);
  });

  test("simulator: taking the card away fails the call with the reader's code; putting it back mends it", async () => {
    const r = await inPage(`
      await sim.remove("cpu", 1);
      const gone = await c.cardColdPowerOn(1).then(() => "resolved", e => [e.code, e.msg]);
      const list = await sim.list();
      await sim.insert("cpu", 1);
      const back = await c.cardColdPowerOn(1);
      return { gone, holds: list.kinds[0].places[0], back };`);
    assert.deepEqual(r.value.gone, [-4, "CPU卡冷复位失败"]);
    assert.deepEqual(r.value.holds, { holds: "", place: "1" });
    assert.match(r.value.back, /^3B/);
  });

  test("simulator: an unplugged reader fails the exchange; after re-plug close and open bring it back", async () => {
    const r = await inPage(`
      await sim.unplug();
      const unplugged = await c.cardRun(1, "0084000008").then(() => "resolved", e => e.code);
      await sim.plug();
      await c.closeReader();
      await c.open();
      return { unplugged, back: await c.cardColdPowerOn(1) };`);
    assert.equal(typeof r.value.unplugged, "number");
    assert.ok(r.value.unplugged < 0);
    assert.match(r.value.back, /^3B/);
  });

  test("simulator: a busy reader makes the call wait, not fail", async () => {
    const r = await inPage(`
      await sim.busy(1);
      const t0 = Date.now();
      const v = await c.cardRun(1, "0084000008");
      return { v, ms: Date.now() - t0 };`);
    assert.ok(r.value, JSON.stringify(r.error));
    assert.match(r.value.v, /^[0-9A-F]{16}9000$/);
    assert.ok(r.value.ms >= 900, "waited " + r.value.ms + " ms");
  });

  test("simulator: refused requests reject with the endpoint's reason", async () => {
    const r = await inPage(`return sim.insert("dragon", 1)`);
    assert.match(r.error.msg, /no simulated card kind/);
  });

  test("after the service restarts, the next call reconnects by itself", async () => {
    const before = await inPage("return c.version()");
    assert.match(before.value, /^SIMREADER/);
    await page.evaluate(() => { window.__closedSeen = false; window.__client.onclose = () => { window.__closedSeen = true; }; });
    await service.stop();
    const down = await inPage("return c.version().then(() => 'resolved', e => e.code)");
    assert.ok(["closed", "connect"].includes(down.value), JSON.stringify(down));
    service = await new Service().start();
    const r = await page.evaluate(async () => {
      const c = window.__client;
      const afterRestart = await c.version().then(() => "resolved", (e) => [e.code, e.msg]);
      await c.open();
      return { closedSeen: window.__closedSeen, afterRestart, version: await c.version() };
    });
    assert.equal(r.closedSeen, true);
    // A fresh service has the reader closed again.
    assert.deepEqual(r.afterRestart, [-1, "端口未打开"]);
    assert.match(r.version, /^SIMREADER/);
    await page.evaluate(() => { window.__sim = null; });
  });

  test("the ES module re-exports the client for pages that import it", async () => {
    const esmPage = await browser.page();
    await esmPage.route("http://kit.test/**", (route) => {
      const name = new URL(route.request().url()).pathname.slice(1);
      if (name === "index.html") {
        return route.fulfill({ contentType: "text/html", body: "<!DOCTYPE html><script type=module>" +
          "import signpadlib, { connect, SignpadError } from './signpadlib.mjs';" +
          "window.result = [typeof connect, connect === signpadlib.connect, typeof SignpadError];</script>" });
      }
      const file = path.join(WEB, path.basename(name));
      if (!fs.existsSync(file)) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({ contentType: "text/javascript", body: fs.readFileSync(file, "utf8") });
    });
    await esmPage.goto("http://kit.test/index.html");
    await esmPage.waitForFunction(() => window.result);
    assert.deepEqual(await esmPage.evaluate(() => window.result), ["function", true, "function"]);
    await esmPage.close();
  });
});
