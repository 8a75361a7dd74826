/* KELM.playback.Manager: replaying an outcome log in the page. The driver sends each event with
   sendEvent(name, argument). */
(function () {
  'use strict';
  var M = KELM.playback.Manager = KELM.playback.Manager || {};
  M.handlers = {};

  M.sendEvent = function (name, argument) {
    var handler = M.handlers[name];
    if (handler) return handler(argument);
    if (name === 'refresh' && KELM.exam.Navigator) return KELM.exam.Navigator.getItemContent();
    return undefined;
  };
}());
