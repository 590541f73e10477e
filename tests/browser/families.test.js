// The typed helpers of the card families that land one by one. Each family
// is one table; it is skipped while the service answers "端口未打开" to its
// probe after "open" (the family is not built into the service yet). A case
// checks that the helper sends its command and that the reply carries that
// command's own success text, or one of its failure texts with a number code.
"use strict";
const { test, before, after, describe } = require("node:test");
const assert = require("node:assert/strict");
const { Service, Browser } = require("./harness");

const PORT_NOT_OPEN = "端口未打开";
const ANY = null;  // failure texts that depend on the card (the step's own text)

const FAMILIES = [
  { family: "Contactless CPU cards and RF field", probe: ["mcardPowerOn", {}], cases: [
    ["openAnt", "c.openAnt()", "打开射频天线成功", ["打开射频天线失败"]],
    ["closeAnt", "c.closeAnt()", "关闭射频天线成功", ["关闭射频天线失败"]],
    ["openAnt", "c.openAnt()", "打开射频天线成功", ["打开射频天线失败"]],
    ["mcardPowerOn", "c.mcardPowerOn()", "TypeA 上电成功",
      ["设置TypeA卡失败", "请求TypeA卡失败", "TypeA 防碰撞失败", "TypeA 选卡失败", "TypeA 上电失败"]],
    ["mcardRun", "c.mcardRun('0084000008')", "非接触CPU卡执行APDU命令成功", ["非接触CPU卡执行APDU命令失败"]],
  ] },
  { family: "Mifare Classic", probe: ["cardm1Find", {}], cases: [
    ["cardm1Find", "c.m1Find()", "M1卡寻卡成功", ["请求M1卡失败", "M1防碰撞失败", "选择M1卡失败"]],
    ["cardm1Auth", "c.m1Auth(4, 'FFFFFFFFFFFF', 'A')", "M1卡PIN认证成功", ["M1卡PIN认证失败"]],
    ["cardm1Auth", "c.m1Auth(4, 'FFFFFFFFFFFF', 'a')", null, ["keyType入参不对"]],
    ["cardm1Read", "c.m1Read(4)", "M1卡读卡成功", ["M1卡读卡失败"]],
    ["cardm1Write", "c.m1Write(4, '00112233445566778899AABBCCDDEEFF')", "M1卡写卡成功", ["M1卡写卡失败"]],
    ["cardm1NumInit", "c.m1ValueInit(5, 100)", "M1卡初始化值成功", ["M1卡初始化值失败"]],
    ["cardm1NumAdd", "c.m1ValueAdd(5, 10)", "M1卡增值成功", ["M1卡增值失败"]],
    ["cardm1NumDe", "c.m1ValueSubtract(5, 1)", "M1卡减值成功", ["M1卡减值失败"]],
    ["cardm1NumRead", "c.m1ValueRead(5)", "M1卡读值成功", ["M1卡读值失败"]],
  ] },
  { family: "ISO 15693", probe: ["card15693Find", {}], cases: [
    ["card15693Find", "c.iso15693Find()", "15693卡寻卡成功", ["15693卡寻卡失败"]],
    ["card15693Read", "c.iso15693Read(0)", "1593读卡成功", ["15693读卡失败"]],
    ["card15693Write", "c.iso15693Write(1, '11223344')", "1593写卡成功", ["1593写卡失败"]],
    ["card15693WriteAFI", "c.iso15693WriteAFI(1)", "1593写AFI成功", ["1593写AFI失败"]],
    ["card15693WriteDSFID", "c.iso15693WriteDSFID(1)", "1593写DSFID成功", ["1593写DSFID失败"]],
    ["card15693Info", "c.iso15693Info()", "获取15693卡信息成功", ["获取15693卡信息失败"]],
    ["card15693Lock", "c.iso15693LockBlock(2)", "15693锁定块成功", ["15693锁定块失败"]],
    ["card15693LockAFI", "c.iso15693LockAFI()", "15693锁AFI成功", ["15693锁AFI失败"]],
    ["card15693LockDSFID", "c.iso15693LockDSFID()", "15693锁DSFID成功", ["15693锁DSFID失败"]],
  ] },
  { family: "4442 and 4428 memory cards", probe: ["card44PowerOn", { type: "4442" }], cases: [
    ["card44PowerOn", "c.card44PowerOn('4443')", null, ["4442 4428 卡类型入参错误"]],
    ["card44PowerOn", "c.card44PowerOn('4442')", "4442卡上电成功", ["4442卡上电失败"]],
    ["card44AuthNum", "c.card44AuthNum('4442')", "4442卡获取PIN剩余认证数次成功", ["4442卡获取PIN剩余认证数次失败"]],
    ["card44AuthPIN", "c.card44AuthPIN('4442', 'FFFFFF')", "4442卡认证PIN成功", ["4442卡认证PIN卡失败"]],
    ["card44Read", "c.card44Read('4442', 32, 16)", "4442卡读卡成功", ["4442卡读卡失败"]],
    ["card44Write", "c.card44Write('4442', 64, 'A1A2A3A4')", "4442卡写卡成功", ["4442卡写卡失败"]],
    ["card44ReadePro", "c.card44ReadProtect('4442', 0, 32)", "4442卡读卡成功", ["4442卡读卡失败"]],
    ["card44WritePro", "c.card44WriteProtect('4442', 0, 'FFFF')", "4442卡写卡成功", ["4442卡写卡失败"]],
    ["card44EditPIN", "c.card44EditPIN('4442', 'FFFFFF')", "4442卡修改PIN成功", ["4442卡修改PIN卡失败"]],
    ["card44PowerOff", "c.card44PowerOff('4442')", "4442卡上电成功", ["4442卡下电失败"]],
  ] },
  { family: "Magnetic stripe", probe: ["scardGet", {}], cases: [
    ["scardSet", "c.scardSet({ outType: 0, mgNum: 2, outInfo: 2, appendEnter: 1 })", "设置磁条卡成功", ["设置磁条卡失败"]],
    ["scardGet", "c.scardGet()", "磁条卡读取设置成功", ["磁条卡读取设置失败"]],
    ["scardRead", "c.scardRead(0, 2)", "磁条卡刷卡成功", ["磁条卡刷卡失败"]],
  ] },
  { family: "Identity documents", probe: ["readIDCardUID", {}], cases: [
    ["readIDCardUID", "c.readIDCardUID()", "获取身份证UID信息成功", ["获取身份证UID失败"]],
    ["readIDCard", "c.readIDCard()", "获取身份证信息成功", ANY],
    ["readIDCardEX", "c.readIDCardEX()", "获取身份证信息成功", ANY],
  ] },
  { family: "Bank card number", probe: ["readBankNO", {}], cases: [
    ["readBankNO", "c.readBankNO()", "获取银行卡号成功", ["获取银行卡号失败"]],
  ] },
  { family: "Social-security card", probe: ["readSci", { slotNo: "11" }], cases: [
    ["readSci", "c.readSci(11)", "获取社保卡信息成功", ANY],
  ] },
];

