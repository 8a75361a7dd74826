<?xml version="1.0" encoding="UTF-8"?>
<!-- The options document of a medley: its type and id, one option set per answerable page and one
     page block per page. The driver builds the item's page blocks and answers from it. A page
     that holds Choice options anywhere takes an answer, so that options outside a Choices (a
     misspelt one) show as a page to answer without its option set, which stops the exam's start. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <xsl:template match="/Medley">
    <Options type="{@type}" id="{@id}">
      <OptionSets>
        <xsl:apply-templates select="Page/Choices | Page/FreeText"/>
      </OptionSets>
      <PageBlocks>
        <xsl:for-each select="Page">
          <xsl:variable name="answerable">
            <xsl:choose>
              <xsl:when test="@answerable"><xsl:value-of select="@answerable"/></xsl:when>
              <xsl:otherwise><xsl:value-of select="boolean(Choices | FreeText | .//Choice)"/></xsl:otherwise>
            </xsl:choose>
          </xsl:variable>
          <PageBlock refid="{@refid}" answerable="{$answerable}" pageIndex="{position()}"
                     displayName="{@displayName}"/>
        </xsl:for-each>
      </PageBlocks>
    </Options>
  </xsl:template>

  <!-- A list or table of choices; the key (when the medley gives one) lists every option. -->
  <xsl:template match="Choices">
    <OptionSet type="{@type}" id="{../@refid}">
      <xsl:if test="@min"><xsl:attribute name="minAnswers"><xsl:value-of select="@min"/></xsl:attribute></xsl:if>
      <xsl:if test="@max"><xsl:attribute name="maxAnswers"><xsl:value-of select="@max"/></xsl:attribute></xsl:if>
      <xsl:if test="@key">
        <xsl:attribute name="displayAnswer"><xsl:value-of select="@key"/></xsl:attribute>
        <xsl:for-each select="Choice"><Option label="{@label}"/></xsl:for-each>
      </xsl:if>
    </OptionSet>
  </xsl:template>

  <xsl:template match="FreeText">
    <OptionSet type="freetext" id="{../@refid}" size="{@size}"/>
  </xsl:template>
</xsl:stylesheet>
