<?xml version="1.0" encoding="UTF-8"?>
<!-- The item XML of a medley: what its pages show, without the answer key. The item keeps this
     text and every page of the item is rendered from it. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="no"/>

  <xsl:template match="/Medley">
    <ItemContent medleyId="{@id}" type="{@type}" title="{@title}">
      <xsl:for-each select="Page">
        <Page refid="{@refid}" index="{position()}" displayName="{@displayName}">
          <xsl:copy-of select="Stem"/>
          <xsl:apply-templates select="Choices | FreeText"/>
        </Page>
      </xsl:for-each>
    </ItemContent>
  </xsl:template>

  <xsl:template match="Choices">
    <Choices type="{@type}" min="{@min}" max="{@max}">
      <xsl:copy-of select="Columns | Choice"/>
    </Choices>
  </xsl:template>

  <xsl:template match="FreeText">
    <FreeText size="{@size}"/>
  </xsl:template>
</xsl:stylesheet>
