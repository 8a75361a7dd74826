/* KELM.exam.Annotate: the candidate's note on the shown page, kept by the driver and listed in
   the block's review. The note box belongs to the page it was opened on: every way of leaving
   that page first saves what the box holds when it differs from the stored note, naming that
   page's item and page, and the box never stays open over another page. */
(function () {
  'use strict';
  var A = KELM.exam.Annotate = KELM.exam.Annotate || {};
  var box = null;  // the open box: { panel, text, medley, refid, stored }

  /* Saves text as the note of the item medley, page refid (the shown page when both are empty). */
  A.save = function (text, medley, refid, options) {
    return KELM.status('annotate', { mode: 'true', annotation: text, medleyId: medley || '', compId: refid || '' },
                       options);
  };

  function shownBody() { return KELM.$('itemBody'); }
  function samePage(b, open) {
    return !!b && !!open && (b.getAttribute('data-medley') || '') === open.medley &&
           (b.getAttribute('data-refid') || '') === open.refid;
  }

  /* The box's opening and closing are told to the driver, whose log keeps them for a replay. */
  function tell(command) { KELM.status(command).catch(function () {}); }

  function close() {
    if (!box) return;
    box.panel.remove();
    box = null;
    tell('annotate_close');
  }

  /* The box's note once the driver has it (the stored note on the page it belongs to, when that
     page is still shown). */
  function stored(open, value) {
    open.stored = value;
    var b = shownBody();
    if (!samePage(b, open)) return;
    b.setAttribute('data-annotation', value);
    var button = KELM.$('btnNote');
    if (button) button.setAttribute('aria-pressed', value ? 'true' : 'false');
  }

  /* Sends the box's text when it differs from the stored note; resolves once the driver has it. */
  function settle() {
    var open = box;
    if (!open) return undefined;
    var value = open.text.value;
    if (value === open.stored) return undefined;
    return A.save(value, open.medley, open.refid).then(function () { stored(open, value); });
  }
  KELM.onLeave(settle);

  /* A page that goes without asking (the driver's own navigation) still sends the note. */
  function sendBeforeGoing() {
    var open = box;
    if (!open || open.text.value === open.stored) return;
    open.stored = open.text.value;
    A.save(open.stored, open.medley, open.refid, { keepalive: true }).catch(function () {});
  }
  window.addEventListener('beforeunload', sendBeforeGoing);
  window.addEventListener('pagehide', sendBeforeGoing);

  /* Another page shown in this one: the box, saved on the way, goes with the page it belonged to. */
  document.addEventListener('kelm:itemshown', function () {
    if (box && !samePage(shownBody(), box)) close();
  });

  A.toggle = function () {
    if (box) { close(); return; }
    var item = shownBody();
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
    var open = box = {
      panel: panel, text: text, medley: item.getAttribute('data-medley') || '',
      refid: item.getAttribute('data-refid') || '', stored: item.getAttribute('data-annotation') || ''
    };
    text.value = open.stored;
    KELM.$('noteSave').addEventListener('click', function () {
      var value = text.value;
      A.save(value, open.medley, open.refid).then(function () {
        stored(open, value);
        if (box === open) close();
      }).catch(KELM.fail);
    });
    KELM.$('noteClose').addEventListener('click', function () { if (box === open) close(); });
    panel.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') { e.preventDefault(); if (box === open) close(); }
      e.stopPropagation();
    });
    text.focus();
    tell('annotate_open');
  };
  A.open = function () { if (!box) A.toggle(); };
  A.close = close;

  document.addEventListener('DOMContentLoaded', function () {
    var b = KELM.$('btnNote');
    if (b) b.addEventListener('click', A.toggle);
  });
}());
