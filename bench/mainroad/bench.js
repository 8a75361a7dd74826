/* Benchmark instrumentation (added to a copy of the sample pool by window_turn_bench, never to
   the real content). Measures, in the page, from the candidate's click to the new item painted
   (two animation frames after the DOM change): a page turn with the Next or Previous button, and
   the same item shown again by a page-local DOM change that makes no request, and that change
   made after fetching two small static resources from the command server one after the other
   (as a page turn makes two requests): the engine's own cost per request. Each figure goes
   to the driver as the status command "bench_turn", which the outcome log records. Where the
   buttons the benchmark clicks are on the screen goes the same way ("bench_buttons", each the
   centre of its button), so that the benchmark clicks them wherever the page lays them out. */
(function () {
  'use strict';
  var lastHtml = '';
  var marks = [], clickAt = 0;
  var orig = KELM.request;
  KELM.request = function (path, params) {
    var t = performance.now();
    return orig(path, params).then(function (x) {
      marks.push(params.command + '@' + (t - clickAt).toFixed(1) + '+' + (performance.now() - t).toFixed(1));
      return x;
    });
  };
  var pending = null;

  function painted(kind, t0) {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        var ms = performance.now() - t0;
        KELM.status('bench_turn', { kind: kind, ms: ms.toFixed(3), detail: marks.join(' ') }).catch(function () {});
        marks = [];
      });
    });
  }

  // The centre of a button in screen coordinates, "x,y"; empty when it is not there or not shown.
  function centre(id) {
    var e = KELM.$(id);
    if (!e) return '';
    var r = e.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) return '';
    return Math.round(window.screenX + r.left + r.width / 2) + ',' + Math.round(window.screenY + r.top + r.height / 2);
  }
  var told = '';
  function tellButtons() {
    var where = { next: centre('btnNext'), prev: centre('btnPrev'), local: centre('benchLocal'),
                  fetch: centre('benchFetch') };
    var text = JSON.stringify(where);
    if (text === told) return;
    told = text;
    KELM.status('bench_buttons', where).catch(function () {});
  }

  document.addEventListener('kelm:itemshown', function () {
    requestAnimationFrame(tellButtons);
    lastHtml = KELM.$('itemContent').innerHTML;
    if (!pending) return;
    var p = pending;
    pending = null;
    painted(p.kind, p.t0);
  });

  document.addEventListener('click', function (e) {
    if (e.target.closest && e.target.closest('#btnNext, #btnPrev')) { pending = { kind: 'turn', t0: performance.now() }; clickAt = pending.t0; marks = []; }
  }, true);

  document.addEventListener('DOMContentLoaded', function () {
    var b = document.createElement('button');
    b.id = 'benchLocal';
    b.textContent = 'same item';
    b.style.cssText = 'position:fixed;top:60px;right:10px;width:120px;height:40px;z-index:10';
    b.addEventListener('click', function () {
      var t0 = performance.now();
      KELM.$('itemContent').innerHTML = lastHtml;
      painted('local', t0);
    });
    document.body.appendChild(b);

    var f = document.createElement('button');
    f.id = 'benchFetch';
    f.textContent = 'two fetches';
    f.style.cssText = 'position:fixed;top:110px;right:10px;width:120px;height:40px;z-index:10';
    f.addEventListener('click', function () {
      var t0 = performance.now();
      var fresh = function (path) { return fetch(path + '?junk=' + Math.random(), { cache: 'no-store' }).then(function (r) { return r.text(); }); };
      fresh('/driver_resource/js/contextmenu.js').then(function () {
        return fresh('/driver_resource/js/playback.js');
      }).then(function () {
        KELM.$('itemContent').innerHTML = lastHtml;
        painted('fetch2', t0);
      });
    });
    document.body.appendChild(f);
  });
}());
