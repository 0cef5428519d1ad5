// The page's WebAssembly module, the same procedure and HID link as touchpatch's, against the one
// controller model behind its WebHID face, under Node with a virtual clock: no test really waits.
import {test} from 'node:test';
import assert from 'node:assert/strict';
import {readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import path from 'node:path';

const site = process.env.TOUCHPATCH_SITE;
assert.ok(site, 'TOUCHPATCH_SITE names the built site');
const require = createRequire(import.meta.url);
const createTouchpatch = require(path.join(site, 'touchpatch.js'));
const createDemoModel = require(path.join(site, 'touchpatch-demo-model.js'));
const {createDemoHid} = require(path.join(site, 'touchpatch-demo.js'));

// Node's fetch() does not take file paths, which this emscripten's loader hands it.
const wasm = name => ({wasmBinary: readFileSync(path.join(site, name))});

const success = 'Success to patch touch parameters.';

// The supported controllers' identifier pairs, on the vendor usage page: the only collections
// that may ever be written to.
const controllerPairs = ['1234:8888', '1bfd:1688'];
const isControllerCollection = device => device.usagePage === 0xff00 &&
  controllerPairs.includes(device.vendorId.toString(16) + ':' + device.productId.toString(16));

// Time passes only when nothing but timers is left to run: each turn, once the device's answers
// and the module's own work are done, the earliest timer fires and the clock jumps to it.
function virtualClock() {
  let now = 0;
  let nextTimer = 1;
  let scheduled = false;
  const timers = new Map();
  function fireEarliest() {
    scheduled = false;
    let earliest = null;
    for (const [id, timer] of timers)
      if (!earliest || timer.due < earliest.due || (timer.due === earliest.due && id < earliest.id))
        earliest = {id, ...timer};
    if (!earliest) return;
    timers.delete(earliest.id);
    now = Math.max(now, earliest.due);
    earliest.run();
    schedule();
  }
  function schedule() {
    if (!scheduled && timers.size) {
      scheduled = true;
      setImmediate(fireEarliest);
    }
  }
  return {
    now: () => now,
    after(ms, run) {
      timers.set(nextTimer, {due: now + ms, run});
      schedule();
      return nextTimer++;
    },
    cancel: timer => timers.delete(timer),
    elapsed: () => now,
  };
}

// Web Locks as a browser keeps them for one origin: exclusive, granted in the order asked, and
// an ask given up through its signal rejected with AbortError.
function webLocks() {
  const queue = [];
  let held = false;
  function grantNext() {
    if (held || !queue.length) return;
    const next = queue.shift();
    held = true;
    Promise.resolve(next.callback()).finally(() => {
      held = false;
      next.resolve();
      grantNext();
    });
  }
  return {
    request(name, options, callback) {
      return new Promise((resolve, reject) => {
        const ask = {callback, resolve};
        options.signal.addEventListener('abort', () => {
          const index = queue.indexOf(ask);
          if (index < 0) return;
          queue.splice(index, 1);
          reject(Object.assign(new Error('aborted'), {name: 'AbortError'}));
        });
        queue.push(ask);
        grantNext();
      });
    },
  };
}

async function openPage({hid, clock, locks = webLocks(), onExchange = () => {}}) {
  const seen = {lines: [], outcomes: [], browserErrors: [], boxes: []};
  const touchpatch = await createTouchpatch({
    ...wasm('touchpatch.wasm'),
    hid,
    clock,
    locks,
    onExchange: line => { seen.lines.push(line); onExchange(line); },
    onOutcome: outcome => seen.outcomes.push(outcome),
    onBrowserError: text => seen.browserErrors.push(text),
    onMessageBox: (caption, text) => seen.boxes.push(text),
  });
  const run = patch => touchpatch.runProcedure(patch);
  return {touchpatch, seen, run};
}

async function runPage({layout, patch = true, demo = {}, locks}) {
  const hid = await createDemoHid(createDemoModel, {layout, grantAll: true, moduleOptions:
                                                    wasm('touchpatch-demo-model.wasm'), ...demo});
  const clock = virtualClock();
  const seen = {lines: [], outcomes: [], browserErrors: [], boxes: []};
  const touchpatch = await createTouchpatch({
    ...wasm('touchpatch.wasm'),
    hid,
    clock,
    locks: locks || webLocks(),
    onExchange: line => seen.lines.push(line),
    onOutcome: outcome => seen.outcomes.push(outcome),
    onBrowserError: text => seen.browserErrors.push(text),
    onMessageBox: (caption, text) => seen.boxes.push(text),
  });
  await touchpatch.runProcedure(patch);
  const platform = touchpatch.webhidState;
  return {...seen, outcome: seen.outcomes[0], frames: hid.frames(),
          trace: hid.trace(), devices: hid.devices(), opens: hid.opens(), elapsedMs: clock.elapsed(),
          leftOpen: {lists: platform.lists.size, handles: platform.handles.size,
                     locks: platform.locks.size}};
}

// The end-to-end scenarios that every tier runs, whose devices this face lays out: the module's
// patch shows what touchpatch and touchpatch-cli patch show, and its version read what check does.
const table = JSON.parse(readFileSync(new URL('../scenarios.json', import.meta.url)));
const scenarios = [];
for (const row of table.scenarios.filter(row => !row.faces)) {
  const headline = run => run.output.split('\n')[0];
  if (row.patch) {
    scenarios.push({name: row.name, layout: row.devices, outcome: row.patch.outcome,
                    message: row.touchpatch.message || '', frames: row.patch.frames,
                    headline: headline(row.patch)});
  }
  if (row.check) {
    scenarios.push({name: row.name + ', check', layout: row.devices, patch: false,
                    outcome: row.check.outcome, message: '', frames: row.check.frames,
                    headline: headline(row.check)});
  }
}
// What only this face does to a controller.
const patchFrames = ['OI', 'SP3B00C8', 'SP3C0078', 'SP3E0100', 'PL'];
scenarios.push(
  {name: 'unplugged, and its calls never end', layout: '--vanish-after 3', outcome: 'patch-error',
   message: 'Patch error.', frames: ['OI', 'SP3B00C8', 'SP3C0078'], demo: {unplug: 'never-settles'},
   browserError: /no answer within 2000 ms/},
  {name: 'a close that never ends leaves the device open, and the next open takes it as it is',
   layout: '--version 1.0.7', outcome: 'patched', message: success, frames: patchFrames,
   demo: {stallCloses: 1}, browserError: /^close: no answer within 2000 ms$/},
  {name: 'report read without its ID in front', layout: '--version 1.0.7', outcome: 'patched',
   message: success, frames: patchFrames, demo: {reportIdInData: false}});
// An unplugged controller stays listed and will not open again, as Chromium without udev has it.
scenarios.find(scenario => scenario.name === 'unplugged').browserError =
  /sendFeatureReport: NotAllowedError.*\n.*open: NotAllowedError: Failed to open the device/;

for (const scenario of scenarios) {
  test(scenario.name, async () => {
    const run = await runPage(scenario);
    assert.equal(run.outcomes.length, 1);
    assert.equal(run.outcome.name, scenario.outcome);
    assert.equal(run.outcome.message, scenario.message);
    if (scenario.headline) assert.equal(run.outcome.headline, scenario.headline);
    assert.ok(run.outcome.action.length > 0);
    assert.deepEqual(run.frames, scenario.frames);
    // No report to anything but a supported controller's vendor collection; and the platform
    // holds no list or handle of its own.
    assert.deepEqual(run.devices.filter(device => device.writes && !isControllerCollection(device)), []);
    assert.deepEqual(run.leftOpen, {lists: 0, handles: 0, locks: 0});
    // Two lines for each command: the write and the read.
    assert.equal(run.lines.length % 2, 0);
    assert.deepEqual(run.boxes, [], 'the page shows no message box');
    if (scenario.browserError) assert.match(run.browserErrors.join('\n'), scenario.browserError);
    else if (scenario.outcome !== 'patch-error') assert.deepEqual(run.browserErrors, []);
  });
}

// Chromium's HID service lists granted devices with their identifiers and collections: a decoy
// needs no opening to be passed over. Each of the patch's ten transactions opens the controller.
test('behind decoys, nothing but the controller is opened', async () => {
  const run = await runPage({layout: '--version 1.0.7 --decoys 8'});
  assert.equal(run.outcome.name, 'patched');
  assert.deepEqual(run.opens, [0, 0, 0, 0, 0, 0, 0, 0, 10]);
});

// The browser's order of granted devices changes between runs; the same devices must give the
// same choice.
test('two controllers: the same one is patched whatever the browser\'s order', async () => {
  for (const reverseListing of [false, true]) {
    const run = await runPage({layout: '--ids 1BFD:1688 --second-controller 1234:8888',
                               demo: {reverseListing}});
    assert.equal(run.outcome.name, 'patched');
    assert.deepEqual(run.opens, [0, 10], `reversed: ${reverseListing}`);
    assert.match(run.trace, /vid_1234&pid_8888/);
    assert.doesNotMatch(run.trace, /vid_1bfd/);
  }
});

test('lines as touchpatch-cli --verbose prints them, at the times the waits give', async () => {
  const run = await runPage({layout: '--version 1.0.7'});
  // The write pauses 10 ms and the transaction 20 ms; the reply is read after the query's 50 ms.
  assert.equal(run.lines[0], '     0.030 s  write 01 4F 49 0D                    |.OI.|');
  assert.equal(run.lines[1], '     0.080 s  read  01 31 2E 30 2E 37 0D           |.1.0.7.|');
  assert.equal(run.outcome.version, '1.0.7');
  assert.equal(run.outcome.headline, 'firmware 1.0.7: patched');
  assert.equal(run.outcome.detail, '');
});

test('the patch costs the 550 ms of waits and nothing more', async () => {
  const run = await runPage({layout: '--version 1.0.7'});
  assert.equal(run.elapsedMs, 550);
  assert.equal(run.outcome.elapsedMs, 550);
});

test('the chooser is asked for the supported pairs on the vendor page', async () => {
  const touchpatch = await createTouchpatch({...wasm('touchpatch.wasm'), hid: null});
  const pairs = [];
  for (let index = 0, pair; (pair = touchpatch._touchpatch_supported_pair(index) >>> 0); ++index)
    pairs.push(pair.toString(16));
  assert.deepEqual(pairs, ['12348888', '1bfd1688']);
  assert.equal(touchpatch._touchpatch_usage_page(), 0xff00);
});

// A browser without WebHID cannot list devices at all: that is said, not that none answered.
test('without WebHID, the listing fails and nothing hangs', async () => {
  const outcomes = [];
  const touchpatch = await createTouchpatch({...wasm('touchpatch.wasm'), hid: null,
                                             clock: virtualClock(),
                                             onOutcome: outcome => outcomes.push(outcome)});
  await touchpatch.runProcedure(true);
  assert.equal(outcomes[0].name, 'listing-failed');
  assert.equal(outcomes[0].headline, 'cannot list the HID devices');
  assert.equal(outcomes[0].message, '');
});

// Chromium on Linux refuses to open a hidraw node that its user may not open: the page names the
// controller that is there, as touchpatch-cli does, instead of saying that none answered.
test('a controller that the browser may not open is named, and what to do', async () => {
  const run = await runPage({layout: '--version 1.0.7 --decoys 2', demo: {denyOpen: true}});
  assert.equal(run.outcome.name, 'controller-not-accessible');
  assert.equal(run.outcome.headline, 'cannot open the touch controller');
  assert.match(run.outcome.action, /udev rule/);
  assert.equal(run.outcome.message, '');
  assert.deepEqual(run.frames, []);
  assert.match(run.browserErrors.join('\n'), /^open: NotAllowedError/);
});

// Two tabs of the page share the origin's Web Lock: the second waits for the first's last report.
test('two tabs at once take turns, each sequence unbroken', async () => {
  const hid = await createDemoHid(createDemoModel, {layout: '--version 1.0.7', grantAll: true,
                                                    moduleOptions: wasm('touchpatch-demo-model.wasm')});
  const clock = virtualClock();
  const locks = webLocks();
  const tabs = [await openPage({hid, clock, locks}), await openPage({hid, clock, locks})];
  await Promise.all(tabs.map(tab => tab.run(true)));
  assert.deepEqual(hid.frames(), [...patchFrames, ...patchFrames]);
  for (const tab of tabs) {
    assert.equal(tab.seen.outcomes[0].name, 'patched');
    assert.equal(tab.seen.outcomes[0].message, success);
  }
  assert.equal(clock.elapsed(), 2 * 550);
});

// The longest a run in the page can take: four attempts at each of five stages, each write and
// read four calls into the browser of 2 s each, and the stages' waits.
const longestRunMs = 4 * (400 + 10 * 4 * 2000);

test('a tab that keeps the lock longer than any run: busy, nothing sent', async () => {
  const locks = webLocks();
  let letGo;
  locks.request('touchpatch-controller', {signal: new AbortController().signal},
                () => new Promise(resolve => { letGo = resolve; }));
  const run = await runPage({layout: '--version 1.0.7', locks});
  assert.equal(run.outcome.name, 'busy');
  assert.equal(run.outcome.message, '');
  assert.deepEqual(run.frames, []);
  assert.equal(run.elapsedMs, longestRunMs);
  assert.deepEqual(run.leftOpen, {lists: 0, handles: 0, locks: 0});
  letGo();
});

test('a Web Lock that the browser refuses: lock-unavailable at once, nothing sent', async () => {
  const refusing = {request: () => Promise.reject(new DOMException('refused', 'SecurityError'))};
  const run = await runPage({layout: '--version 1.0.7', locks: refusing});
  assert.equal(run.outcome.name, 'lock-unavailable');
  assert.deepEqual(run.frames, []);
  assert.equal(run.elapsedMs, 0);
  assert.deepEqual(run.leftOpen, {lists: 0, handles: 0, locks: 0});
});

// A tab whose run dies inside (here its page's callback throws at the first exchange, as a trap
// would end it) lets the origin's lock go: the next tab patches at once instead of waiting as
// long as a whole run can take and saying busy.
test('a tab whose run throws lets the lock go', async () => {
  const hid = await createDemoHid(createDemoModel, {layout: '--version 1.0.7', grantAll: true,
                                                    moduleOptions: wasm('touchpatch-demo-model.wasm')});
  const clock = virtualClock();
  const locks = webLocks();
  const dying = await openPage({hid, clock, locks, onExchange: () => {
    throw new Error('the page died');
  }});
  await assert.rejects(dying.run(true), /the page died/);
  assert.equal(dying.touchpatch.webhidState.locks.size, 0);
  const started = clock.elapsed();
  const next = await openPage({hid, clock, locks});
  await next.run(true);
  assert.equal(next.seen.outcomes[0].name, 'patched');
  assert.ok(clock.elapsed() - started < 1000, `the next tab waited ${clock.elapsed() - started} ms`);
});
