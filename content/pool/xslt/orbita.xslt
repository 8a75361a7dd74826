<?xml version="1.0" encoding="UTF-8"?>
<!-- The page of a case-simulation item, from the item's state: which case, how long it may run,
     and whether it can be started. The result is embedded in the item document, so it is XML. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <xsl:template match="/QVSItem">
    <xsl:variable name="case" select="OrbitaCase"/>
    <CasePage>
      <section class="case">
        <h2>Case <xsl:value-of select="$case/@id"/> of <xsl:value-of select="$case/@total"/></h2>
        <xsl:if test="$case/@caseTime">
          <p>This case runs for <xsl:value-of select="$case/@caseTime + $case/@caseWarning"/> minutes.
            You will be warned <xsl:value-of select="$case/@caseWarning"/> minutes before it ends.</p>
        </xsl:if>
        <xsl:choose>
          <xsl:when test="AppComplete">
            <p class="status done">This case is complete.</p>
          </xsl:when>
          <xsl:when test="InsufficientTime">
            <p class="status">Not enough time remains in this block to start the case.</p>
          </xsl:when>
          <xsl:when test="MaxRestarts">
            <p class="status">This case cannot be started again.</p>
          </xsl:when>
          <xsl:otherwise>
            <xsl:if test="CaseRestarting">
              <p class="status">The case ended before it was finished. You may start it once more.</p>
            </xsl:if>
            <xsl:if test="ReducedTime">
              <p class="status">Less time remains in this block than the case allows.</p>
            </xsl:if>
            <p><button type="button" class="primary" id="btnLaunch"
                       onclick="KELM.exam.Navigator.launchApp()">Start the case</button></p>
          </xsl:otherwise>
        </xsl:choose>
        <xsl:if test="Proceed">
          <p><button type="button" onclick="KELM.exam.Navigator.next()">Go to the next item</button></p>
        </xsl:if>
      </section>
    </CasePage>
  </xsl:template>
</xsl:stylesheet>
