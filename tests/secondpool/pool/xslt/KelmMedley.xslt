<?xml version="1.0" encoding="UTF-8"?>
<!-- The current screen of an exercise as the item page shows it: its lead text and its menu or
     box with the candidate's answer. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:template match="/Item">
    <xsl:variable name="pi" select="number(@page_index)"/>
    <xsl:variable name="state" select="MCQItem | QVSItem"/>
    <xsl:variable name="pb" select="$state/PageBlocks/PageBlock[position() = $pi]"/>
    <xsl:variable name="screen" select="Paper/Screen[position() = $pi]"/>
    <xsl:variable name="screens" select="count(Paper/Screen)"/>
    <div id="itemBody" class="item" data-item-num="{@item_num}" data-item-count="{@item_count}"
         data-section="{@section_num}" data-section-count="{@section_count}" data-page="{$pi}"
         data-page-count="{$screens}" data-refid="{$pb/@refid}" data-marked="{@marked}"
         data-locked="{@locked}" data-medley="{$state/@medleyId}"
         data-answerable="{$pb/@answerable}" data-annotation="{$pb/Annotation}">
      <xsl:if test="$screens &gt; 1">
        <p class="part">Screen <xsl:value-of select="$pi"/> of <xsl:value-of select="$screens"/></p>
      </xsl:if>
      <article class="stem"><xsl:copy-of select="$screen/Lead/node()"/></article>
      <xsl:apply-templates select="$screen/Menu | $screen/Box">
        <xsl:with-param name="pb" select="$pb"/>
        <xsl:with-param name="locked" select="@locked = 'true' or $pb/@locked = 'true'"/>
      </xsl:apply-templates>
    </div>
  </xsl:template>

  <xsl:template match="Menu">
    <xsl:param name="pb"/>
    <xsl:param name="locked"/>
    <xsl:variable name="slot" select="../@slot"/>
    <xsl:variable name="multi" select="number(@most) &gt; 1"/>
    <form id="form_{$slot}" class="answer" data-refid="{$slot}" data-max="{@most}" data-min="{@least}"
          onsubmit="return false;">
      <table class="options list" role="presentation">
        <tbody>
          <xsl:for-each select="Opt">
            <xsl:variable name="id" select="concat($slot, '_', @mark)"/>
            <tr id="{$id}">
              <td class="pick">
                <input id="in_{$id}" value="{@mark}">
                  <xsl:choose>
                    <xsl:when test="$multi">
                      <xsl:attribute name="type">checkbox</xsl:attribute>
                      <xsl:attribute name="name"><xsl:value-of select="$id"/></xsl:attribute>
                    </xsl:when>
                    <xsl:otherwise>
                      <xsl:attribute name="type">radio</xsl:attribute>
                      <xsl:attribute name="name"><xsl:value-of select="$slot"/></xsl:attribute>
                    </xsl:otherwise>
                  </xsl:choose>
                  <xsl:if test="$pb/MCQAnswer/MCQOption[@label = current()/@mark]/@checked = 'true'">
                    <xsl:attribute name="checked">checked</xsl:attribute>
                  </xsl:if>
                  <xsl:if test="$locked"><xsl:attribute name="disabled">disabled</xsl:attribute></xsl:if>
                </input>
              </td>
              <td class="key"><label for="in_{$id}"><xsl:value-of select="@mark"/></label></td>
              <td class="text"><label for="in_{$id}"><span><xsl:copy-of select="node()"/></span></label></td>
            </tr>
          </xsl:for-each>
        </tbody>
      </table>
    </form>
  </xsl:template>

  <xsl:template match="Box">
    <xsl:param name="pb"/>
    <xsl:param name="locked"/>
    <xsl:variable name="slot" select="../@slot"/>
    <form id="form_{$slot}" class="answer freetext" data-refid="{$slot}" onsubmit="return false;">
      <label for="ft_{$slot}">Your answer</label>
      <textarea id="ft_{$slot}" name="{$slot}" rows="10" maxlength="{@limit}" spellcheck="false">
        <xsl:if test="$locked"><xsl:attribute name="disabled">disabled</xsl:attribute></xsl:if>
        <xsl:text>&#10;</xsl:text>
        <xsl:value-of select="$pb/FreeTextAnswer"/>
      </textarea>
    </form>
  </xsl:template>
</xsl:stylesheet>
