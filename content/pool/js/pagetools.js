/* KELM.exam.PageTools: the Help control (the pool's help page in a panel) and the larger-text
   toggle, each in the page only when the exam offers it. The text size is the candidate's choice
   for the whole sitting: it is kept in the browser's session storage, so every page opens with it. */
(function () {
  'use strict';
  var T = KELM.exam.PageTools = KELM.exam.PageTools || {};
  var KEY = 'zul.largeText';

  function stored() {
    try { return window.sessionStorage.getItem(KEY) === 'on'; } catch (e) { return false; }
  }

  T.setLargeText = function (on) {
    KELM.exam.Screen.setLargeFont(on);
    var b = KELM.$('btnLargeText');
    if (b) b.setAttribute('aria-pressed', on ? 'true' : 'false');
    try { window.sessionStorage.setItem(KEY, on ? 'on' : 'off'); } catch (e) { /* the page only */ }
  };

  T.toggleHelp = function () {
    var open = KELM.$('helpPanel');
    if (open) { open.remove(); return Promise.resolve(); }
    var panel = document.createElement('div');
    panel.className = 'panel help';
    panel.id = 'helpPanel';
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', 'Help');
    panel.innerHTML = '<div class="helparea" id="helpArea"></div>' +
        '<div class="actions"><button type="button" id="helpClose">Close</button></div>';
    document.body.appendChild(panel);
    KELM.$('helpClose').addEventListener('click', T.toggleHelp);
    panel.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') T.toggleHelp();
      e.stopPropagation();
    });
    var area = KELM.$('helpArea');
    return fetch('/driver_resource/html/Help.html', { cache: 'no-store' }).then(function (a) {
      if (!a.ok) throw new Error(a.status);
      return a.text();
    }).then(function (html) {
      area.innerHTML = KELM.bodyOf(html);
      // Only the tools this exam offers are named.
      area.querySelectorAll('[data-needs]').forEach(function (e) {
        var present = false;
        try { present = !!document.querySelector(e.getAttribute('data-needs')); } catch (x) { /* not a selector */ }
        if (!present) e.remove();
      });
    }).catch(function () {
      area.textContent = 'The help page cannot be shown.';
    }).then(function () { KELM.$('helpClose').focus(); });
  };

  document.addEventListener('DOMContentLoaded', function () {
    var large = KELM.$('btnLargeText');
    if (large) {
      T.setLargeText(stored());
      large.addEventListener('click', function () { T.setLargeText(!stored()); });
    }
    var help = KELM.$('btnHelp');
    if (help) help.addEventListener('click', T.toggleHelp);
  });
}());
