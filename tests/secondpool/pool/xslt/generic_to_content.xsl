<?xml version="1.0" encoding="UTF-8"?>
<!-- A generic exercise (root U25163): leaves of text, each with probes to answer, become an
     exercise of one sheet per probe; a leaf's body opens the sheet of its first probe. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <xsl:template match="/U25163">
    <Exercise code="{@code}" letter="{@letter}">
      <xsl:for-each select="Leaf/Probe">
        <Sheet slot="{@pid}">
          <Lead>
            <xsl:if test="not(preceding-sibling::Probe)"><xsl:copy-of select="../Body/node()"/></xsl:if>
            <xsl:copy-of select="Query/node()"/>
          </Lead>
          <Pick least="1" most="{@upto}" right="{@solution}">
            <xsl:for-each select="Alt"><Opt mark="{@sign}"><xsl:copy-of select="node()"/></Opt></xsl:for-each>
          </Pick>
        </Sheet>
      </xsl:for-each>
    </Exercise>
  </xsl:template>
</xsl:stylesheet>
