/* KELM.exam.Navigator: moving through the block and showing the current item. The driver calls
   getItemContent(), gotoItem(n, force), next(), doError(), setWaitOn() and
   getItemContentAfterLaunch() in the page. */
(function () {
  'use strict';
  var N = KELM.exam.Navigator = KELM.exam.Navigator || {};
  var busy = false;

  function body() { return KELM.$('itemBody'); }

  function setPosition(b) {
    var pos = KELM.$('position');
    if (!pos || !b) return;
    pos.textContent = 'Item ' + b.getAttribute('data-item-num') + ' of ' + b.getAttribute('data-item-count');
    var mark = KELM.$('btnMark');
    if (mark) mark.setAttribute('aria-pressed', b.getAttribute('data-marked'));
    var note = KELM.$('btnNote');
    if (note) note.setAttribute('aria-pressed', b.getAttribute('data-annotation') ? 'true' : 'false');
    var prev = KELM.$('btnPrev');
    if (prev) prev.disabled = b.getAttribute('data-item-num') === '1';

  }

  /* On the block's last page "Next" leads to the end of the block. */
  function onLastPage() {
    var b = body();
    return !!b && b.getAttribute('data-item-num') === b.getAttribute('data-item-count');
  }

  /* The wait notice shows only when the driver takes its time: a quick page turn paints the new
     item once, not a notice in between. */
  var waitTimer = null;
  N.setWaitOn = function () {
    if (waitTimer) return;
    waitTimer = setTimeout(function () {
      var w = KELM.$('wait');
      if (w) w.hidden = false;
    }, 400);
  };

  N.setWaitOff = function () {
    clearTimeout(waitTimer);
    waitTimer = null;
    var w = KELM.$('wait');
    if (w && !w.hidden) w.hidden = true;
  };

  /* The error page: for a reason, or (called by the driver) for the error the driver keeps. */
  N.doError = function (reason) {
    if (reason) { KELM.fail(reason); return; }
    KELM.leaving = true;
    window.location.href = '/error?junk=' + Date.now();
  };

  /* Fetches the current page's content and shows it, once what the shown page owes the driver
     has been sent. */
  N.getItemContent = function () {
    var target = KELM.$('itemContent');
    if (!target) return Promise.resolve();
    return KELM.settle().then(function () {
      return KELM.status('item_content');
    }).then(function (html) {
      target.innerHTML = html;
      var b = body();
      setPosition(b);
      if (KELM.exam.Item) KELM.exam.Item.attach(b);
      N.setWaitOff();
      document.dispatchEvent(new CustomEvent('kelm:itemshown'));
      target.focus({ preventScroll: true });
      // The page's own reports wait until the new item is on the screen.
      requestAnimationFrame(function () {
        setTimeout(function () {
          KELM.status('item_loaded').catch(function () {});
          if (KELM.exam.Highlight) KELM.exam.Highlight.load();
        }, 0);
      });
    }).catch(KELM.fail);
  };

  N.getItemContentAfterLaunch = function () { return N.getItemContent(); };

  /* A navigate command that moves within the block. "<OK/>" means it moved (or tried to: a move
     that failed has already sent the browser to the error page); any other answer is a page of
     its own, such as the identity check of a locked exam. */
  function move(command, params, afterwards) {
    if (busy) return Promise.resolve();
    busy = true;
    N.setWaitOn();
    return KELM.settle().then(function () {
      return KELM.navigate(command, params);
    }).then(function (answer) {
      busy = false;
      if (answer.indexOf('<OK/>') < 0) {
        if (/<html|<body/i.test(answer)) KELM.replacePage(answer);
        else N.getItemContent();
        return undefined;
      }
      if (afterwards) return afterwards();
      return N.getItemContent();
    }).catch(function (e) { busy = false; KELM.fail(e); });
  }

  N.next = function (filter) {
    var atEnd = !filter && onLastPage();
    return move('next', { type: filter || '' }, atEnd ? function () { KELM.go('openblock'); } : null);
  };
  N.prev = function (filter) { return move('prev', { type: filter || '' }); };

  /* Goes to block page n (counted from 1). From a page other than the item page (the review, the
     block's end), the item page is loaded again afterwards. */
  N.gotoItem = function (n, force) {
    if (!KELM.$('itemContent') || force) {
      if (busy) return Promise.resolve();
      busy = true;
      return KELM.settle().then(function () {
        return KELM.navigate('gotoitem', { num: n });
      }).then(function () {
        return KELM.go('openblock');
      }).catch(function (e) { busy = false; KELM.fail(e); });
    }
    return move('gotoitem', { num: n });
  };

  /* Marks the shown page for review, or takes the mark away. */
  N.mark = function () {
    return KELM.settle().then(function () { return KELM.status('mark'); })
        .then(function () { return N.getItemContent(); })
        .catch(KELM.fail);
  };

  /* The review of the block. From the block's end page the block first goes back to its first
     page: the review is built around a current item. */
  N.review = function () {
    var open = function () { return KELM.leave('/status?command=itemreview&junk=' + Date.now()); };
    if (document.body.getAttribute('data-page') === 'blockend') {
      return KELM.navigate('gotoitem', { num: 1 }).then(open).catch(KELM.fail);
    }
    return open();
  };

  /* Puts a panel beside the button that opened it: above it, or below when there is no room,
     its nearer edge in line with the button's and the whole panel on the screen. */
  function besideButton(panel, button) {
    if (!button || !button.getBoundingClientRect) return;
    var b = button.getBoundingClientRect(), p = panel.getBoundingClientRect();
    var w = window.innerWidth, h = window.innerHeight, gap = 8;
    var top = b.top - p.height - gap >= gap ? b.top - p.height - gap : b.bottom + gap;
    var left = b.left + b.width / 2 < w / 2 ? b.left : b.right - p.width;
    panel.style.right = 'auto';
    panel.style.bottom = 'auto';
    panel.style.left = Math.max(gap, Math.min(left, w - p.width - gap)) + 'px';
    panel.style.top = Math.max(gap, Math.min(top, h - p.height - gap)) + 'px';
  }

  /* Ending a block cannot be undone: the candidate confirms it in the page, beside the button. */
  N.endBlock = function (button) {
    if (KELM.$('confirmEnd')) return;
    var panel = document.createElement('div');
    panel.className = 'panel confirm';
    panel.id = 'confirmEnd';
    panel.setAttribute('role', 'alertdialog');
    panel.setAttribute('aria-label', 'End the block');
    panel.innerHTML = '<p>End this block? You cannot come back to its items.</p>' +
        '<div class="actions"><button type="button" class="end" id="confirmEndYes">End block</button>' +
        '<button type="button" id="confirmEndNo">Stay in the block</button></div>';
    document.body.appendChild(panel);
    besideButton(panel, button && button.nodeType === 1 ? button : KELM.$('btnEnd'));
    var close = function () { panel.remove(); };
    KELM.$('confirmEndYes').addEventListener('click', function () { close(); KELM.go('end_block'); });
    KELM.$('confirmEndNo').addEventListener('click', close);
    panel.addEventListener('keydown', function (e) {
      if (e.key === 'Escape') { e.preventDefault(); close(); }
    });
    KELM.$('confirmEndNo').focus();
  };

  N.launchApp = function () { N.setWaitOn(); return move('launchapp'); };
  N.launchTool = function (name) {
    return KELM.settle().then(function () {
      return KELM.navigate('launch_tool', { name: name });
    }).catch(function () {});
  };

  function bind(id, fn) {
    var b = KELM.$(id);
    if (b) b.addEventListener('click', function () { fn(b); });
  }

  /* Page keys. Letters choose options (see KELM.exam.Item); the arrows and Page Up/Down move. */
  function onKey(e) {
    var t = e.target;
    if (t && (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && t.type !== 'radio' && t.type !== 'checkbox'))) return;
    if (e.altKey || e.ctrlKey || e.metaKey || document.querySelector('.panel')) return;
    if (e.key === 'ArrowRight' || e.key === 'PageDown') { e.preventDefault(); N.next(); }
    if (e.key === 'ArrowLeft' || e.key === 'PageUp') { e.preventDefault(); N.prev(); }
  }

  /* The bottom bar in one row: tighter for as long as its buttons do not fit its width. */
  N.fitBar = function () {
    var bar = document.querySelector('.bar.bottom');
    if (!bar) return;
    bar.classList.remove('compact', 'tight');
    if (bar.scrollWidth > bar.clientWidth) bar.classList.add('compact');
    if (bar.scrollWidth > bar.clientWidth) bar.classList.add('tight');
  };

  N.init = function () {
    N.fitBar();
    window.addEventListener('resize', N.fitBar);
    bind('btnNext', function () { N.next(); });
    bind('btnPrev', function () { N.prev(); });
    bind('btnMark', N.mark);
    bind('btnReview', N.review);
    bind('btnEnd', N.endBlock);
    bind('btnAnswer', function () { KELM.status('get_answer').catch(function () {}); });
    document.querySelectorAll('button.tool').forEach(function (b) {
      b.addEventListener('click', function () { N.launchTool(b.getAttribute('data-tool')); });
    });
    document.addEventListener('keydown', onKey);
    KELM.status('page_loaded').catch(function () {});
    return N.getItemContent();
  };
}());
