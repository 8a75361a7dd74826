/* KELM.exam.Calculator: a small four-function calculator in a panel of the page. */
(function () {
  'use strict';
  var C = KELM.exam.Calculator = KELM.exam.Calculator || {};
  var panel = null;

  function compute(expression) {
    if (!/^[0-9+\-*/(). ]*$/.test(expression)) return 'Error';
    try {
      /* Only digits, operators, points and parentheses reach the evaluation. */
      var v = Function('"use strict"; return (' + (expression || '0') + ');')();
      return isFinite(v) ? String(Math.round(v * 1e10) / 1e10) : 'Error';
    } catch (e) {
      return 'Error';
    }
  }

  C.toggle = function () {
    if (panel) { panel.remove(); panel = null; return; }
    panel = document.createElement('div');
    panel.className = 'panel calculator';
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', 'Calculator');
    panel.innerHTML = '<input type="text" class="display" aria-label="Expression" autocomplete="off">' +
        '<output class="result" aria-live="polite"></output>';
    document.body.appendChild(panel);
    var input = panel.querySelector('input');
    input.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') panel.querySelector('output').textContent = compute(input.value);
      if (e.key === 'Escape') C.toggle();
      e.stopPropagation();
    });
    input.focus();
  };

  document.addEventListener('DOMContentLoaded', function () {
    var b = KELM.$('btnCalc');
    if (b) b.addEventListener('click', C.toggle);
  });
}());
