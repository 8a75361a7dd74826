/* KELM.playback.Manager: replaying an outcome log in the page. The driver sends each event with
   sendEvent(name, argument); the page does again what the candidate did, through the same
   requests, so the driver follows and every page it then shows reports itself loaded. Events
   that a page has no part for are left alone. */
(function () {
  'use strict';
  var M = KELM.playback.Manager = KELM.playback.Manager || {};
  var H = M.handlers = {};

  function nav() { return KELM.exam.Navigator; }
  function onItemPage() { return !!KELM.$('itemContent') && !!nav(); }
  function showItem() { return onItemPage() ? nav().getItemContent() : undefined; }
  function module(name) { return KELM.exam[name]; }

  /* Moves within the block go through the navigator. */
  H.goto_item = function (a) { return nav() ? nav().gotoItem(a.itemIndex + 1) : undefined; };
  H.next = function () { return nav() ? nav().next() : undefined; };
  H.prev = function () { return nav() ? nav().prev() : undefined; };
  H.refresh = showItem;

  /* The identity check: the log keeps no code, and the driver accepts the replayed one. Away
     from the identity page (after a break), the next block is opened first, as the candidate's
     return from the break did. */
  H.authenticate = function (a) {
    if (KELM.$('cinForm')) {
      KELM.go('authenticate', { CIN: a.CIN });
      return undefined;
    }
    return KELM.navigate('openblock').then(function () {
      KELM.go('authenticate', { CIN: a.CIN });
    }).catch(function () { KELM.go('authenticate', { CIN: a.CIN }); });
  };

  /* The candidate's work on the shown page, sent as the page sent it. */
  /* An item with several answers (choose two) has one field per choice, the id and "_" before
     the choice: they come after the four fields of every answer, each under its own name. */
  H.answer_item = function (a) {
    var params = { medley: a.medley, id: a.id, mode: a.mode };
    var several = false;
    Object.keys(a).forEach(function (name) {
      if (name.indexOf(a.id + '_') === 0) { params[name] = a[name]; several = true; }
    });
    if (!several || a.answer) params[a.id] = a.answer;
    return KELM.status('answer_item', params).then(showItem);
  };
  H.mark = function () { return onItemPage() ? nav().mark() : undefined; };
  H.strikeout = function (a) { return KELM.status('strikeout', { data: a.data }).then(showItem); };
  H.highlight = function (a) {
    return KELM.status('highlight', { data: a.data }).then(function () {
      var h = module('Highlight');
      if (h && h.load) return h.load();
      return undefined;
    });
  };
  H.annotate = function (a) {
    return KELM.status('annotate', { mode: 'true', annotation: a.text, medleyId: '', compId: '' }).then(showItem);
  };

  /* What the candidate opened beside the item. */
  function toggle(name) { return function () { var m = module(name); if (m && m.toggle) m.toggle(); }; }
  H.show_labs = H.hide_labs = toggle('LabValues');
  H.calculator_open = H.calculator_close = toggle('Calculator');
  H.annotate_open = H.annotate_close = toggle('Annotate');
  H.lab_search = function (a) {
    var l = module('LabValues');
    if (l && l.search) l.search(a.searchString);
  };

  /* Page changes of the block's course. */
  H.end_block = function () { KELM.go('end_block'); };
  /* The break page: the block's end may have started the break already (a locked exam). */
  H.start_break = function () {
    if (document.body && document.body.getAttribute('data-page') === 'break') return KELM.status('html_loaded');
    KELM.go('start_break');
    return undefined;
  };
  H.next_block = function () { KELM.go('openblock'); };
  H.lock = function () { KELM.go('lock'); };
  H.end_unauthorized_break = function () { KELM.go('openblock'); };

  M.sendEvent = function (name, argument) {
    var handler = Object.prototype.hasOwnProperty.call(H, name) ? H[name] : null;
    return handler ? handler(argument || {}) : undefined;
  };
}());
