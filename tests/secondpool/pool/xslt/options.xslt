<?xml version="1.0" encoding="UTF-8"?>
<!-- The options document of an exercise: one set of answers per sheet that asks for one, one
     part per sheet. A sheet that holds an Opt anywhere takes an answer, so that options outside a
     Pick (a misspelt one) show as a page to answer without its set of answers. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" omit-xml-declaration="yes"/>

  <xsl:template match="/Exercise">
    <Answers type="{@letter}" id="{@code}">
      <OptionSets>
        <xsl:apply-templates select="Sheet/Pick | Sheet/Essay"/>
      </OptionSets>
      <PageBlocks>
        <xsl:for-each select="Sheet">
          <Part refid="{@slot}" answerable="{boolean(Pick | Essay | .//Opt)}" pageIndex="{position()}"
                displayName="Screen {position()}"/>
        </xsl:for-each>
      </PageBlocks>
    </Answers>
  </xsl:template>

  <xsl:template match="Pick">
    <Set type="list" id="{../@slot}" minAnswers="{@least}" maxAnswers="{@most}" displayAnswer="{@right}">
      <xsl:for-each select="Opt"><Entry label="{@mark}"/></xsl:for-each>
    </Set>
  </xsl:template>

  <xsl:template match="Essay">
    <Set type="freetext" id="{../@slot}" size="{@limit}"/>
  </xsl:template>
</xsl:stylesheet>
