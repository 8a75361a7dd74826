<?xml version="1.0" encoding="UTF-8"?>
<!-- The item page: the frame around an item's content (position, timer, commands). The page's
     scripts then fetch the content of the current page from the driver. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>

  <xsl:template match="/Item">
    <html lang="en">
      <head>
        <title>Item <xsl:value-of select="@item_num"/> of <xsl:value-of select="@item_count"/></title>
        <link rel="stylesheet" href="/driver_resource/style/ZUL.css"/>
        <xsl:if test="@allowLargeFont = 'true'">
          <link rel="stylesheet" href="/driver_resource/style/ZUL_ie.css" id="largeFont" disabled="disabled"/>
        </xsl:if>
        <script src="/driver_resource/js/KELM.js"></script>
        <script src="/driver_resource/js/navigate.js"></script>
        <script src="/driver_resource/js/item.js"></script>
        <script src="/driver_resource/js/timer.js"></script>
        <script src="/driver_resource/js/screen.js"></script>
        <script src="/driver_resource/js/contextmenu.js"></script>
        <script src="/driver_resource/js/annotate.js"></script>
        <script src="/driver_resource/js/highlight.js"></script>
        <script src="/driver_resource/js/labvalues.js"></script>
        <script src="/driver_resource/js/calculator.js"></script>
        <script src="/driver_resource/js/exhibit.js"></script>
        <script src="/driver_resource/js/playback.js"></script>
        <xsl:if test="@allowHelp = 'true' or @allowLargeFont = 'true'">
          <script src="/driver_resource/js/pagetools.js"></script>
        </xsl:if>
      </head>
      <body class="exam" data-exam-url="{@ExamURL}" data-item-num="{@item_num}"
            data-item-count="{@item_count}" data-marked="{@marked}" data-locked="{@locked}"
            data-strikeout="{@allowStrikeout}" data-highlight="{@allowHighlight}"
            data-annotate="{@allowAnnotate}" data-breaks="{@allowBreaks}">
        <xsl:if test="@margins">
          <xsl:attribute name="data-margins"><xsl:value-of select="@margins"/></xsl:attribute>
        </xsl:if>
        <header class="bar top">
          <div class="where">Block <xsl:value-of select="@section_num"/> of <xsl:value-of select="@section_count"/></div>
          <div class="position" id="position">Item <xsl:value-of select="@item_num"/> of <xsl:value-of select="@item_count"/></div>
          <div class="timer" id="timer" role="timer" aria-live="off"></div>
        </header>
        <main id="itemContent" class="content" tabindex="-1" aria-live="polite">
          <p class="loading">Loading the item...</p>
        </main>
        <div id="wait" class="wait" hidden="hidden"><p>Please wait...</p></div>
        <div id="idleWarning" class="idle" role="alert" hidden="hidden">Are you still there? Move the mouse or press a key to go on.</div>
        <footer class="bar bottom">
          <div class="group">
            <button type="button" id="btnPrev" accesskey="p" data-tip="Previous item (Alt+P)">Previous</button>
            <button type="button" id="btnNext" class="primary" accesskey="n" data-tip="Next item (Alt+N)">Next</button>
          </div>
          <div class="group">
            <xsl:if test="@allowMark = 'true'">
              <button type="button" id="btnMark" accesskey="m" aria-pressed="{@marked}" data-tip="Mark for review (Alt+M)">Mark</button>
            </xsl:if>
            <xsl:if test="@allowHighlight = 'true'">
              <button type="button" id="btnHighlight" accesskey="h" data-tip="Highlight the selected text (Alt+H)">Highlight</button>
            </xsl:if>
            <xsl:if test="@allowAnnotate = 'true'">
              <button type="button" id="btnNote" accesskey="o" aria-pressed="false" data-tip="A note on this page (Alt+O)">Note</button>
            </xsl:if>
            <button type="button" id="btnReview" accesskey="r" data-tip="Review the block (Alt+R)">Review</button>
            <xsl:if test="@allowLabValues = 'true'">
              <button type="button" id="btnLab" accesskey="l" data-tip="Laboratory values (Alt+L)">Lab values</button>
            </xsl:if>
            <xsl:if test="@allowCalculator = 'true'">
              <button type="button" id="btnCalc" accesskey="c" data-tip="Calculator (Alt+C)">Calculator</button>
            </xsl:if>
            <xsl:if test="@allowLargeFont = 'true'">
              <button type="button" id="btnLargeText" aria-pressed="false" data-tip="Larger text on every page">Larger text</button>
            </xsl:if>
            <xsl:if test="@allowHelp = 'true'">
              <button type="button" id="btnHelp" data-tip="Help">Help</button>
            </xsl:if>
            <xsl:for-each select="Tools/Tool">
              <button type="button" class="tool" data-tool="{@name}"><xsl:value-of select="@name"/></button>
            </xsl:for-each>
            <xsl:if test="@allowShowAnswer = 'true'">
              <button type="button" id="btnAnswer" data-tip="Show the answer">Show answer</button>
            </xsl:if>
          </div>
          <div class="group">
            <button type="button" id="btnEnd" class="end" data-tip="End this block">End block</button>
          </div>
        </footer>
        <script>KELM.exam.Navigator.init();</script>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
