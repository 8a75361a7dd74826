/* Loaded by the window tests' copy of the sample pool: tells the driver where the page's controls
   are on the screen, whenever that changes, as the status command "test_where": for each shown
   button, link or text area the centre of its box as "XxY", by its id, or by "t_" and its text
   (letters and digits, the rest "_") when it has none. The tests click them where the page says.
   Under "control-boxes" (a name no control can have): the box of everything shown that takes a
   click (its controls, open panels, pictures, highlights and an answer's rows; not the page's
   content area, which only takes the focus), as "left:top:right:bottom" on the screen, ";"
   between them, so that a test can click where no control is. */
(function () {
  'use strict';
  var told = '';
  var asked = false;

  function name(e) {
    if (e.id) return e.id.replace(/[^A-Za-z0-9_]/g, '_');
    var text = (e.textContent || '').trim().replace(/[^A-Za-z0-9]+/g, '_');
    return text ? 't_' + text : '';
  }

  function tell() {
    asked = false;
    var where = {};
    document.querySelectorAll('button, a, textarea').forEach(function (e) {
      var r = e.getBoundingClientRect();
      var key = name(e);
      if (!key || r.width === 0 || r.height === 0 || where[key]) return;
      where[key] = Math.round(window.screenX + r.left + r.width / 2) + 'x' +
                   Math.round(window.screenY + r.top + r.height / 2);
    });
    var boxes = [];
    document.querySelectorAll('button, a, textarea, input, select, label, [onclick], img, mark, form.answer tbody tr, ' +
                             '[role="dialog"], [role="alertdialog"], [tabindex]:not([tabindex="-1"])')
      .forEach(function (e) {
        var r = e.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) return;
        boxes.push([r.left, r.top, r.right, r.bottom].map(function (v, i) {
          return Math.round((i % 2 ? window.screenY : window.screenX) + v);
        }).join(':'));
      });
    where['control-boxes'] = boxes.join(';');
    var text = JSON.stringify(where);
    if (text === told) return;
    told = text;
    KELM.status('test_where', where).catch(function () { told = ''; });
  }

  // Once the change is done: at the next frame, all the changes before it made.
  function soon() {
    if (asked) return;
    asked = true;
    requestAnimationFrame(tell);
  }

  window.addEventListener('load', function () {
    soon();
    new MutationObserver(soon).observe(document.body,
      { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'hidden', 'style'] });
    window.addEventListener('resize', soon);
  });
})();
