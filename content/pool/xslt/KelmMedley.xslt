<?xml version="1.0" encoding="UTF-8"?>
<!-- The content of the current page of an item, as the item page shows it: the page's text, its
     options in a form with the candidate's choices, or the case page of a case item.
     Character codes are written as <var>N</var>; the driver turns them into references.
     Every "http://localhost/" here points at the driver's own server once delivered. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="UTF-8" indent="no"/>

  <xsl:variable name="server">http://localhost/</xsl:variable>

  <xsl:template match="/Item">
    <xsl:variable name="pi" select="number(@page_index)"/>
    <xsl:variable name="state" select="MCQItem | QVSItem"/>
    <xsl:variable name="pb" select="$state/PageBlocks/PageBlock[position() = $pi]"/>
    <xsl:variable name="page" select="ItemContent/Page[position() = $pi]"/>
    <xsl:variable name="pages" select="count(ItemContent/Page)"/>
    <div id="itemBody" class="item" data-item-num="{@item_num}" data-item-count="{@item_count}"
         data-section="{@section_num}" data-section-count="{@section_count}" data-page="{$pi}"
         data-page-count="{$pages}" data-refid="{$pb/@refid}" data-marked="{@marked}"
         data-locked="{@locked}" data-medley="{$state/@medleyId}"
         data-answerable="{$pb/@answerable}" data-annotation="{$pb/Annotation}">
      <xsl:if test="@marked = 'true'">
        <p class="flagged"><var>9873</var> Marked for review</p>
      </xsl:if>
      <xsl:choose>
        <xsl:when test="CasePage">
          <xsl:apply-templates select="CasePage/node()" mode="html"/>
        </xsl:when>
        <xsl:otherwise>
          <xsl:if test="$pages &gt; 1">
            <p class="part">Part <xsl:value-of select="$pi"/> of <xsl:value-of select="$pages"/></p>
          </xsl:if>
          <article class="stem">
            <xsl:choose>
              <xsl:when test="not($page/Stem//img or $page/Stem//Sym)">
                <xsl:copy-of select="$page/Stem/node()"/>
              </xsl:when>
              <xsl:otherwise>
                <xsl:apply-templates select="$page/Stem/node()" mode="html"/>
              </xsl:otherwise>
            </xsl:choose>
          </article>
          <xsl:apply-templates select="$page/Choices | $page/FreeText">
            <xsl:with-param name="pb" select="$pb"/>
            <xsl:with-param name="locked" select="@locked = 'true' or $pb/@locked = 'true'"/>
          </xsl:apply-templates>
        </xsl:otherwise>
      </xsl:choose>
    </div>
  </xsl:template>

  <!-- Options. Each row carries the option's identifier (refid_label) before its text span, so
       that a struck option can be marked in its row and its text. -->
  <xsl:template match="Choices">
    <xsl:param name="pb"/>
    <xsl:param name="locked"/>
    <xsl:variable name="refid" select="../@refid"/>
    <xsl:variable name="multi" select="number(@max) &gt; 1"/>
    <form id="form_{$refid}" class="answer" data-refid="{$refid}" data-max="{@max}"
          data-min="{@min}" onsubmit="return false;">
      <table class="options {@type}" role="presentation">
        <xsl:if test="Columns">
          <thead><tr><th></th><th></th>
            <xsl:for-each select="Columns/Column"><th scope="col"><xsl:value-of select="."/></th></xsl:for-each>
          </tr></thead>
        </xsl:if>
        <tbody>
          <xsl:for-each select="Choice">
            <xsl:variable name="id" select="concat($refid, '_', @label)"/>
            <tr id="{$id}">
              <td class="pick">
                <input id="in_{$id}" value="{@label}">
                  <xsl:choose>
                    <xsl:when test="$multi">
                      <xsl:attribute name="type">checkbox</xsl:attribute>
                      <xsl:attribute name="name"><xsl:value-of select="$id"/></xsl:attribute>
                    </xsl:when>
                    <xsl:otherwise>
                      <xsl:attribute name="type">radio</xsl:attribute>
                      <xsl:attribute name="name"><xsl:value-of select="$refid"/></xsl:attribute>
                    </xsl:otherwise>
                  </xsl:choose>
                  <xsl:if test="$pb/MCQAnswer/MCQOption[@label = current()/@label]/@checked = 'true'">
                    <xsl:attribute name="checked">checked</xsl:attribute>
                  </xsl:if>
                  <xsl:if test="$locked"><xsl:attribute name="disabled">disabled</xsl:attribute></xsl:if>
                </input>
              </td>
              <td class="key"><label for="in_{$id}"><xsl:value-of select="@label"/></label></td>
              <xsl:choose>
                <xsl:when test="Cell">
                  <xsl:for-each select="Cell">
                    <td class="text"><span><xsl:apply-templates select="node()" mode="html"/></span></td>
                  </xsl:for-each>
                </xsl:when>
                <xsl:otherwise>
                  <td class="text"><label for="in_{$id}"><span><xsl:apply-templates select="node()" mode="html"/></span></label></td>
                </xsl:otherwise>
              </xsl:choose>
            </tr>
          </xsl:for-each>
        </tbody>
      </table>
    </form>
  </xsl:template>

  <xsl:template match="FreeText">
    <xsl:param name="pb"/>
    <xsl:param name="locked"/>
    <xsl:variable name="refid" select="../@refid"/>
    <form id="form_{$refid}" class="answer freetext" data-refid="{$refid}" onsubmit="return false;">
      <label for="ft_{$refid}">Your answer</label>
      <textarea id="ft_{$refid}" name="{$refid}" rows="10" maxlength="{@size}" spellcheck="false">
        <xsl:if test="$locked"><xsl:attribute name="disabled">disabled</xsl:attribute></xsl:if>
        <!-- A browser drops one line end that opens a textarea's text: one goes first, so that an
             answer that begins with a line end keeps it. -->
        <xsl:text>&#10;</xsl:text>
        <xsl:value-of select="$pb/FreeTextAnswer"/>
      </textarea>
      <p class="count" aria-live="polite"><span class="used"><xsl:value-of select="string-length($pb/FreeTextAnswer)"/></span> of <xsl:value-of select="@size"/> characters</p>
    </form>
  </xsl:template>

  <!-- Page text: elements copied, pictures served by the driver, symbols as character codes. -->
  <xsl:template match="*" mode="html">
    <xsl:choose>
      <!-- Text without pictures or symbols is copied whole, which is much quicker. -->
      <xsl:when test="not(self::img or .//img or .//Sym)">
        <xsl:copy-of select="."/>
      </xsl:when>
      <xsl:otherwise>
        <xsl:copy>
          <xsl:apply-templates select="@* | node()" mode="html"/>
        </xsl:copy>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
  <xsl:template match="@*" mode="html">
    <xsl:copy/>
  </xsl:template>
  <xsl:template match="img/@src[not(contains(., ':'))]" mode="html">
    <xsl:attribute name="src"><xsl:value-of select="concat($server, 'resource/', .)"/></xsl:attribute>
  </xsl:template>
  <xsl:template match="Sym" mode="html">
    <var><xsl:value-of select="@code"/></var>
  </xsl:template>
</xsl:stylesheet>
