/* KELM.exam.Exhibit: pictures of an item open enlarged in a panel; Escape closes it. */
(function () {
  'use strict';
  var E = KELM.exam.Exhibit = KELM.exam.Exhibit || {};

  E.show = function (src, alt) {
    var panel = document.createElement('div');
    panel.className = 'panel exhibit';
    panel.setAttribute('role', 'dialog');
    panel.tabIndex = -1;
    var img = document.createElement('img');
    img.src = src;
    img.alt = alt || '';
    panel.appendChild(img);
    var close = function () { panel.remove(); };
    panel.addEventListener('click', close);
    panel.addEventListener('keydown', function (e) { if (e.key === 'Escape') close(); });
    document.body.appendChild(panel);
    panel.focus();
  };

  document.addEventListener('click', function (e) {
    var img = e.target && e.target.closest ? e.target.closest('article.stem img') : null;
    if (img) E.show(img.src, img.alt);
  });
}());
