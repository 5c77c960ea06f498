// The bridge as a page meets it: what arrived, in order, for the tests to read back.
'use strict';
window.probe = {events: [], bridgeBeforeScript: typeof window.__VELMORA__ === 'object'};
window.__VELMORA__.listen('state', (event) => window.probe.events.push(event.payload))
    .then(() => { window.probe.listening = true; });
// A press the bridge turns into a call (a window move), followed by one of the probe's own: the
// application answers calls in order, so once this one is answered it has handled the other.
window.addEventListener('mousedown', () => {
  window.__VELMORA__.invoke('plugin:event|unlisten', {event: 'none', eventId: -1})
      .then(() => { window.probe.dragAsked = true; });
}, true);
