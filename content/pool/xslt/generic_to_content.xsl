<?xml version="1.0" encoding="UTF-8"?>
<!-- Generic medleys (root U25163): sections of text with numbered questions become the content
     form, one page per question; a section's text opens the page of its first question. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <xsl:template match="/U25163">
    <Medley id="{@id}" type="{@kind}" title="{@title}">
      <xsl:for-each select="Section/Question">
        <Page refid="{@qid}" displayName="{@label}">
          <Stem>
            <xsl:if test="not(preceding-sibling::Question)">
              <xsl:copy-of select="../Text/node()"/>
            </xsl:if>
            <xsl:copy-of select="Prompt/node()"/>
          </Stem>
          <Choices type="list" min="{@min}" max="{@max}">
            <xsl:if test="@answer"><xsl:attribute name="key"><xsl:value-of select="@answer"/></xsl:attribute></xsl:if>
            <xsl:for-each select="Choice">
              <Choice label="{@tag}"><xsl:copy-of select="node()"/></Choice>
            </xsl:for-each>
          </Choices>
        </Page>
      </xsl:for-each>
      <xsl:for-each select="Section[not(Question)]">
        <Page refid="{@name}" displayName="{@name}">
          <Stem><xsl:copy-of select="Text/node()"/></Stem>
        </Page>
      </xsl:for-each>
    </Medley>
  </xsl:template>
</xsl:stylesheet>
