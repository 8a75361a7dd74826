/* KELM.exam.Annotate: the candidate's note on the current page. */
(function () {
  'use strict';
  var A = KELM.exam.Annotate = KELM.exam.Annotate || {};

  A.save = function (refid, medleyId, text) {
    return KELM.status('annotate', { mode: 'save', compId: refid, medleyId: medleyId, annotation: text });
  };
}());
