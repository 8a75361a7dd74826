/* KELM: the namespaces of the exam pages and the one way they talk to the driver. Every request
   goes to the page's own server (the driver's command server) and carries a cache-buster. */
var KELM = window.KELM || {};
KELM.exam = KELM.exam || {};
KELM.playback = KELM.playback || {};

(function () {
  'use strict';

  var sequence = 0;

  function query(params) {
    var parts = [];
    Object.keys(params || {}).forEach(function (name) {
      parts.push(encodeURIComponent(name) + '=' + encodeURIComponent(params[name]));
    });
    parts.push('junk=' + Date.now() + '' + (sequence++));
    return parts.join('&');
  }

  /* GET path?params; resolves with the answer's text, rejects on a failed request. */
  KELM.request = function (path, params) {
    return fetch(path + '?' + query(params), { cache: 'no-store' }).then(function (answer) {
      if (!answer.ok) throw new Error(path + ' answered ' + answer.status);
      return answer.text();
    });
  };

  KELM.status = function (command, params) {
    var p = Object.assign({ command: command }, params || {});
    return KELM.request('/status', p);
  };

  KELM.navigate = function (command, params) {
    var p = Object.assign({ command: command }, params || {});
    return KELM.request('/navigate', p);
  };

  /* Replaces the whole page with the driver's answer to a navigate command. */
  KELM.go = function (command, params) {
    var p = Object.assign({ command: command }, params || {});
    window.location.href = '/navigate?' + query(p);
  };

  /* Shows a page the driver answered a request with (the identity check, the block's end) in
     place of this one, without asking for it a second time. */
  KELM.replacePage = function (html) {
    document.open();
    document.write(html);
    document.close();
  };

  KELM.$ = function (id) { return document.getElementById(id); };

  /* Keys are activity too: the driver hears of it at most every 30 seconds (the mouse reaches it
     through the window itself). */
  var lastKeyReset = 0;
  document.addEventListener('keydown', function () {
    var now = Date.now();
    if (now - lastKeyReset < 30000) return;
    lastKeyReset = now;
    KELM.status('reset_idle').catch(function () {});
  }, true);

  /* Every page tells the driver once it has loaded; the item page reports its item itself
     (item_loaded) once the item is on the screen. Log playback waits for these reports. */
  window.addEventListener('load', function () {
    if (KELM.$('itemContent')) return;
    KELM.status('html_loaded').catch(function () {});
  });
}());
