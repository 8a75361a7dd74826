/* KELM.exam.Timer: the time remaining, shown in the page's header from the driver's timer status. */
(function () {
  'use strict';
  var T = KELM.exam.Timer = KELM.exam.Timer || {};

  function text(ms) {
    var s = Math.floor(ms / 1000);
    var h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60;
    s = s % 60;
    return (h ? h + ':' + (m < 10 ? '0' : '') : '') + m + ':' + (s < 10 ? '0' : '') + s;
  }

  T.refresh = function () {
    var el = KELM.$('timer');
    if (!el) return;
    KELM.status('timing').then(function (xml) {
      var doc = new DOMParser().parseFromString(xml, 'text/xml');
      var left = doc.querySelector('BlockTimer BlockTimeRemaining');
      var value = left ? left.textContent : 'untimed';
      el.textContent = /^\d+$/.test(value) ? 'Time left ' + text(Number(value)) : '';
      el.classList.toggle('warning', !!doc.querySelector('BlockWarningState, DayWarningState'));
    }).catch(function () {});
  };

  document.addEventListener('DOMContentLoaded', function () {
    T.refresh();
    setInterval(T.refresh, 5000);
  });
}());
