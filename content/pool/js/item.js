/* KELM.exam.Item: the candidate's work on the shown page: choosing options, writing a free-text
   answer and striking out options. A choice goes to the driver at once; typed text 800 ms after
   the last key, and at once when the page is left or its content is fetched again.
   Mouse: a click chooses an option, the right button strikes it out (or brings it back).
   Keys: a letter chooses its option, "S" strikes out the option that has the focus. */
(function () {
  'use strict';
  var I = KELM.exam.Item = KELM.exam.Item || {};
  var struck = [];
  var shown = null;  // the #itemBody of the shown page

  /* Answers go out one after the other, so the driver keeps the last one given. */
  var sent = Promise.resolve();
  var pending = [];  // forms with typed text not yet sent

  function answerOf(form) {
    var params = { id: form.getAttribute('data-refid') };
    var b = form.closest('#itemBody');
    // The item the answer belongs to, should it arrive after the page has moved on.
    if (b && b.getAttribute('data-medley')) params.medley = b.getAttribute('data-medley');
    Array.prototype.forEach.call(form.elements, function (el) {
      if ((el.type === 'radio' || el.type === 'checkbox') && el.checked) params[el.name] = el.value;
      if (el.tagName === 'TEXTAREA') params[el.name] = el.value;
    });
    return params;
  }

  function sendAnswer(form) {
    clearTimeout(form.zulTimer);
    var at = pending.indexOf(form);
    if (at >= 0) pending.splice(at, 1);
    var params = answerOf(form);
    var text = JSON.stringify(params);
    if (text === form.zulSent) return sent;
    form.zulSent = text;
    sent = sent.then(function () {
      return KELM.status('answer_item', params).catch(KELM.fail);
    });
    return sent;
  }

  /* Sends what is typed and not yet sent; resolves once the driver has answered all of it. */
  I.flush = function () {
    pending.slice().forEach(sendAnswer);
    return sent;
  };
  KELM.onLeave(I.flush);

  /* A page that goes without asking (the driver's own navigation) still sends what is typed. */
  function sendBeforeGoing() {
    pending.slice().forEach(function (form) {
      clearTimeout(form.zulTimer);
      KELM.status('answer_item', answerOf(form), { keepalive: true }).catch(function () {});
    });
    pending = [];
  }
  window.addEventListener('beforeunload', sendBeforeGoing);
  window.addEventListener('pagehide', sendBeforeGoing);

  function toggleStrike(row) {
    if (!row || !row.id || document.body.getAttribute('data-strikeout') !== 'true') return;
    var at = struck.indexOf(row.id);
    if (at >= 0) struck.splice(at, 1); else struck.push(row.id);
    row.classList.toggle('st', at < 0);
    KELM.status('strikeout', { data: struck.join(',') }).catch(function () {});
  }

  function optionRow(target) {
    return target && target.closest ? target.closest('form.answer tbody tr') : null;
  }

  I.attach = function (body) {
    struck = [];
    shown = body;
    if (!body) return;
    body.querySelectorAll('tr.st').forEach(function (row) { struck.push(row.id); });
    body.querySelectorAll('form.answer').forEach(function (form) {
      form.addEventListener('change', function () { sendAnswer(form); });
      var text = form.querySelector('textarea');
      if (text) {
        form.zulSent = JSON.stringify(answerOf(form));
        text.addEventListener('input', function () {
          var used = form.querySelector('.used');
          if (used) used.textContent = String(text.value.length);
          clearTimeout(form.zulTimer);
          if (pending.indexOf(form) < 0) pending.push(form);
          form.zulTimer = setTimeout(function () { sendAnswer(form); }, 800);
        });
      }
    });
  };

  /* The right button strikes out and never chooses: its press and click stop here. */
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 && optionRow(e.target)) e.preventDefault();
  }, true);
  ['click', 'auxclick'].forEach(function (type) {
    document.addEventListener(type, function (e) {
      if (e.button !== 0 && optionRow(e.target)) { e.preventDefault(); e.stopPropagation(); }
    }, true);
  });
  document.addEventListener('contextmenu', function (e) {
    var row = optionRow(e.target);
    if (!row) return;
    e.preventDefault();
    toggleStrike(row);
  });

  document.addEventListener('keydown', function (e) {
    var body = shown;
    if (!body || !document.contains(body) || document.querySelector('.panel')) return;
    if (e.altKey || e.ctrlKey || e.metaKey || (e.target && /^(TEXTAREA|INPUT)$/.test(e.target.tagName) &&
                                               e.target.type !== 'radio' && e.target.type !== 'checkbox')) return;
    if (e.key === 's' || e.key === 'S') {
      toggleStrike(optionRow(document.activeElement));
      return;
    }
    if (e.key.length !== 1 || !/[a-z]/i.test(e.key)) return;
    var input = body.querySelector('input[value="' + e.key.toUpperCase() + '"]');
    if (input && !input.disabled) {
      e.preventDefault();
      input.checked = input.type === 'checkbox' ? !input.checked : true;
      input.focus();
      input.dispatchEvent(new Event('change', { bubbles: true }));
    }
  });
}());
