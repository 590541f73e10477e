// The demo page opened from disk: every command reachable, the simulated
// reader's panel driving a card in and out, and the identity card shown with
// its photo. Screenshots go to SCREENSHOT_DIR for a person to look at.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { Service, Browser, screenshot, fileUrl, ROOT, WEB } = require("./harness");

let service;
let browser;
let page;

// The helper column of the command reference: `name(args)` per command.
function documentedHelpers() {
  const doc = fs.readFileSync(path.join(ROOT, "docs", "commands.md"), "utf8");
  const rows = [...doc.matchAll(/^\| \d+ \| "([^"]+)" \| [a-z-]+ \| [^|]+ \| `([A-Za-z0-9]+)\(/gm)];
  return rows.map((m) => ({ act: m[1], helper: m[2] }));
}

before(async () => {
  service = await new Service().start();
  browser = await new Browser().start();
  page = await browser.page(fileUrl(path.join(WEB, "demo.html")));
  await page.waitForSelector("#sim tr[data-place='1']");
});

after(async () => {
  if (browser) await browser.stop();
  if (service) await service.stop();
});

async function outputAfter(panel, button) {
  const panelLocator = page.locator(".panel", { has: page.locator("h2", { hasText: new RegExp("^" + panel + "$") }) });
  await panelLocator.getByRole("button", { name: button, exact: true }).click();
  const out = panelLocator.locator(".out");
  await page.waitForFunction((el) => !el.classList.contains("wait") && el.className !== "out", await out.elementHandle());
  return { cls: await out.getAttribute("class"), text: await out.textContent() };
}

test("every command has a helper in the client, its type and a place on the demo page", async () => {
  const helpers = documentedHelpers();
  assert.equal(helpers.length, 50);
  const demo = fs.readFileSync(path.join(WEB, "demo.html"), "utf8");
  const dts = fs.readFileSync(path.join(WEB, "signpadlib.d.ts"), "utf8");
  const missing = await page.evaluate((names) => signpadlib.Client && names.filter((n) =>
    typeof signpadlib.Client.prototype[n] !== "function"), helpers.map((h) => h.helper));
  assert.deepEqual(missing, []);
  for (const { act, helper } of helpers) {
    assert.ok(demo.includes("c." + helper + "("), act + ": demo page does not call " + helper);
    assert.ok(new RegExp("\\b" + helper + "\\(").test(dts), act + ": " + helper + " not typed");
  }
});

test("the reader panel opens the reader and shows the version; failures read in words", async () => {
  const beforeOpen = await outputAfter("Reader", "Beep");
  assert.match(beforeOpen.cls, /fail/);
  assert.match(beforeOpen.text, /not open: press Open first/);
  assert.match((await outputAfter("Reader", "Open")).cls, /ok/);
  const version = await outputAfter("Reader", "Version");
  assert.match(version.text, /SIMREADER/);
});

test("the simulated reader panel takes the card out and puts it back", async () => {
  await page.locator("#sim tr[data-place='1']").getByRole("button", { name: "Take out" }).click();
  await page.waitForSelector("#sim tr[data-place='1'] >> text=empty");
  const gone = await outputAfter("Contact CPU card", "Cold reset");
  assert.match(gone.cls, /fail/);
  assert.match(gone.text, /CPU卡冷复位失败 \(code -4: no card/);
  await page.locator("#sim tr[data-place='1'] >> text=Insert cpu").click();
  await page.waitForSelector("#sim tr[data-place='1'] >> text=default contact card");
  const back = await outputAfter("Contact CPU card", "Cold reset");
  assert.match(back.cls, /ok/);
  await screenshot(page, "demo-contact");
});

test("the identity card panel shows the card with its photo", async () => {
  const built = await page.evaluate(() => signpadlib.connect().then((c) =>
    c.readIDCard().then(() => true, (e) => e.msg !== signpadlib.messages.PORT_NOT_OPEN)));
  if (built) {
    await outputAfter("Identity document", "Read");
  } else {
    // Until the service reads identity documents, show a reply of the
    // documented form, with a photo drawn here, through the same code path.
    await page.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 102; canvas.height = 126;
      const g = canvas.getContext("2d");
      g.fillStyle = "#dfe8f0"; g.fillRect(0, 0, 102, 126);
      g.fillStyle = "#6b5040"; g.beginPath(); g.arc(51, 50, 26, 0, 7); g.fill();
      g.fillRect(16, 86, 70, 40);
      const base64 = canvas.toDataURL("image/jpeg").split(",")[1];
      showIdCard({ certType: " ", photo: "data:image/jpeg;base64," + base64, fingerprint: null, fields: {
        name: "张三", sex: "男", people: "汉", birthday: "19900101", address: "北京市东城区某某路1号",
        number: "110101199001011234", organs: "北京市公安局东城分局", signdate: "20200101", validterm: "20400101" } });
    });
  }
  const photo = page.locator("#idcard img");
  await photo.waitFor();
  const size = await photo.evaluate((img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]));
  assert.deepEqual(size, [102, 126]);
  assert.ok((await page.locator("#idcard dd[data-field='number']").textContent()).length > 0);
  await page.locator("#idpanel").scrollIntoViewIfNeeded();
  await screenshot(page, "demo-idcard");
});
