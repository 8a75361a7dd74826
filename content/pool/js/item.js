/* KELM.exam.Item: the candidate's work on the shown page: choosing options, writing a free-text
   answer and striking out options. Every change goes to the driver at once. */
(function () {
  'use strict';
  var I = KELM.exam.Item = KELM.exam.Item || {};
  var struck = [];

  function sendAnswer(form) {
    var refid = form.getAttribute('data-refid');
    var params = { id: refid };
    Array.prototype.forEach.call(form.elements, function (el) {
      if ((el.type === 'radio' || el.type === 'checkbox') && el.checked) params[el.name] = el.value;
      if (el.tagName === 'TEXTAREA') params[el.name] = el.value;
    });
    return KELM.status('answer_item', params).catch(function () { KELM.exam.Navigator.doError(); });
  }

  function toggleStrike(row) {
    if (!row || !row.id || document.body.getAttribute('data-strikeout') !== 'true') return;
    var at = struck.indexOf(row.id);
    if (at >= 0) struck.splice(at, 1); else struck.push(row.id);
    row.classList.toggle('st', at < 0);
    KELM.status('strikeout', { data: struck.join(',') }).catch(function () {});
  }

  I.attach = function (body) {
    struck = [];
    if (!body) return;
    body.querySelectorAll('tr.st').forEach(function (row) { struck.push(row.id); });
    body.querySelectorAll('form.answer').forEach(function (form) {
      form.addEventListener('change', function () { sendAnswer(form); });
      var text = form.querySelector('textarea');
      if (text) {
        var timer = null;
        text.addEventListener('input', function () {
          var used = form.querySelector('.used');
          if (used) used.textContent = String(text.value.length);
          clearTimeout(timer);
          timer = setTimeout(function () { sendAnswer(form); }, 800);
        });
      }
      form.querySelectorAll('tbody tr').forEach(function (row) {
        row.addEventListener('contextmenu', function (e) { e.preventDefault(); toggleStrike(row); });
      });
    });
    /* Letters choose options; "s" strikes out the option that has the focus. */
    body.onkeydown = function (e) {
      if (e.altKey || e.ctrlKey || e.metaKey || (e.target && e.target.tagName === 'TEXTAREA')) return;
      if (e.key === 's' || e.key === 'S') {
        toggleStrike(e.target && e.target.closest ? e.target.closest('tr') : null);
        return;
      }
      var input = body.querySelector('input[value="' + e.key.toUpperCase() + '"]');
      if (input && e.key.length === 1 && !input.disabled) {
        input.checked = input.type === 'checkbox' ? !input.checked : true;
        input.focus();
        input.dispatchEvent(new Event('change', { bubbles: true }));
      }
    };
  };
}());
