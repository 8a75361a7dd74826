/* KELM.exam.Navigator: moving through the block and showing the current item. The driver calls
   getItemContent(), gotoItem(n, force), next(), doError(), setWaitOn() and
   getItemContentAfterLaunch() in the page. */
(function () {
  'use strict';
  var N = KELM.exam.Navigator = KELM.exam.Navigator || {};
  var busy = false;

  function setPosition(body) {
    var pos = KELM.$('position');
    if (!pos || !body) return;
    pos.textContent = 'Item ' + body.getAttribute('data-item-num') + ' of ' +
        body.getAttribute('data-item-count');
    var mark = KELM.$('btnMark');
    if (mark) mark.setAttribute('aria-pressed', body.getAttribute('data-marked'));
    document.title = pos.textContent;
  }

  N.setWaitOn = function () {
    var w = KELM.$('wait');
    if (w) w.hidden = false;
  };

  N.setWaitOff = function () {
    var w = KELM.$('wait');
    if (w) w.hidden = true;
  };

  N.doError = function () {
    window.location.href = '/error?junk=' + Date.now();
  };

  /* Fetches the current page's content and shows it. */
  N.getItemContent = function () {
    var target = KELM.$('itemContent');
    if (!target) return Promise.resolve();
    return KELM.status('item_content').then(function (html) {
      target.innerHTML = html;
      var body = KELM.$('itemBody');
      setPosition(body);
      if (KELM.exam.Item) KELM.exam.Item.attach(body);
      target.focus({ preventScroll: true });
      N.setWaitOff();
      KELM.status('item_loaded').catch(function () {});
    }).catch(function () { N.doError(); });
  };

  N.getItemContentAfterLaunch = function () { return N.getItemContent(); };

  function move(command, params) {
    if (busy) return Promise.resolve();
    busy = true;
    N.setWaitOn();
    return KELM.navigate(command, params).then(function (answer) {
      busy = false;
      if (answer.indexOf('<OK/>') < 0) { window.location.reload(); return; }
      return N.getItemContent();
    }).catch(function () { busy = false; N.doError(); });
  }

  N.next = function (filter) { return move('next', filter ? { type: filter } : {}); };
  N.prev = function (filter) { return move('prev', filter ? { type: filter } : {}); };

  /* Goes to block page n (counted from 1). From a page other than the item page (the review),
     the item page is loaded again afterwards. */
  N.gotoItem = function (n, force) {
    if (!KELM.$('itemContent') || force) {
      return KELM.navigate('gotoitem', { num: n }).then(function () {
        KELM.go('openblock');
      }).catch(function () { N.doError(); });
    }
    return move('gotoitem', { num: n });
  };

  N.mark = function () {
    return KELM.status('mark').then(function () { return N.getItemContent(); });
  };
  N.review = function () { window.location.href = '/status?command=itemreview&junk=' + Date.now(); };
  N.endBlock = function () { KELM.go('end_block'); };
  N.launchApp = function () { N.setWaitOn(); return move('launchapp'); };

  N.init = function () {
    var bind = function (id, fn) {
      var b = KELM.$(id);
      if (b) b.addEventListener('click', function () { fn(); });
    };
    bind('btnNext', function () { N.next(); });
    bind('btnPrev', function () { N.prev(); });
    bind('btnMark', N.mark);
    bind('btnReview', N.review);
    bind('btnEnd', N.endBlock);
    bind('btnLab', function () { window.open('/driver_resource/html/LabValues.html', 'labvalues'); });
    bind('btnAnswer', function () { KELM.status('get_answer').catch(function () {}); });
    document.addEventListener('keydown', function (e) {
      if (e.target && /^(TEXTAREA|INPUT)$/.test(e.target.tagName) && e.target.type !== 'radio' &&
          e.target.type !== 'checkbox') return;
      if (e.altKey || e.ctrlKey || e.metaKey) return;
      if (e.key === 'ArrowRight' || e.key === 'PageDown') { e.preventDefault(); N.next(); }
      if (e.key === 'ArrowLeft' || e.key === 'PageUp') { e.preventDefault(); N.prev(); }
    });
    KELM.status('page_loaded').catch(function () {});
    return N.getItemContent();
  };
}());
