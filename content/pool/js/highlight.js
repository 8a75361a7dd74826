/* KELM.exam.Highlight: the candidate marks passages of the question text. The passages are kept
   by the driver for the shown page as text offsets ("start-end,start-end") within the question. */
(function () {
  'use strict';
  var H = KELM.exam.Highlight = KELM.exam.Highlight || {};
  var ranges = [];

  function enabled() { return document.body.getAttribute('data-highlight') === 'true'; }
  function stem() { return document.querySelector('#itemBody article.stem'); }

  function textNodes(root) {
    var walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT, null);
    var nodes = [];
    for (var n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n);
    return nodes;
  }

  /* The text offset within root of a DOM position. */
  function offsetOf(root, container, offset) {
    var r = document.createRange();
    r.setStart(root, 0);
    r.setEnd(container, offset);
    return r.toString().length;
  }

  function unwrap(root) {
    root.querySelectorAll('mark.hl').forEach(function (m) {
      var parent = m.parentNode;
      while (m.firstChild) parent.insertBefore(m.firstChild, m);
      parent.removeChild(m);
      parent.normalize();
    });
  }

  function apply() {
    var root = stem();
    if (!root) return;
    unwrap(root);
    ranges.forEach(function (range) {
      var at = 0;
      textNodes(root).forEach(function (node) {
        var from = at, to = at + node.data.length;
        at = to;
        var s = Math.max(range[0], from), e = Math.min(range[1], to);
        if (s >= e || !node.data.trim()) return;
        var piece = node;
        if (s > from) piece = piece.splitText(s - from);
        if (e < to) piece.splitText(e - s);
        var mark = document.createElement('mark');
        mark.className = 'hl';
        piece.parentNode.insertBefore(mark, piece);
        mark.appendChild(piece);
      });
    });
  }

  function merge() {
    ranges.sort(function (a, b) { return a[0] - b[0]; });
    var out = [];
    ranges.forEach(function (r) {
      var last = out[out.length - 1];
      if (last && r[0] <= last[1]) last[1] = Math.max(last[1], r[1]);
      else if (r[1] > r[0]) out.push([r[0], r[1]]);
    });
    ranges = out;
  }

  function send() {
    var data = ranges.map(function (r) { return r[0] + '-' + r[1]; }).join(',');
    return KELM.status('highlight', { data: data }).catch(function () {});
  }

  function parse(text) {
    return (text || '').split(',').map(function (p) {
      var m = /^(\d+)-(\d+)$/.exec(p.trim());
      return m ? [Number(m[1]), Number(m[2])] : null;
    }).filter(Boolean);
  }

  /* The shown page's passages, from the driver. */
  H.load = function () {
    ranges = [];
    lastSelection = null;
    if (!enabled() || !stem()) return Promise.resolve();
    return KELM.status('get_highlight').then(function (xml) {
      var doc = new DOMParser().parseFromString(xml, 'text/xml');
      var el = doc.querySelector('HighlightData');
      ranges = parse(el ? el.getAttribute('value') : '');
      merge();
      apply();
    }).catch(function () {});
  };

  /* Marks the selected text of the question, or takes the mark off a passage inside it. */
  var lastSelection = null;  // the last selection made in the question (a key may move the focus)

  function selectionInStem() {
    var root = stem();
    var sel = window.getSelection();
    if (!root || !sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
    var r = sel.getRangeAt(0);
    return root.contains(r.startContainer) && root.contains(r.endContainer) ? r : null;
  }

  document.addEventListener('selectionchange', function () {
    var r = selectionInStem();
    if (r) lastSelection = r.cloneRange();
  });

  H.toggleSelection = function () {
    var root = stem();
    var r = selectionInStem() || lastSelection;
    lastSelection = null;
    var sel = window.getSelection();
    if (!root || !r || r.collapsed || !root.contains(r.startContainer) || !root.contains(r.endContainer)) return;
    var s = offsetOf(root, r.startContainer, r.startOffset), e = offsetOf(root, r.endContainer, r.endOffset);
    sel.removeAllRanges();
    var inside = ranges.filter(function (x) { return x[0] <= s && e <= x[1]; });
    if (inside.length) {
      ranges = ranges.filter(function (x) { return inside.indexOf(x) < 0; });
      inside.forEach(function (x) {
        if (x[0] < s) ranges.push([x[0], s]);
        if (e < x[1]) ranges.push([e, x[1]]);
      });
    } else {
      ranges.push([s, e]);
    }
    merge();
    apply();
    send();
  };

  /* A click on a marked passage takes its mark off. */
  H.removeAt = function (mark) {
    var root = stem();
    if (!root) return;
    var at = offsetOf(root, mark.firstChild || mark, 0);
    ranges = ranges.filter(function (x) { return !(x[0] <= at && at < x[1]); });
    apply();
    send();
  };

  document.addEventListener('DOMContentLoaded', function () {
    var b = KELM.$('btnHighlight');
    if (b) {
      /* The button must not take the selection away before it is read. */
      b.addEventListener('mousedown', function (e) { e.preventDefault(); });
      b.addEventListener('click', H.toggleSelection);
    }
    document.addEventListener('click', function (e) {
      var m = e.target && e.target.closest ? e.target.closest('article.stem mark.hl') : null;
      if (m && window.getSelection().isCollapsed) H.removeAt(m);
    });
  });
}());
