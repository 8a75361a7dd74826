/* KELM.playback.Manager: replaying an outcome log in the page. The driver sends each event with
   sendEvent(name, argument); the page does again what the candidate did, through the same
   requests, so the driver follows and every page it then shows reports itself loaded. Events
   that a page has no part for are left alone. */
var KELM = window.KELM || {};
KELM.exam = KELM.exam || {};
KELM.playback = KELM.playback || {};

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

  /* The identity check: the log keeps no code, only the outcome, which the driver gives the
     replayed check (the identity page again with its message, or the exam). It is sent as the
     identity page sends it, the first check named as such. Away from the identity page (after a
     break), the next block is opened first, as the candidate's return from the break did. */
  H.authenticate = function (a) {
    function send() {
      var params = { CIN: a.CIN };
      if (document.body && document.body.classList.contains('first-time')) params.first = '1';
      KELM.go('authenticate', params);
    }
    if (KELM.$('cinForm')) {
      send();
      return undefined;
    }
    return KELM.navigate('openblock').then(send).catch(send);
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
  /* The note box: opened and closed as the candidate's was, whatever the page shows now. */
  H.annotate_open = function () { var a = module('Annotate'); if (a && a.open) a.open(); };
  H.annotate_close = function () { var a = module('Annotate'); if (a && a.close) a.close(); };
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

/* KELM.playback.Reader: the reviewer's reader of the log being replayed. Shown only when the
   driver replays (-PLAYBACK; the log is named with -r). It asks the driver for the log's records
   one by one ("/playlog") and sends each to "/play", whose answer comes once the page has shown
   what the record changed. Play and Pause (Space), Step (Right arrow or "."): one record; held
   down, one after the other. Every page of the replay carries the reader, so where it stands
   (the next record, playing or not) is kept for the tab in sessionStorage: a record that changes
   the page is followed by the next one from the new page. The reviewer's keys drive the reader
   only: the replay is the candidate's. */
(function () {
  'use strict';
  if (!window.zulPlayback) return;
  var R = KELM.playback.Reader = {};
  var KEY = 'zulPlaybackReader';
  var PACE = 250;        // ms between two records while playing
  var READY_LIMIT = 35000;  // the driver answers "/play" by itself after 30 s
  var count = null, busy = false, steps = 0, panel = null, timer = null, stamp = '';  // stamp: of the record played last
  var skipped = '';  // why the last record left out was left out
  var notes = [];  // what the driver found reading the log (records skipped, a torn end)

  function load() {
    try { return JSON.parse(sessionStorage.getItem(KEY)) || { next: 0, playing: false }; } catch (e) { return { next: 0, playing: false }; }
  }
  var state = load();
  function save() { try { sessionStorage.setItem(KEY, JSON.stringify(state)); } catch (e) { /* kept in the page */ } }

  function get(path) {
    return fetch(path, { cache: 'no-store' }).then(function (r) {
      if (!r.ok) throw new Error(path.split('?')[0] + ' answered ' + r.status);
      return r.text();
    });
  }
  function playlog(index) {
    var q = '/playlog?junk=' + Date.now() + (index >= 0 ? '&record=' + index : '');
    return get(q).then(JSON.parse);
  }

  /* The time stamp of a record: its own timeStamp attribute, when it has one. */
  function stampOf(record) {
    var tag = String(record || '').slice(0, String(record || '').indexOf('>') + 1);
    var m = /\stimeStamp="([^"]*)"/.exec(tag);
    return m ? m[1] : '';
  }

  function render(note) {
    if (!panel) return;
    panel.querySelector('[data-act="play"]').textContent = state.playing ? 'Pause' : 'Play';
    panel.querySelector('[data-act="step"]').disabled = state.playing || busy;
    var where = count === null ? 'reading the log' :
        count === 0 ? 'no log to replay: name it with -r' : 'record ' + state.next + ' of ' + count;
    panel.querySelector('.where').textContent = where;
    panel.querySelector('.when').textContent = stamp;
    panel.querySelector('.note').textContent = note || skipped || (count && state.next >= count ? 'end of the log' : '');
    var told = panel.querySelector('.log');
    told.textContent = notes.join('; ');
    told.title = notes.join('\n');
  }

  /* The driver's page-ready flag: the page has shown what the record before changed. */
  function whenReady() {
    var end = Date.now() + READY_LIMIT;
    function look() {
      return playlog(-1).then(function (a) {
        count = a.count;
        notes = a.notes || [];
        if (a.ready || Date.now() > end) return undefined;
        return new Promise(function (done) { setTimeout(done, 100); }).then(look);
      });
    }
    return look();
  }

  /* Sends the next record; a step asked for meanwhile (while a record is under way, or before the
     log's size is known) is taken once it is done. */
  function playNext() {
    if (busy || count === null) return;
    if (state.next >= count) { state.playing = false; steps = 0; save(); render(); return; }
    busy = true;
    render();
    var index = state.next;
    whenReady().then(function () {
      return playlog(index);
    }).then(function (a) {
      // A record the driver does not play (past the bound for one record, not well-formed) is
      // named with the reason, and the replay goes on past it.
      if (typeof a.skip === 'string') skipped = a.skip;
      else if (typeof a.record !== 'string') throw new Error('record ' + (index + 1) + ' is not in the log');
      // Counted before it is sent: should the record take the page elsewhere, the reader there
      // goes on with the next one.
      state.next = index + 1;
      save();
      if (typeof a.record === 'string') stamp = stampOf(a.record);
      render();
      // The driver reads the record from the log itself: a request could not carry every record.
      return get('/play?record=' + index + '&junk=' + Date.now());
    }).then(function () {
      // The page finishes what the record asked of it (an answer's request, the content shown
      // again) before the next record comes.
      setTimeout(function () {
        busy = false;
        render();
        if (state.playing) playNext();
        else if (steps > 0) { steps--; playNext(); }
      }, PACE);
    }, function (e) {
      // A request cut off because the record took the page elsewhere is no failure: the reader
      // of the next page goes on. A page that is being left runs no more timers, so the pause
      // below only comes about where the page stays.
      setTimeout(function () {
        busy = false;
        steps = 0;
        state.playing = false;
        save();
        render(e && e.message ? e.message : String(e));
      }, 1500);
    });
  }

  R.play = function () { state.playing = true; save(); render(); playNext(); };
  R.pause = function () { state.playing = false; steps = 0; clearTimeout(timer); save(); render(); };
  R.toggle = function () { if (state.playing) R.pause(); else R.play(); };
  R.step = function () {
    if (state.playing) return;
    if (busy || count === null) steps++;
    else playNext();
  };

  /* The reader has a strip of its own above the page, which is laid out in the rest of the
     window: it covers nothing the candidate saw (the clock, the record's time stamp beside it). */
  var STRIP = 26;  // px
  function build() {
    panel = document.createElement('div');
    panel.id = 'playbackReader';
    panel.setAttribute('data-playback-control', '');
    panel.setAttribute('role', 'region');
    panel.setAttribute('aria-label', 'Replay of the log');
    panel.style.cssText = 'position:fixed;top:0;left:0;right:0;height:' + STRIP + 'px;box-sizing:border-box;' +
        'z-index:2147483647;display:flex;gap:6px;justify-content:flex-end;align-items:center;padding:0 8px;' +
        'background:#20242a;color:#ffffff;font:12px/1.4 sans-serif;overflow:hidden;white-space:nowrap';
    var root = document.documentElement.style;
    root.boxSizing = 'border-box';
    root.paddingTop = STRIP + 'px';
    var button = 'style="font:inherit;padding:1px 10px;min-height:0;border-radius:4px"';
    // The buttons at the right end stay where they are while the texts before them change.
    // The log's notes give way first where the strip is too narrow; all of them are in its title.
    panel.innerHTML = '<span class="log" style="flex:0 1 auto;min-width:0;overflow:hidden;text-overflow:ellipsis;' +
        'color:#ffd27a"></span><span class="where" aria-live="polite"></span><span class="when"></span><span class="note"></span>' +
        '<button type="button" data-act="play" title="Space" ' + button + '>Play</button>' +
        '<button type="button" data-act="step" title="Right arrow" ' + button + '>Step</button>';
    panel.querySelector('[data-act="play"]').addEventListener('click', R.toggle);
    panel.querySelector('[data-act="step"]').addEventListener('click', R.step);
    document.body.appendChild(panel);
  }

  ['keydown', 'keypress', 'keyup'].forEach(function (type) {
    window.addEventListener(type, function (e) {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (type !== 'keydown') return;
      if (e.key === ' ' || e.key === 'Spacebar') {
        if (!e.repeat) R.toggle();
      } else if (e.key === 'ArrowRight' || e.key === '.') {
        // A step key held down steps on, record after record, on every page (one that the record
        // leaves in place too): each repeat that finds the reader idle plays the next record, and
        // none is queued, so the replay stops with the key.
        if (!e.repeat) R.step();
        else if (!busy && steps === 0) R.step();
      }
    }, true);
  });

  function start() {
    build();
    render();
    playlog(state.next - 1).then(function (a) {
      count = a.count;
      notes = a.notes || [];
      if (typeof a.record === 'string') stamp = stampOf(a.record);
      if (typeof a.skip === 'string') skipped = a.skip;
      render();
      if (state.playing) timer = setTimeout(playNext, PACE);
      else if (steps > 0) { steps--; playNext(); }
    }).catch(function (e) { render(e.message); });
  }
  if (document.body) start(); else document.addEventListener('DOMContentLoaded', start);
}());
