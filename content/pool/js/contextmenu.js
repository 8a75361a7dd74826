/* KELM.exam.ContextMenu: the browser's own context menu is not offered on exam pages; items use
   the right mouse button for their own commands (striking out options). */
(function () {
  'use strict';
  KELM.exam.ContextMenu = {
    suppress: function (e) {
      if (!e.defaultPrevented) e.preventDefault();
    }
  };
  document.addEventListener('contextmenu', KELM.exam.ContextMenu.suppress);
}());
