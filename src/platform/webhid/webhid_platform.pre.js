// The browser's side of the WebHID platform: the HID devices behind the lists and handles that the
// system's code holds, the clock, and a time limit on every call into the browser. WebHID's
// promises may never settle for a device that has gone (Chromium on Linux, once udev has told it),
// and a reply that a device sends just before it goes is often lost.
//
// The page sets Module.hid (else navigator.hid is used) and may set Module.clock ({now, sleep})
// and Module.onBrowserError(text), told of every call that the browser failed or never ended.
Module['webhidState'] = {
  devices: [],        // every HIDDevice met, its index naming it in interface paths
  lists: new Map(),   // list number -> [{device, collection}]
  handles: new Map(), // handle number -> {device, usagePage, usage}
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

// Resolves to {ok: true, value} or {ok: false}; never rejects, never waits past the limit.
function webhidWithin(what, start) {
  var clock = webhidClock();
  var call;
  try {
    call = Promise.resolve(start());
  } catch (error) {
    webhidTell(what, error);
    return Promise.resolve({ok: false});
  }
  return new Promise(function(resolve) {
    var timer = clock['after'](webhidCallLimitMs, function() {
      timer = null;
      webhidTell(what, 'no answer within ' + webhidCallLimitMs + ' ms');
      resolve({ok: false});
    });
    call.then(function(value) {
      if (timer === null) return;
      clock['cancel'](timer);
      resolve({ok: true, value: value});
    }, function(error) {
      if (timer === null) return;
      clock['cancel'](timer);
      webhidTell(what, error);
      resolve({ok: false});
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

function webhidHex4(value) {
  return ('000' + (value & 0xFFFF).toString(16)).slice(-4);
}

// One interface per top-level collection, as Windows presents them; the path names the device
// and, behind '#', the collection's identifiers, usage page and usage.
function webhidInterfacePath(entry) {
  var device = entry.device;
  var collection = entry.collection;
  return 'webhid:' + webhidDeviceNumber(device) + '#vid_' + webhidHex4(device.vendorId) +
         '&pid_' + webhidHex4(device.productId) + '&up_' + webhidHex4(collection.usagePage) +
         '&u_' + webhidHex4(collection.usage);
}

function webhidParsePath(path) {
  var match = /^webhid:(\d+)#vid_[0-9a-f]{4}&pid_[0-9a-f]{4}&up_([0-9a-f]{4})&u_([0-9a-f]{4})$/.exec(path);
  if (!match) return null;
  return {device: Number(match[1]), usagePage: parseInt(match[2], 16), usage: parseInt(match[3], 16)};
}
