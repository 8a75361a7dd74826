/* KELM.exam.Screen: the page's display settings (margins from the exam, large type when offered). */
(function () {
  'use strict';
  var S = KELM.exam.Screen = KELM.exam.Screen || {};

  S.setLargeFont = function (on) {
    var sheet = KELM.$('largeFont');
    if (sheet) sheet.disabled = !on;
  };

  document.addEventListener('DOMContentLoaded', function () {
    var margins = document.body && document.body.getAttribute('data-margins');
    if (margins) {
      var v = margins.split(',').map(function (x) { return parseInt(x, 10) || 0; });
      var main = KELM.$('itemContent');
      if (main) main.style.padding = v.map(function (x) { return x + 'px'; }).join(' ');
    }
  });
}());
