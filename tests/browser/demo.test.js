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
  const row = page.locator("#sim tr[data-place='1']");
  await row.locator("select").selectOption("cpu");
  await row.getByRole("button", { name: "Insert", exact: true }).click();
  await page.waitForSelector("#sim tr[data-place='1'] >> text=default contact card");
  const back = await outputAfter("Contact CPU card", "Cold reset");
  assert.match(back.cls, /ok/);
  await screenshot(page, "demo-contact");
});

test("the identity card panel shows the card read from the reader, with its photo", async () => {
  const read = await outputAfter("Identity document", "Read");
  assert.match(read.cls, /ok/);
  const photo = page.locator("#idcard img");
  await photo.waitFor();
  const size = await photo.evaluate((img) => img.decode().then(() => [img.naturalWidth, img.naturalHeight]));
  assert.deepEqual(size, [102, 126]);
  // The simulated resident card's holder, as the reader gave it.
  assert.equal(await page.locator("#idcard dd[data-field='number']").textContent(), "330106198803150018");
  assert.equal(await page.locator("#idcard dd[data-field='name']").textContent(), "林晓明");
  // A real portrait, not a blank: the decoded photo has light and dark areas.
  const spread = await photo.evaluate((img) => {
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth; canvas.height = img.naturalHeight;
    const g = canvas.getContext("2d");
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, canvas.width, canvas.height).data;
    let lo = 255, hi = 0;
    for (let i = 0; i < px.length; i += 4) { lo = Math.min(lo, px[i + 1]); hi = Math.max(hi, px[i + 1]); }
    return hi - lo;
  });
  assert.ok(spread > 100, "the photo's green channel spans only " + spread);
  await page.locator("#idpanel").scrollIntoViewIfNeeded();
  await screenshot(page, "demo-idcard");
});

test("the Mifare panel finds the card in the field, authenticates and reads a block", async () => {
  const found = await outputAfter("Mifare Classic", "Find");
  assert.match(found.cls, /ok/);
  assert.match(found.text, /62170019/);
  assert.match((await outputAfter("Mifare Classic", "Authenticate")).cls, /ok/);
  assert.match((await outputAfter("Mifare Classic", "Write block")).cls, /ok/);
  const read = await outputAfter("Mifare Classic", "Read block");
  assert.match(read.cls, /ok/);
  assert.match(read.text, /00112233445566778899AABBCCDDEEFF/);
  await page.locator(".panel", { has: page.locator("h2", { hasText: /^Mifare Classic$/ }) }).scrollIntoViewIfNeeded();
  await screenshot(page, "demo-mifare");
});
