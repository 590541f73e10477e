// The console page against the simulated service as it starts: every
// example, pressed in the page's order and sent, shows a success in the log
// (the commands that never answer show as such).
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { Service, Browser, screenshot, fileUrl, WEB } = require("./harness");

let service;
let browser;
let page;

before(async () => {
  service = await new Service().start();
  browser = await new Browser().start();
  page = await browser.page(fileUrl(path.join(WEB, "console.html")));
  await page.click("#connect");
  await page.waitForSelector("#state >> text=connected");
});

after(async () => {
  if (browser) await browser.stop();
  if (service) await service.stop();
});

test("every example of the console succeeds in the order the page lists them", async () => {
  const examples = await page.locator("#examples button").allTextContents();
  assert.ok(examples.length >= 50, "only " + examples.length + " examples");
  const outcomes = [];
  for (let i = 0; i < examples.length; ++i) {
    const lines = await page.locator("#log .ok, #log .fail, #log .silent").count();
    await page.locator("#examples button").nth(i).click();
    await page.click("#send");
    const line = page.locator("#log .ok, #log .fail, #log .silent").nth(lines);
    await line.waitFor({ timeout: 15000 });
    outcomes.push([examples[i], await line.getAttribute("class"), await line.textContent()]);
  }
  const notOk = outcomes.filter(([act, cls]) => cls !== (act === "mcardPowerOff" ? "silent" : "ok"));
  assert.deepEqual(notOk, []);
  await screenshot(page, "console");
});
