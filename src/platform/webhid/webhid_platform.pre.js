// The browser's side of the WebHID platform: the HID devices behind the lists and handles that the
// system's code holds, the clock, and a time limit on every call into the browser. WebHID's
// promises may never settle for a device that has gone (Chromium on Linux, once udev has told it),
// and a reply that a device sends just before it goes is often lost.
//
// The page sets Module.hid (else navigator.hid is used), may set Module.locks (else navigator.locks),
// Module.clock ({now, after, cancel})
// and Module.onBrowserError(text), told of every call that the browser failed or never ended.
Module['webhidState'] = {
  devices: [],        // every HIDDevice met, its index naming it in interface paths
  lists: new Map(),   // list number -> [{device, collection, index}]
  handles: new Map(), // handle number -> {device}
  locks: new Map(),   // lock number -> the function that lets the Web Lock go
  nextNumber: 1,
};

var webhidCallLimitMs = 2000;

function webhidHid() {
  if (Module['hid']) return Module['hid'];
  return typeof navigator != 'undefined' && navigator['hid'] ? navigator['hid'] : null;
}

function webhidClock() {
  if (Module['clock']) return Module['clock'];
  return {
    'now': function() { return performance.now(); },
    'after': function(ms, run) { return setTimeout(run, ms); },
    'cancel': function(timer) { clearTimeout(timer); },
  };
}

function webhidSleep(ms) {
  return new Promise(function(resolve) { webhidClock()['after'](ms, resolve); });
}

function webhidTell(what, error) {
  var text = what + ': ' + (error && error.name ? error.name + ': ' + error.message : String(error));
  if (Module['onBrowserError']) Module['onBrowserError'](text);
}

// Resolves to {ok: true, value} or {ok: false, error} (error null for no answer in time); never rejects, never waits past the limit.
function webhidWithin(what, start) {
  var clock = webhidClock();
  var call;
  try {
    call = Promise.resolve(start());
  } catch (error) {
    webhidTell(what, error);
    return Promise.resolve({ok: false, error: error});
  }
  return new Promise(function(resolve) {
    var timer = clock['after'](webhidCallLimitMs, function() {
      timer = null;
      webhidTell(what, 'no answer within ' + webhidCallLimitMs + ' ms');
      resolve({ok: false, error: null});
    });
    call.then(function(value) {
      if (timer === null) return;
      clock['cancel'](timer);
      resolve({ok: true, value: value});
    }, function(error) {
      if (timer === null) return;
      clock['cancel'](timer);
      webhidTell(what, error);
      resolve({ok: false, error: error});
    });
  });
}

function webhidDeviceNumber(device) {
  var devices = Module['webhidState'].devices;
  var index = devices.indexOf(device);
  if (index < 0) {
    devices.push(device);
    index = devices.length - 1;
  }
  return index;
}

// Chromium lists granted devices in no fixed order: the same devices must give the same choice,
// so they are taken by identifiers and name. Devices alike in all three keep the browser's order.
function webhidInStableOrder(devices) {
  function key(device) {
    return [device.vendorId, device.productId, device.productName || ''];
  }
  return devices.slice().sort(function(a, b) {
    var ka = key(a), kb = key(b);
    for (var i = 0; i < ka.length; ++i) {
      if (ka[i] < kb[i]) return -1;
      if (ka[i] > kb[i]) return 1;
    }
    return 0;
  });
}

var webLockName = 'touchpatch-controller';

function webLocks() {
  if (Module['locks']) return Module['locks'];
  return typeof navigator != 'undefined' && navigator['locks'] ? navigator['locks'] : null;
}

// Resolves to the lock's number once the origin's lock is held, or to 0 when another tab held it
// for `waitMs`. Each browser with WebHID has Web Locks (both need a secure context); without
// them there is nothing to take turns with, and the run goes ahead.
function webLockTake(waitMs) {
  var state = Module['webhidState'];
  var number = state.nextNumber++;
  var locks = webLocks();
  if (!locks) {
    state.locks.set(number, function() {});
    return Promise.resolve(number);
  }
  var clock = webhidClock();
  var abort = new AbortController();
  return new Promise(function(resolve) {
    var timer = clock['after'](waitMs, function() {
      timer = null;
      abort.abort();
    });
    // The lock is held until the promise that the callback returns settles.
    locks['request'](webLockName, {'signal': abort.signal}, function() {
      if (timer !== null) clock['cancel'](timer);
      return new Promise(function(release) {
        state.locks.set(number, release);
        resolve(number);
      });
    }).catch(function(error) {
      if (error && error.name == 'AbortError') {
        resolve(0);
        return;
      }
      webhidTell('locks.request', error);
      resolve(-1);
    });
  });
}

function webLockRelease(number) {
  var locks = Module['webhidState'].locks;
  var release = locks.get(number);
  locks.delete(number);
  if (release) release();
}

// One run of the procedure (patch, or the version alone), for every front end. A run that traps
// or throws never reaches its own release, and the browser keeps a Web Lock until the tab closes:
// every other tab would wait as long as a whole run can take and then say busy. So whatever lock
// the run still holds is let go here, and the error goes on to the caller.
Module['runProcedure'] = async function(patch) {
  try {
    return await Module['ccall']('touchpatch_run', 'number', ['number'], [patch ? 1 : 0],
                                 {'async': true});
  } catch (error) {
    Array.from(Module['webhidState'].locks.keys()).forEach(webLockRelease);
    throw error;
  }
};
