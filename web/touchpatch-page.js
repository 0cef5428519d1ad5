// The page: finds the controller among the devices that the user or a policy granted, reads its
// firmware version before anything is written, and runs the patch on request. The procedure is
// touchpatch's own, in touchpatch.wasm; this file only wires it to the page.
'use strict';

(function () {
  const element = id => document.getElementById(id);
  let touchpatch = null; // the module, over the browser's HID or the demonstration's
  let hid = null;
  let filters = [];
  let clickedAt = 0;

  function log(line) {
    const view = element('log');
    view.textContent += line + '\n';
    view.scrollTop = view.scrollHeight;
  }

  function setState(state) {
    document.body.dataset.state = state;
    const busy = state === 'busy';
    element('connect').disabled = busy || !hid;
    element('demo').disabled = busy;
    element('demo-firmware').disabled = busy;
    if (busy) element('patch').disabled = true;
  }

  // The outcome as touchpatch.wasm tells it: its name, words and how to show it all come from
  // the module's one table of outcomes.
  function showOutcome(outcome) {
    const box = element('outcome');
    element('message').textContent = outcome.message || outcome.headline;
    element('detail').textContent =
      outcome.message ? [outcome.headline, outcome.detail].filter(Boolean).join('\n') : outcome.detail;
    element('action').textContent = outcome.action;
    box.className = outcome.verdict;
    box.dataset.outcome = outcome.name;
    box.dataset.message = outcome.message;
    element('firmware').textContent = outcome.version || 'no answer';
    element('applies').textContent = outcome.patchState;
    element('patch').disabled = !outcome.offersPatch;
    let timing = 'took ' + (outcome.elapsedMs / 1000).toFixed(3) + ' s';
    if (clickedAt) timing += ', ' + Math.round(performance.now() - clickedAt) + ' ms from the click';
    log('--- ' + outcome.headline + ' (' + timing + ')');
  }

  async function load(source) {
    hid = source;
    touchpatch = await createTouchpatch({
      hid: source,
      onExchange: log,
      onOutcome: showOutcome,
      onBrowserError: text => log('           browser: ' + text),
    });
    filters = [];
    const usagePage = touchpatch._touchpatch_usage_page();
    for (let index = 0, pair; (pair = touchpatch._touchpatch_supported_pair(index) >>> 0); ++index)
      filters.push({vendorId: pair >>> 16, productId: pair & 0xffff, usagePage});
  }

  async function run(patch) {
    setState('busy');
    log(patch ? '--- patch' : '--- firmware version');
    try {
      await touchpatch.runProcedure(patch);
    } catch (error) {
      log('--- stopped: ' + error);
    } finally {
      clickedAt = 0;
      document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
      setState('idle');
    }
  }

  function isController(device) {
    return filters.some(filter => filter.vendorId === device.vendorId &&
                                  filter.productId === device.productId &&
                                  device.collections.some(c => c.usagePage === filter.usagePage));
  }

  function showDevice(devices) {
    const controller = devices.find(isController);
    element('device').textContent = controller
      ? (controller.productName || 'touch controller') + ' (' +
        controller.vendorId.toString(16).padStart(4, '0').toUpperCase() + ':' +
        controller.productId.toString(16).padStart(4, '0').toUpperCase() + ')'
      : 'none chosen';
    return controller;
  }

  // Devices granted already, by the user before or by a policy, need no chooser.
  async function findGranted() {
    if (showDevice(await hid.getDevices())) await run(false);
    else element('action').textContent = 'No touch controller is granted to this page yet: press Connect and choose it.';
  }

  async function connect() {
    setState('busy');
    let chosen = [];
    try {
      chosen = await hid.requestDevice({filters});
    } catch (error) {
      log('--- no device chosen: ' + error.message);
    }
    setState('idle');
    if (showDevice(chosen)) await run(false);
  }

  function loadScript(source) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = source;
      script.onload = resolve;
      script.onerror = () => reject(new Error('cannot load ' + source));
      document.head.appendChild(script);
    });
  }

  // The simulated controller, loaded only now that it is asked for.
  async function startDemo() {
    setState('busy');
    try {
      if (typeof createDemoHid !== 'function') {
        await loadScript('touchpatch-demo-model.js');
        await loadScript('touchpatch-demo.js');
      }
      const layout = element('demo-firmware').value;
      await load(await createDemoHid(createDemoModel, {layout}));
      log('--- the simulated controller (' + layout + '); nothing is sent to any device');
    } catch (error) {
      log('--- the demonstration did not start: ' + error.message);
      setState('idle');
      return;
    }
    setState('idle');
    await connect();
  }

  async function start() {
    element('connect').addEventListener('click', connect);
    element('patch').addEventListener('click', () => {
      clickedAt = performance.now();
      run(true);
    });
    element('demo').addEventListener('click', startDemo);
    if (!window.isSecureContext || !navigator.hid) {
      const problem = element('unsupported');
      problem.textContent = !window.isSecureContext
        ? 'This page was not served over HTTPS or from localhost, so the browser keeps HID devices from it. Open it from an https:// address.'
        : 'This browser cannot reach HID devices: it has no WebHID. Use Chrome or Edge (version 89 or later) on Windows, macOS, Linux or ChromeOS. The demonstration below still works.';
      problem.hidden = false;
      setState('idle');
      if (location.hash === '#demo') await startDemo();
      return;
    }
    await load(navigator.hid);
    setState('idle');
    if (location.hash === '#demo') await startDemo();
    else await findGranted();
  }

  start()
    .catch(error => log('--- the page did not start: ' + error))
    .finally(() => { document.body.dataset.ready = 'yes'; });
})();
