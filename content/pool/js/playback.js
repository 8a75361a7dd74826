/* KELM.playback.Manager: replaying an outcome log in the page. The driver sends each event with
   sendEvent(name, argument). */
(function () {
  'use strict';
  var M = KELM.playback.Manager = KELM.playback.Manager || {};
  M.handlers = {};

  /* The candidate's moves are made again through the navigator, so the driver follows them and
     the page reports the page it loads. */
  var nav = function () { return KELM.exam.Navigator; };
  M.handlers.goto_item = function (a) { return nav().gotoItem(a.itemIndex + 1); };
  M.handlers.next = function () { return nav().next(); };
  M.handlers.prev = function () { return nav().prev(); };

  M.sendEvent = function (name, argument) {
    var handler = M.handlers[name];
    if (handler) return handler(argument);
    if (name === 'refresh' && KELM.exam.Navigator) return KELM.exam.Navigator.getItemContent();
    return undefined;
  };
}());