let service;
let browser;
let page;

before(async () => {
  service = await new Service().start();
  browser = await new Browser().start();
  page = await browser.fixture();
  await page.evaluate(async () => {
    const c = window.__client = await signpadlib.connect();
    await c.open();
    // Record what each helper sends and what comes back.
    const send = c.call.bind(c);
    c.call = (act, params, opts) => {
      const seen = window.__seen = { act, params };
      return send(act, params, opts).then((r) => { seen.reply = r; return r; },
        (e) => { seen.error = { code: e.code, msg: e.msg }; throw e; });
    };
  });
});

after(async () => {
  if (browser) await browser.stop();
  if (service) await service.stop();
});

async function built(act, params) {
  const msg = await page.evaluate(([act, params]) => window.__client.call(act, params)
    .then((r) => r.msg, (e) => e.msg), [act, params]);
  return msg !== PORT_NOT_OPEN;
}

for (const { family, probe, cases } of FAMILIES) {
  describe(family, () => {
    let skip = false;
    before(async () => { skip = !(await built(probe[0], probe[1])); });
    for (const [act, helper, success, failures] of cases) {
      test(helper + " sends " + act + " and gets one of its replies", async (t) => {
        if (skip) { t.skip("not built into the service yet"); return; }
        const seen = await page.evaluate((helper) => {
          const c = window.__client;
          return new Function("c", "return " + helper)(c).then(() => window.__seen, () => window.__seen);
        }, helper);
        assert.equal(seen.act, act);
        if (seen.reply) {
          assert.ok(success, "expected a failure, got " + JSON.stringify(seen.reply));
          assert.equal(seen.reply.msg, success);
        } else {
          assert.equal(typeof seen.error.code, "number", JSON.stringify(seen.error));
          assert.notEqual(seen.error.msg, PORT_NOT_OPEN);
          if (failures) assert.ok(failures.includes(seen.error.msg), JSON.stringify(seen.error));
        }
      });
    }
  });
}
