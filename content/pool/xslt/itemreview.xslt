<?xml version="1.0" encoding="UTF-8"?>
<!-- The review page of a block: every page of the block with its state; choosing one goes there. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no" doctype-system="about:legacy-compat"/>

  <xsl:template match="/ItemReview">
    <xsl:variable name="items" select="ExamBlock/ReviewItems/ReviewItem"/>
    <html lang="en">
      <head>
        <title>Review</title>
        <link rel="stylesheet" href="/driver_resource/style/ZUL.css"/>
        <script src="/driver_resource/js/KELM.js"></script>
        <script src="/driver_resource/js/navigate.js"></script>
        <script src="/driver_resource/js/playback.js"></script>
        <script src="/driver_resource/js/timer.js"></script>
      </head>
      <body class="exam review">
        <header class="bar top">
          <div class="where">Block <xsl:value-of select="BlockInfo/CurrentBlock"/> of <xsl:value-of select="BlockInfo/BlockCount"/></div>
          <div class="position">Review</div>
          <div class="timer" id="timer" role="timer" aria-live="off"></div>
        </header>
        <main class="content" tabindex="-1">
          <h1>Review this block</h1>
          <p class="summary">
            <xsl:value-of select="count($items[@answerable = 'true' and @complete = 'true'])"/> of
            <xsl:value-of select="count($items[@answerable = 'true'])"/> questions answered,
            <xsl:value-of select="count($items[@marked = 'true'])"/> marked.
            Time remaining in the block: <span class="timeleft" data-time-left="block"><xsl:value-of select="normalize-space(BlockInfo/BlockTimeRemaining)"/></span>
          </p>
          <table class="review">
            <thead><tr><th scope="col">Item</th><th scope="col">Page</th><th scope="col">State</th><th scope="col">Marked</th><th scope="col">Note</th></tr></thead>
            <tbody>
              <xsl:for-each select="$items">
                <tr>
                  <xsl:attribute name="class">
                    <xsl:if test="@marked = 'true'">marked </xsl:if>
                    <xsl:if test="@answerable = 'true' and @complete != 'true'">open</xsl:if>
                  </xsl:attribute>
                  <td><button type="button" class="link" onclick="KELM.exam.Navigator.gotoItem({@index}, true)">
                    <xsl:value-of select="@index"/></button></td>
                  <td><xsl:value-of select="@displayName"/></td>
                  <td>
                    <xsl:choose>
                      <xsl:when test="@answerable != 'true'">No answer needed</xsl:when>
                      <xsl:when test="@locked = 'true'">Locked</xsl:when>
                      <xsl:when test="@complete = 'true'">Answered</xsl:when>
                      <xsl:otherwise>Not answered</xsl:otherwise>
                    </xsl:choose>
                  </td>
                  <td><xsl:if test="@marked = 'true'"><span class="flag">Marked</span></xsl:if></td>
                  <td><xsl:value-of select="Annotation"/></td>
                </tr>
              </xsl:for-each>
            </tbody>
          </table>
        </main>
        <footer class="bar bottom">
          <div class="group">
            <button type="button" class="primary" onclick="KELM.exam.Navigator.gotoItem({ItemInfo/CurrentItem}, true)">Return to the item</button>
          </div>
          <div class="group">
            <button type="button" class="end" onclick="KELM.exam.Navigator.endBlock(this)">End block</button>
          </div>
        </footer>
      </body>
    </html>
  </xsl:template>
</xsl:stylesheet>
