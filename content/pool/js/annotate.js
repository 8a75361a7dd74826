/* KELM.exam.Annotate: the candidate's note on the shown page, kept by the driver and listed in
   the block's review. */
(function () {
  'use strict';
  var A = KELM.exam.Annotate = KELM.exam.Annotate || {};

  A.save = function (text) {
    return KELM.status('annotate', { mode: 'true', annotation: text, medleyId: '', compId: '' });
  };

  A.toggle = function () {
    var open = KELM.$('notePanel');
    if (open) { open.remove(); return; }
    var item = KELM.$('itemBody');
    if (!item) return;
    var panel = document.createElement('div');
    panel.className = 'panel note';
    panel.id = 'notePanel';
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', 'Note');
    panel.innerHTML = '<label for="noteText">Your note on this page</label>' +
        '<textarea id="noteText" rows="5" maxlength="2000"></textarea>' +
        '<div class="actions"><button type="button" class="primary" id="noteSave">Save note</button>' +
        '<button type="button" id="noteClose">Close</button></div>';
    document.body.appendChild(panel);
    var text = KELM.$('noteText');
    text.value = item.getAttribute('data-annotation') || '';
    var close = function () { panel.remove(); };
    KELM.$('noteSave').addEventListener('click', function () {
      var value = text.value;
      A.save(value).then(function () {
        item.setAttribute('data-annotation', value);
        var b = KELM.$('btnNote');
        if (b) b.setAttribute('aria-pressed', value ? 'true' : 'false');
        close();
      }).catch(KELM.fail);
    });
    KELM.$('noteClose').addEventListener('click', close);
    panel.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') { e.preventDefault(); close(); }
      e.stopPropagation();
    });
    text.focus();
  };

  document.addEventListener('DOMContentLoaded', function () {
    var b = KELM.$('btnNote');
    if (b) b.addEventListener('click', A.toggle);
  });
}());
