<?xml version="1.0" encoding="UTF-8"?>
<!-- The item XML of an exercise: its screens as the pages show them, without the right answers. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="no"/>

  <xsl:template match="/Exercise">
    <Paper code="{@code}" letter="{@letter}">
      <xsl:for-each select="Sheet">
        <Screen slot="{@slot}" n="{position()}">
          <xsl:copy-of select="Lead"/>
          <xsl:apply-templates select="Pick | Essay"/>
        </Screen>
      </xsl:for-each>
    </Paper>
  </xsl:template>

  <xsl:template match="Pick">
    <Menu least="{@least}" most="{@most}"><xsl:copy-of select="Opt"/></Menu>
  </xsl:template>

  <xsl:template match="Essay">
    <Box limit="{@limit}"/>
  </xsl:template>
</xsl:stylesheet>
