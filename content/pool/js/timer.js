/* KELM.exam.Timer: the time on screen and what the driver's timers ask of the page. Item pages
   show the block's time left; the end-of-block page starts the break once its window has run
   out; the break page shows the break time left. A block whose time has run out ends, and a
   candidate found idle is taken to the identity check. */
(function () {
  'use strict';
  var T = KELM.exam.Timer = KELM.exam.Timer || {};
  var shown = null;     // { ms, at, label } of the value on screen
  var leaving = false;  // a page change is on its way

  function text(ms) {
    var negative = ms < 0;
    var s = Math.floor(Math.abs(ms) / 1000);
    var h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
    s = s % 60;
    return (negative ? '-' : '') + (h ? h + ':' + (m < 10 ? '0' : '') : '') + m + ':' + (s < 10 ? '0' : '') + s;
  }

  function value(doc, selector) {
    var el = doc.querySelector(selector);
    return el ? el.textContent.trim() : '';
  }

  function page() { return document.body ? document.body.getAttribute('data-page') || '' : ''; }

  function leave(command) {
    if (leaving) return;
    leaving = true;
    KELM.go(command);
  }

  /* The time on screen: the page's timer, and any other place of the page that shows the same
     time left (the review's summary). */
  function paint() {
    var el = KELM.$('timer');
    if (!el || !shown) return;
    var left = shown.ms - (shown.running ? Date.now() - shown.at : 0);
    var now = text(shown.running ? Math.max(left, shown.ms < 0 ? left : 0) : shown.ms);
    el.textContent = shown.label + ' ' + now;
    document.querySelectorAll('[data-time-left]').forEach(function (other) { other.textContent = now; });
  }

  function react(doc) {
    var body = document.body;
    if (!body) return;
    var idle = doc.querySelector('IdleTimer');
    var warnIdle = idle && idle.getAttribute('warning') === 'true';
    var banner = KELM.$('idleWarning');
    if (banner) banner.hidden = !warnIdle;
    if (idle && idle.getAttribute('expired') === 'true' && body.classList.contains('exam')) {
      leave('unathbreak');
      return;
    }
    if (page() === 'endblock' && doc.querySelector('BreakNeeded')) {
      leave('start_break');
      return;
    }
    var blockTimer = doc.querySelector('BlockTimer');
    if (body.classList.contains('exam') && blockTimer && blockTimer.getAttribute('expired') === 'true' &&
        /^\d+$/.test(value(doc, 'BlockTimer BlockTime'))) {
      leave('end_block');
      return;
    }
    var el = KELM.$('timer');
    if (!el) return;
    if (page() === 'break' || page() === 'endblock') {
      var b = value(doc, 'BreakTimer BreakTimeRemaining');
      var active = doc.querySelector('BreakTimer');
      shown = /^-?\d+$/.test(b) ? { ms: Number(b), at: Date.now(), label: 'Break time left',
                                    running: !!active && active.getAttribute('active') === 'true' } : null;
    } else {
      var left = value(doc, 'BlockTimer BlockTimeRemaining');
      shown = /^\d+$/.test(left) ? { ms: Number(left), at: Date.now(), label: 'Time left', running: true } : null;
      el.classList.toggle('warning', !!doc.querySelector('BlockWarningState, DayWarningState'));
    }
    if (!shown) el.textContent = '';
    paint();
  }

  T.refresh = function () {
    // A page on its way out neither asks nor acts.
    if (KELM.leaving) return Promise.resolve();
    if (!KELM.$('timer') && !document.querySelector('[data-page="endblock"]')) return Promise.resolve();
    return KELM.status('timing').then(function (xml) {
      react(new DOMParser().parseFromString(xml, 'text/xml'));
    }).catch(function () {});
  };

  document.addEventListener('DOMContentLoaded', function () {
    T.refresh();
    setInterval(T.refresh, 5000);
    setInterval(paint, 1000);
  });
}());
