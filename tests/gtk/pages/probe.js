// The bridge as a page meets it: what arrived, in order, for the tests to read back.
'use strict';
window.probe = {events: [], bridgeBeforeScript: typeof window.__VELMORA__ === 'object'};
window.__VELMORA__.listen('state', (event) => window.probe.events.push(event.payload))
    .then(() => { window.probe.listening = true; });
