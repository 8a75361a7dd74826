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

  /* The reason a failed request gives: what was asked and, when the driver answered, the message
     of its error page. */
  function failure(what, status, body) {
    var text = '';
    if (body) {
      var doc = new DOMParser().parseFromString(body, 'text/html');
      var shown = doc.querySelector('.message') || doc.body;
      text = shown ? shown.textContent.replace(/\s+/g, ' ').trim().slice(0, 500) : '';
    }
    return new Error(what + ' answered ' + status + (text ? ': ' + text : ''));
  }

  /* GET path?params; resolves with the answer's text, rejects on a failed request. options go to
     fetch (keepalive for a request that must outlive the page). */
  KELM.request = function (path, params, options) {
    var what = path + (params && params.command ? ' ' + params.command : '');
    var init = Object.assign({ cache: 'no-store' }, options || {});
    return fetch(path + '?' + query(params), init).then(function (answer) {
      if (answer.ok) return answer.text();
      return answer.text().catch(function () { return ''; }).then(function (body) {
        throw failure(what, answer.status, body);
      });
    }, function (e) {
      throw new Error(what + ' failed: ' + (e && e.message ? e.message : e));
    });
  };

  KELM.status = function (command, params, options) {
    var p = Object.assign({ command: command }, params || {});
    return KELM.request('/status', p, options);
  };

  KELM.navigate = function (command, params) {
    var p = Object.assign({ command: command }, params || {});
    return KELM.request('/navigate', p);
  };

  /* Leaving the page. Work the page still owes the driver (an answer typed but not yet sent)
     goes first: parts of the page register a function that sends what is pending and returns a
     promise of the driver's reply, and every way of leaving waits for them. Once the page is
     leaving, a request cut off by that navigation is no failure. */
  var settlers = [];
  KELM.leaving = false;
  KELM.onLeave = function (settle) { settlers.push(settle); };
  KELM.settle = function () {
    return Promise.all(settlers.map(function (settle) {
      return Promise.resolve().then(settle).catch(function () {});
    })).then(function () {
      // A failure on the way has taken the page to the error page: nothing more is asked.
      if (KELM.leaving) throw new Error('The page is being left');
    });
  };
  KELM.leave = function (url) {
    return KELM.settle().then(function () {
      KELM.leaving = true;
      window.location.href = url;
    }, function () {});  // already on the way out, to the error page
  };
  window.addEventListener('beforeunload', function () { KELM.leaving = true; });
  window.addEventListener('pagehide', function () { KELM.leaving = true; });

  /* A request failed: the error page, with the reason. */
  KELM.fail = function (error) {
    if (KELM.leaving) return;
    KELM.leaving = true;
    var reason = error && error.message ? error.message : String(error || 'A request of the page failed');
    window.location.href = '/error?text=' + encodeURIComponent(reason) + '&junk=' + Date.now();
  };

  /* Replaces the whole page with the driver's answer to a navigate command. */
  KELM.go = function (command, params) {
    var p = Object.assign({ command: command }, params || {});
    return KELM.leave('/navigate?' + query(p));
  };

  /* Shows a page the driver answered a request with (the identity check, the block's end) in
     place of this one, without asking for it a second time. */
  KELM.replacePage = function (html) {
    document.open();
    document.write(html);
    document.close();
  };

  KELM.$ = function (id) { return document.getElementById(id); };

  /* The body of a page of the pool (the help, the lab values), without its scripts, to show in a
     panel of this page. */
  KELM.bodyOf = function (html) {
    var doc = new DOMParser().parseFromString(html, 'text/html');
    doc.querySelectorAll('script').forEach(function (s) { s.remove(); });
    return doc.body ? doc.body.innerHTML : '';
  };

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
