// The simulated touch controller and its decoys presented as navigator.hid presents devices, for
// the page's demonstration and its tests under Node. The controller is the one model of the
// simulator (touchpatch-demo-model.wasm); this file only gives it WebHID's shape.
'use strict';

(function (exports) {
  const FeatureReportSize = 13;

  function usageFor(usagePage) {
    if (usagePage === 0x0001) return 0x02; // Mouse
    if (usagePage === 0x000d) return 0x04; // Touch Screen
    return 0x01;
  }

  function notAllowed(text) {
    return typeof DOMException === 'function' ? new DOMException(text, 'NotAllowedError')
                                              : Object.assign(new Error(text), {name: 'NotAllowedError'});
  }

  // options:
  //   layout          touchpatch-sim's options for the bus ("--version 1.0.7", "--decoys 8"...)
  //   grantAll        every device is granted, as though a policy named them all; else only
  //                   those that requestDevice() chose
  //   reportIdInData  receiveFeatureReport() hands the report ID as the first byte, as Chromium
  //                   on Linux does (default); false: the data alone
  //   unplug          what a controller that left the bus does: "open-fails" (it stays listed
  //                   and will not open, as Chromium without udev does) or "never-settles" (it
  //                   leaves the list with a disconnect event and its pending calls never end)
  //   stallCloses     the first N close() calls never end, and leave the device open
  //   denyOpen        the controller's open() is refused with NotAllowedError, as Chromium on
  //                   Linux refuses a hidraw node that its user may not open
  //   reverseListing  getDevices() lists the devices last first, as Chromium's order may change
  //                   from one run to the next
  async function createDemoHid(createDemoModel, options = {}) {
    const model = await createDemoModel(options.moduleOptions || {});
    const problem = model.ccall('demo_make_bus', 'string', ['string'], [options.layout || '']);
    if (problem) throw new Error('demo bus: ' + problem);
    const reportIdInData = options.reportIdInData !== false;
    const unplug = options.unplug || 'open-fails';
    const listeners = {connect: new Set(), disconnect: new Set()};
    const granted = new Set();
    const report = model._malloc(FeatureReportSize);
    const never = () => new Promise(() => {});
    let stalledCloses = 0;

    function leave(device) {
      device.gone = true;
      device.opened = false;
      if (unplug !== 'never-settles') return;
      device.listed = false;
      const event = {type: 'disconnect', device};
      for (const listener of listeners.disconnect) listener(event);
    }

    function makeDevice(index) {
      const ids = model._demo_interface_ids(index) >>> 0;
      const usagePage = model._demo_interface_usage_page(index);
      const device = {
        vendorId: ids >>> 16,
        productId: ids & 0xffff,
        productName: usagePage === 0xff00 ? 'Touch controller (simulated)' : 'Other HID device (simulated)',
        collections: [{usagePage, usage: usageFor(usagePage), featureReports: [{reportId: 1}],
                       inputReports: [], outputReports: []}],
        opened: false,
        opens: 0,
        writes: 0,
        gone: false,
        listed: true,
        async open() {
          if (this.gone) {
            if (unplug === 'never-settles') return never();
            throw notAllowed('Failed to open the device.');
          }
          if (options.denyOpen && usagePage === 0xff00)
            throw notAllowed('Failed to open the device.');
          if (this.opened) throw Object.assign(new Error('The device is already open.'), {name: 'InvalidStateError'});
          this.opened = true;
          ++this.opens;
        },
        async close() {
          if (this.gone && unplug === 'never-settles') return never();
          if (stalledCloses < (options.stallCloses || 0)) {
            ++stalledCloses;
            return never();
          }
          this.opened = false;
        },
        async sendFeatureReport(reportId, data) {
          if (this.gone && unplug === 'never-settles') return never();
          if (!this.opened) throw new Error('InvalidStateError: The device must be opened first.');
          const bytes = new Uint8Array(FeatureReportSize);
          bytes[0] = reportId;
          bytes.set(new Uint8Array(data.buffer || data, data.byteOffset || 0,
                                   Math.min(data.byteLength, FeatureReportSize - 1)), 1);
          model.HEAPU8.set(bytes, report);
          const taken = model._demo_write_feature(index, report);
          this.writes += taken ? 1 : 0;
          // A controller that leaves right after taking a report loses the answer to the write,
          // as Chromium on Linux reports it: the write fails though the report arrived.
          if (!model._demo_interface_present(index)) leave(this);
          if (!taken || this.gone) throw notAllowed('Failed to write the feature report.');
        },
        async receiveFeatureReport(reportId) {
          if (this.gone && unplug === 'never-settles') return never();
          if (!this.opened) throw new Error('InvalidStateError: The device must be opened first.');
          model.HEAPU8.fill(0, report, report + FeatureReportSize);
          model.HEAPU8[report] = reportId;
          if (!model._demo_read_feature(index, report)) throw notAllowed('Failed to receive the feature report.');
          const bytes = model.HEAPU8.slice(report, report + FeatureReportSize);
          return new DataView((reportIdInData ? bytes : bytes.slice(1)).buffer);
        },
        addEventListener() {},
        removeEventListener() {},
      };
      return device;
    }

    const devices = [];
    for (let index = 0; index < model._demo_interface_count(); ++index) devices.push(makeDevice(index));

    function matches(device, filters) {
      return (filters || []).some(filter =>
        (filter.vendorId === undefined || filter.vendorId === device.vendorId) &&
        (filter.productId === undefined || filter.productId === device.productId) &&
        (filter.usagePage === undefined ||
         device.collections.some(collection => collection.usagePage === filter.usagePage)));
    }

    return {
      async getDevices() {
        const listed = devices.filter(device => device.listed && (options.grantAll || granted.has(device)));
        return options.reverseListing ? listed.reverse() : listed;
      },
      // The chooser, answered at once with every device that the filters let through.
      async requestDevice({filters}) {
        const chosen = devices.filter(device => device.listed && matches(device, filters));
        chosen.forEach(device => granted.add(device));
        return chosen;
      },
      addEventListener(type, listener) {
        if (listeners[type]) listeners[type].add(listener);
      },
      removeEventListener(type, listener) {
        if (listeners[type]) listeners[type].delete(listener);
      },
      // For tests: every feature report the bus saw, the commands written, and each device as
      // the page met it, with how often it was opened and written to, in the bus's order.
      trace: () => model.ccall('demo_trace', 'string', [], []),
      frames: () => model.ccall('demo_frames', 'string', [], []).split(' ').filter(Boolean),
      devices: () => devices.map(device => ({vendorId: device.vendorId, productId: device.productId,
                                              usagePage: device.collections[0].usagePage,
                                              opens: device.opens, writes: device.writes})),
      opens: () => devices.map(device => device.opens),
    };
  }

  exports.createDemoHid = createDemoHid;
})(typeof module === 'object' && module.exports ? module.exports : window);
