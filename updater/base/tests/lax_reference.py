#!/usr/bin/env python3
"""Well-formed documents for the LAX parser and what xml.etree.ElementTree reads.

  lax_reference.py FOLDER COUNT SEED

writes FOLDER/doc_N.xml and FOLDER/doc_N.expected: one line per element in
document order, "DEPTH NAME ATTR=HEXVALUE ..." (values as UTF-8 bytes in hex).
The documents keep to what the update readers read: data in attributes
(without '>'), character data only in elements without children, blanks,
comments and processing instructions between elements.
"""
import random
import sys
import xml.etree.ElementTree as ET

NAME_START = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_'
NAME_REST = NAME_START + '0123456789.-'
SAFE = 'abcXYZ019 !#$%()*+,-./:;=?@[]^_`{|}~' + '\u00e9\u00df\u4e2d'
ENTITIES = ['&lt;', '&gt;', '&amp;', '&apos;', '&quot;']


def name(rng):
    return rng.choice(NAME_START) + ''.join(rng.choice(NAME_REST) for _ in range(rng.randint(0, 8)))


def value(rng, quote):
    parts = []
    for _ in range(rng.randint(0, 6)):
        kind = rng.random()
        if kind < 0.5:
            parts.append(''.join(rng.choice(SAFE) for _ in range(rng.randint(1, 5))))
        elif kind < 0.65:
            parts.append(rng.choice(ENTITIES))
        elif kind < 0.8:
            parts.append('&#%d;' % rng.randint(0x20, 0xD7FF))
        elif kind < 0.95:
            parts.append('&#x%s;' % rng.choice(['%x', '%X'])  % rng.randint(0x20, 0xD7FF))
        else:
            parts.append('"' if quote == "'" else "'")
    return ''.join(parts)


def blanks(rng):
    return rng.choice(['', ' ', '\n', '\n  ', '\t', '\r\n'])


def between(rng):
    kind = rng.random()
    if kind < 0.1:
        return blanks(rng) + '<!-- note -->' + blanks(rng)
    if kind < 0.15:
        return blanks(rng) + '<?pi data?>' + blanks(rng)
    return blanks(rng)


def element(rng, depth, budget):
    tag = name(rng)
    attributes = []
    used = set()
    for _ in range(rng.randint(0, 4)):
        key = name(rng)
        if key in used:
            continue
        used.add(key)
        quote = rng.choice(['"', "'"])
        attributes.append(' %s%s=%s%s%s%s' % (key, rng.choice(['', ' ']), rng.choice(['', ' ']), quote,
                                              value(rng, quote), quote))
    start = '<' + tag + ''.join(attributes)
    budget[0] -= 1
    children = rng.randint(0, 4) if depth < 20 and budget[0] > 0 else 0
    if children == 0:
        form = rng.random()
        if form < 0.4:
            return start + rng.choice(['', ' ']) + '/>'
        text = rng.choice(['', 'text &amp; more', '<![CDATA[ <raw> ]]>', '12&#65;'])
        return start + '>' + text + '</' + tag + blanks(rng).replace('\n', ' ') + '>'
    inner = ''.join(between(rng) + element(rng, depth + 1, budget) for _ in range(children)) + between(rng)
    return start + '>' + inner + '</' + tag + '>'


def lines(node, depth, out):
    fields = ['%d %s' % (depth, node.tag)]
    for key, text in node.attrib.items():
        fields.append('%s=%s' % (key, text.encode('utf-8').hex()))
    out.append(' '.join(fields))
    for child in node:
        lines(child, depth + 1, out)


def main():
    folder, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    for n in range(count):
        prolog = rng.choice(['', '<?xml version="1.0" encoding="utf-8"?>\n', '<!-- head -->\n'])
        document = prolog + element(rng, 0, [rng.randint(1, 80)]) + blanks(rng)
        data = document.encode('utf-8')
        with open('%s/doc_%d.xml' % (folder, n), 'wb') as f:
            f.write(data)
        out = []
        lines(ET.fromstring(data), 0, out)
        with open('%s/doc_%d.expected' % (folder, n), 'w') as f:
            f.write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main()
