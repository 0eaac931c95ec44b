#!/usr/bin/python3
# Reads what the shaping tests expect of a Debian font with fontTools (not
# through the program's font engine) and prints one "key value" line each:
#   glyph NAME        -> glyph id of the glyph named NAME
#   cmap HEX          -> glyph id the character map gives the code point
#   kern A B          -> x advance change of the first glyph of the pair of
#                        characters A and B by the kern feature's lookups
#   vert HEX          -> glyph id the vert feature substitutes for the
#                        character's glyph (its own id when none)
#   form TAG HEX      -> glyph id the single substitution of the feature TAG
#                        (init, medi, fina) gives the character's glyph
#   anchor BASE MARK  -> x and y of the mark's offset from its own pen when
#                        it sits on the base by the mark feature (mark to base)
# Usage: otl_expect.py FONT OUTPUT QUERY... (each query's words joined by ':')
import sys
from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1])
cmap = font.getBestCmap()


def feature_lookups(table, tag):
    t = font[table].table
    out = []
    for fr in t.FeatureList.FeatureRecord:
        if fr.FeatureTag == tag:
            out = [t.LookupList.Lookup[i] for i in fr.Feature.LookupListIndex]
            break
    return out


def subtables(lookup):
    for st in lookup.SubTable:
        yield st.ExtSubTable if lookup.LookupType in (7, 9) and hasattr(st, 'ExtSubTable') else st


def kern(a, b):
    total = 0
    for lookup in feature_lookups('GPOS', 'kern'):
        for st in subtables(lookup):
            cov = st.Coverage.glyphs
            if a not in cov or getattr(st, 'LookupType', 2) != 2:
                continue
            value = None
            if st.Format == 1:
                for r in st.PairSet[cov.index(a)].PairValueRecord:
                    if r.SecondGlyph == b:
                        value = r.Value1
                if value is None:
                    continue
            else:
                c1 = st.ClassDef1.classDefs.get(a, 0)
                c2 = st.ClassDef2.classDefs.get(b, 0)
                value = st.Class1Record[c1].Class2Record[c2].Value1
            total += getattr(value, 'XAdvance', 0) if value else 0
            break
    return total


def vert(g):
    for lookup in feature_lookups('GSUB', 'vert'):
        for st in subtables(lookup):
            if hasattr(st, 'mapping') and g in st.mapping:
                return st.mapping[g]
    return g


def single(tag, g):
    for lookup in feature_lookups('GSUB', tag):
        for st in subtables(lookup):
            if hasattr(st, 'mapping') and g in st.mapping:
                return st.mapping[g]
    return g


def anchor(base, mark):
    for lookup in feature_lookups('GPOS', 'mark'):
        for st in subtables(lookup):
            if not hasattr(st, 'MarkCoverage'):
                continue
            mc, bc = st.MarkCoverage.glyphs, st.BaseCoverage.glyphs
            if mark in mc and base in bc:
                mr = st.MarkArray.MarkRecord[mc.index(mark)]
                ba = st.BaseArray.BaseRecord[bc.index(base)].BaseAnchor[mr.Class]
                advance = font['hmtx'][base][0]
                return ba.XCoordinate - mr.MarkAnchor.XCoordinate - advance, ba.YCoordinate - mr.MarkAnchor.YCoordinate
    return 0, 0


lines = []
for query in sys.argv[3:]:
    words = query.split(':')
    kind = words[0]
    if kind == 'glyph':
        value = font.getGlyphID(words[1])
    elif kind == 'cmap':
        value = font.getGlyphID(cmap[int(words[1], 16)])
    elif kind == 'kern':
        value = kern(cmap[int(words[1], 16)], cmap[int(words[2], 16)])
    elif kind == 'vert':
        value = font.getGlyphID(vert(cmap[int(words[1], 16)]))
    elif kind == 'form':
        value = font.getGlyphID(single(words[1], cmap[int(words[2], 16)]))
    elif kind == 'anchor':
        x, y = anchor(cmap[int(words[1], 16)], cmap[int(words[2], 16)])
        value = '%d %d' % (x, y)
    lines.append('%s %s' % (query, value))
with open(sys.argv[2], 'w') as f:
    f.write('\n'.join(lines) + '\n')
