/* KELM.exam.LabValues: the laboratory values in a panel of the page, searched by the driver,
   which marks each hit with a "searchresult" span. Enter goes to the next hit. */
(function () {
  'use strict';
  var L = KELM.exam.LabValues = KELM.exam.LabValues || {};
  var hit = -1;

  function show(html, area) {
    area.innerHTML = KELM.bodyOf(html);
    hit = -1;
  }

  function nextHit(area) {
    var hits = area.querySelectorAll('.searchresult');
    if (!hits.length) return;
    if (hit >= 0 && hits[hit]) hits[hit].classList.remove('current');
    hit = (hit + 1) % hits.length;
    hits[hit].classList.add('current');
    hits[hit].scrollIntoView({ block: 'center' });
  }

  L.search = function (text, area) {
    if (!text) {
      return fetch('/driver_resource/html/LabValues.html', { cache: 'no-store' })
          .then(function (a) { return a.text(); }).then(function (html) { show(html, area); });
    }
    return KELM.request('/search', { string: text, startChar: 0 }).then(function (html) {
      show(html, area);
      nextHit(area);
    });
  };

  L.toggle = function () {
    var open = KELM.$('labPanel');
    if (open) { open.remove(); return; }
    var panel = document.createElement('div');
    panel.className = 'panel labvalues';
    panel.id = 'labPanel';
    panel.setAttribute('role', 'dialog');
    panel.setAttribute('aria-label', 'Laboratory values');
    panel.innerHTML = '<div class="labsearch"><label for="labFind">Find</label>' +
        '<input type="text" id="labFind" autocomplete="off">' +
        '<button type="button" id="labClose">Close</button></div><div class="labarea" id="labArea"></div>';
    document.body.appendChild(panel);
    var input = KELM.$('labFind'), area = KELM.$('labArea');
    var last = null;
    input.addEventListener('keydown', function (e) {
      e.stopPropagation();
      if (e.key === 'Escape') { e.preventDefault(); panel.remove(); return; }
      if (e.key !== 'Enter') return;
      e.preventDefault();
      if (input.value === last) { nextHit(area); return; }
      last = input.value;
      L.search(input.value, area).catch(function () {});
    });
    KELM.$('labClose').addEventListener('click', function () { panel.remove(); });
    L.search('', area).catch(function () {});
    input.focus();
  };

  document.addEventListener('DOMContentLoaded', function () {
    var b = KELM.$('btnLab');
    if (b) b.addEventListener('click', L.toggle);
  });
}());
